/*
 * Captures the running Linux machine as a profile: CPUID leaves and selected MSRs for each
 * processor, a measured clock rate, the operating system's memory and drive figures, and PCI
 * configuration space with the value each BAR would read back after all ones are written.
 * write_snapshot pins itself to each processor in turn, reads its CPUID table, derives a Signature
 * from it and uses that to choose which MSRs to ask for. It then scans sysfs for PCI functions and
 * sizes their BARs through read_sizes. Anything it cannot read goes into a shared `unread` list,
 * which is printed only after both files are written. The files are NAME.json and, when any PCI
 * function was read, NAME.lspci; both are created fresh and never overwrite existing files.
 */
#include "snapshot.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/platform/files.h"
#include "kelvane/platform/system.h"
#include "bar_sizes.h"

namespace kvhw {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kPciDevices = "/sys/bus/pci/devices";
// Processors numbered from this value up are left out and reported in `unread`; it also keeps `1
// << cpu` below 32 bits in write_snapshot.
constexpr size_t kMaxProcessors = 32;         // what a profile holds
// Caps the number of leaves read per range, so a nonsense EAX in a range's first leaf cannot make
// the loop run for billions of leaves.
constexpr uint32_t kMaxLeavesPerRange = 0x100;  // a sane bound on what a range may claim

std::string hex(uint64_t value) {
    char text[24];
    // PRIX64 gives uppercase digits with no zero padding: 0x10 prints as "0x10", and zero prints
    // as "0x0".
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

// ---- processors ---------------------------------------------------------------

// Leaf -> EAX, EBX, ECX, EDX.
using Leaves = std::map<uint32_t, std::array<uint32_t, 4>>;

std::array<uint32_t, 4> ask(kv::Machine& m, uint32_t leaf) {
    uint32_t r[4] = {0, 0, 0, 0};
    // The four registers come back in EAX, EBX, ECX, EDX order; the zero initialisation is what
    // stays if cpuid writes nothing.
    m.cpuid(leaf, r);
    return {r[0], r[1], r[2], r[3]};
}

// Every leaf of the range starting at first, as far as that leaf says; none
// when the processor does not answer the range (its first leaf's EAX lies
// elsewhere).
void read_range(kv::Machine& m, uint32_t first, Leaves& out) {
    const std::array<uint32_t, 4> head = ask(m, first);
    const uint32_t last = head[0];
    // The range counts only if its first leaf's EAX shares the top 16 bits with `first` and is not
    // below it. For example, with first 0x80000000, EAX 0x80000008 reads 9 leaves, while EAX 0 or
    // 0x00000016 reads nothing.
    if ((last & 0xFFFF0000u) != (first & 0xFFFF0000u) || last < first) return;
    const uint32_t end = std::min(last, first + kMaxLeavesPerRange - 1);
    for (uint32_t leaf = first; leaf <= end; ++leaf) out[leaf] = ask(m, leaf);
    // When the cap applies, for example EAX 0x80000400 with end 0x800000FF, the stored copy of the
    // first leaf is rewritten to say 0x800000FF.
    if (end != last) out[first][0] = end;  // the profile claims no leaf it does not hold
}

Leaves read_cpuid(kv::Machine& m) {
    Leaves out;
    const std::array<uint32_t, 4> leaf0 = ask(m, 0);
    // Leaf 0's EAX names the highest basic leaf; a value of 0x0D reads leaves 0 through 0x0D, and
    // anything above 0xFF is cut to 0xFF.
    const uint32_t highest = std::min(leaf0[0], kMaxLeavesPerRange - 1);
    for (uint32_t leaf = 0; leaf <= highest; ++leaf) out[leaf] = ask(m, leaf);
    // The stored EAX of leaf 0 is set to `highest` even when it was not cut, so the table always
    // matches what it holds.
    out[0][0] = highest;
    // The ranges period processors answer: the extended one, Centaur's and
    // Transmeta's.
    for (uint32_t first : {0x80000000u, 0xC0000000u, 0x80860000u}) read_range(m, first, out);
    // AMD's lone leaf: kept where it says something other than what a
    // processor answers beyond its leaves (zeros, or the highest basic leaf).
    const std::array<uint32_t, 4> lone = ask(m, 0x8FFFFFFFu);
    // The extended ranges above may already have inserted leaves, but out[highest] is still the
    // basic leaf read in the loop above.
    if (lone != std::array<uint32_t, 4>{} && lone != out[highest]) out[0x8FFFFFFFu] = lone;
    return out;
}

// The fields of leaf 0 and leaf 1 that msrs_to_read needs to choose registers; all fields stay
// empty or zero when either leaf is missing.
struct Signature {
    std::string vendor;
    uint32_t family = 0, model = 0, extended_model = 0, features = 0;
};

Signature signature_of(const Leaves& leaves) {
    Signature s;
    auto leaf0 = leaves.find(0);
    auto leaf1 = leaves.find(1);
    if (leaf0 == leaves.end() || leaf1 == leaves.end()) return s;
    // The vendor string is EBX, then EDX, then ECX, each taken low byte first, giving 12
    // characters.
    const uint32_t words[3] = {leaf0->second[1], leaf0->second[3], leaf0->second[2]};
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b) s.vendor += static_cast<char>(w >> (8 * b));
    // Family is bits 8-11, model bits 4-7 and extended model bits 16-19 of leaf 1 EAX; EAX
    // 0x000006B1 gives family 6, model 0xB and extended model 0.
    s.family = (leaf1->second[0] >> 8) & 0xF;
    s.model = (leaf1->second[0] >> 4) & 0xF;
    s.extended_model = (leaf1->second[0] >> 16) & 0xF;
    s.features = leaf1->second[3];
    return s;
}

// The MSRs the processor components use, and those a feature bit of leaf 1
// promises, asked only of the processors they belong to: a register of some
// other processor may hold something private (on a 64-bit processor
// 0xC0000082 is the kernel's system-call entry).
std::vector<uint32_t> msrs_to_read(const Signature& s, kv::Machine& m) {
    std::vector<uint32_t> regs;
    // Bit 5 of leaf 1 EDX gates everything else: without it the list stays empty and no rdmsr is
    // attempted.
    const bool msr = s.features >> 5 & 1;
    if (!msr) return regs;
    regs.push_back(0x10);                               // time-stamp counter
    if (s.features >> 9 & 1) regs.push_back(0x1B);      // local APIC base: leaf 1 EDX bit 9 follows it
    if (s.features >> 11 & 1)
        for (uint32_t r : {0x174u, 0x175u, 0x176u}) regs.push_back(r);  // SYSENTER
    if (s.features >> 14 & 1) {
        regs.push_back(0x179);                          // machine-check banks
        regs.push_back(0x17A);
        uint64_t cap = 0;
        // The low byte of 0x179 counts the banks; with 5 banks this adds 0x400/0x401 through
        // 0x410/0x411, the first two registers of each group of four. If 0x179 is unreadable, no
        // bank registers are added.
        if (m.rdmsr(0x179, cap))
            for (uint32_t bank = 0; bank < (cap & 0xFF); ++bank) {
                regs.push_back(0x400 + 4 * bank);
                regs.push_back(0x401 + 4 * bank);
            }
    }
    if (s.features >> 16 & 1) regs.push_back(0x277);    // PAT
    if (s.features >> 12 & 1) {                         // memory type ranges
        regs.push_back(0xFE);
        uint64_t cap = 0;
        // The low byte of 0xFE counts the variable ranges, each a pair of registers from 0x200 up.
        // When 0xFE cannot be read, 8 pairs are assumed: 0x200 to 0x20F.
        const unsigned variable = m.rdmsr(0xFE, cap) ? static_cast<unsigned>(cap & 0xFF) : 8;
        for (unsigned i = 0; i < 2 * variable; ++i) regs.push_back(0x200 + i);
        for (uint32_t r : {0x250u, 0x258u, 0x259u}) regs.push_back(r);
        for (uint32_t r = 0x268; r <= 0x26F; ++r) regs.push_back(r);
        regs.push_back(0x2FF);
    }
    // Limited to family 6 with extended model 0 of the vendor string tested, so the four registers
    // pushed next are asked only of those processors.
    const bool period_intel_p6 = s.vendor == "GenuineIntel" && s.family == 6 && s.extended_model == 0;
    if (period_intel_p6)
        for (uint32_t r : {0x2Au, 0x33u, 0x119u, 0x11Eu}) regs.push_back(r);
    if (s.vendor == "AuthenticAMD" && s.family == 5)    // the K6's own registers
        for (uint32_t r : {0xC0000080u, 0xC0000082u, 0xC0000085u, 0xC0000087u}) regs.push_back(r);
    // Sorting and removing duplicates gives each register one rdmsr, and gives the JSON object its
    // keys in ascending order.
    std::sort(regs.begin(), regs.end());
    regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
    return regs;
}

// Clock rate from the time-stamp counter over a tenth of a second.
double measure_mhz(kv::Machine& m) {
    uint64_t t0 = 0, t1 = 0;
    // The counter is read before the first rdtsc and after the sleep, so the counter interval
    // spans the whole TSC interval.
    const int64_t c0 = kv::platform::performance_counter();
    if (!m.rdtsc(t0)) return 0;
    kv::platform::sleep_ms(100);
    const int64_t c1 = kv::platform::performance_counter();
    // A counter that did not advance returns 0, as a failed rdtsc does; the caller turns 0 into
    // the default of 1000 MHz.
    if (!m.rdtsc(t1) || c1 <= c0) return 0;
    return static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(c1 - c0);
}

// ---- PCI ----------------------------------------------------------------------

struct Function {
    std::string sysfs;  // "0000:00:00.0"
    unsigned bus = 0, device = 0, function = 0;
    // Holds exactly 64 or 256 bytes, as chosen in read_pci, so offsets below 0x40 are always
    // present.
    std::vector<uint8_t> config;  // 64 or 256 bytes
    // Keys are configuration-space offsets: 0x10-0x24 for BARs and 0x30 or 0x38 for the ROM.
    std::map<unsigned, std::string> bars;  // offset -> read-back or "unknown"
};

bool read_file(const std::string& path, std::string& text) {
    return kv::platform::read_whole_file(path, text) == kv::platform::ReadStatus::Ok;
}

uint32_t load32(const std::vector<uint8_t>& bytes, unsigned offset) {
    uint32_t v = 0;
    // Little-endian assembly: bytes 86 80 37 12 give 0x12378086.
    for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return v;
}

// The value a register of this size reads back after all ones, with the
// type bits of its value; empty when the size does not fit the register
// (4 GB or more) or the value could not sit at that size.
std::string read_back(uint64_t size, uint32_t value, bool rom) {
    // Only powers of two from 1 up to 2 GB can be expressed in a 32-bit register; other sizes,
    // including 0 from an unassigned resource, return "unknown".
    if (size == 0 || (size & (size - 1)) != 0 || size > 0x80000000u) return "unknown";
    const uint32_t address = static_cast<uint32_t>(~(size - 1));
    uint32_t mask = 0, writable = 0, fixed = 0;
    if (rom) {
        if (size < 0x800) return "unknown";
        mask = address;
        // For a ROM, bit 0 is writable and the other low bits read back as zero, so the enable bit
        // may be set in `value`.
        writable = address | 1;
    } else if (value & 1) {
        // For an I/O BAR, the two low bits keep their current value. For example, size 0x20 and
        // value 0xE001 give mask 0xFFFFFFE1.
        mask = (address & ~3u) | (value & 3);
        writable = address & ~3u;
        fixed = value & 3;
    } else {
        // For a memory BAR, the four type bits are kept. For example, size 0x1000 and value
        // 0xFEB00000 give 0xFFFFF000.
        mask = (address & ~0xFu) | (value & 0xF);
        writable = address & ~0xFu;
        fixed = value & 0xF;
    }
    // A value with address bits set below the size, such as 0xFEB00800 for size 0x1000, cannot
    // belong to a BAR of that size, so it returns "unknown".
    if ((value & ~writable) != fixed) return "unknown";
    return hex(mask);
}

// BAR sizes as the kernel assigned them: sysfs `resource`, one line per
// resource (start, end, flags), BARs 0-5 first and the ROM as line 6.
void read_sizes(Function& f) {
    const auto resources = kv::linuxhw::read_resources(std::string(kPciDevices) + "/" + f.sysfs + "/resource");
    // Without the sysfs resource file, `bars` stays empty and the function is left out of the
    // profile's per-function section.
    if (!resources) return;
    const uint8_t header_type = f.config[0x0E];
    // An unassigned resource reads "0 0 flags": no size to tell.
    auto size_of = [&](int index) -> uint64_t {
        if (index >= static_cast<int>(resources->size())) return 0;
        const kv::linuxhw::Resource& r = (*resources)[index];
        // "0 0" means unassigned; a resource whose start and end are equal and nonzero still
        // counts.
        return r.end > r.start || (r.end == r.start && r.end != 0) ? r.size() : 0;
    };
    unsigned upper_half = 0;
    for (unsigned offset = 0x10; offset <= 0x24; offset += 4) {
        // bar_index maps an offset to its resource line for this header type; a negative value
        // means the offset is not a BAR there, so it is skipped.
        const int index = kv::linuxhw::bar_index(static_cast<int>(offset), header_type);
        const uint32_t value = load32(f.config, offset);
        // `upper_half` skips the second dword of a 64-bit BAR: it is not a BAR of its own.
        // Zero-valued BARs are skipped as unimplemented.
        if (index < 0 || offset == upper_half || value == 0) continue;
        f.bars[offset] = read_back(size_of(index), value, false);
        // Memory type 2 in bits 1-2 marks a 64-bit BAR: one at 0x10 makes 0x14 its upper half.
        if (!(value & 1) && ((value >> 1) & 3) == 2) upper_half = offset + 4;
    }
    for (unsigned rom : {0x30u, 0x38u})
        if (kv::linuxhw::bar_index(static_cast<int>(rom), header_type) == 6 && load32(f.config, rom) != 0)
            f.bars[rom] = read_back(size_of(6), load32(f.config, rom), true);
}

std::vector<Function> read_pci(std::vector<std::string>& unread) {
    std::vector<Function> functions;
    DIR* dir = opendir(kPciDevices);
    if (!dir) {
        unread.push_back(std::string("PCI functions: ") + kPciDevices + ": " + std::strerror(errno));
        return functions;
    }
    std::vector<std::string> names;
    // Entries starting with '.' are skipped, which drops "." and "..".
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    // Sorting makes the order of functions in the dump and the profile follow the sysfs names.
    std::sort(names.begin(), names.end());
    bool short_reads = false;
    for (const std::string& name : names) {
        Function f;
        f.sysfs = name;
        unsigned domain = 0;
        // Names that do not parse as domain:bus:device.function are skipped without a note in
        // `unread`.
        if (std::sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &f.bus, &f.device, &f.function) != 4) continue;
        if (domain != 0) {
            unread.push_back("PCI function " + name + ": only domain 0000 can be simulated");
            continue;
        }
        std::string config;
        if (!read_file(std::string(kPciDevices) + "/" + name + "/config", config) || config.size() < 64) {
            unread.push_back("PCI function " + name + ": configuration space not readable");
            continue;
        }
        // Without root the kernel shows the first 64 bytes only.
        const size_t bytes = config.size() >= 256 ? 256 : 64;
        short_reads = short_reads || bytes < 256;
        // Anything past 256 bytes is dropped, so the dump holds at most the standard 256-byte
        // space.
        f.config.assign(config.begin(), config.begin() + static_cast<long>(bytes));
        read_sizes(f);
        functions.push_back(std::move(f));
    }
    // The root-only note is added once for all functions, however many showed 64 bytes.
    if (short_reads)
        unread.push_back("PCI configuration registers from 0x40 up: the kernel shows them to root only "
                         "(the profile leaves them unknown; run kvhw snapshot as root for a full dump)");
    return functions;
}

