// What the running kernel allows this program, found out once from the
// kernel's own files: whether the msr driver is there, can be loaded or was
// not built, whether the kernel is locked down, whether it gives programs
// port access at all, and whether we run as root. Refusal messages use
// these facts to name the one action that would help.
#pragma once

#include <mutex>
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

// Why a missing /dev/cpu/N/msr cannot be opened, with the one action that
// would help, or the plain statement that nothing will on this kernel.
std::string msr_missing_reason(const KernelFacts& facts);
// Why port access was refused (ioperm said EPERM or ENOSYS), the same way.
std::string port_refusal_reason(const KernelFacts& facts);

// The facts, found out on the first question: a program that is refused
// nothing never reads them.
class Kernel {
public:
    explicit Kernel(KernelPaths paths) : paths_(std::move(paths)) {}
    const KernelFacts& facts() {
        std::call_once(once_, [this] { facts_ = read_kernel_facts(paths_); });
        return facts_;
    }

private:
    KernelPaths paths_;
    std::once_flag once_;
    KernelFacts facts_;
};

}  // namespace kv::linuxhw
