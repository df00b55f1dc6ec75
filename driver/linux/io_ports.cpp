#include "io_ports.h"

#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KV_HAVE_PORT_IO 1
#else
#define KV_HAVE_PORT_IO 0
#endif

namespace kv::linuxhw {
namespace {

using PortSet = std::bitset<65536>;

// Allocated on the first grant, so threads that never use ports carry
// nothing.
thread_local std::unique_ptr<PortSet> t_granted;
// Why this thread's last grant was refused: the reason its accesses fail.
thread_local std::string t_grant_refusal;

void mark(uint16_t first, uint16_t last, bool on) {
    if (!t_granted) {
        if (!on) return;
        t_granted = std::make_unique<PortSet>();
    }
    for (uint32_t p = first; p <= last; ++p) t_granted->set(p, on);
}

bool valid_width(int width) {
    return width == 8 || width == 16 || width == 32;
}

}  // namespace

bool IoPorts::granted(uint16_t port, int width) {
    if (!t_granted || !valid_width(width)) return false;
    uint32_t last = static_cast<uint32_t>(port) + static_cast<uint32_t>(width / 8) - 1;
    if (last > 0xFFFF) return false;
    for (uint32_t p = port; p <= last; ++p)
        if (!t_granted->test(p)) return false;
    return true;
}

// ioperm covers every port from 0 to 0xFFFF since Linux 2.6.8, so no
// iopl(3), which would open all ports at once, is needed for the high ones.
bool IoPorts::grant(uint16_t first, uint16_t last) {
    if (first > last) {
        t_grant_refusal = strprintf("ports 0x%X-0x%X: the first port is above the last", first, last);
        return false;
    }
    // The refusal is said when a refused port is used, not here: a grant
    // that is never used refuses nothing.
#if KV_HAVE_PORT_IO
    if (ioperm(first, static_cast<unsigned long>(last - first) + 1, 1) != 0) {
        int err = errno;
        if (err == EPERM || err == EACCES || err == ENOSYS)
            t_grant_refusal = port_refusal_reason(kernel_.facts());
        else
            t_grant_refusal = strprintf("the kernel refused port access: %s", std::strerror(err));
        return false;
    }
    mark(first, last, true);
    return true;
#else
    t_grant_refusal = "this processor has no I/O ports";
    return false;
#endif
}

bool IoPorts::withdraw(uint16_t first, uint16_t last) {
    if (first > last) return false;
    // Forget the grant first: whatever ioperm answers, these ports are no
    // longer ours to use.
    mark(first, last, false);
#if KV_HAVE_PORT_IO
    // A failure here means the ports were never granted (the grant already
    // said why), so it is not reported again.
    return ioperm(first, static_cast<unsigned long>(last - first) + 1, 0) == 0;
#else
    return false;
#endif
}

bool IoPorts::check_access(uint16_t port, int width, bool write) {
    const auto access = write ? Notices::Access::Write : Notices::Access::Read;
    const std::string what = strprintf("%d-bit %s of port 0x%X", width, write ? "write" : "read", port);
    if (!valid_width(width)) {
        notices_.refused(access, what, "ports are 8, 16 or 32 bits wide");
        return false;
    }
    if (!granted(port, width)) {
        notices_.refused(access, what, t_grant_refusal.empty() ? "the port was not granted to this thread "
                                                                 "first (freeport)"
                                                               : t_grant_refusal);
        return false;
    }
    return true;
}

bool IoPorts::in(uint16_t port, int width, uint32_t& value) {
    if (!check_access(port, width, false)) return false;
#if KV_HAVE_PORT_IO
    switch (width) {
    case 8: value = inb(port); break;
    case 16: value = inw(port); break;
    default: value = inl(port); break;
    }
    return true;
#else
    (void)value;
    return false;
#endif
}

bool IoPorts::out(uint16_t port, int width, uint32_t value) {
    if (!check_access(port, width, true)) return false;
#if KV_HAVE_PORT_IO
    switch (width) {
    case 8: outb(static_cast<unsigned char>(value), port); break;
    case 16: outw(static_cast<unsigned short>(value), port); break;
    default: outl(value, port); break;
    }
    return true;
#else
    (void)value;
    return false;
#endif
}

}  // namespace kv::linuxhw
