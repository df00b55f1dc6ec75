// kvhw: a register tool that talks through the same driver channel as the
// program. One command per call; values are printed one per line in
// fixed-width upper-case hex so that scripts can read them.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "snapshot.h"

namespace {

constexpr int kUsageError = 2;  // every error: bad input or a refused request

const char* kHelp =
    "usage: kvhw [--machine NAME|PATH] [-p N] COMMAND [ARGS]\n"
    "\n"
    "Reads and writes hardware registers through the Kelvane helper driver.\n"
    "Numbers are hex (0x1F) or decimal (31) as C writes them.\n"
    "\n"
    "options:\n"
    "  --machine NAME|PATH  the machine to use: a shipped profile name, a profile\n"
    "                       path, or 'linux' for this computer (default: the\n"
    "                       KELVANE_MACHINE variable, else p2-440bx)\n"
    "  -p N                 run the command on processor N (rdmsr, wrmsr and\n"
    "                       cpuid use processor 0 without it)\n"
    "  -h, --help           this text\n"
    "\n"
    "commands:\n"
    "  machines                       list the machine profiles\n"
    "  status                         what the machine is and what it allows\n"
    "  reset                          return the simulated machine to power-on values\n"
    "  cputype                        processor type code\n"
    "  cpuname                        processor name\n"
    "  cpuid LEAF [SUBLEAF]           EAX, EBX, ECX, EDX of a CPUID leaf (ECX = SUBLEAF)\n"
    "  freq                           clock rate in MHz\n"
    "  rdmsr MSR                      read a model-specific register\n"
    "  wrmsr MSR VALUE64              write a model-specific register\n"
    "  rdpci BUS DEV FN OFF           read a PCI configuration dword (OFF a multiple of 4)\n"
    "  wrpci BUS DEV FN OFF VALUE     write a PCI configuration dword\n"
    "  rdccr IDX                      read a Cyrix configuration register\n"
    "  wrccr IDX VALUE                write a Cyrix configuration register\n"
    "  inb PORT                       read an I/O port\n"
    "  outb PORT VALUE                write an I/O port\n"
    "  lfb                            display framebuffers: base and size mask\n"
    "  pciname WORD [--full]          name of a PCI identification word (device << 16 | vendor)\n"
    "  lspci [-v] [-x]                every PCI function on buses 0 and 1 with its name;\n"
    "                                 -v: each BAR's read-back after all ones (sized as\n"
    "                                 the PCI information list does), -x: the\n"
    "                                 configuration space as `lspci -xxx` prints it\n"
    "  snapshot NAME                  write this computer as a machine profile: NAME.json and\n"
    "                                 NAME.lspci (reads only; as root it reads MSRs and the\n"
    "                                 whole PCI configuration space)\n"
    "\n"
    "On the real machine (--machine linux) most commands need root, and writes\n"
    "are refused unless KELVANE_ALLOW_WRITES=1 is set; 'kvhw --machine linux\n"
    "status' says what this kernel allows. KELVANE_LINUX_ROOT=DIR takes the\n"
    "kernel's files (DIR/sys, DIR/dev/cpu, DIR/proc/mtrr ...) from below DIR,\n"
    "for instance a copy of another computer's.\n"
    "Exit status: 0 on success, 2 with a message on standard error otherwise,\n"
    "also when the machine refused any read or write the command made.\n";

struct Failure {
    int code;
    std::string message;
};

[[noreturn]] void fail(int code, const std::string& message) { throw Failure{code, message}; }

uint64_t parse_number(const std::string& text, uint64_t max, const char* what) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        fail(kUsageError, std::string("bad ") + what + " '" + text + "'");
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') fail(kUsageError, std::string("bad ") + what + " '" + text + "'");
    if (value > max) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "0x%" PRIX64, max);
        fail(kUsageError, std::string(what) + " '" + text + "' is out of range (at most " + limit + ")");
    }
    return value;
}

void print_hex(uint64_t value, int digits) { std::printf("0x%0*" PRIX64 "\n", digits, value); }

struct Command {
    size_t args;
    size_t optional_args;  // how many of args may be left out
    const char* names;  // argument names for the usage message
    std::function<void(const std::vector<std::string>&)> run;
};

// Why the machine refused the last request: its own words where it keeps a
// record (the real machine), else the general statement.
std::string refusal_reason(const std::string& general) {
    const kv::Refusals r = kv::active_machine().refusals();
    return r.last.empty() ? general : r.last;
}

void check_pci_offset(uint64_t off) {
    if (off % 4 != 0) fail(kUsageError, "PCI offset must be a multiple of 4");
}

