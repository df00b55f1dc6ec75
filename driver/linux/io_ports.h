// I/O ports used by the program itself: grants through ioperm and the real
// in/out instructions, only on ports that were granted.
#pragma once

#include <cstdint>
#include <string>

#include "kernel_facts.h"
#include "notices.h"

namespace kv::linuxhw {

// Who holds ports first..last in the kernel's table of I/O ranges
// (/proc/ioports): the name of the first driver or kernel part that claimed
// any of them; empty when none did. Bus windows, PnP and firmware
// reservations and a PCI function's unclaimed range are no claims. The
// kernel shows the addresses only to root; to others every range reads
// 0000-0000, and hidden is set.
struct PortClaim {
    std::string owner;
    bool hidden = false;
};
PortClaim port_claim(const std::string& ioports_text, uint16_t first, uint16_t last);

class IoPorts {
public:
    IoPorts(Notices& notices, Kernel& kernel) : notices_(notices), kernel_(kernel) {}

    // ioperm(first, count, 1 / 0). Linux keeps port grants per thread, so
    // the record of what was granted is per thread as well. Ports that a
    // kernel driver has claimed are not asked for: the program would work
    // them behind the driver's back.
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
