// The machine that core talks to: a simulated period PC (driver/sim) or the
// running Linux system (driver/linux). Core's driver channel decodes each
// 20-byte request and calls the typed operations below; the instruction layer
// (CPUID, RDTSC, port I/O) is served here as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/driver/export.h"

namespace kv {

// What the Windows version, environment, memory and disk queries answered.
struct OsFacts {
    std::string system;          // "win95", "win98", "nt4", "win2000" or "linux"
    bool nt_family = false;      // GetVersionEx platform id 2
    uint32_t major = 4;          // GetVersionEx major version
    uint32_t minor = 0;
    std::string computer_name;   // empty when the system cannot give one
    uint32_t processors = 1;     // what NUMBER_OF_PROCESSORS says
    // GlobalMemoryStatus, in bytes (load in percent).
    uint32_t memory_load = 0;
    uint64_t total_phys = 0, avail_phys = 0;
    uint64_t total_page = 0, avail_page = 0;
    uint64_t total_virtual = 0, avail_virtual = 0;
    struct Drive {
        std::string root;        // "c:\"
        uint64_t total_bytes = 0;
        uint64_t free_bytes = 0;
        uint64_t free_to_caller = 0;
    };
    std::vector<Drive> fixed_drives;
};

// What a machine turned away since it was set up: requests its kernel or its
// own rules refused (the real machine); the answers of simulated hardware,
// such as a register that does not exist, are not counted here.
struct Refusals {
    unsigned reads = 0;
    unsigned writes = 0;
    std::vector<std::string> reasons;  // each distinct reason once, first first
    std::string last;                  // the last refused request and why
};

// One line for a program's end: "the machine refused 2 reads and 15 writes:
// <reason>; <reason>". Empty when nothing was refused.
KVCORE_API std::string refusal_summary(const Refusals& refusals);

class KVCORE_API Machine {
public:
    virtual ~Machine() = default;

    // Profile name ("p2-440bx") or "linux".
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    virtual OsFacts os_facts() = 0;
    // The system and its version alone (system, nt_family, major, minor):
    // what WinNT and Win5 ask, without the figures os_facts measures.
    virtual OsFacts os_version() { return os_facts(); }

