#include "io_ports.h"

#include <bitset>
#include <cstdlib>
#include <string_view>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kelvane/platform/files.h"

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

// "  0290-0297 : w83781d": the range and the name; false for other lines.
bool parse_range(std::string_view line, uint32_t& start, uint32_t& end, std::string_view& name) {
    const size_t dash = line.find('-');
    const size_t colon = line.find(" : ");
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) return false;
    const std::string from(line.substr(0, dash)), to(line.substr(dash + 1, colon - dash - 1));
    char* stop = nullptr;
    start = static_cast<uint32_t>(std::strtoul(from.c_str(), &stop, 16));
    if (stop == from.c_str()) return false;
    end = static_cast<uint32_t>(std::strtoul(to.c_str(), &stop, 16));
    if (stop == to.c_str()) return false;
    name = line.substr(colon + 3);
    return true;
}

// Ranges that stand for a bus, a reservation or a device's assigned range,
// not for a driver using the ports.
bool is_claim(std::string_view name) {
    for (std::string_view container : {"PCI Bus", "pnp ", "reserved", "Reserved"})
        if (name.substr(0, container.size()) == container) return false;
    // A PCI function's range ("0000:00:07.3"): its driver claims inside it.
    if (name.size() == 12 && name[4] == ':' && name[7] == ':' && name[10] == '.') return false;
    return true;
}

}  // namespace

PortClaim port_claim(const std::string& ioports_text, uint16_t first, uint16_t last) {
    PortClaim claim;
    bool any_address = false, any_line = false;
    for (std::string_view line : platform::split_lines(ioports_text)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos) continue;
        uint32_t start = 0, end = 0;
        std::string_view name;
        if (!parse_range(line.substr(indent), start, end, name)) continue;
        any_line = true;
        any_address = any_address || start != 0 || end != 0;
        if (claim.owner.empty() && start <= last && end >= first && is_claim(name)) claim.owner = name;
    }
    if (any_line && !any_address) claim = PortClaim{"", true};
    return claim;
}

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
    // A kernel built without port access is not asked for it.
    const KernelFacts& facts = kernel_.facts();
    if (facts.ports == PortAccess::NotBuilt) {
        t_grant_refusal = port_refusal_reason(facts, ENOSYS);
        return false;
    }
    std::string table;
    if (platform::read_whole_file(kernel_.paths().proc + "/ioports", table) == platform::ReadStatus::Ok) {
        const PortClaim claim = port_claim(table, first, last);
        if (claim.hidden || !claim.owner.empty()) {
            // The kernel shows who holds which ports only to root.
            if (claim.hidden)
                t_grant_refusal = port_refusal_reason(facts, EPERM);
            else
                t_grant_refusal = strprintf("ports 0x%X-0x%X are held by the kernel's %s (%s/ioports), and the "
                                            "program does not work them behind its back; only unloading that "
                                            "driver would free them",
                                            first, last, claim.owner.c_str(), kernel_.paths().proc.c_str());
            return false;
        }
    }
    if (ioperm(first, static_cast<unsigned long>(last - first) + 1, 1) != 0) {
        int err = errno;
        if (err == EPERM || err == EACCES || err == ENOSYS)
            t_grant_refusal = port_refusal_reason(facts, err);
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
