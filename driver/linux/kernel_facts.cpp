/*
 * Finds out what the running kernel allows from its own files and turns those facts into status
 * lines and refusal messages. read_kernel_facts works out the release first, then reads the
 * configuration once (unpacked /proc/config.gz through a zlib loaded only at that moment, else
 * /boot/config-<release>), and hands the same text to msr_driver, read_lockdown and port_access.
 * When no configuration is found the text is empty and config_value answers empty for every
 * option, so each of those falls back to the device nodes, module lists, mount table and command
 * line. The reason functions only read a finished KernelFacts and choose one message.
 */
#include "kernel_facts.h"

#include "kelvane/platform/files.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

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

// Only a whole line matches: "CONFIG_MODULES=y" does not match "CONFIG_MODULES=y # comment".
bool has_line(const std::string& text, const std::string& line) {
    for (std::string_view l : platform::split_lines(text))
        if (l == line) return true;
    return false;
}

// Strips only trailing newlines and spaces, e.g. "6.1.0-13-amd64\n" becomes "6.1.0-13-amd64".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The value of a kernel configuration option: "y", "m", "n" (not set), or
// empty when the configuration does not mention it.
std::string config_value(const std::string& config, const std::string& option) {
    // The "is not set" line is looked for first. The prefix includes '=', so for CONFIG_X86_MSR
    // the line "CONFIG_X86_MSR_EXTRA=y" does not match. "CONFIG_X86_MSR=m" yields "m". The value
    // is returned as written, after the first matching line.
    if (has_line(config, "# " + option + " is not set")) return "n";
    const std::string prefix = option + "=";
    for (std::string_view l : platform::split_lines(config))
        if (l.substr(0, prefix.size()) == prefix) return std::string(l.substr(prefix.size()));
    return "";
}

// zlib is opened only to read /proc/config.gz, which happens once, when a
// refusal or `kvhw status` asks what the kernel allows: the programs'
// start does not pay for loading it. gzopen may be a macro for its 64-bit
// file offset twin; the name looked up is the one the header chose.
#define KV_SYMBOL_NAME(f) KV_SYMBOL_NAME2(f)
// The second macro level lets the argument expand before '#' turns it into a string. If gzopen is
// defined as gzopen64, the string looked up is "gzopen64", not "gzopen".
#define KV_SYMBOL_NAME2(f) #f

