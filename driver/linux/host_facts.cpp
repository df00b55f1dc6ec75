#include "host_facts.h"

#include "kelvane/platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace kv::linuxhw {
namespace {

// The file's text; empty when it cannot be read.
std::string read_text(const std::string& path) {
    std::string text;
    // The read status is not checked, so callers must cope with empty text.
    platform::read_whole_file(path, text);
    return text;
}

// The first blank-separated fields of a line, at most n of them.
std::vector<std::string> fields_of(std::string_view line, size_t n) {
    std::vector<std::string> fields;
    size_t i = 0;
    // Splitting stops after n fields: "a  b\tc d" with n = 3 gives a, b and c, and the rest of the
    // line is not looked at.
    while (fields.size() < n) {
        i = line.find_first_not_of(" \t", i);
        if (i == std::string_view::npos) break;
        // The last field has no blank after it; min turns npos into the line's end.
        size_t end = std::min(line.find_first_of(" \t", i), line.size());
        fields.emplace_back(line.substr(i, end - i));
        i = end;
    }
    return fields;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

uint64_t value_or(const std::map<std::string, uint64_t>& m, const char* key, uint64_t fallback) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

// The user part of the address space: what the process may reserve at most.
uint64_t address_space_size() {
    rlimit lim{};
    // A finite RLIMIT_AS caps the address space; without one a fixed size per architecture is
    // used.
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) return lim.rlim_cur;
#if defined(__x86_64__) || defined(__aarch64__)
    return uint64_t{1} << 47;  // below the top of 4-level paging's user half
#else
    return uint64_t{3} << 30;
#endif
}

// VmSize of /proc/self/status, in bytes.
uint64_t process_virtual_size() {
    const std::string status = read_text("/proc/self/status");
    for (std::string_view line : platform::split_lines(status)) {
        // VmSize is written in kB: "VmSize:  123456 kB" gives 123456 * 1024, since strtoull skips
        // the leading blanks and stops at the unit.
        if (line.substr(0, 7) == "VmSize:") return std::strtoull(std::string(line.substr(7)).c_str(), nullptr, 10) * 1024;
    }
    return 0;
}

// Mount table fields escape blanks, tabs, newlines and backslashes as octal.
std::string unescape_mount_field(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "\040" becomes a blank; a backslash without three octal digits after it is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::optional<OsFacts::Drive> drive_of(const std::string& root, const std::string& mount_point) {
    struct statvfs fs{};
    // A mount point that statvfs cannot query yields no drive at all.
    if (statvfs(mount_point.c_str(), &fs) != 0) return std::nullopt;
    OsFacts::Drive d;
    d.root = root;
    // Sizes count fragments of f_frsize bytes; f_bfree includes blocks reserved for root, while
    // f_bavail leaves them out.
    d.total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    d.free_bytes = static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
    d.free_to_caller = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return d;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> fixed_drive_mounts(const std::string& mounts_text) {
    // Read-only images (snap packages, live systems) and discs are no fixed drives.
    static const std::set<std::string> kNotFixed = {"squashfs", "iso9660", "udf", "erofs", "cramfs"};
    // The map orders mount points as strings, so letters follow sorted paths: /boot comes before
    // /home.
    std::map<std::string, std::string> by_mount_point;  // mount point -> device, in path order
    std::set<std::string> devices;
    std::string root_device;
    for (std::string_view line : platform::split_lines(mounts_text)) {
        const std::vector<std::string> fields = fields_of(line, 3);
        if (fields.size() < 3) continue;
        const std::string source = unescape_mount_field(fields[0]);
        const std::string mount_point = unescape_mount_field(fields[1]);
        const std::string& type = fields[2];
        // Only sources under /dev/ count, which leaves out pseudo file systems whose source is no
        // device path.
        if (source.rfind("/dev/", 0) != 0 || kNotFixed.count(type)) continue;
        // c:\ is the root file system's device: mounted again elsewhere it
        // is no other drive. The last mount on / is the one in use.
        if (mount_point == "/")
            root_device = source;
        else
            by_mount_point.emplace(mount_point, source);
    }
    // The root device goes in first, so a second mount of it elsewhere is skipped below.
    if (!root_device.empty()) devices.insert(root_device);
    std::vector<std::pair<std::string, std::string>> drives;
    char letter = 'd';
    for (const auto& [mount_point, device] : by_mount_point) {
        // A device mounted again (a bind mount) is the drive it already is.
        if (!devices.insert(device).second) continue;
        // Letters d to z allow at most 23 drives.
        if (letter > 'z') break;
        drives.emplace_back(std::string(1, letter) + ":\\", mount_point);
        ++letter;
    }
    return drives;
}

std::map<std::string, uint64_t> parse_meminfo(const std::string& text) {
    std::map<std::string, uint64_t> values;
    for (std::string_view view : platform::split_lines(text)) {
        const std::string line(view);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string rest = trim(line.substr(colon + 1));
        // Only values that start with a digit are kept: "MemTotal:  16384 kB" gives MemTotal =
        // 16384, with strtoull stopping at " kB".
        if (rest.empty() || rest[0] < '0' || rest[0] > '9') continue;
        values[trim(line.substr(0, colon))] = std::strtoull(rest.c_str(), nullptr, 10);
    }
    return values;
}

void fill_memory(OsFacts& facts, const std::string& meminfo_text, uint64_t address_space,
                 uint64_t used_virtual) {
    auto kb = parse_meminfo(meminfo_text);
    uint64_t total = value_or(kb, "MemTotal", 0);
    uint64_t avail = value_or(kb, "MemAvailable", value_or(kb, "MemFree", 0) + value_or(kb, "Buffers", 0) +
                                                      value_or(kb, "Cached", 0));
    // The clamp keeps total - avail from wrapping below.
    if (avail > total) avail = total;
    facts.total_phys = total * 1024;
    facts.avail_phys = avail * 1024;
    // With 1000 kB total and 250 kB available the load is 75; zero total gives 0 and no division.
    facts.memory_load = total ? static_cast<uint32_t>((total - avail) * 100 / total) : 0;

    uint64_t swap_total = value_or(kb, "SwapTotal", 0);
    uint64_t swap_free = value_or(kb, "SwapFree", 0);
    if (swap_free > swap_total) swap_free = swap_total;
    facts.total_page = swap_total * 1024;
    facts.avail_page = swap_free * 1024;

    facts.total_virtual = address_space;
    // Use beyond the address space reports 0 available rather than wrapping.
    facts.avail_virtual = used_virtual < address_space ? address_space - used_virtual : 0;
}

OsFacts os_version() {
    OsFacts facts;
    facts.system = "linux";
    facts.nt_family = true;
    facts.major = 5;
    facts.minor = 0;
    return facts;
}

OsFacts read_os_facts() {
    OsFacts facts = os_version();

    utsname names{};
    if (uname(&names) == 0) facts.computer_name = names.nodename;

    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed sysconf (-1) or 0 counts as one processor.
    facts.processors = online > 0 ? static_cast<uint32_t>(online) : 1;

    fill_memory(facts, read_text("/proc/meminfo"), address_space_size(), process_virtual_size());

    // If / cannot be queried there is no c:\, but the letters of the other drives still start at
    // d.
    if (auto c = drive_of("c:\\", "/")) facts.fixed_drives.push_back(*c);
    // The table names a device as it was mounted ("/dev/root" for / on
    // many systems); the file system's device number tells a second mount
    // of one already counted for sure. Letters stay in order.
    std::set<dev_t> seen;
    struct stat st {};
    // Seeding with /'s device number drops any mount of the root file system under another device
    // name.
    if (::stat("/", &st) == 0) seen.insert(st.st_dev);
    // Letters are handed out again here, and only to drives that are actually added, so a skipped
    // mount leaves no gap.
    char letter = 'd';
    for (const auto& [root, mount_point] : fixed_drive_mounts(read_text("/proc/self/mounts"))) {
        // A mount point that stat cannot read is not filtered here; drive_of decides whether it
        // counts.
        if (::stat(mount_point.c_str(), &st) == 0 && !seen.insert(st.st_dev).second) continue;
        if (auto d = drive_of(std::string(1, letter) + ":\\", mount_point)) {
            facts.fixed_drives.push_back(*d);
            ++letter;
        }
    }
    return facts;
}

std::string describe_host(const std::string& cpu_model, const std::string& board_vendor,
                          const std::string& board_name) {
    std::string cpu = trim(cpu_model);
    // A vendor "V\n" with an empty name becomes "V": each part is trimmed, then the joining blank
    // is trimmed off.
    std::string board = trim(trim(board_vendor) + " " + trim(board_name));
    std::string text = "Linux host";
    if (!cpu.empty()) text += ": " + cpu;
    // With a processor: "Linux host: P on B"; without one: "Linux host: B".
    if (!board.empty()) text += (cpu.empty() ? ": " : " on ") + board;
    return text;
}

std::string read_host_description() {
    std::string model;
    const std::string cpuinfo = read_text("/proc/cpuinfo");
    for (std::string_view line : platform::split_lines(cpuinfo)) {
        // Only the first "model name" line is read, even if it has no colon; the leading blank is
        // left for describe_host to trim.
        if (line.substr(0, 10) == "model name") {
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) model = std::string(line.substr(colon + 1));
            break;
        }
    }
    return describe_host(model, read_text("/sys/class/dmi/id/board_vendor"),
                         read_text("/sys/class/dmi/id/board_name"));
}

}  // namespace kv::linuxhw
