#include "linux_machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sched.h>
#include <unistd.h>

#include "cpu_instructions.h"
#include "host_facts.h"
#include "io_ports.h"
#include "kernel_mtrr.h"
#include "kelvane/platform/system.h"
#include "linux_machine_parts.h"
#include "notices.h"

namespace kv::linuxhw {
namespace {

constexpr uint32_t kReferenceLoopIterations = 200000;

// The processor that set_affinity bound this thread to; -1 until then.
// MSR requests go to it, as the helper driver served them on the processor
// the calling thread ran on.
thread_local int t_selected_cpu = -1;

int current_cpu() {
    if (t_selected_cpu >= 0) return t_selected_cpu;
    return sched_getcpu();
}

class LinuxMachine : public Machine {
public:
    explicit LinuxMachine(const LinuxMachineSetup& setup)
        : msr_(setup.msr, notices_), mtrr_(make_proc_mtrr(setup.proc_mtrr), notices_), pci_(setup.pci, notices_),
          ports_(notices_),
          description_(read_host_description()) {}

    std::string name() const override { return "linux"; }
    std::string description() const override { return description_; }
    OsFacts os_facts() override { return read_os_facts(); }

    bool rdcr0(uint32_t&) override {
        notices_.say_once("cr0", "CR0 cannot be read from user space on Linux; the request is refused");
        return false;
    }

    bool wrcr0(uint32_t value) override {
        if (!write_allowed(strprintf("CR0 (0x%08X)", value))) return false;
        notices_.say_once("cr0-write", "CR0 cannot be written from user space on Linux; the request is refused");
        return false;
    }

    bool rdmsr(uint32_t reg, uint64_t& value) override { return msr_.read(current_cpu(), reg, value); }

    bool wrmsr(uint32_t reg, uint64_t value) override {
        if (!write_allowed(strprintf("MSR 0x%X", reg))) return false;
        if (KernelMtrr::owns(reg)) {
            const int cpu = current_cpu();
            return mtrr_.write(reg, value, [&](uint32_t r, uint64_t& v) { return msr_.read(cpu, r, v); });
        }
        return msr_.write(current_cpu(), reg, value);
    }

    bool freeport(uint16_t first, uint16_t last) override { return ports_.grant(first, last); }
    bool lockport(uint16_t first, uint16_t last) override { return ports_.withdraw(first, last); }

    bool rdpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t& value) override {
        return pci_.read(bus, dev, fn, off, value);
    }

    bool wrpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) override {
        if (!write_allowed(strprintf("PCI function %02X:%02X.%X register 0x%02X", bus, dev, fn, off & 0xFC)))
            return false;
        return pci_.write(bus, dev, fn, off, value);
    }

    // Linux keeps the MTRRs of all processors in step by itself.
    bool begin_mtrr_update() override { return true; }
    bool end_mtrr_update() override { return true; }

    // Halting is the kernel's business: the thread sleeps until the next
    // timer tick, and the kernel's idle loop halts the processor meanwhile.
    bool idle() override {
        platform::sleep_until_next_tick();
        return true;
    }

    // The helper driver ran its loop with interrupts off; user code cannot,
    // so the shortest of a few runs stands for an undisturbed one.
    bool measure_clock(uint32_t& ticks) override {
        int64_t best = std::numeric_limits<int64_t>::max();
        for (int run = 0; run < 5; ++run) best = std::min(best, reference_loop_ns(kReferenceLoopIterations));
        best = std::clamp<int64_t>(best, 1, std::numeric_limits<uint32_t>::max());
        ticks = static_cast<uint32_t>(best);
        return true;
    }

    bool cpuid(uint32_t leaf, uint32_t regs[4]) override { return linuxhw::cpuid(leaf, regs); }
    bool rdtsc(uint64_t& tsc) override { return linuxhw::rdtsc(tsc); }

    uint32_t port_in(uint16_t port, int width) override { return ports_.in(port, width); }

    void port_out(uint16_t port, int width, uint32_t value) override {
        if (!write_allowed(strprintf("port 0x%X", port))) return;
        ports_.out(port, width, value);
    }

    bool set_affinity(uintptr_t mask, uintptr_t& previous) override {
        cpu_set_t old_set;
        CPU_ZERO(&old_set);
        if (sched_getaffinity(0, sizeof old_set, &old_set) != 0) {
            notices_.say(strprintf("cannot read this thread's processor mask: %s", std::strerror(errno)));
            return false;
        }
        cpu_set_t new_set;
        CPU_ZERO(&new_set);
        constexpr int kMaskBits = static_cast<int>(sizeof(uintptr_t) * 8);
        for (int cpu = 0; cpu < kMaskBits; ++cpu)
            if ((mask >> cpu) & 1) CPU_SET(cpu, &new_set);
        if (CPU_COUNT(&new_set) == 0 || sched_setaffinity(0, sizeof new_set, &new_set) != 0) {
            notices_.say(strprintf("cannot bind to processor mask 0x%llX: none of its processors is online "
                                   "for this program", static_cast<unsigned long long>(mask)));
            return false;
        }
        uintptr_t old_mask = 0;
        for (int cpu = 0; cpu < kMaskBits; ++cpu)
            if (CPU_ISSET(cpu, &old_set)) old_mask |= uintptr_t{1} << cpu;
        previous = old_mask;
        // The kernel has moved the thread into the new mask by now.
        t_selected_cpu = sched_getcpu();
        return true;
    }

    uint32_t processor_count() override {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<uint32_t>(online) : 1;
    }

    bool reset(std::string& error) override {
        error = "the real machine has no power-on state to return to";
        return false;
    }

private:
    bool write_allowed(const std::string& target) {
        if (writes_allowed()) return true;
        notices_.say(strprintf("refused to write %s: writes to the real machine are off; set %s=1 to allow "
                               "them", target.c_str(), kAllowWritesVariable));
        return false;
    }

    Notices notices_;
    MsrDevice msr_;
    KernelMtrr mtrr_;
    PciConfig pci_;
    IoPorts ports_;
    std::string description_;
};

}  // namespace

bool writes_allowed() {
    const char* value = std::getenv(kAllowWritesVariable);
    return value && std::strcmp(value, "1") == 0;
}

std::unique_ptr<Machine> make_linux_machine(const LinuxMachineSetup& setup) {
    return std::make_unique<LinuxMachine>(setup);
}

std::unique_ptr<Machine> make_linux_machine(std::string& error) {
    error.clear();
    return make_linux_machine(LinuxMachineSetup{});
}

}  // namespace kv::linuxhw