// The functions the main window's tree shows, found the way it finds them:
// a device answers at function 0, the multi-function bit of its header type
// asks for functions 1-7 as well; all ones (nobody answers) and 0 (a refused
// read) are no device.
bool no_device(uint32_t id) { return id == 0xFFFFFFFF || id == 0; }

// The value each BAR of the function reads back after all ones, sized the
// way the PCI information list sizes them: "  bar 10 FE000008". Registers
// without a BAR (read back 0) and BARs of unknown size are left out.
void print_bar_sizes(int bus, int dev, int fn) {
    std::vector<int> bars;
    int rom = 0;
    switch (rdpci(bus, dev, fn, 0x0C) >> 16 & 0x7F) {
    case 0: bars = {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24}, rom = 0x30; break;
    case 1: bars = {0x10, 0x14}, rom = 0x38; break;
    case 2: bars = {0x10}; break;
    }
    if (rom) bars.push_back(rom);
    for (size_t i = 0; i < bars.size(); ++i) {
        const uint32_t mask = pci_size_bar(bus, dev, fn, bars[i], nullptr);
        if (mask) std::printf("  bar %02X %08X\n", bars[i], mask);
        // The register after a 64-bit memory BAR holds its upper half.
        if (bars[i] != rom && (mask & 0x7) == 0x4) ++i;
    }
}

// The configuration space as `lspci -xxx` prints it, as far as the machine
// answers: the first 64 bytes of a function dumped with `lspci -x`.
void print_config_bytes(int bus, int dev, int fn) {
    pci_address addr{static_cast<uint8_t>(bus), static_cast<uint8_t>(dev), static_cast<uint8_t>(fn), 0};
    for (unsigned line = 0; line < 256; line += 16) {
        uint32_t words[4];
        for (unsigned k = 0; k < 4; ++k)
            if (!drv_cmd(DRV_RDPCI, reinterpret_cast<uintptr_t>(&addr), line + 4 * k, 0, &words[k], 4)) return;
        std::printf("  %02x:", line);
        for (uint32_t word : words)
            for (int b = 0; b < 4; ++b) std::printf(" %02x", word >> (8 * b) & 0xFF);
        std::printf("\n");
    }
}

void list_pci(bool sizes, bool bytes) {
    for (int bus = 0; bus <= 1; ++bus)
        for (int dev = 0; dev < 32; ++dev) {
            if (no_device(rdpci(bus, dev, 0, 0x00))) continue;
            const int last = (rdpci(bus, dev, 0, 0x0C) & 0x00800000) ? 7 : 0;
            for (int fn = 0; fn <= last; ++fn) {
                const uint32_t id = rdpci(bus, dev, fn, 0x00);
                if (no_device(id)) continue;
                char name[96];
                GetPCIDeviceName(id, name, 1);
                std::printf("%02X:%02X.%X %04X:%04X %s\n", bus, dev, fn, id & 0xFFFF, id >> 16, name);
                if (sizes) print_bar_sizes(bus, dev, fn);
                if (bytes) print_config_bytes(bus, dev, fn);
            }
        }
}