bool read_gzip(const std::string& path, std::string& text) {
    if (!exists(path)) return false;
    // The static handle is opened at most once per process, on the first call that finds the file.
    // A failed dlopen is kept as null as well, and the library is never closed.
    static void* const library = dlopen("libz.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!library) return false;
    auto open = reinterpret_cast<decltype(&gzopen)>(dlsym(library, KV_SYMBOL_NAME(gzopen)));
    auto read = reinterpret_cast<decltype(&gzread)>(dlsym(library, "gzread"));
    auto close = reinterpret_cast<decltype(&gzclose)>(dlsym(library, "gzclose"));
    if (!open || !read || !close) return false;
    gzFile file = open(path.c_str(), "rb");
    if (!file) return false;
    text.clear();
    char buffer[16384];
    int n = 0;
    while ((n = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(file);
    // The loop ends on 0 at the end of the data or on a negative value on a read error. Only a
    // clean end with some text counts as read.
    return n == 0 && !text.empty();
}

MsrDriver msr_driver(const KernelPaths& paths, const std::string& release, const std::string& config) {
    // A device node for processor 0 decides at once, whatever the configuration says. After that
    // the order is: "n" means NotBuilt; "y" or a modules.builtin entry means Unknown; a module
    // file in any of the four compressions, or "m", means Loadable; a module list that was read
    // without msr in it means NotBuilt.
    if (exists(paths.dev_cpu + "/0/msr")) return MsrDriver::Present;
    const std::string configured = config_value(config, "CONFIG_X86_MSR");
    if (configured == "n") return MsrDriver::NotBuilt;
    const std::string modules = paths.modules + "/" + release;
    std::string builtin;
    if (configured == "y" ||
        (read_text(modules + "/modules.builtin", builtin) && has_line(builtin, "kernel/arch/x86/kernel/msr.ko")))
        return MsrDriver::Unknown;  // built in, yet no device: something else is wrong
    for (const char* ending : {"", ".xz", ".zst", ".gz"})
        if (exists(modules + "/kernel/arch/x86/kernel/msr.ko" + ending)) return MsrDriver::Loadable;
    if (configured == "m") return MsrDriver::Loadable;
    // A kernel whose module list is there and holds no msr driver has none.
    if (!builtin.empty()) return MsrDriver::NotBuilt;
    return MsrDriver::Unknown;
}

// Whether a file system of this type is mounted at mount_point, from the
// mount table; false as well when the table cannot be read.
bool mounted(const std::string& mounts, const std::string& type, const std::string& mount_point) {
    for (std::string_view line : platform::split_lines(mounts)) {
        const size_t a = line.find(' ');
        const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        const size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
        if (c == std::string_view::npos) continue;
        // /proc/mounts lines read "device mountpoint type options …". a, b and c are the first
        // three spaces, so "none /sys/kernel/security securityfs rw 0 0" gives mount point
        // "/sys/kernel/security" and type "securityfs". Lines with fewer than three spaces are
        // skipped.
        if (line.substr(a + 1, b - a - 1) == mount_point && line.substr(b + 1, c - b - 1) == type) return true;
    }
    return false;
}

// The mode between the brackets of securityfs's lockdown file; where
// securityfs is not mounted, what the kernel's configuration or its command
// line force; else unknown. An empty /sys/kernel/security is the mount
// point of a file system that is not there, not a kernel without lockdown.
void read_lockdown(const KernelPaths& paths, const std::string& config, KernelFacts& facts) {
    std::string text;
    if (read_text(paths.lockdown, text)) {
        // The first '[' and the first ']' are used: "none [integrity] confidentiality" gives
        // "integrity".
        const size_t open = text.find('['), close = text.find(']');
        if (open != std::string::npos && close != std::string::npos && open < close) {
            facts.lockdown = text.substr(open + 1, close - open - 1);
            facts.lockdown_source = "securityfs";
        } else {
            facts.lockdown_source = paths.lockdown + " holds no mode";
        }
        return;
    }
    std::string mounts;
    // The mount point is compared as the kernel's mount table lists it, the absolute
    // /sys/kernel/security, not the directory of paths.lockdown.
    if (read_text(paths.proc + "/mounts", mounts) && mounted(mounts, "securityfs", "/sys/kernel/security")) {
        // securityfs is there, without the lockdown module in it.
        facts.lockdown = "none";
        facts.lockdown_source = "securityfs has no lockdown file";
        return;
    }
    // An empty configuration answers "" to both options, so this only fires on an explicit "is not
    // set".
    if (config_value(config, "CONFIG_SECURITY_LOCKDOWN_LSM") == "n" || config_value(config, "CONFIG_SECURITY") == "n") {
        facts.lockdown = "none";
        facts.lockdown_source = "built without lockdown";
        return;
    }
    // The lowest mode the kernel can be in; securityfs would say whether
    // it was raised since.
    if (config_value(config, "CONFIG_LOCK_DOWN_KERNEL_FORCE_CONFIDENTIALITY") == "y") {
        facts.lockdown = "confidentiality";
        facts.lockdown_source = "forced by the kernel's configuration";
        return;
    }
    if (config_value(config, "CONFIG_LOCK_DOWN_KERNEL_FORCE_INTEGRITY") == "y") {
        facts.lockdown = "integrity";
        facts.lockdown_source = "at least: forced by the kernel's configuration";
        return;
    }
    std::string cmdline;
    if (read_text(paths.proc + "/cmdline", cmdline)) {
        // confidentiality is tried first, so a command line holding both options reports the
        // stricter mode.
        for (const char* mode : {"confidentiality", "integrity"}) {
            const std::string option = std::string("lockdown=") + mode;
            const size_t at = cmdline.find(option);
            // Only the first occurrence of each option is looked at. It must begin the line or
            // follow a space, so "xlockdown=integrity" does not count.
            if (at != std::string::npos && (at == 0 || cmdline[at - 1] == ' ')) {
                facts.lockdown = mode;
                facts.lockdown_source = "at least: the kernel's command line";
                return;
            }
        }
    }
    // lockdown stays empty, which describe prints as "unknown" and the reason functions treat as
    // not known.
    facts.lockdown_source = "securityfs is not mounted at /sys/kernel/security";
}

PortAccess port_access(const std::string& config) {
    // Without a configuration, an absent option cannot be told from an old kernel, so the answer
    // is Unknown rather than BuiltIn.
    if (config.empty()) return PortAccess::Unknown;
    // Kernels before 5.5 have no such option and always give ioperm.
    return config_value(config, "CONFIG_X86_IOPL_IOPERM") == "n" ? PortAccess::NotBuilt : PortAccess::BuiltIn;
}

std::string msr_text(const KernelFacts& facts) {
    switch (facts.msr) {
    case MsrDriver::Present: return "present";
    case MsrDriver::Loadable: return "not loaded (loadable: modprobe msr)";
    case MsrDriver::NotBuilt:
        return facts.modules ? "not built into this kernel" : "not built into this kernel, which loads no modules";
    case MsrDriver::Unknown: break;
    }
    return "unknown";
}

}  // namespace

std::string read_kernel_config(const KernelPaths& paths, const std::string& release, std::string& source) {
    std::string config;
    // source is set before each attempt, so on success it names the file the text came from.
    source = paths.proc + "/config.gz";
    if (read_gzip(source, config)) return config;
    source = paths.boot + "/config-" + release;
    // With no release the path would end in "config-", so it is not tried.
    if (!release.empty() && read_text(source, config)) return config;
    source.clear();
    return "";
}

KernelPaths kernel_paths_below(const std::string& root) {
    KernelPaths paths;
    paths.dev_cpu = root + "/dev/cpu";
    paths.lockdown = root + "/sys/kernel/security/lockdown";
    paths.modules = root + "/lib/modules";
    paths.boot = root + "/boot";
    paths.proc = root + "/proc";
    return paths;
}

KernelFacts read_kernel_facts(const KernelPaths& paths) {
    std::string release = paths.release;
    // The release comes from, in order: the one given in paths, then the kernel's osrelease file
    // below proc, then uname of the running kernel.
    if (release.empty() && read_text(paths.proc + "/sys/kernel/osrelease", release)) release = trimmed(release);
    if (release.empty()) {
        utsname names{};
        if (uname(&names) == 0) release = names.release;
    }
    KernelFacts facts;
    const std::string config = read_kernel_config(paths, release, facts.config_source);
    // Anything but an explicit "n" counts as loading modules, an unread configuration included.
    facts.modules = config_value(config, "CONFIG_MODULES") != "n";
    facts.msr = msr_driver(paths, release, config);
    read_lockdown(paths, config, facts);
    facts.ports = port_access(config);
    // A non-negative euid in paths stands for the process's own; only 0 counts as root.
    facts.root = (paths.euid >= 0 ? paths.euid : static_cast<int>(geteuid())) == 0;
    return facts;
}

std::string describe(const KernelFacts& facts) {
    std::string text;
    text += "msr driver:   " + msr_text(facts) + "\n";
    // An empty mode prints "unknown"; the source, when known, follows in parentheses.
    text += "lockdown:     " + (facts.lockdown.empty() ? std::string("unknown") : facts.lockdown) +
            (facts.lockdown_source.empty() ? "" : " (" + facts.lockdown_source + ")") + "\n";
    text += std::string("port access:  ") +
            (facts.ports == PortAccess::BuiltIn    ? "built in (ioperm)"
             : facts.ports == PortAccess::NotBuilt ? "not built into this kernel"
                                                   : "unknown") +
            "\n";
    text += "kernel config: " + (facts.config_source.empty() ? std::string("not found") : facts.config_source) + "\n";
    text += std::string("root:         ") + (facts.root ? "yes" : "no") + "\n";
    return text;
}

std::string msr_missing_reason(const KernelFacts& facts) {
    switch (facts.msr) {
    case MsrDriver::NotBuilt:
        return facts.modules ? "this kernel was built without the msr driver; nothing will help on it"
                             : "this kernel was built without the msr driver and loads no modules; nothing will "
                               "help on it";
    case MsrDriver::Loadable:
        return facts.root ? "the msr driver is not loaded; load it: modprobe msr"
                          : "the msr driver is not loaded; load it as root: modprobe msr";
    case MsrDriver::Present: break;
    case MsrDriver::Unknown:
        if (facts.config_source.empty())
            return "the msr driver's devices are missing and the kernel's configuration cannot be read to say why; "
                   "if this kernel has the msr module, load it as root: modprobe msr";
        // Present falls through as well: the facts saw processor 0's device, so a device missing
        // for another processor gets the final message.
        break;
    }
    return "the msr driver's devices are missing although this kernel has the driver (are /dev/cpu/N/msr "
           "created? devtmpfs mounted on /dev?)";
}

std::string port_refusal_reason(const KernelFacts& facts, int err) {
    // An ENOSYS from ioperm is believed even when the configuration is unknown. The message names
    // ENOSYS's text even when the configuration alone decided it and err differs. The checks run
    // in order: not built, locked down, not root, lockdown unknown, capability.
    if (err == ENOSYS || facts.ports == PortAccess::NotBuilt)
        return "this kernel was built without port access for programs (ioperm: " + std::string(std::strerror(ENOSYS)) +
               "); nothing will help on it";
    if (facts.locked_down())
        return "the kernel is locked down (" + facts.lockdown + ") and refuses port access; only booting "
               "without lockdown helps";
    if (!facts.root) return "port access needs root; run as root";
    const std::string kernel = "ioperm: " + std::string(std::strerror(err));
    if (facts.lockdown.empty())
        return "the kernel refused port access to root (" + kernel + "): it may be locked down (mount securityfs "
               "to see: mount -t securityfs none /sys/kernel/security) or the program lacks CAP_SYS_RAWIO";
    // Reached only with lockdown known and not locked down, i.e. "none", so only the capability is
    // left to blame.
    return "the kernel refused port access (" + kernel + "; the program lacks CAP_SYS_RAWIO); run it with that "
           "capability";
}

std::string locked_down_reason(const KernelFacts& facts, const std::string& what) {
    if (facts.locked_down())
        return "the kernel is locked down (" + facts.lockdown + ") and refuses " + what +
               "; only booting without lockdown helps";
    if (facts.lockdown.empty())
        return "the kernel refused it (" + std::string(std::strerror(EPERM)) + "): a locked-down kernel refuses " +
               what + " even to root (mount securityfs to see: mount -t securityfs none /sys/kernel/security)";
    // lockdown is "none" here, so only the kernel's own words remain. EPERM's text is used even
    // when the kernel answered EACCES.
    return "the kernel refused it: " + std::string(std::strerror(EPERM));
}

}  // namespace kv::linuxhw
