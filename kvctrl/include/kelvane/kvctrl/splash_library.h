// The optional splash library: libsplash.so in the program directory, whose
// export Splash(int milliseconds) shows a picture while the controller
// starts. Without the library or its export there is no splash.
#pragma once

#include <string>

namespace kvctrl {

inline constexpr const char* kSplashLibrary = "libsplash.so";
inline constexpr const char* kSplashExport = "Splash";
inline constexpr int kSplashMilliseconds = 1200;

class SplashLibrary {
public:
    SplashLibrary() = default;
    // Frees the library if free() has not.
    ~SplashLibrary();
    SplashLibrary(const SplashLibrary&) = delete;
    SplashLibrary& operator=(const SplashLibrary&) = delete;

    // Loads the library from program_dir and calls its Splash export once
    // with kSplashMilliseconds. false when there was no splash to show.
    bool show(const std::string& program_dir);
    void free();
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

}  // namespace kvctrl
