#include "kelvane/platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits.h>
#include <unistd.h>

namespace kv::platform {

// Asked once per process: where the program file lay when it started does not
// change while it runs, and it is asked on every settings, profile and
// registry lookup.
std::string program_dir() {
    static const std::string dir = [] {
        std::string path(PATH_MAX, '\0');
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n <= 0 || static_cast<size_t>(n) == path.size()) return std::string(".");
        path.resize(static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        if (slash == 0) return std::string("/");
        return path.substr(0, slash);
    }();
    return dir;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int64_t performance_counter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kPerformanceFrequency + ts.tv_nsec;
}

void sleep_ms(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void sleep_until_next_tick() {
    int64_t next = (performance_counter() / kTimerTickNs + 1) * kTimerTickNs;
    timespec until{static_cast<time_t>(next / kPerformanceFrequency),
                   static_cast<long>(next % kPerformanceFrequency)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace kv::platform
