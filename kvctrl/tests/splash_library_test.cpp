// Loading the optional splash library: none, one without the export, and one
// that records how it was called.
#include <dlfcn.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kelvane/kvctrl/splash_library.h"
#include "kelvane/testsupport.h"

namespace {

namespace fs = std::filesystem;

class SplashLibraryTest : public ::testing::Test {
protected:
    // Puts library into the program directory under the splash library's name.
    std::string install(const char* library) {
        const std::string path = dir.file(kvctrl::kSplashLibrary);
        fs::copy_file(library, path);
        return path;
    }
    kv::test::TempDir dir;
    kv::test::ScopedEnv record{"KVCTRL_TEST_SPLASH_RECORD", dir.file("splash.txt")};
};

TEST_F(SplashLibraryTest, WithoutTheLibraryThereIsNoSplash) {
    kvctrl::SplashLibrary splash;
    EXPECT_FALSE(splash.show(dir.path()));
    EXPECT_FALSE(splash.loaded());
}

TEST_F(SplashLibraryTest, ALibraryWithoutTheExportIsSkipped) {
    install(KVCTRL_TEST_NO_SPLASH);
    kvctrl::SplashLibrary splash;
    EXPECT_FALSE(splash.show(dir.path()));
}

TEST_F(SplashLibraryTest, ALibraryThatCannotBeLoadedIsSkipped) {
    kv::test::write_file(dir.file(kvctrl::kSplashLibrary), "not a library");
    kvctrl::SplashLibrary splash;
    EXPECT_FALSE(splash.show(dir.path()));
    EXPECT_FALSE(splash.loaded());
}

TEST_F(SplashLibraryTest, TheExportIsCalledOnceWith1200AndTheLibraryFreedOnRequest) {
    const std::string path = install(KVCTRL_TEST_SPLASH_RECORDER);
    kvctrl::SplashLibrary splash;
    EXPECT_TRUE(splash.show(dir.path()));
    EXPECT_EQ(kv::test::read_file(dir.file("splash.txt")), "1200\n");
    EXPECT_TRUE(splash.loaded());
    void* look = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(look, nullptr) << "still loaded";
    if (look) dlclose(look);  // a look counts as a load
    splash.free();
    EXPECT_FALSE(splash.loaded());
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "freed";
}

}  // namespace
