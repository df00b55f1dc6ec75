// Which machine serves this process: a simulated one from a profile, or the
// real one through Linux. Chosen on first use from KELVANE_MACHINE.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core_internal.h"
#include "kelvane/platform/files.h"
#include "kelvane/platform/system.h"
#include "linux_machine.h"
#include "profile.h"
#include "sim_machine.h"

namespace kv {
namespace {

// A machine without hardware: what a process gets when its machine cannot be
// set up. Every request fails, CPUID faults, ports float high.
class NoMachine final : public Machine {
public:
    std::string name() const override { return "none"; }
    std::string description() const override { return "no machine"; }
    OsFacts os_facts() override {
        OsFacts facts;
        facts.system = "none";
        return facts;
    }
    bool rdcr0(uint32_t&) override { return false; }
    bool wrcr0(uint32_t) override { return false; }
    bool rdmsr(uint32_t, uint64_t&) override { return false; }
    bool wrmsr(uint32_t, uint64_t) override { return false; }
    bool freeport(uint16_t, uint16_t) override { return false; }
    bool lockport(uint16_t, uint16_t) override { return false; }
    bool rdpci(uint8_t, uint8_t, uint8_t, uint8_t, uint32_t&) override { return false; }
    bool wrpci(uint8_t, uint8_t, uint8_t, uint8_t, uint32_t) override { return false; }
    bool begin_mtrr_update() override { return false; }
    bool end_mtrr_update() override { return false; }
    bool idle() override { return false; }
    bool measure_clock(uint32_t&) override { return false; }
    using Machine::cpuid;
    bool cpuid(uint32_t, uint32_t[4]) override { return false; }
    bool rdtsc(uint64_t&) override { return false; }
    bool port_in(uint16_t, int, uint32_t&) override { return false; }
    bool port_out(uint16_t, int, uint32_t) override { return false; }
    bool set_affinity(uintptr_t, uintptr_t&) override { return false; }
    uint32_t processor_count() override { return 1; }
    bool reset(std::string& error) override {
        error = "no machine is active";
        return false;
    }
    bool has_helper_service() const override { return false; }
};

struct ActiveMachine {
    std::unique_ptr<Machine> machine;
    std::string error;
    core::SystemVersion version;

    ActiveMachine() = default;
    ActiveMachine(const ActiveMachine&) = delete;
    ActiveMachine& operator=(const ActiveMachine&) = delete;

