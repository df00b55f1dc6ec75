#include "kelvane/platform/system.h"
#include "kelvane/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kv::platform::program_dir;

namespace {

TEST(ProgramDir, OfThisTestProgramIsTheFolderOfItsFile) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(program_dir(), exe.parent_path().string());
    EXPECT_NE(program_dir().back(), '/');
}

// An installed copy of the probe program, started in the ways a user or a
// package starts a program:
//   T/lib/kelvane/probe   the program, with its shared library beside it
//   T/bin/abs  -> T/lib/kelvane/probe
//   T/bin/rel  -> ../lib/kelvane/probe    (as the package's commands)
//   T/bin/chain -> rel
TEST(ProgramDir, IsTheProgramsFolderHoweverItWasStarted) {
    kv::test::TempDir tmp;
    const std::string root = fs::canonical(tmp.path()).string();
    const std::string folder = root + "/lib/kelvane";
    fs::create_directories(folder);
    fs::copy_file(KV_PROGRAM_DIR_PROBE, folder + "/probe");
    fs::copy_file(fs::path(KV_PROGRAM_DIR_PROBE).parent_path() / "libprogram_dir_probe_lib.so",
                  folder + "/libprogram_dir_probe_lib.so");
    fs::create_directories(root + "/bin");
    fs::create_symlink(folder + "/probe", root + "/bin/abs");
    fs::create_symlink("../lib/kelvane/probe", root + "/bin/rel");
    fs::create_symlink("rel", root + "/bin/chain");

    struct Case {
        std::string cwd;  // under T
        std::string started;
    };
    const Case cases[] = {
        {"", root + "/lib/kelvane/probe"},  // absolute path
        {"", "lib/kelvane/probe"},          // relative to the starting folder
        {"/lib", "./kelvane/../kelvane/probe"},
        {"", root + "/bin/abs"},            // link with an absolute target
        {"", root + "/bin/rel"},            // link with a relative target
        {"/bin", "./chain"},                // relative path to a link to a link
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(kv::test::run("cd '" + root + c.cwd + "' && exec '" + c.started + "'", &out), 0) << c.started;
        EXPECT_EQ(out, folder + "\n" + folder + "\n") << c.started << " (the program's, then its library's)";
    }
}

}  // namespace
