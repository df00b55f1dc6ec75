// Memory-type range registers on the real machine belong to the kernel: a
// write to one becomes a request to the kernel's MTRR interface (/proc/mtrr
// and its ioctls), which keeps every processor in step and brackets the
// change with the cache flush the processors need. Reads still come from the
// registers, so a caller sees what the kernel did.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "notices.h"

namespace kv::linuxhw {

// A range as the kernel's interface takes it.
struct MtrrRange {
    uint64_t base = 0;  // bytes, aligned to size
    uint64_t size = 0;  // bytes, a power of two of at least 4 KB
    unsigned type = 0;  // 0 uncachable, 1 write-combining, 4 write-through, 5 write-protect, 6 write-back
};

// The kernel's side: /proc/mtrr, or a stand-in in tests.
class MtrrKernel {
public:
    virtual ~MtrrKernel() = default;
    // Adds the range for good (it outlives this process). 0 or an errno.
    virtual int set_entry(const MtrrRange& range) = 0;
    // Removes one use of the range; the kernel clears the register when no
    // use is left. 0 or an errno.
    virtual int kill_entry(const MtrrRange& range) = 0;
    // Where the requests go, for messages.
    virtual std::string where() const = 0;
};

std::unique_ptr<MtrrKernel> make_proc_mtrr(std::string path = "/proc/mtrr");

class KernelMtrr {
public:
    // Reads one register of the processor the request is for.
    using ReadRegister = std::function<bool(uint32_t reg, uint64_t& value)>;

    KernelMtrr(std::unique_ptr<MtrrKernel> kernel, Notices& notices);

    // The registers that belong to the kernel: the variable ranges, the
    // fixed ranges and the default type.
    static bool owns(uint32_t reg);

    // Carries out a write of one of those registers through the kernel.
    // Writing a variable range's base and then its mask (the processor
    // components' sequence, repeated for every processor) creates, changes
    // or removes the range once; a repetition that the kernel has already
    // carried out succeeds without a request. The kernel's interface has no
    // word for the fixed ranges and the default type: those are refused.
    // Every refusal is counted in the machine's record (Notices::refused).
    bool write(uint32_t reg, uint64_t value, const ReadRegister& read);

private:
    bool write_base(unsigned n, uint64_t value, const ReadRegister& read);
    bool write_mask(unsigned n, uint64_t value, const ReadRegister& read);
    bool set(const MtrrRange& range);
    bool kill(const MtrrRange& range);
    bool refuse(const std::string& what, const std::string& reason);
    std::string kernel_reason(int err) const;
    std::string describe(const MtrrRange& range) const;

    std::unique_ptr<MtrrKernel> kernel_;
    Notices& notices_;
    // Bases written to ranges that are off, taken up by the mask write that
    // switches the range on.
    std::map<unsigned, uint64_t> pending_base_;
};

}  // namespace kv::linuxhw