std::string lspci_text(const std::vector<Function>& functions) {
    std::string text = "# lspci -xxx form, written by kvhw snapshot\n";
    for (const Function& f : functions) {
        char line[160];
        const uint32_t id = load32(f.config, 0);
        char name[96] = "";
        GetPCIDeviceName(id, name, 0);
        // The class bytes print as 0x0B then 0x0A, base class before subclass, as lspci prints
        // them.
        std::snprintf(line, sizeof line, "%02x:%02x.%x Class %02x%02x: %s", f.bus, f.device, f.function,
                      f.config[0x0B], f.config[0x0A], name);
        text += line;
        // Trailing blanks of the name and the revision as lspci prints it.
        while (text.back() == ' ') text.pop_back();
        if (f.config[0x08]) {
            std::snprintf(line, sizeof line, " (rev %02x)", f.config[0x08]);
            text += line;
        }
        text += "\n";
        // The config size is 64 or 256, a multiple of 16, so each row has all 16 bytes.
        for (size_t row = 0; row < f.config.size(); row += 16) {
            std::snprintf(line, sizeof line, "%02zx:", row);
            text += line;
            for (size_t i = 0; i < 16; ++i) {
                std::snprintf(line, sizeof line, " %02x", f.config[row + i]);
                text += line;
            }
            text += "\n";
        }
        text += "\n";
    }
    return text;
}

