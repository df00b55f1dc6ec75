#include "kelvane/kvctrl/splash_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace kvctrl {

SplashLibrary::~SplashLibrary() {
    free();
}

bool SplashLibrary::show(const std::string& program_dir) {
    free();
    const std::string path = program_dir + "/" + kSplashLibrary;
    // No library is the usual case and says nothing; one that is there but
    // cannot serve is worth a line.
    if (::access(path.c_str(), F_OK) != 0) return false;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        std::fprintf(stderr, "kvctrl: no splash: %s\n", reason ? reason : path.c_str());
        return false;
    }
    using SplashFn = int (*)(int);
    auto splash = reinterpret_cast<SplashFn>(dlsym(handle_, kSplashExport));
    if (!splash) {
        std::fprintf(stderr, "kvctrl: no splash: %s has no %s\n", path.c_str(), kSplashExport);
        return false;
    }
    splash(kSplashMilliseconds);
    return true;
}

void SplashLibrary::free() {
    if (!handle_) return;
    dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace kvctrl
