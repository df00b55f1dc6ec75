// What the running kernel allows this program, found out once from the
// kernel's own files: whether the msr driver is there, can be loaded or was
// not built, whether the kernel is locked down, whether it gives programs
// port access at all, and whether we run as root. Refusal messages use
// these facts to name the one action that would help.
#pragma once

#include <string>

namespace kv::linuxhw {

struct KernelPaths {
    std::string dev_cpu = "/dev/cpu";                            // holds N/msr
    std::string lockdown = "/sys/kernel/security/lockdown";      // "none [integrity] confidentiality"
    std::string modules = "/lib/modules";                        // <release>/modules.builtin, kernel/...
    std::string boot = "/boot";                                  // config-<release>
    std::string release;                                         // empty: uname's
    int euid = -1;                                               // -1: the process's own
};

enum class MsrDriver { Present, Loadable, NotBuilt, Unknown };
enum class PortAccess { BuiltIn, NotBuilt, Unknown };

struct KernelFacts {
    MsrDriver msr = MsrDriver::Unknown;
    std::string lockdown;  // "none", "integrity", "confidentiality"; empty when not known
    PortAccess ports = PortAccess::Unknown;
    bool root = false;

    bool locked_down() const { return !lockdown.empty() && lockdown != "none"; }
};

KernelFacts read_kernel_facts(const KernelPaths& paths);

// One line per fact, as `kvhw --machine linux status` prints them.
std::string describe(const KernelFacts& facts);

// The one action that would let the program read (or write) MSRs, or the
// plain statement that nothing will on this kernel. Empty when MSR access
// should work.
std::string msr_remedy(const KernelFacts& facts, bool write);
// The same for port access.
std::string port_remedy(const KernelFacts& facts);

}  // namespace kv::linuxhw
