// What the running kernel allows this program, read once from the kernel's
// own files, never guessed: whether the msr driver is there, can be loaded
// or was not built, whether the kernel is locked down, whether it gives
// programs port access at all, and whether we run as root. Refusal
// messages use these facts, with the error the kernel gave, to name the one
// action that would help or to say that nothing will on this kernel.
#pragma once

#include <mutex>
#include <string>

namespace kv::linuxhw {

struct KernelPaths {
    std::string dev_cpu = "/dev/cpu";                            // holds N/msr
    std::string lockdown = "/sys/kernel/security/lockdown";      // "none [integrity] confidentiality"
    std::string modules = "/lib/modules";                        // <release>/modules.builtin, kernel/...
    std::string boot = "/boot";                                  // config-<release>
    std::string proc = "/proc";                                  // config.gz, mounts, cmdline, sys/kernel/...
    std::string release;                                         // empty: proc/sys/kernel/osrelease, else uname's
    int euid = -1;                                               // -1: the process's own
};

// The same files below root instead of /: another computer's kernel files,
// or a test's stand-ins.
KernelPaths kernel_paths_below(const std::string& root);

enum class MsrDriver { Present, Loadable, NotBuilt, Unknown };
enum class PortAccess { BuiltIn, NotBuilt, Unknown };

struct KernelFacts {
    MsrDriver msr = MsrDriver::Unknown;
    bool modules = true;   // false: the configuration says the kernel loads no modules
    // "none", "integrity", "confidentiality"; empty when not known.
    std::string lockdown;
    // Where the lockdown mode was read ("securityfs", "the kernel's
    // configuration" …), or why it is unknown.
    std::string lockdown_source;
    PortAccess ports = PortAccess::Unknown;
    std::string config_source;  // the file the configuration came from; empty: none found
    bool root = false;

    bool locked_down() const { return !lockdown.empty() && lockdown != "none"; }
};

KernelFacts read_kernel_facts(const KernelPaths& paths);

// The kernel's configuration text: <proc>/config.gz (the running kernel's
// own, unpacked with zlib) or <boot>/config-<release>. Empty when neither
// can be read; source then empty as well.
std::string read_kernel_config(const KernelPaths& paths, const std::string& release, std::string& source);

// One line per fact, as `kvhw --machine linux status` prints them.
std::string describe(const KernelFacts& facts);

// Why a missing /dev/cpu/N/msr cannot be opened, with the one action that
// would help, or the plain statement that nothing will on this kernel.
std::string msr_missing_reason(const KernelFacts& facts);
// Why ioperm refused port access (err: its errno), the same way.
std::string port_refusal_reason(const KernelFacts& facts, int err);
// Why the kernel answered EPERM/EACCES to a write as root: the lockdown
// where it is known, else the kernel's words and what may be behind them.
// what: "MSR writes", "PCI configuration writes".
std::string locked_down_reason(const KernelFacts& facts, const std::string& what);

// The facts, found out on the first question: a program that is refused
// nothing never reads them.
class Kernel {
public:
    explicit Kernel(KernelPaths paths) : paths_(std::move(paths)) {}
    const KernelFacts& facts() {
        std::call_once(once_, [this] { facts_ = read_kernel_facts(paths_); });
        return facts_;
    }
    const KernelPaths& paths() const { return paths_; }

private:
    KernelPaths paths_;
    std::once_flag once_;
    KernelFacts facts_;
};

}  // namespace kv::linuxhw