// ---- the profile --------------------------------------------------------------

bool valid_name(const std::string& name) {
    // Rejects names starting with '.' or '-'; the allowed characters exclude '/', so the name
    // cannot reach another directory.
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

uint64_t megabytes(uint64_t bytes) {
    // Whole megabytes rounded down and capped at 0xFFFFFF: 8 GiB gives 8192.
    return std::min<uint64_t>(bytes >> 20, 0xFFFFFF);
}

json system_section(const kv::OsFacts& os) {
    json system;
    system["os"] = "win2000";  // the real machine counts as the NT family, version 5
    // Only the first 15 characters of the computer name are kept.
    std::string computer = os.computer_name.substr(0, 15);
    system["computer_name"] = computer;
    const uint64_t total = megabytes(os.total_phys), page_total = megabytes(os.total_page),
                   virtual_total = megabytes(os.total_virtual);
    system["memory"] = {{"total_mb", total},
                        {"avail_mb", std::min(total, megabytes(os.avail_phys))},
                        {"load", std::min<uint32_t>(os.memory_load, 100)},
                        {"page_total_mb", page_total},
                        {"page_avail_mb", std::min(page_total, megabytes(os.avail_page))},
                        {"virtual_total_mb", virtual_total},
                        {"virtual_avail_mb", std::min(virtual_total, megabytes(os.avail_virtual))}};
    json drives = json::array();
    for (const kv::OsFacts::Drive& d : os.fixed_drives) {
        const uint64_t drive_total = megabytes(d.total_bytes);
        drives.push_back({{"root", d.root}, {"total_mb", drive_total}, {"free_mb", std::min(drive_total, megabytes(d.free_bytes))}});
    }
    system["drives"] = drives;
    return system;
}

bool write_new_file(const std::string& path, const std::string& text, std::string& error) {
    // Never over an earlier snapshot: it may be the only copy of a machine.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno) + (errno == EEXIST ? " (choose another name)" : "");
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal before writing anything is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool write_snapshot(const std::string& path_stem, std::string& error) {
    const size_t slash = path_stem.rfind('/');
    // Only the part after the last '/' must be a valid machine name; the directory part is used as
    // given.
    const std::string name = slash == std::string::npos ? path_stem : path_stem.substr(slash + 1);
    if (!valid_name(name)) {
        error = "'" + name + "' is no machine name: use 1-64 letters, digits, '-', '_' or '.'";
        return false;
    }
    std::unique_ptr<kv::Machine> machine = kv::make_machine("linux", error);
    if (!machine) return false;

    std::vector<std::string> unread;
    const uint32_t count = machine->processor_count();
    const uint32_t taken = std::min<uint32_t>(count, kMaxProcessors);
    if (taken < count)
        unread.push_back("processors " + std::to_string(taken) + "-" + std::to_string(count - 1) +
                         ": a profile holds at most " + std::to_string(kMaxProcessors));
    json processors = json::array();
    size_t msrs_asked = 0, msrs_read = 0;
    double mhz = 0;
    uintptr_t original = 0;
    for (uint32_t cpu = 0; cpu < taken; ++cpu) {
        uintptr_t previous = 0;
        // Each processor gets its own one-bit affinity mask; on failure, processors from this one
        // up are left out of the profile.
        if (!machine->set_affinity(uintptr_t{1} << cpu, previous)) {
            unread.push_back("processor " + std::to_string(cpu) + ": cannot run on it (the profile stops before it)");
            break;
        }
        if (cpu == 0) {
            // The affinity returned by the first call is the caller's own, and it is restored
            // after the loop; the clock is measured once, on processor 0, and written for every
            // processor.
            original = previous;
            mhz = measure_mhz(*machine);
        }
        json p;
        // Rounded to two decimals and clamped to 1-10000: a measured 733.3349 becomes 733.33, and
        // 0 becomes 1000.
        p["clock_mhz"] = std::clamp(mhz > 0 ? static_cast<double>(static_cast<int64_t>(mhz * 100 + 0.5)) / 100 : 1000.0, 1.0, 10000.0);
        const Leaves leaves = read_cpuid(*machine);
        json table = json::object();
        for (const auto& [leaf, r] : leaves) table[hex(leaf)] = {hex(r[0]), hex(r[1]), hex(r[2]), hex(r[3])};
        p["cpuid"] = table;
        json msrs = json::object();
        for (uint32_t reg : msrs_to_read(signature_of(leaves), *machine)) {
            ++msrs_asked;
            uint64_t value = 0;
            // MSRs that cannot be read are left out and counted only in the `unread` summary.
            if (!machine->rdmsr(reg, value)) continue;
            ++msrs_read;
            msrs[hex(reg)] = hex(value);
        }
        if (!msrs.empty()) p["msrs"] = msrs;
        processors.push_back(p);
    }
    uintptr_t ignored = 0;
    // A zero `original` means no processor was ever pinned, so there is nothing to restore.
    if (original) machine->set_affinity(original, ignored);
    if (mhz <= 0) unread.push_back("clock rate: the time-stamp counter could not be read (1000 MHz written)");
    if (msrs_read < msrs_asked)
        unread.push_back("MSRs: " + std::to_string(msrs_asked - msrs_read) + " of " + std::to_string(msrs_asked) +
                         " not read (those the processor lacks, or all of them without root and the msr module)");

    const std::vector<Function> functions = read_pci(unread);
    json profile;
    profile["name"] = name;
    profile["description"] = "Snapshot of " + machine->description();
    profile["system"] = system_section(machine->os_facts());
    profile["processors"] = processors;
    if (!functions.empty()) {
        json pci;
        pci["dump"] = name + ".lspci";
        json per_function = json::object();
        for (const Function& f : functions) {
            if (f.bars.empty()) continue;
            json bars = json::object();
            // Offsets become hex keys such as "0x10", mapped to their read-back string.
            for (const auto& [offset, size] : f.bars) bars[hex(offset)] = size;
            char address[16];
            std::snprintf(address, sizeof address, "%02x:%02x.%x", f.bus, f.device, f.function);
            per_function[address]["bars"] = bars;
        }
        if (!per_function.empty()) pci["functions"] = per_function;
        profile["pci"] = pci;
    }

    // The dump is written before the JSON, so a profile that names a dump always has it next to
    // it.
    if (!functions.empty() && !write_new_file(path_stem + ".lspci", lspci_text(functions), error)) return false;
    if (!write_new_file(path_stem + ".json", profile.dump(2) + "\n", error)) {
        // When the JSON cannot be written, the dump just created is deleted, so neither file is
        // left alone.
        if (!functions.empty()) ::unlink((path_stem + ".lspci").c_str());
        return false;
    }
    // Notes about what went unread are printed only on success; on failure the caller gets just
    // `error`.
    for (const std::string& text : unread) std::fprintf(stderr, "kvhw snapshot: not read: %s\n", text.c_str());
    std::fprintf(stderr, "kvhw snapshot: wrote %s.json%s (%u processor(s), %zu PCI function(s))\n", path_stem.c_str(),
                 functions.empty() ? "" : (" and " + path_stem + ".lspci").c_str(), static_cast<unsigned>(processors.size()),
                 functions.size());
    return true;
}

}  // namespace kvhw