    // On the NT family every process that sets up a machine with a helper
    // service installs it if needed and starts it. The service is a kernel
    // driver that starts automatically: once started it keeps running for
    // every process that uses the driver, so no process stops it at its end
    // (which would take the driver from processes still using it, and write
    // the service records twice in every run). A run that finds it running
    // changes nothing.
    void install(std::unique_ptr<Machine> m, std::string why) {
        machine = std::move(m);
        error = std::move(why);
        const OsFacts facts = machine->os_version();
        version.nt_family = facts.nt_family;
        version.major = facts.major;
        if (version.nt_family && machine->has_helper_service()) {
            core::start_helper_service(version.major >= 5);
        }
    }
};

// The process's machine, without choosing one.
ActiveMachine& slot() {
    static ActiveMachine current;
    return current;
}

// The process's machine; on first use, unless one was selected, the one the
// environment names. Nothing is set up before it is needed, so a machine
// selected at start is the only one the process ever opens.
ActiveMachine& active() {
    ActiveMachine& current = slot();
    // A static's initialisation rather than std::call_once, which ends with
    // a futex call whether or not another thread waits.
    [[maybe_unused]] static const bool chosen = [&current] {
        if (current.machine) return true;
        const char* env = std::getenv("KELVANE_MACHINE");
        const std::string choice = env && *env ? env : kDefaultMachine;
        std::string error;
        auto m = make_machine(choice, error);
        if (m)
            current.install(std::move(m), "");
        else
            current.install(std::make_unique<NoMachine>(), error);
        return true;
    }();
    return current;
}

bool is_path(const std::string& choice) {
    return choice.find('/') != std::string::npos || choice.ends_with(".json");
}

}  // namespace

std::string refusal_summary(const Refusals& refusals) {
    if (refusals.reads == 0 && refusals.writes == 0) return "";
    auto count = [](unsigned n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    std::string text = "the machine refused ";
    if (refusals.reads) text += count(refusals.reads, "read");
    if (refusals.reads && refusals.writes) text += " and ";
    if (refusals.writes) text += count(refusals.writes, "write");
    for (size_t i = 0; i < refusals.reasons.size(); ++i) text += (i ? "; " : ": ") + refusals.reasons[i];
    return text;
}

namespace {

// The directory of the file this code was loaded from: libkvcore.so, or the
// program that carries the core. "" when it cannot be told.
std::string core_dir() {
    static const char marker = 0;
    Dl_info info{};
    if (!dladdr(&marker, &info) || !info.dli_fname) return "";
    char* real = realpath(info.dli_fname, nullptr);
    if (!real) return "";
    std::string path = platform::parent_path(real);
    std::free(real);
    return path;
}

}  // namespace

std::vector<std::string> machine_search_path() {
    std::vector<std::string> dirs;
    if (const char* env = std::getenv("KELVANE_MACHINES_DIR"); env && *env) dirs.emplace_back(env);
    const std::string program = platform::program_dir();
    dirs.push_back(program + "/machines");
    // A program elsewhere (an outside host of the monitor library) finds
    // the profiles installed with the library.
    static const std::string own = core_dir();
    if (!own.empty() && own != program) dirs.push_back(own + "/machines");
    return dirs;
}

std::vector<std::string> list_machines() {
    std::vector<std::string> names;
    for (const auto& dir : machine_search_path()) {
        for (const std::string& file : platform::folder_entries(dir)) {
            // "NAME.json"; a file named ".json" alone is hidden, no profile.
            if (file.size() <= 5 || !file.ends_with(".json")) continue;
            std::string name = file.substr(0, file.size() - 5);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The profile file of a simulated machine's choice; empty with error set
// when no profile of that name is found.
std::string profile_path(const std::string& choice, std::string& error) {
    if (is_path(choice)) return choice;
    for (const auto& dir : machine_search_path()) {
        const std::string path = dir + "/" + choice + ".json";
        if (platform::is_regular_file(path)) return path;
    }
    error = "unknown machine '" + choice + "'";
    const auto known = list_machines();
    if (!known.empty()) {
        error += " (known: ";
        for (size_t i = 0; i < known.size(); ++i) error += (i ? ", " : "") + known[i];
        error += ", linux)";
    }
    return "";
}

}  // namespace

std::unique_ptr<Machine> make_machine(const std::string& choice, std::string& error) {
    if (choice == "linux") return linuxhw::make_linux_machine(error);
    const std::string path = profile_path(choice, error);
    if (path.empty()) return nullptr;
    return sim::load_machine(path, error);
}

std::string describe_machine(const std::string& choice, std::string& error) {
    if (choice == "linux") return "this computer, through Linux kernel interfaces";
    const std::string path = profile_path(choice, error);
    if (path.empty()) return "";
    sim::MachineDescription description;
    if (!sim::load_profile(path, description, error)) return "";
    return description.description;
}

Machine& active_machine() { return *active().machine; }

const std::string& machine_error() { return active().error; }

void say_machine_error(const std::string& prefix) {
    static std::atomic<bool> said{false};
    const std::string& error = machine_error();
    if (error.empty() || said.exchange(true)) return;
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.c_str());
}

bool select_machine(const std::string& choice, std::string& error) {
    auto m = make_machine(choice, error);
    if (!m) return false;
    slot().install(std::move(m), "");
    return true;
}

namespace core {
const SystemVersion& system_version() { return active().version; }
}  // namespace core

}  // namespace kv