std::map<std::string, Command> commands() {
    std::map<std::string, Command> c;
    c["machines"] = {0, 0, "", [](auto&) {
        // Listing sets up no machine: reading the profiles makes no state.
        std::vector<std::string> names = kv::list_machines();
        names.push_back("linux");
        for (const auto& name : names) {
            std::string error;
            const std::string text = kv::describe_machine(name, error);
            std::printf("%-16s %s\n", name.c_str(), error.empty() ? text.c_str() : ("(broken: " + error + ")").c_str());
        }
    }};
    c["status"] = {0, 0, "", [](auto&) { std::fputs(kv::active_machine().status().c_str(), stdout); }};
    c["reset"] = {0, 0, "", [](auto&) {
        std::string error;
        if (!kv::active_machine().reset(error)) fail(kUsageError, "reset refused: " + error);
    }};
    c["cputype"] = {0, 0, "", [](auto&) { print_hex(cputype(), 4); }};
    c["cpuname"] = {0, 0, "", [](auto&) {
        char name[64] = "";
        get_cpuname(name);
        std::printf("%s\n", name);
    }};
    c["cpuid"] = {2, 1, "LEAF [SUBLEAF]", [](auto& a) {
        const uint32_t leaf = static_cast<uint32_t>(parse_number(a[0], 0xFFFFFFFF, "leaf"));
        const uint32_t subleaf = a.size() > 1 ? static_cast<uint32_t>(parse_number(a[1], 0xFFFFFFFF, "subleaf")) : 0;
        uint32_t r[4] = {};
        if (!kv::active_machine().cpuid(leaf, subleaf, r))
            fail(kUsageError, "CPUID faulted (this processor has none, or it is switched off)");
        for (uint32_t word : r) print_hex(word, 8);
    }};
    c["freq"] = {0, 0, "", [](auto&) {
        const float mhz = getcpufreq();
        if (mhz <= 0.0f) fail(kUsageError, "the clock rate could not be measured");
        std::printf("%.2f\n", mhz);
    }};
    c["rdmsr"] = {1, 0, "MSR", [](auto& a) {
        const uint32_t reg = static_cast<uint32_t>(parse_number(a[0], 0xFFFFFFFF, "MSR"));
        msr_value v{};
        if (!rdmsr(reg, &v)) fail(kUsageError, refusal_reason("the driver refused to read MSR " + a[0]));
        print_hex((static_cast<uint64_t>(v.hi) << 32) | v.lo, 16);
    }};
    c["wrmsr"] = {2, 0, "MSR VALUE64", [](auto& a) {
        const uint32_t reg = static_cast<uint32_t>(parse_number(a[0], 0xFFFFFFFF, "MSR"));
        const uint64_t value = parse_number(a[1], UINT64_MAX, "value");
        const msr_value v{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
        if (!wrmsr(reg, &v)) fail(kUsageError, refusal_reason("the driver refused to write MSR " + a[0]));
    }};
    c["rdpci"] = {4, 0, "BUS DEV FN OFF", [](auto& a) {
        const auto bus = parse_number(a[0], 255, "bus"), dev = parse_number(a[1], 31, "device"),
                   fn = parse_number(a[2], 7, "function"), off = parse_number(a[3], 255, "offset");
        check_pci_offset(off);
        pci_address addr{static_cast<uint8_t>(bus), static_cast<uint8_t>(dev), static_cast<uint8_t>(fn), 0};
        uint32_t value = 0;
        if (!drv_cmd(DRV_RDPCI, reinterpret_cast<uintptr_t>(&addr), off, 0, &value, 4))
            fail(kUsageError, refusal_reason("the driver refused to read PCI configuration"));
        print_hex(value, 8);
    }};
    c["wrpci"] = {5, 0, "BUS DEV FN OFF VALUE", [](auto& a) {
        const auto bus = parse_number(a[0], 255, "bus"), dev = parse_number(a[1], 31, "device"),
                   fn = parse_number(a[2], 7, "function"), off = parse_number(a[3], 255, "offset");
        const auto value = parse_number(a[4], 0xFFFFFFFF, "value");
        check_pci_offset(off);
        pci_address addr{static_cast<uint8_t>(bus), static_cast<uint8_t>(dev), static_cast<uint8_t>(fn), 0};
        uint32_t result = 0;
        if (!drv_cmd(DRV_WRPCI, reinterpret_cast<uintptr_t>(&addr), off, value, &result, 4))
            fail(kUsageError, refusal_reason("the driver refused to write PCI configuration"));
    }};
    c["rdccr"] = {1, 0, "IDX", [](auto& a) {
        const auto idx = parse_number(a[0], 0xFF, "index");
        freeport(0x22, 0x23);
        uint8_t v = 0;
        const int done = read_ccr(static_cast<uint8_t>(idx), &v);
        lockport(0x22, 0x23);
        if (!done) fail(kUsageError, refusal_reason("the read of Cyrix register " + a[0] + " was refused"));
        print_hex(v, 2);
    }};
    c["wrccr"] = {2, 0, "IDX VALUE", [](auto& a) {
        const auto idx = parse_number(a[0], 0xFF, "index");
        const auto value = parse_number(a[1], 0xFF, "value");
        freeport(0x22, 0x23);
        const int done = write_ccr(static_cast<uint8_t>(idx), static_cast<uint8_t>(value));
        lockport(0x22, 0x23);
        if (!done) fail(kUsageError, refusal_reason("the write of Cyrix register " + a[0] + " was refused"));
    }};
    c["inb"] = {1, 0, "PORT", [](auto& a) {
        const auto port = static_cast<uint16_t>(parse_number(a[0], 0xFFFF, "port"));
        freeport(port, port);
        uint32_t v = 0;
        const int done = read_port(port, 8, &v);
        lockport(port, port);
        if (!done) fail(kUsageError, refusal_reason("the read of port " + a[0] + " was refused"));
        print_hex(v, 2);
    }};
    c["outb"] = {2, 0, "PORT VALUE", [](auto& a) {
        const auto port = static_cast<uint16_t>(parse_number(a[0], 0xFFFF, "port"));
        const auto value = parse_number(a[1], 0xFF, "value");
        freeport(port, port);
        const int done = write_port(port, 8, static_cast<uint32_t>(value));
        lockport(port, port);
        if (!done) fail(kUsageError, refusal_reason("the write of port " + a[0] + " was refused"));
    }};
    c["lfb"] = {0, 0, "", [](auto&) {
        _LFB windows[32];
        const uint32_t n = search_vga_framebuffers(windows, 32);
        for (uint32_t i = 0; i < n; ++i) std::printf("0x%08X 0x%08X\n", windows[i].base, windows[i].size_mask);
    }};
    c["lspci"] = {2, 2, "[-v] [-x]", [](auto& a) {
        bool sizes = false, bytes = false;
        for (const std::string& flag : a) {
            if (flag == "-v") sizes = true;
            else if (flag == "-x") bytes = true;
            else fail(kUsageError, "usage: kvhw lspci [-v] [-x]");
        }
        list_pci(sizes, bytes);
    }};
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string machine;
    long processor = -1;
    bool full = false;
    std::vector<std::string> rest;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "-h" || a == "--help") {
                std::fputs(kHelp, stdout);
                return 0;
            } else if (a == "--machine" || a == "-p") {
                if (i + 1 >= args.size()) fail(kUsageError, a + " needs a value");
                if (a == "--machine")
                    machine = args[++i];
                else
                    processor = static_cast<long>(parse_number(args[++i], 63, "processor"));
            } else if (a.rfind("--machine=", 0) == 0) {
                machine = a.substr(10);
            } else if (a == "--full") {
                full = true;
            } else {
                rest.push_back(a);
            }
        }
        if (rest.empty()) fail(kUsageError, "no command given (kvhw --help lists them)");
        const std::string name = rest[0];
        rest.erase(rest.begin());

        // The computer kvhw runs on, whatever machine is chosen for the others.
        if (name == "snapshot") {
            if (rest.size() != 1) fail(kUsageError, "usage: kvhw snapshot NAME");
            if (!machine.empty() && machine != "linux")
                fail(kUsageError, "snapshot writes the computer it runs on; --machine does not apply");
            std::string error;
            if (!kvhw::write_snapshot(rest[0], error)) fail(kUsageError, error);
            return 0;
        }

        if (name == "pciname") {
            if (rest.size() != 1) fail(kUsageError, "usage: kvhw pciname WORD [--full]");
            const auto word = static_cast<uint32_t>(parse_number(rest[0], 0xFFFFFFFF, "identification word"));
            char text[96];
            GetPCIDeviceName(word, text, full ? 0 : 1);
            std::printf("%s\n", text);
            return 0;
        }

        auto table = commands();
        auto it = table.find(name);
        if (it == table.end()) fail(kUsageError, "unknown command '" + name + "' (kvhw --help lists them)");
        if (rest.size() > it->second.args || rest.size() + it->second.optional_args < it->second.args)
            fail(kUsageError, "usage: kvhw " + name + (it->second.args ? " " : "") + it->second.names);

        // The list of machines sets none of them up.
        if (name == "machines") {
            it->second.run(rest);
            return 0;
        }
        if (!machine.empty()) {
            std::string error;
            if (!kv::select_machine(machine, error)) fail(kUsageError, error);
        } else if (!kv::machine_error().empty()) {
            fail(kUsageError, kv::machine_error());
        }
        // kvhw says what was refused itself, once, as its exit message.
        kv::active_machine().hold_refusals();
        if (name == "status") {
            it->second.run(rest);
            return 0;
        }
        if (!load_driver()) {
            unload_driver();
            fail(kUsageError, "the helper driver could not be opened on machine '" + kv::active_machine().name() + "'");
        }
        // Per-processor registers are read on one known processor, not on
        // whichever one the thread happens to run.
        if (processor < 0 && (name == "rdmsr" || name == "wrmsr" || name == "cpuid")) processor = 0;
        if (processor >= 0) {
            if (static_cast<uint32_t>(processor) >= kv::active_machine().processor_count()) {
                unload_driver();
                fail(kUsageError, "processor " + std::to_string(processor) + " does not exist on machine '" +
                                      kv::active_machine().name() + "'");
            }
            set_affinity(uintptr_t{1} << processor);
        }
        try {
            it->second.run(rest);
        } catch (...) {
            unload_driver();
            throw;
        }
        unload_driver();
        // A request the command did not check itself (the reads of lspci,
        // lfb or cpuname) still makes its output incomplete.
        const kv::Refusals refused = kv::active_machine().refusals();
        if (refused.reads || refused.writes) fail(kUsageError, kv::refusal_summary(refused));
        return 0;
    } catch (const Failure& f) {
        std::fprintf(stderr, "kvhw: %s\n", f.message.c_str());
        return f.code;
    }
}
