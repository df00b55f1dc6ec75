// I/O ports used by the program itself: grants through ioperm and the real
// in/out instructions, only on ports that were granted.
#pragma once

#include <cstdint>

#include "kernel_facts.h"
#include "notices.h"

namespace kv::linuxhw {

class IoPorts {
public:
    IoPorts(Notices& notices, Kernel& kernel) : notices_(notices), kernel_(kernel) {}

    // ioperm(first, count, 1 / 0). Linux keeps port grants per thread, so
    // the record of what was granted is per thread as well.
    bool grant(uint16_t first, uint16_t last);
    bool withdraw(uint16_t first, uint16_t last);

    // An access to a port that this thread was not granted would end the
    // program with SIGSEGV; it is refused instead (false), with the reason
    // the grant was refused when there was one.
    bool in(uint16_t port, int width, uint32_t& value);
    bool out(uint16_t port, int width, uint32_t value);

    // Whether every byte port..port+width/8-1 is granted to this thread.
    static bool granted(uint16_t port, int width);

private:
    bool check_access(uint16_t port, int width, bool write);

    Notices& notices_;
    Kernel& kernel_;
};

}  // namespace kv::linuxhw
