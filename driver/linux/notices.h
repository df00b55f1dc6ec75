// Problems of the real machine go to standard error as one plain line each.
// A refused request is counted and its reason said once, not at every retry
// of a bus scan or a loop over registers; a program that reports refusals
// itself (one summary line, or kvhw's exit message) holds them instead.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "kelvane/driver/machine.h"

namespace kv::linuxhw {

class Notices {
public:
    enum class Access { Read, Write };

    // Prints "kelvane: <text>" unless a line of this kind was printed before.
    void say_once(const std::string& kind, const std::string& text);
    // Kind = the text itself: every distinct line once.
    void say(const std::string& text) { say_once(text, text); }

    // A refused request: what it was ("read of MSR 0x1B") and why, with the
    // one action that would help ("MSR access needs root; run as root").
    // Printed as "kelvane: refused the <what>: <reason>" the first time
    // this reason comes up, unless refusals are held.
    void refused(Access access, const std::string& what, const std::string& reason);

    void hold(bool on);
    Refusals refusals() const;

private:
    mutable std::mutex lock_;
    std::set<std::string> said_;
    bool held_ = false;
    Refusals refusals_;
};

// printf-style formatting into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kv::linuxhw