    // ---- Helper-driver side: every operation returns false when the
    // hardware (or the simulated hardware) refuses the request.
    virtual bool rdcr0(uint32_t& value) = 0;
    virtual bool wrcr0(uint32_t value) = 0;
    virtual bool rdmsr(uint32_t reg, uint64_t& value) = 0;
    virtual bool wrmsr(uint32_t reg, uint64_t value) = 0;
    virtual bool freeport(uint16_t first, uint16_t last) = 0;
    virtual bool lockport(uint16_t first, uint16_t last) = 0;
    // Absent functions read 0xFFFFFFFF and still succeed.
    virtual bool rdpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t& value) = 0;
    virtual bool wrpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) = 0;
    virtual bool begin_mtrr_update() = 0;
    virtual bool end_mtrr_update() = 0;
    virtual bool idle() = 0;
    // Ticks of the 1 GHz performance counter that the driver's reference loop
    // of 200 000 iterations takes on the current processor.
    virtual bool measure_clock(uint32_t& ticks) = 0;

    // ---- Instruction layer (runs in the calling process).
    // false: the instruction faulted (no CPUID, CPUID switched off, RDTSC refused).
    virtual bool cpuid(uint32_t leaf, uint32_t regs[4]) = 0;
    // With ECX = subleaf, for the leaves that have subleaves. Period
    // processors do not look at ECX.
    virtual bool cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
        (void)subleaf;
        return cpuid(leaf, regs);
    }
    virtual bool rdtsc(uint64_t& tsc) = 0;
    // width is 8, 16 or 32. false when the access was refused (a port this
    // thread was not granted, one the machine keeps away from); a refused
    // read leaves value alone, a refused write goes nowhere.
    virtual bool port_in(uint16_t port, int width, uint32_t& value) = 0;
    virtual bool port_out(uint16_t port, int width, uint32_t value) = 0;
    // The read as the bus answers it: all ones of the width when refused.
    uint32_t port_in(uint16_t port, int width) {
        uint32_t value = width == 8 ? 0xFFu : width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        port_in(port, width, value);
        return value;
    }
    // Binds the calling thread to the processors of mask; previous gets the
    // former mask. false when no processor of the mask exists.
    virtual bool set_affinity(uintptr_t mask, uintptr_t& previous) = 0;
    virtual uint32_t processor_count() = 0;

    // ---- Tooling (kvhw): back to power-on values. false with a reason when
    // the machine cannot do it (the real machine).
    virtual bool reset(std::string& error) = 0;
    // Idle requests this machine has served since it was made; the simulated
    // machine counts them so tests can watch the cooler, the others say 0.
    virtual uint64_t idle_requests() const { return 0; }

    // Whether requests reach this machine through a helper driver installed
    // as the NT service "Kelvan" (simulated machines of the NT family). The
    // real machine reaches its kernel directly and keeps no service records.
    virtual bool has_helper_service() const { return true; }

    // ---- Refusals. By default the machine says each reason on standard
    // error as it first comes up; a program that reports them itself (one
    // summary line, kvhw's exit message) holds them.
    virtual Refusals refusals() { return {}; }
    virtual void hold_refusals() {}
    // What the machine is and what it allows, a few lines (kvhw status).
    virtual std::string status() { return name() + ": " + description() + "\n"; }

    // ---- The kernel's account (the real machine). Its taint flags
    // (/proc/sys/kernel/tainted); nullopt where no kernel keeps any.
    virtual std::optional<uint64_t> kernel_taint() { return std::nullopt; }
    // How many writes the kernel has answered by marking itself tainted so
    // far: MSRs it does not know, written through its msr driver. A program
    // compares the count before and after each of its steps.
    virtual unsigned tainting_writes() { return 0; }

    // ---- Temperatures where the machine's kernel reads the sensors itself.
    // read_ports false: the chips' ports are not to be used, and board and
    // cpu are the kernel's readings (none where it has none).
    struct Temperatures {
        bool read_ports = true;
        std::optional<int> board;  // whole degrees Celsius
        std::optional<int> cpu;
    };
    virtual Temperatures temperatures() { return {}; }
};

// The machine a process gets when none is chosen.
inline constexpr const char* kDefaultMachine = "p2-440bx";

// The active machine of this process, chosen on first use from the
// environment variable KELVANE_MACHINE (a profile name, a profile path or
// "linux"; default "p2-440bx"). If that machine cannot be set up, the process
// gets a machine without hardware and machine_error() says why.
KVCORE_API Machine& active_machine();
KVCORE_API const std::string& machine_error();
// Writes prefix and machine_error() to standard error, once a process:
// the program and a library it loads (the monitor library in an outside
// host) may both want to say it.
KVCORE_API void say_machine_error(const std::string& prefix);

// Makes the chosen machine (a profile name, a profile path or "linux")
// the active one. false (and error set) when it cannot be
// set up; the previous machine stays active then.
KVCORE_API bool select_machine(const std::string& choice, std::string& error);

// Builds a machine without making it active (tests, kvhw machines).
KVCORE_API std::unique_ptr<Machine> make_machine(const std::string& choice, std::string& error);

// The description of a machine (as make_machine takes it) from its profile
// alone: nothing is set up, no state of it made. Empty with error set when
// the profile is broken or unknown.
KVCORE_API std::string describe_machine(const std::string& choice, std::string& error);

// Directories searched for profiles: $KELVANE_MACHINES_DIR, then
// <program dir>/machines, then machines/ beside the core library itself
// (for a program elsewhere that loads a library of ours).
KVCORE_API std::vector<std::string> machine_search_path();
// Names of the shipped profiles found on that path, sorted.
KVCORE_API std::vector<std::string> list_machines();

}  // namespace kv
