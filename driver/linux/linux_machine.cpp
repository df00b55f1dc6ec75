#include "linux_machine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <unistd.h>

#include "bar_sizes.h"
#include "cpu_instructions.h"
#include "host_facts.h"
#include "hwmon.h"
#include "io_ports.h"
#include "kernel_mtrr.h"
#include "kelvane/platform/files.h"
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

// A function's PCI address as one number, for the tables below.
uint32_t function_key(uint8_t bus, uint8_t dev, uint8_t fn) {
    return static_cast<uint32_t>(bus) << 16 | static_cast<uint32_t>(dev) << 8 | fn;
}

class LinuxMachine : public Machine {
public:
    explicit LinuxMachine(const LinuxMachineSetup& setup)
        : kernel_(kernel_paths(setup)), sys_(setup.sys), msr_(setup.msr, notices_, kernel_),
          mtrr_(make_proc_mtrr(setup.proc_mtrr), notices_), pci_(setup.pci, notices_, kernel_),
          ports_(notices_, kernel_), pci_devices_(setup.pci_devices) {}

    ~LinuxMachine() override { settle_held_command(); }

    std::string name() const override { return "linux"; }
    bool has_helper_service() const override { return false; }
    std::string description() const override {
        std::call_once(description_once_, [this] { description_ = read_host_description(); });
        return description_;
    }
    OsFacts os_facts() override { return read_os_facts(); }
    OsFacts os_version() override { return linuxhw::os_version(); }

    bool rdcr0(uint32_t&) override {
        notices_.refused(Notices::Access::Read, "read of CR0",
                         "CR0 cannot be read from user space on Linux; nothing will help");
        return false;
    }

    bool wrcr0(uint32_t) override {
        if (!write_allowed("write of CR0")) return false;
        notices_.refused(Notices::Access::Write, "write of CR0",
                         "CR0 cannot be written from user space on Linux; nothing will help");
        return false;
    }

    bool rdmsr(uint32_t reg, uint64_t& value) override { return msr_.read(current_cpu(), reg, value); }

    bool wrmsr(uint32_t reg, uint64_t value) override {
        if (!write_allowed(strprintf("write of MSR 0x%X", reg))) return false;
        if (KernelMtrr::owns(reg)) {
            const int cpu = current_cpu();
            return mtrr_.write(reg, value, [&](uint32_t r, uint64_t& v) { return msr_.read(cpu, r, v); });
        }
        if (!msr_.write(current_cpu(), reg, value)) return false;
        // The msr driver marks the kernel tainted at every write that gets
        // through: it keeps no account of MSRs written behind its back.
        tainting_writes_.fetch_add(1);
        return true;
    }

    bool freeport(uint16_t first, uint16_t last) override { return ports_.grant(first, last); }
    bool lockport(uint16_t first, uint16_t last) override { return ports_.withdraw(first, last); }

