#include "kernel_mtrr.h"

#include <asm/mtrr.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::linuxhw {
namespace {

constexpr uint32_t kMtrrCapability = 0xFE;  // low byte: number of variable ranges
constexpr uint32_t kFirstVariable = 0x200;  // base 0x200 + 2n, mask 0x201 + 2n
constexpr unsigned kMaxVariable = 16;
constexpr uint32_t kDefaultType = 0x2FF;
constexpr uint32_t kFixedRanges[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
constexpr uint64_t kValid = 0x800;
constexpr uint64_t kAddressBits = 0x000FFFFFFFFFF000;  // bits 51-12

// The range a base and mask register pair describe; false for a mask that
// the kernel could not express (not contiguous, or empty).
bool decode(uint64_t base, uint64_t mask, MtrrRange& range) {
    const uint64_t m = mask & kAddressBits;
    if (m == 0) return false;
    const uint64_t size = m & (~m + 1);  // the lowest mask bit
    const uint64_t end = m + size;       // a power of two when the bits above it are all set
    if ((end & kAddressBits) != 0 && (end & (end - 1)) != 0) return false;
    range = {base & kAddressBits, size, static_cast<unsigned>(base & 0xFF)};
    return true;
}

bool same(const MtrrRange& a, const MtrrRange& b) { return a.base == b.base && a.size == b.size && a.type == b.type; }

const char* type_name(unsigned type) {
    switch (type) {
    case 0: return "uncachable";
    case 1: return "write-combining";
    case 4: return "write-through";
    case 5: return "write-protect";
    case 6: return "write-back";
    default: return "unknown type";
    }
}

class ProcMtrr : public MtrrKernel {
public:
    explicit ProcMtrr(std::string path) : path_(std::move(path)) {}

    int set_entry(const MtrrRange& range) override { return request(MTRRIOC_SET_ENTRY, range); }
    int kill_entry(const MtrrRange& range) override { return request(MTRRIOC_KILL_ENTRY, range); }
    std::string where() const override { return path_; }

private:
    // MTRRIOC_SET_ENTRY and MTRRIOC_KILL_ENTRY, as writing "base=… size=…
    // type=…" to the file does: unlike MTRRIOC_ADD_ENTRY, whose ranges are
    // removed again when the file is closed, they last beyond this process.
    int request(unsigned long command, const MtrrRange& range) {
        mtrr_sentry entry{};
        entry.base = static_cast<decltype(entry.base)>(range.base);
        entry.size = static_cast<decltype(entry.size)>(range.size);
        entry.type = range.type;
        if (entry.base != range.base || entry.size != range.size) return EOVERFLOW;
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return errno;
        const int err = ioctl(fd, command, &entry) < 0 ? errno : 0;
        close(fd);
        return err;
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<MtrrKernel> make_proc_mtrr(std::string path) { return std::make_unique<ProcMtrr>(std::move(path)); }

KernelMtrr::KernelMtrr(std::unique_ptr<MtrrKernel> kernel, Notices& notices)
    : kernel_(std::move(kernel)), notices_(notices) {}

bool KernelMtrr::owns(uint32_t reg) {
    if (reg >= kFirstVariable && reg < kFirstVariable + 2 * kMaxVariable) return true;
    if (reg == kDefaultType) return true;
    for (uint32_t fixed : kFixedRanges)
        if (reg == fixed) return true;
    return false;
}

bool KernelMtrr::write(uint32_t reg, uint64_t value, const ReadRegister& read) {
    if (reg >= kFirstVariable && reg < kFirstVariable + 2 * kMaxVariable) {
        const unsigned n = (reg - kFirstVariable) / 2;
        return (reg & 1) ? write_mask(n, value, read) : write_base(n, value, read);
    }
    return refuse(strprintf("write of MSR 0x%X", reg),
                  strprintf("the kernel owns the memory-type ranges and its interface (%s) changes only the "
                            "variable ones; the fixed ranges and the default type stay as the kernel set them",
                            kernel_->where().c_str()));
}

bool KernelMtrr::write_base(unsigned n, uint64_t value, const ReadRegister& read) {
    uint64_t base = 0, mask = 0;
    if (!read(kFirstVariable + 2 * n, base) || !read(kFirstVariable + 2 * n + 1, mask)) return false;
    MtrrRange current;
    if (!(mask & kValid) || !decode(base, mask, current)) {
        // A range that is off: the mask write that switches it on uses this base.
        pending_base_[n] = value;
        return true;
    }
    // A new base for a live range: the kernel moves it.
    const MtrrRange wanted{value & kAddressBits, current.size, static_cast<unsigned>(value & 0xFF)};
    if (same(wanted, current)) return true;
    if (!kill(current)) return false;
    if (set(wanted)) return true;
    set(current);  // put back what was there
    return false;
}

bool KernelMtrr::write_mask(unsigned n, uint64_t value, const ReadRegister& read) {
    uint64_t base = 0, mask = 0;
    if (!read(kFirstVariable + 2 * n, base) || !read(kFirstVariable + 2 * n + 1, mask)) return false;
    const auto pending = pending_base_.find(n);
    const uint64_t new_base = pending != pending_base_.end() ? pending->second : base;
    if (pending != pending_base_.end()) pending_base_.erase(pending);

    MtrrRange current;
    const bool live = (mask & kValid) && decode(base, mask, current);

    if (!(value & kValid)) {
        if (!live) return true;  // already off (another processor's request did it)
        if (!kill(current)) return false;
        uint64_t after = 0;
        if (!read(kFirstVariable + 2 * n + 1, after)) return false;
        if (after & kValid)
            return refuse("removal of the memory-type range " + describe(current),
                          "the kernel keeps a range while another program uses it too");
        return true;
    }

    MtrrRange wanted;
    if (!decode(new_base, value, wanted))
        return refuse(strprintf("write of MSR 0x%X (mask 0x%llX)", kFirstVariable + 2 * n + 1,
                                static_cast<unsigned long long>(value)),
                      strprintf("the mask is no range the kernel's interface (%s) can make: its bits must be "
                                "contiguous",
                                kernel_->where().c_str()));
    // The kernel may have put the range into another register: any of them counts.
    uint64_t capability = 0;
    if (!read(kMtrrCapability, capability)) return false;
    const unsigned count = static_cast<unsigned>(capability & 0xFF);
    for (unsigned i = 0; i < count && i < kMaxVariable; ++i) {
        uint64_t b = 0, m = 0;
        MtrrRange r;
        if (!read(kFirstVariable + 2 * i, b) || !read(kFirstVariable + 2 * i + 1, m)) return false;
        if ((m & kValid) && decode(b, m, r) && same(r, wanted)) return true;
    }
    if (live && !kill(current)) return false;
    return set(wanted);
}

std::string KernelMtrr::describe(const MtrrRange& range) const {
    return strprintf("0x%llX size 0x%llX (%s)", static_cast<unsigned long long>(range.base),
                     static_cast<unsigned long long>(range.size), type_name(range.type));
}

// Counted with every other refused request, so that kv2's summary line and
// the exit status of -auto and --apply include it. The reasons name no
// range: each is said once however many ranges it refuses.
bool KernelMtrr::refuse(const std::string& what, const std::string& reason) {
    notices_.refused(Notices::Access::Write, what, reason);
    return false;
}

std::string KernelMtrr::kernel_reason(int err) const {
    const std::string where = kernel_->where();
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
        return strprintf("this kernel offers no MTRR interface (%s: %s)", where.c_str(), std::strerror(err));
    case EPERM:
    case EACCES:
        return strprintf("the kernel's MTRR interface (%s) needs root; run as root", where.c_str());
    case EINVAL:
        return strprintf("the kernel refused it (%s): it is misaligned or overlaps a range of another type; the "
                         "kernel's log says which",
                         where.c_str());
    case ENOSPC:
        return strprintf("the kernel has no free memory-type register (%s)", where.c_str());
    default:
        return strprintf("the kernel refused it (%s): %s", where.c_str(), std::strerror(err));
    }
}

bool KernelMtrr::set(const MtrrRange& range) {
    const int err = kernel_->set_entry(range);
    return err == 0 || refuse("memory-type range " + describe(range), kernel_reason(err));
}

bool KernelMtrr::kill(const MtrrRange& range) {
    const int err = kernel_->kill_entry(range);
    return err == 0 || refuse("removal of the memory-type range " + describe(range), kernel_reason(err));
}

}  // namespace kv::linuxhw
