#include "kernel_facts.h"

#include "kelvane/platform/files.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace kv::linuxhw {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// false when the file cannot be read.
bool read_text(const std::string& path, std::string& text) {
    return platform::read_whole_file(path, text) == platform::ReadStatus::Ok;
}

bool has_line(const std::string& text, const std::string& line) {
    for (std::string_view l : platform::split_lines(text))
        if (l == line) return true;
    return false;
}

// The value of a kernel configuration option: "y", "m", "n" (not set), or
// empty when the configuration does not mention it.
std::string config_value(const std::string& config, const std::string& option) {
    if (has_line(config, "# " + option + " is not set")) return "n";
    const std::string prefix = option + "=";
    for (std::string_view l : platform::split_lines(config))
        if (l.substr(0, prefix.size()) == prefix) return std::string(l.substr(prefix.size()));
    return "";
}

MsrDriver msr_driver(const KernelPaths& paths, const std::string& release, const std::string& config) {
    if (exists(paths.dev_cpu + "/0/msr")) return MsrDriver::Present;
    const std::string modules = paths.modules + "/" + release;
    std::string builtin;
    if (read_text(modules + "/modules.builtin", builtin) && has_line(builtin, "kernel/arch/x86/kernel/msr.ko"))
        return MsrDriver::Unknown;  // built in, yet no device: something else is wrong
    for (const char* ending : {"", ".xz", ".zst", ".gz"})
        if (exists(modules + "/kernel/arch/x86/kernel/msr.ko" + ending)) return MsrDriver::Loadable;
    const std::string configured = config_value(config, "CONFIG_X86_MSR");
    if (configured == "m") return MsrDriver::Loadable;
    if (configured == "n") return MsrDriver::NotBuilt;
    // A kernel whose module list is there and holds no msr driver has none.
    if (!builtin.empty()) return MsrDriver::NotBuilt;
    return MsrDriver::Unknown;
}

std::string lockdown_mode(const std::string& path) {
    std::string text;
    if (!read_text(path, text)) {
        // Without the lockdown module in the security file system there is no lockdown.
        const std::string dir = path.substr(0, path.rfind('/'));
        return exists(dir) ? "none" : "";
    }
    const size_t open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return text.substr(open + 1, close - open - 1);
}

PortAccess port_access(const std::string& config) {
    if (config.empty()) return PortAccess::Unknown;
    // Kernels before 5.5 have no such option and always give ioperm.
    return config_value(config, "CONFIG_X86_IOPL_IOPERM") == "n" ? PortAccess::NotBuilt : PortAccess::BuiltIn;
}

const char* msr_text(MsrDriver msr) {
    switch (msr) {
    case MsrDriver::Present: return "present";
    case MsrDriver::Loadable: return "not loaded (loadable: modprobe msr)";
    case MsrDriver::NotBuilt: return "not built into this kernel";
    case MsrDriver::Unknown: break;
    }
    return "unknown";
}

}  // namespace

KernelFacts read_kernel_facts(const KernelPaths& paths) {
    std::string release = paths.release;
    if (release.empty()) {
        utsname names{};
        if (uname(&names) == 0) release = names.release;
    }
    std::string config;
    read_text(paths.boot + "/config-" + release, config);

    KernelFacts facts;
    facts.msr = msr_driver(paths, release, config);
    facts.lockdown = lockdown_mode(paths.lockdown);
    facts.ports = port_access(config);
    facts.root = (paths.euid >= 0 ? paths.euid : static_cast<int>(geteuid())) == 0;
    return facts;
}

std::string describe(const KernelFacts& facts) {
    std::string text;
    text += std::string("msr driver:   ") + msr_text(facts.msr) + "\n";
    text += "lockdown:     " + (facts.lockdown.empty() ? std::string("unknown") : facts.lockdown) + "\n";
    text += std::string("port access:  ") +
            (facts.ports == PortAccess::BuiltIn    ? "built in (ioperm)"
             : facts.ports == PortAccess::NotBuilt ? "not built into this kernel"
                                                   : "unknown") +
            "\n";
    text += std::string("root:         ") + (facts.root ? "yes" : "no") + "\n";
    return text;
}

std::string msr_missing_reason(const KernelFacts& facts) {
    switch (facts.msr) {
    case MsrDriver::NotBuilt: return "this kernel was built without the msr driver; nothing will help on it";
    case MsrDriver::Loadable: return "the msr driver is not loaded; load it as root: modprobe msr";
    default: return "the msr driver's devices are missing; load it as root: modprobe msr";
    }
}

std::string port_refusal_reason(const KernelFacts& facts) {
    if (facts.ports == PortAccess::NotBuilt)
        return "this kernel was built without port access for programs; nothing will help on it";
    if (facts.locked_down())
        return "the kernel is locked down (" + facts.lockdown + ") and refuses port access; only booting "
               "without lockdown helps";
    if (!facts.root) return "port access needs root; run as root";
    return "the kernel refused port access (the program lacks CAP_SYS_RAWIO); run it with that capability";
}

}  // namespace kv::linuxhw