    bool rdpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t& value) override {
        std::lock_guard<std::mutex> guard(pci_lock_);
        const uint32_t key = function_key(bus, dev, fn);
        const int reg = off & 0xFC;
        if (held_command_ && !held_command_->sizing) settle_held_command();
        if (auto it = sizing_.find(key << 8 | reg); it != sizing_.end()) {
            value = it->second.mask;
            return true;
        }
        if (reg == 0x04 && held_command_ && held_command_->key == key) {
            value = held_command_->value;
            return true;
        }
        return pci_.read(bus, dev, fn, off, value);
    }

    bool wrpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) override {
        std::lock_guard<std::mutex> guard(pci_lock_);
        const uint32_t key = function_key(bus, dev, fn);
        const int reg = off & 0xFC;

        if (int index = bar_of(bus, dev, fn, reg); index >= 0) {
            auto it = sizing_.find(key << 8 | reg);
            if (it != sizing_.end() && value == it->second.live) {
                sizing_.erase(it);  // the old value put back: the register never changed
                return true;
            }
            if (is_sizing_probe(index, value)) return answer_sizing(bus, dev, fn, reg, index, value);
            if (it != sizing_.end()) sizing_.erase(it);
        }
        if (held_command_ && !held_command_->sizing) settle_held_command();

        if (reg == 0x04) {
            uint32_t live = 0;
            if (held_command_ && held_command_->key == key) {
                const bool restore = (value & 0xFFFF) == (held_command_->live & 0xFFFF);
                held_command_.reset();
                if (restore) return true;
            } else if (pci_.read(bus, dev, fn, 0x04, live) && (live & 0x3) != 0 &&
                       (value & 0xFFFF) == (live & 0xFFFC)) {
                // Decoding switched off: the first step of sizing a BAR. Held
                // until the next request shows whether it is.
                held_command_ = HeldCommand{key, bus, dev, fn, value, live, false};
                return true;
            }
        }
        return write_pci(bus, dev, fn, reg, value);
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
    bool cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
        return linuxhw::cpuid(leaf, regs, subleaf);
    }
    bool rdtsc(uint64_t& tsc) override { return linuxhw::rdtsc(tsc); }

    using Machine::port_in;

    bool port_in(uint16_t port, int width, uint32_t& value) override {
        if (!port_allowed(port, width, false)) return false;
        return ports_.in(port, width, value);
    }

    bool port_out(uint16_t port, int width, uint32_t value) override {
        if (!port_allowed(port, width, true)) return false;
        if (!write_allowed(strprintf("%d-bit write of port 0x%X", width, port))) return false;
        return ports_.out(port, width, value);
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

    Refusals refusals() override {
        {
            std::lock_guard<std::mutex> guard(pci_lock_);
            settle_held_command();
        }
        return notices_.refusals();
    }

    void hold_refusals() override { notices_.hold(true); }

    std::string status() override {
        const std::optional<uint64_t> taint = kernel_taint();
        return "linux: " + description() + "\n" + describe(kernel_.facts()) +
               "writes:       " + (writes_allowed() ? "allowed" : std::string("off (") + kAllowWritesVariable + "=1 allows them)") +
               "\n"
               "MSR writes:   MSRs other than the memory-type ranges are written through the msr driver, and the "
               "kernel marks itself tainted at such a write (an MSR it does not know); taint flags now " +
               (taint ? strprintf("0x%llX", static_cast<unsigned long long>(*taint)) : std::string("unknown")) +
               "\n"
               "temperatures: " + temperature_status() + "\n";
    }

    std::optional<uint64_t> kernel_taint() override {
        std::string text;
        if (platform::read_whole_file(kernel_.paths().proc + "/sys/kernel/tainted", text) != platform::ReadStatus::Ok)
            return std::nullopt;
        char* end = nullptr;
        const unsigned long long flags = std::strtoull(text.c_str(), &end, 10);
        if (end == text.c_str()) return std::nullopt;
        return flags;
    }

    unsigned tainting_writes() override { return tainting_writes_.load(); }

    // The kernel's sensors when it has any. Without them the chips' ports
    // are read directly only with writes allowed (a reading selects the
    // chip's register first) and only where no driver holds them (freeport
    // looks).
    Temperatures temperatures() override {
        const HwmonReadings kernel = read_temperatures();
        Temperatures t;
        t.board = kernel.board;
        t.cpu = kernel.cpu;
        t.read_ports = !kernel.board && !kernel.cpu && writes_allowed();
        return t;
    }

private:
    struct HeldCommand {
        uint32_t key;
        uint8_t bus, dev, fn;
        uint32_t value;  // what the program wrote
        uint32_t live;   // what the device holds
        bool sizing;     // a BAR probe followed: never to be written
    };
    struct Sizing {
        uint32_t live;
        uint32_t mask;
    };

    static KernelPaths kernel_paths(const LinuxMachineSetup& setup) {
        KernelPaths paths = setup.kernel;
        paths.dev_cpu = setup.msr.dev_cpu;
        return paths;
    }

    bool write_allowed(const std::string& what) {
        if (writes_allowed()) return true;
        notices_.refused(Notices::Access::Write, what,
                         strprintf("writes to the real machine are off; set %s=1 to allow them", kAllowWritesVariable));
        return false;
    }

    // Ports 0x22-0x23 are the configuration registers of a Cyrix processor;
    // on other boards they belong to the chipset (the interrupt mode
    // register on many), where an index write changes the machine.
    bool port_allowed(uint16_t port, int width, bool write) {
        const uint32_t last = static_cast<uint32_t>(port) + static_cast<uint32_t>(width / 8) - 1;
        if (last < 0x22 || port > 0x23 || is_cyrix()) return true;
        notices_.refused(write ? Notices::Access::Write : Notices::Access::Read,
                         strprintf("%d-bit %s of port 0x%X", width, write ? "write" : "read", port),
                         "ports 0x22-0x23 are Cyrix configuration registers only on a Cyrix processor; on this "
                         "one they belong to the board, and nothing will make them safe to use");
        return false;
    }

    bool is_cyrix() {
        std::call_once(cyrix_once_, [this] {
            uint32_t regs[4] = {};
            char vendor[13] = {};
            if (linuxhw::cpuid(0, regs)) {
                std::memcpy(vendor, &regs[1], 4);
                std::memcpy(vendor + 4, &regs[3], 4);
                std::memcpy(vendor + 8, &regs[2], 4);
            }
            cyrix_ = std::strcmp(vendor, "CyrixInstead") == 0;
        });
        return cyrix_;
    }

    // The BAR number of reg on this function (see bar_index), -1 for any
    // other register or when the header type cannot be read.
    int bar_of(uint8_t bus, uint8_t dev, uint8_t fn, int reg) {
        if (reg < 0x10 || reg > 0x38) return -1;
        uint32_t header = 0;
        if (!pci_.read(bus, dev, fn, 0x0C, header)) return -1;
        return bar_index(reg, static_cast<uint8_t>(header >> 16));
    }

    // All ones written to a BAR: the kernel's record answers the read-back
    // that follows, and the register is never touched.
    bool answer_sizing(uint8_t bus, uint8_t dev, uint8_t fn, int reg, int index, uint32_t probe) {
        const uint32_t key = function_key(bus, dev, fn);
        const std::string what = strprintf("write of PCI function %02X:%02X.%X register 0x%02X", bus, dev, fn, reg);
        if (held_command_) {
            if (held_command_->key == key)
                held_command_->sizing = true;
            else
                settle_held_command();
        }
        uint32_t live = 0, below = 0;
        if (!pci_.read(bus, dev, fn, static_cast<uint8_t>(reg), live)) return false;
        if (index >= 1 && index <= 5 && !pci_.read(bus, dev, fn, static_cast<uint8_t>(reg - 4), below)) return false;
        const auto resources = read_resources(resource_path(pci_devices_, bus, dev, fn));
        if (!resources) {
            notices_.refused(Notices::Access::Write, what,
                             "the kernel's record of the function's ranges (" +
                                 resource_path(pci_devices_, bus, dev, fn) +
                                 ") cannot be read, and a live BAR is never written to size it");
            return false;
        }
        sizing_[key << 8 | reg] = Sizing{live, size_mask(*resources, index, live, below, probe)};
        return true;
    }

    // A held command-register write that no BAR probe followed was meant
    // as it was written: it goes to the device now.
    void settle_held_command() {
        if (!held_command_) return;
        const HeldCommand held = *held_command_;
        held_command_.reset();
        if (!held.sizing) write_pci(held.bus, held.dev, held.fn, 0x04, held.value);
    }

    bool write_pci(uint8_t bus, uint8_t dev, uint8_t fn, int reg, uint32_t value) {
        if (!write_allowed(strprintf("write of PCI function %02X:%02X.%X register 0x%02X", bus, dev, fn, reg)))
            return false;
        return pci_.write(bus, dev, fn, static_cast<uint8_t>(reg), value);
    }

    HwmonReadings read_temperatures() { return read_hwmon(sys_ + "/class/hwmon"); }

    std::string temperature_status() {
        const HwmonReadings kernel = read_temperatures();
        std::string text = describe_temperatures(kernel);
        if (!kernel.board && !kernel.cpu)
            text += std::string("; the LM78's ports are read directly only with writes allowed and where no "
                                "driver holds them (") + kernel_.paths().proc + "/ioports)";
        return text;
    }

    Notices notices_;
    Kernel kernel_;
    std::string sys_;
    std::atomic<unsigned> tainting_writes_{0};
    MsrDevice msr_;
    KernelMtrr mtrr_;
    PciConfig pci_;
    IoPorts ports_;
    std::string pci_devices_;

    std::mutex pci_lock_;
    std::optional<HeldCommand> held_command_;
    std::map<uint32_t, Sizing> sizing_;  // by function key << 8 | register

    mutable std::once_flag description_once_;
    mutable std::string description_;
    std::once_flag cyrix_once_;
    bool cyrix_ = false;
};

}  // namespace

bool is_mtrr(uint32_t reg) { return (reg >= 0x200 && reg <= 0x26F) || reg == 0x2FF; }

bool writes_allowed() {
    const char* value = std::getenv(kAllowWritesVariable);
    return value && std::strcmp(value, "1") == 0;
}

std::unique_ptr<Machine> make_linux_machine(const LinuxMachineSetup& setup) {
    return std::make_unique<LinuxMachine>(setup);
}

LinuxMachineSetup setup_below(const std::string& root) {
    LinuxMachineSetup setup;
    setup.msr = {root + "/dev/cpu", root + "/sys/devices/system/cpu"};
    setup.pci.sysfs_dir = root + "/sys/bus/pci";
    setup.proc_mtrr = root + "/proc/mtrr";
    setup.kernel = kernel_paths_below(root);
    setup.sys = root + "/sys";
    setup.pci_devices = root + "/sys/bus/pci/devices";
    return setup;
}

std::unique_ptr<Machine> make_linux_machine(std::string& error) {
    error.clear();
    const char* root = std::getenv(kKernelRootVariable);
    return make_linux_machine(root && *root ? setup_below(root) : LinuxMachineSetup{});
}

}  // namespace kv::linuxhw
