#include "notices.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace kv::linuxhw {

void Notices::say_once(const std::string& kind, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!said_.insert(kind).second) return;
    std::fprintf(stderr, "kelvane: %s\n", text.c_str());
    std::fflush(stderr);
}

void Notices::refused(Access access, const std::string& what, const std::string& reason) {
    std::lock_guard<std::mutex> guard(lock_);
    (access == Access::Read ? refusals_.reads : refusals_.writes) += 1;
    refusals_.last = "refused the " + what + ": " + reason;
    auto& reasons = refusals_.reasons;
    if (std::find(reasons.begin(), reasons.end(), reason) != reasons.end()) return;
    reasons.push_back(reason);
    if (held_) return;
    std::fprintf(stderr, "kelvane: %s\n", refusals_.last.c_str());
    std::fflush(stderr);
}

void Notices::hold(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = on;
}

Refusals Notices::refusals() const {
    std::lock_guard<std::mutex> guard(lock_);
    return refusals_;
}

std::string strprintf(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

}  // namespace kv::linuxhw
