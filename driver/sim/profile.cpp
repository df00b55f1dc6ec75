/*
 * Loads a machine profile: the JSON text is checked for deep nesting and duplicate keys, then
 * walked field by field into a MachineDescription, with every value checked and the first fault
 * reported with the path of its field. The checking helpers throw ProfileError, or DumpError for
 * faults in the lspci dump, and load_profile alone catches them and turns them into one error
 * string. The pci section reads a dump named relative to the profile and turns each dumped
 * function into a PciFunctionDef. Its masks come from default masks, then BAR sizes from the dump
 * and the profile, then the profile's per-function overrides, in that order. Last, a fingerprint
 * over both file texts is stored.
 */
#include "profile.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lspci_dump.h"

namespace kv::sim {
namespace {

using json = nlohmann::json;

// Thrown inside this file only; load_profile turns it into its message.
struct ProfileError {
    // Empty for the profile's root; load_profile then leaves the path out of the message.
    std::string path;  // the field, e.g. processors[0].msrs["0x2FF"]
    std::string what;
};

// A fault in the dump, whose message already names the dump file and line.
struct DumpError {
    // load_profile passes it on unchanged, without putting the profile path in front.
    std::string message;
};

// Never returns, so the checks below need no return after a call, and real_number can end with
// one.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw ProfileError{path, what};
}

// Uppercase digits with a 0x prefix and no padding, e.g. 255 gives 0xFF; the largest value needs
// 18 characters plus the NUL, within the 24.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Field names read as a.b; map keys such as "0x10" or "01:00.0" as a["0x10"].
std::string child(const std::string& path, const std::string& key) {
    // A key is plain only if it is non-empty, starts with no digit and holds only lowercase
    // letters, digits and '_': "total_mb" gives system.total_mb, while "0x10" or "01:00.0" gets
    // brackets.
    bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
    if (plain) return path.empty() ? key : path + "." + key;
    return path + "[\"" + key + "\"]";
}

// Array elements as path[index], e.g. processors[0].
std::string item(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// "0x1F" (hex) or "31" (decimal), nothing else around it.
bool parse_c_number(const std::string& text, uint64_t& value) {
    // Takes only an unsigned number, with no sign, spaces or suffix. "0x" alone is two characters,
    // so it is read as decimal and fails at the 'x'. A decimal "010" reads as 10.
    size_t start = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
        base = 16;
    }
    if (start == text.size()) return false;
    value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Refuses the digit that would carry past 64 bits: 0xFFFFFFFFFFFFFFFF is accepted, one
        // more hex digit fails.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

// Small limits (a percentage, a bit number) read better in decimal.
void check_range(uint64_t value, uint64_t max, const std::string& path) {
    // e.g. a load of 150 against 100 reads "150 is out of range (at most 100)", while a value
    // above 0xFFFFFFFF is given in hex.
    if (value <= max) return;
    if (max <= 100)
        fail(path, std::to_string(value) + " is out of range (at most " + std::to_string(max) + ")");
    fail(path, hex(value) + " is out of range (at most " + hex(max) + ")");
}

// A JSON integer or a string in C notation.
uint64_t number(const json& value, const std::string& path, uint64_t max) {
    // Every path either sets result or throws, so the range check always sees a parsed value.
    uint64_t result = 0;
    if (value.is_number_unsigned()) {
        result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        // nlohmann::json keeps non-negative integers as unsigned, so an integer that gets here is
        // negative.
        fail(path, "must not be negative");
    } else if (value.is_number_float()) {
        // Even 3.0 is refused, because the reader stores it as a float.
        fail(path, "must be a whole number");
    } else if (value.is_string()) {
        if (!parse_c_number(value.get<std::string>(), result))
            fail(path, "\"" + value.get<std::string>() +
                           "\" is not a number (write it as 0x1F or 31)");
    } else {
        fail(path, "must be a number");
    }
    check_range(result, max, path);
    return result;
}

// Map keys are numbers in C notation as well.
uint64_t key_number(const std::string& key, const std::string& path, uint64_t max) {
    uint64_t result = 0;
    if (!parse_c_number(key, result))
        fail(path, "\"" + key + "\" is not a number (write it as 0x1F or 31)");
    check_range(result, max, path);
    return result;
}

// Accepts any JSON number, or a string that strtod reads to its last character, e.g. "233.5". A
// string with trailing text, an empty string, or one on which strtod sets errno, such as an
// overflowing one, is refused.
double real_number(const json& value, const std::string& path) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        errno = 0;
        double result = std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() && errno == 0) return result;
        fail(path, "\"" + text + "\" is not a number");
    }
    fail(path, "must be a number");
}

// Each checker returns its argument, so a value can be checked and used in one expression, as
// array(required(...)) does further down.
const json& object(const json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "must be a JSON object");
    return value;
}

const json& array(const json& value, const std::string& path) {
    if (!value.is_array()) fail(path, "must be a JSON array");
    return value;
}

std::string string(const json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "must be a string");
    return value.get<std::string>();
}

// Unknown fields are refused, so a typing mistake never goes unnoticed.
void allow_fields(const json& obj, const std::string& path,
                  std::initializer_list<const char*> allowed) {
    // The message lists every allowed name in order, e.g. for a drive: "unknown field (expected
    // one of: root, total_mb, free_mb)".
    for (const auto& [key, value] : obj.items()) {
        bool known = false;
        for (const char* name : allowed)
            if (key == name) known = true;
        if (!known) {
            std::string list;
            for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
            fail(child(path, key), "unknown field (expected one of: " + list + ")");
        }
    }
}

// Null only when the name is absent; a JSON null that is present is returned and then fails its
// type check.
const json* field(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

const json& required(const json& obj, const std::string& path, const char* name) {
    const json* value = field(obj, name);
    if (!value) fail(child(path, name), "missing");
    return *value;
}

// Calls visit(number, value, path) for each entry of an object with numeric
// keys; "0x10" and "16" name the same register and may not both appear.
template <typename Visit>
void numeric_items(const json& obj, const std::string& path, uint64_t max_key, Visit visit) {
    // seen keeps the first key spelling for each number, so the message for the second key names
    // the first one. Keys are range-checked before this duplicate test.
    std::map<uint64_t, std::string> seen;
    for (const auto& [key, value] : object(obj, path).items()) {
        std::string key_path = child(path, key);
        uint64_t n = key_number(key, key_path, max_key);
        auto [it, inserted] = seen.emplace(n, key);
        if (!inserted) fail(key_path, "names the same register as \"" + it->second + "\"");
        visit(n, value, key_path);
    }
}

// ---- the JSON text ---------------------------------------------------------

// The JSON reader keeps the last of two equal keys; a profile with both is a
// mistake, so the parse callback notes the first duplicate with its path.
class DuplicateKeyCheck {
public:
    // Called by the parser for each event. Returning true keeps every value, so the callback only
    // watches the text and changes nothing.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The new frame's path is computed from the parent's key or index before the push,
                // so it names the container being opened.
                frames_.push_back(
                    Frame{event == json::parse_event_t::object_start, current_path(), {}, {}, 0});
                break;
            case json::parse_event_t::key: {
                Frame& top = frames_.back();
                top.key = parsed.get<std::string>();
                // Keys are compared within one object only, so the same name in two sibling
                // objects passes. Only the first duplicate is kept, e.g. {"a":1,"a":2} records
                // "a".
                if (!top.keys.insert(top.key).second && duplicate_.empty())
                    duplicate_ = child(top.path, top.key);
                break;
            }
            case json::parse_event_t::value:
                // An array's index grows after each scalar element. A nested container grows it at
                // its end, so the third element of any kind gets [2].
                if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
                break;
        }
        return true;
    }
    const std::string& duplicate() const { return duplicate_; }

private:
    struct Frame {
        bool is_object;
        std::string path;
        std::set<std::string> keys;
        std::string key;
        size_t index;
    };
    // The path a container opened now would get: the key just read in an object, or the current
    // index in an array; the outermost container gets the empty path.
    std::string current_path() const {
        if (frames_.empty()) return "";
        const Frame& top = frames_.back();
        return top.is_object ? child(top.path, top.key) : item(top.path, top.index);
    }
    // One frame per open container, outermost first.
    std::vector<Frame> frames_;
    std::string duplicate_;
};

// A profile is a few levels deep; far deeper text is damage or an attack,
// and the path bookkeeping of the duplicate check grows with the square of
// the depth. Counted before parsing, so such text is refused at once.
constexpr size_t kDeepestNesting = 64;

// Counts brackets outside strings only. Inside a string a backslash skips the next character, so
// \" does not end it. Closers never take the depth below zero. e.g. {"a":[{}]} gives 3.
size_t nesting_depth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool parse_json(const std::string& text, const std::string& file, json& out, std::string& error) {
    // Checked first, so text this deep never reaches the parser or the duplicate callback.
    if (nesting_depth(text) > kDeepestNesting) {
        error = file + ": not valid JSON: nested more than " + std::to_string(kDeepestNesting) +
                " levels deep";
        return false;
    }
    DuplicateKeyCheck check;
    try {
        // std::ref gives the parser the check itself, not a copy, so duplicate() below sees what
        // the callback recorded.
        out = json::parse(text, std::ref(check));
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 1: ...", or
        // out_of_range.406 for a number too large for a double.
        std::string what = e.what();
        // When there is no "] " in the message, the whole text is kept.
        size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        error = file + ": not valid JSON: " + what;
        return false;
    }
    // Checked only after a successful parse, so a syntax error is reported before a duplicate key.
    if (!check.duplicate().empty()) {
        error = file + ": " + check.duplicate() + ": appears twice";
        return false;
    }
    return true;
}

// Folds each byte in with an xor and then a multiply. It continues from the hash passed in, so two
// texts can be chained.
uint64_t fnv1a(uint64_t hash, std::string_view text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// ---- system ----------------------------------------------------------------

struct OsKind {
    const char* name;
    bool nt_family;
    uint32_t major, minor;
};
// The only OS names a profile may give, with the version numbers stored for each.
constexpr OsKind kOsKinds[] = {
    {"win95", false, 4, 0},
    {"win98", false, 4, 10},
    {"nt4", true, 4, 0},
    {"win2000", true, 5, 0},
};

// Shifted left by 20 into bytes, this stays below 2^44, far inside 64 bits.
constexpr uint64_t kMaxMegabytes = 0xFFFFFF;

void read_system(const json& system, const std::string& path, OsFacts& os) {
    object(system, path);
    allow_fields(system, path, {"os", "computer_name", "memory", "drives"});

    std::string os_path = child(path, "os");
    std::string os_name = string(required(system, path, "os"), os_path);
    // Names are compared case-sensitively, so "Win98" is refused.
    bool found = false;
    for (const OsKind& kind : kOsKinds) {
        if (os_name == kind.name) {
            os.system = kind.name;
            os.nt_family = kind.nt_family;
            os.major = kind.major;
            os.minor = kind.minor;
            found = true;
        }
    }
    if (!found) fail(os_path, "\"" + os_name + "\" is not one of win95, win98, nt4, win2000");

    if (const json* name = field(system, "computer_name")) {
        std::string name_path = child(path, "computer_name");
        os.computer_name = string(*name, name_path);
        // The limit counts the bytes of the string as read.
        if (os.computer_name.size() > 15) fail(name_path, "at most 15 characters, as Windows allows");
    }

    if (const json* memory = field(system, "memory")) {
        std::string mem_path = child(path, "memory");
        object(*memory, mem_path);
        allow_fields(*memory, mem_path,
                     {"total_mb", "avail_mb", "load", "page_total_mb", "page_avail_mb",
                      "virtual_total_mb", "virtual_avail_mb"});
        // Reads a required megabyte field and returns bytes, e.g. 64 becomes 67108864.
        auto megabytes = [&](const char* name) {
            return number(required(*memory, mem_path, name), child(mem_path, name), kMaxMegabytes) << 20;
        };
        os.total_phys = megabytes("total_mb");
        os.avail_phys = megabytes("avail_mb");
        os.total_page = megabytes("page_total_mb");
        os.avail_page = megabytes("page_avail_mb");
        os.total_virtual = megabytes("virtual_total_mb");
        os.avail_virtual = megabytes("virtual_avail_mb");
        os.memory_load = static_cast<uint32_t>(
            number(required(*memory, mem_path, "load"), child(mem_path, "load"), 100));
        // These consistency checks come after every field is read, so a missing field is reported
        // before a contradiction.
        if (os.avail_phys > os.total_phys) fail(child(mem_path, "avail_mb"), "more than total_mb");
        if (os.avail_page > os.total_page)
            fail(child(mem_path, "page_avail_mb"), "more than page_total_mb");
        if (os.avail_virtual > os.total_virtual)
            fail(child(mem_path, "virtual_avail_mb"), "more than virtual_total_mb");
    }

    if (const json* drives = field(system, "drives")) {
        std::string drives_path = child(path, "drives");
        array(*drives, drives_path);
        for (size_t i = 0; i < drives->size(); ++i) {
            const json& drive = (*drives)[i];
            std::string drive_path = item(drives_path, i);
            object(drive, drive_path);
            allow_fields(drive, drive_path, {"root", "total_mb", "free_mb"});
            OsFacts::Drive d;
            std::string root_path = child(drive_path, "root");
            d.root = string(required(drive, drive_path, "root"), root_path);
            // Exactly one letter, a colon and a backslash: "C:\" or "d:\" pass, while "C:" or
            // "C:\dir" fail.
            bool letter = d.root.size() == 3 &&
                          ((d.root[0] >= 'a' && d.root[0] <= 'z') ||
                           (d.root[0] >= 'A' && d.root[0] <= 'Z')) &&
                          d.root[1] == ':' && d.root[2] == '\\';
            if (!letter) fail(root_path, "\"" + d.root + "\" is not a drive root like \"c:\\\"");
            // Letters are compared without case, so "c:\" and "C:\" count as the same drive.
            for (const OsFacts::Drive& other : os.fixed_drives)
                if (std::tolower(other.root[0]) == std::tolower(d.root[0]))
                    fail(root_path, "drive " + d.root + " is listed twice");
            d.total_bytes = number(required(drive, drive_path, "total_mb"),
                                   child(drive_path, "total_mb"), kMaxMegabytes) << 20;
            d.free_bytes = number(required(drive, drive_path, "free_mb"),
                                  child(drive_path, "free_mb"), kMaxMegabytes) << 20;
            if (d.free_bytes > d.total_bytes)
                fail(child(drive_path, "free_mb"), "more than total_mb");
            // Free space for the caller is always set equal to the free space; the profile has no
            // field for it.
            d.free_to_caller = d.free_bytes;
            os.fixed_drives.push_back(d);
        }
    }
}

// ---- processors ------------------------------------------------------------

constexpr uint32_t kExtendedBase = 0x80000000u;

// Each leaf is [EAX, EBX, ECX, EDX]. After every leaf is read, the highest basic and extended
// leaves come from EAX of leaves 0 and 0x80000000, and each leaf is then checked against the limit
// of its range.
void read_cpuid(const json& table, const std::string& path, ProcessorDef& p) {
    numeric_items(table, path, 0xFFFFFFFF, [&](uint64_t leaf, const json& value, const std::string& leaf_path) {
        array(value, leaf_path);
        if (value.size() != 4) fail(leaf_path, "must hold four numbers: EAX, EBX, ECX, EDX");
        std::array<uint32_t, 4> regs{};
        for (size_t i = 0; i < 4; ++i)
            regs[i] = static_cast<uint32_t>(number(value[i], item(leaf_path, i), 0xFFFFFFFF));
        p.cpuid[static_cast<uint32_t>(leaf)] = regs;
    });
    auto leaf0 = p.cpuid.find(0);
    if (leaf0 == p.cpuid.end()) fail(path, "leaf 0x0 is missing (it gives the highest basic leaf)");
    // e.g. leaf 0 with EAX 2 allows leaves 1 and 2 and refuses leaf 3.
    p.max_basic_leaf = leaf0->second[0];
    auto ext = p.cpuid.find(kExtendedBase);
    if (ext != p.cpuid.end()) p.max_extended_leaf = ext->second[0];
    // Each further range (0xC0000000, 0x80860000 ...) reaches as far as its
    // first leaf says; a leaf of a range without a first leaf (AMD's
    // 0x8FFFFFFF) stands alone and answers as recorded.
    for (const auto& [leaf, regs] : p.cpuid) {
        const uint32_t range = leaf & 0xFFFF0000u;
        // A range's first leaf sets the limit only when its EAX lies in that same range. Otherwise
        // the limit is the first leaf itself. e.g. 0xC0000000 with EAX 0xC0000004 allows up to
        // 0xC0000004, but with EAX 0 no other leaf of that range.
        if (leaf >= kExtendedBase && range != kExtendedBase && leaf == range)
            p.other_ranges[range] = (regs[0] & 0xFFFF0000u) == range ? regs[0] : range;
    }
    for (const auto& [leaf, regs] : p.cpuid) {
        const uint32_t range = leaf & 0xFFFF0000u;
        if (leaf < kExtendedBase && leaf > p.max_basic_leaf)
            fail(child(path, hex(leaf)), "above the highest basic leaf " + hex(p.max_basic_leaf) +
                                             " that leaf 0x0 gives");
        if (range == kExtendedBase && leaf > kExtendedBase && (!p.max_extended_leaf || leaf > *p.max_extended_leaf))
            fail(child(path, hex(leaf)),
                 "above the highest extended leaf that leaf 0x80000000 gives (or that leaf is missing)");
        // A range with no first leaf has no entry here, so its leaves are not checked against a
        // limit.
        auto other = p.other_ranges.find(range);
        if (other != p.other_ranges.end() && leaf > other->second)
            fail(child(path, hex(leaf)), "above the highest leaf " + hex(other->second) + " that leaf " +
                                             hex(range) + " gives");
    }
    auto leaf1 = p.cpuid.find(1);
    // TSC support is bit 4 of EDX in leaf 1; with no leaf 1 it is false.
    p.has_tsc = leaf1 != p.cpuid.end() && (leaf1->second[3] & 0x10) != 0;
}

// Each register is either a bare power-on value or an object with value, readonly and writable.
void read_msrs(const json& table, const std::string& path, ProcessorDef& p) {
    numeric_items(table, path, 0xFFFFFFFF, [&](uint64_t reg, const json& value, const std::string& msr_path) {
        MsrDef msr;
        msr.reg = static_cast<uint32_t>(reg);
        if (value.is_object()) {
            allow_fields(value, msr_path, {"value", "readonly", "writable"});
            msr.power_on = number(required(value, msr_path, "value"), child(msr_path, "value"), UINT64_MAX);
            if (const json* ro = field(value, "readonly")) {
                if (!ro->is_boolean()) fail(child(msr_path, "readonly"), "must be true or false");
                msr.readonly = ro->get<bool>();
            }
            if (const json* mask = field(value, "writable")) {
                // readonly is read before writable, whatever their order in the JSON, so giving
                // both is always refused.
                if (msr.readonly)
                    fail(child(msr_path, "writable"), "a readonly register has no writable bits");
                msr.writable = number(*mask, child(msr_path, "writable"), UINT64_MAX);
            }
            // Forces the mask to zero for a readonly register.
            if (msr.readonly) msr.writable = 0;
        } else {
            msr.power_on = number(value, msr_path, UINT64_MAX);
        }
        p.msrs.push_back(msr);
    });
    // Leaves msrs in ascending register order, whatever the key order in the JSON.
    std::sort(p.msrs.begin(), p.msrs.end(),
              [](const MsrDef& a, const MsrDef& b) { return a.reg < b.reg; });
}

void read_processor(const json& proc, const std::string& path, ProcessorDef& p) {
    object(proc, path);
    allow_fields(proc, path, {"clock_mhz", "loop_clocks", "cpuid", "cpuid_gate", "cr0", "msrs", "ccr"});

    std::string clock_path = child(path, "clock_mhz");
    p.clock_mhz = real_number(required(proc, path, "clock_mhz"), clock_path);
    // The test is written negated, so a NaN from a string such as "nan" fails too. e.g. 233.33 MHz
    // becomes 233330000 Hz after the +0.5 rounding below.
    if (!(p.clock_mhz >= 1.0 && p.clock_mhz <= 10000.0))
        fail(clock_path, "must be between 1 and 10000 MHz");
    // Rounded by hand: the clock is positive, and kvhw then needs no maths library.
    p.clock_hz = static_cast<uint64_t>(p.clock_mhz * 1e6 + 0.5);

    // cpuid is read before the gate and loop_clocks, because the gate checks has_cpuid and the
    // default loop clock count reads the leaves.
    if (const json* table = field(proc, "cpuid")) {
        p.has_cpuid = true;
        read_cpuid(*table, child(path, "cpuid"), p);
    }

    if (const json* table = field(proc, "ccr")) {
        p.has_ccr = true;
        numeric_items(*table, child(path, "ccr"), 0xFF,
                      [&](uint64_t index, const json& value, const std::string& ccr_path) {
                          // ccr_present marks the indices the profile gave, so the gate below can
                          // refuse an index that is absent.
                          p.ccr_present[index] = true;
                          p.ccr[index] = static_cast<uint8_t>(number(value, ccr_path, 0xFF));
                      });
    }

    if (const json* gate = field(proc, "cpuid_gate")) {
        std::string gate_path = child(path, "cpuid_gate");
        object(*gate, gate_path);
        allow_fields(*gate, gate_path, {"ccr", "bit"});
        CpuidGate g;
        g.ccr = static_cast<uint8_t>(number(required(*gate, gate_path, "ccr"), child(gate_path, "ccr"), 0xFF));
        // bit is limited to 7, one bit of the 8-bit register.
        g.bit = static_cast<uint8_t>(number(required(*gate, gate_path, "bit"), child(gate_path, "bit"), 7));
        // The gate's own fields are read before these checks, so a bad number in them is reported
        // first.
        if (!p.has_cpuid) fail(gate_path, "a processor without cpuid has nothing to gate");
        if (!p.ccr_present[g.ccr])
            fail(child(gate_path, "ccr"), "configuration register " + hex(g.ccr) + " is not in ccr");
        p.cpuid_gate = g;
    }

    // An explicit 0 passes the range check of number and is refused just below. Without the field,
    // the count comes from the CPUID vendor, family and model.
    if (const json* loop = field(proc, "loop_clocks"))
        p.loop_clocks = static_cast<uint32_t>(number(*loop, child(path, "loop_clocks"), 16));
    else
        p.loop_clocks = default_loop_clocks(p.cpuid);
    if (p.loop_clocks == 0) fail(child(path, "loop_clocks"), "must be at least 1");

    // Protected mode with paging, as under Windows, unless the profile says otherwise.
    p.cr0 = 0x80000011;
    // A profile value replaces the whole default, not only some bits.
    if (const json* cr0 = field(proc, "cr0"))
        p.cr0 = static_cast<uint32_t>(number(*cr0, child(path, "cr0"), 0xFFFFFFFF));

    if (const json* msrs = field(proc, "msrs")) read_msrs(*msrs, child(path, "msrs"), p);
}

// ---- PCI -------------------------------------------------------------------

uint32_t load32(const std::array<uint8_t, 256>& bytes, unsigned offset) {
    // Little-endian: bytes 10 00 00 E0 at offset 0x10 give 0xE0000010.
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The inverse of load32.
void store32(std::array<uint8_t, 256>& bytes, unsigned offset, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One run of ones, e.g. 0xFFF00000 or 0x0000FFE0.
bool contiguous(uint32_t mask) {
    // lowest is the lowest set bit. Adding it to a single run carries out of the run's top,
    // leaving no bit shared with mask. e.g. 0x0000FFE0 plus 0x20 gives 0x10000, which shares
    // nothing with it. 0x0000F0F0 plus 0x10 gives 0xF100, which shares 0xF000, so it is refused.
    // Zero is refused as well.
    uint32_t lowest = mask & (~mask + 1);
    return mask != 0 && ((mask + lowest) & mask) == 0;
}

struct BarLayout {
    std::vector<unsigned> bars;  // base address registers
    unsigned rom = 0;            // expansion ROM register, 0 when none
};

// Bit 7 of the header type, the multi-function flag, is masked off, so 0x80 reads as type 0.
// Unknown types have no BARs, so any size given for them is refused.
BarLayout bar_layout(uint8_t header_type) {
    switch (header_type & 0x7F) {
        case 0: return {{0x10, 0x14, 0x18, 0x1C, 0x20, 0x24}, 0x30};
        case 1: return {{0x10, 0x14}, 0x38};  // PCI-to-PCI bridge
        case 2: return {{0x10}, 0};           // CardBus bridge
        default: return {{}, 0};
    }
}

// e.g. header type 1 gives "0x10, 0x14, 0x38 (expansion ROM)".
std::string describe_layout(const BarLayout& layout) {
    std::string text;
    for (unsigned offset : layout.bars) text += (text.empty() ? "" : ", ") + hex(offset);
    if (layout.rom) text += (text.empty() ? "" : ", ") + hex(layout.rom) + " (expansion ROM)";
    return text.empty() ? "none" : text;
}

// A BAR's size as the profile or the dump gives it: the value read back after
// writing all ones, or nothing when the size is unknown.
struct BarSize {
    // Empty means the size is unknown, even when an entry exists for the register.
    std::optional<uint32_t> read_back;
    std::string path;  // where it was given, for messages
};

// The read-back of a register whose size `lspci -v` gave in bytes, with the
// type bits of its dumped value. Nothing when the register cannot hold that
// size (a 64-bit window of 4 GB or more: its lower half has no address bits).
std::optional<uint32_t> read_back_of_size(uint64_t bytes, uint32_t dumped, bool rom) {
    // Only a power of two up to 2 GB gives a read-back. The address bits are the complement of
    // bytes-1, with the type bits taken from the dumped value: I/O keeps bits 0-1 and memory bits
    // 0-3. e.g. a 256-byte I/O region dumped as 0x0000E001 gives 0xFFFFFF01. A ROM needs at least
    // 2 KB, because its address bits start at bit 11.
    if (bytes == 0 || (bytes & (bytes - 1)) != 0 || bytes > 0x80000000u) return std::nullopt;
    const uint32_t address = static_cast<uint32_t>(~(bytes - 1));
    if (rom) return bytes < 0x800 ? std::nullopt : std::optional<uint32_t>(address);
    if (dumped & 1) return (address & ~3u) | (dumped & 3);
    return (address & ~0xFu) | (dumped & 0xF);
}

// Writable bits of a BAR follow from its size, as the value read back after
// writing all ones: the address bits are writable, the type bits are fixed.
// The dump's value must be one the hardware could hold. A BAR that holds an
// address but has no size is named in unsized and left unknown.
void apply_bars(PciFunctionDef& f, const std::map<unsigned, BarSize>& sizes, std::vector<std::string>& unsized) {
    // First, every given size must name a BAR or the ROM register of the header type at 0x0E.
    BarLayout layout = bar_layout(f.power_on[0x0E]);
    for (const auto& [offset, entry] : sizes) {
        bool known = offset == layout.rom && layout.rom != 0;
        for (unsigned bar : layout.bars) known = known || bar == offset;
        if (!known)
            fail(entry.path, hex(offset) + " is not a BAR of this function (header type " +
                                   hex(f.power_on[0x0E] & 0x7F) + " has " + describe_layout(layout) + ")");
    }

    std::vector<unsigned> registers = layout.bars;
    if (layout.rom) registers.push_back(layout.rom);
    unsigned upper_half = 0;  // the register holding bits 32-63 of the previous BAR
    for (unsigned offset : registers) {
        uint32_t dumped = load32(f.power_on, offset);
        auto size = sizes.find(offset);
        // The upper half takes no size of its own, and all 32 of its bits are made writable.
        if (offset == upper_half) {
            if (size != sizes.end())
                fail(size->second.path, "is the upper half of the 64-bit BAR at " + hex(offset - 4));
            store32(f.writable, offset, 0xFFFFFFFF);
            continue;
        }
        if (size == sizes.end() || !size->second.read_back) {
            // Without a size the register keeps its value and refuses writes:
            // a sizing read-back would be made up.
            if (size == sizes.end() && dumped != 0)
                unsized.push_back(format_pci_address(f.bus, f.device, f.function) + " " + hex(offset));
            // A register whose size was given as unknown, or one that holds a value but has no
            // size, goes to unknown_bars. A zero register with no entry just stays read-only zero.
            if (size != sizes.end() || dumped != 0) f.unknown_bars.push_back(static_cast<uint8_t>(offset));
            store32(f.writable, offset, 0);
            continue;
        }
        uint32_t value = *size->second.read_back;
        const std::string& path = size->second.path;
        uint32_t address = 0, fixed = 0;
        // An expansion ROM's address bits start at bit 11, e.g. 64 KB reads back 0xFFFF0000.
        if (offset == layout.rom) {
            if (value & 0x7FE) fail(path, "bits 1-10 of an expansion ROM size must be 0");
            address = value & 0xFFFFF800;
            fixed = 0;  // bit 0, the enable bit, is writable
        } else if (value & 1) {
            if (value & 2) fail(path, "bit 1 of an I/O BAR is reserved and must be 0");
            address = value & ~3u;
            fixed = value & 3;
        } else {
            // Bits 1-2 give the memory type: 2 means 64-bit and 3 is reserved. Bits 0-3, including
            // the prefetchable bit, stay fixed.
            unsigned type = (value >> 1) & 3;
            if (type == 3) fail(path, "memory type 3 is reserved");
            address = value & ~0xFu;
            fixed = value & 0xF;
            if (type == 2) {
                bool has_upper = false;
                // A 64-bit BAR needs the next register of the layout for its upper half, so one at
                // 0x24 in header type 0 is refused.
                for (unsigned bar : layout.bars) has_upper = has_upper || bar == offset + 4;
                if (!has_upper) fail(path, "a 64-bit BAR cannot sit in the last BAR register");
                // Makes the next round of the loop treat offset+4 as the upper half.
                upper_half = offset + 4;
            }
        }
        // e.g. 0xFFF0FF00 has two runs and is refused.
        if (!contiguous(address)) fail(path, hex(value) + " is not a size mask (one run of address bits)");
        uint32_t writable = address | (offset == layout.rom ? 1u : 0u);
        // The dumped value, without its writable bits, must equal the fixed type bits. e.g. a 64
        // KB memory read-back of 0xFFFF0000 with a dumped 0xE0000000 passes, but a dumped
        // 0xE0008000 fails because bit 15 lies below the size.
        if ((dumped & ~writable) != fixed)
            fail(path, "the dump's value " + hex(dumped) +
                           " does not fit this size (bits below the size must be 0 and the type bits must match)");
        store32(f.writable, offset, writable);
    }
}

// Called for each function before its BAR sizes, its dump length and the profile's overrides, each
// of which then changes these masks.
void default_masks(PciFunctionDef& f) {
    f.writable.fill(0);
    f.write_one_clear.fill(0);
    f.writable[0x04] = 0xFF;         // command bits 0-7
    f.writable[0x05] = 0x07;         // command bits 8-10
    f.write_one_clear[0x07] = 0xF9;  // status bits 8 and 11-15
    f.writable[0x0C] = 0xFF;         // cache-line size
    f.writable[0x0D] = 0xFF;         // latency timer
    f.writable[0x3C] = 0xFF;         // interrupt line
    for (unsigned offset = 0x40; offset < 256; ++offset) f.writable[offset] = 0xFF;
}

// Reads the dump named by pci.dump, builds one PciFunctionDef per dumped function in dump order,
// and then sets each function's masks.
void read_pci(const json& pci, const std::string& path, const std::string& profile_path,
              MachineDescription& d, ProfileTexts& texts) {
    object(pci, path);
    allow_fields(pci, path, {"dump", "functions"});
    std::string dump_path = child(path, "dump");
    std::string dump_name = string(required(pci, path, "dump"), dump_path);
    if (dump_name.empty()) fail(dump_path, "must name the dump file");
    d.pci_dump = dump_name;
    std::string file = dump_file_path(profile_path, dump_name);
    std::string why;
    // The dump text is kept in texts, so load_profile can fold it into the fingerprint.
    if (!read_text_file(file, texts.dump, why, &texts.dump_version))
        fail(dump_path, "cannot read \"" + file + "\": " + why);

    std::vector<DumpFunction> dumped;
    std::string error;
    // A dump fault leaves through DumpError, whose message already names the file and line, rather
    // than through a profile path.
    if (!parse_lspci_dump(texts.dump, file, dumped, error)) throw DumpError{error};

    // From here d.pci and dumped share indices; later code reads dumped[i] for d.pci[i].
    d.pci.clear();
    for (const DumpFunction& fn : dumped) {
        PciFunctionDef f;
        f.bus = fn.bus;
        f.device = fn.device;
        f.function = fn.function;
        f.power_on = fn.config;
        d.pci.push_back(f);
    }

    // Extra settings by function, "BB:DD.F" -> { bars, readonly, writable }.
    std::map<size_t, std::pair<const json*, std::string>> settings;  // index in d.pci -> entry
    std::string functions_path = child(path, "functions");
    if (const json* functions = field(pci, "functions")) {
        std::map<unsigned, std::string> seen;
        for (const auto& [key, value] : object(*functions, functions_path).items()) {
            std::string fn_path = child(functions_path, key);
            uint8_t bus = 0, device = 0, function = 0;
            if (!parse_pci_address(key, bus, device, function, why)) fail(fn_path, why);
            // Packs bus, device and function into one number, e.g. 01:02.3 gives 0x113. The short
            // and the domain form of one address are therefore caught as the same function.
            unsigned id = bus << 8 | device << 3 | function;
            auto [it, inserted] = seen.emplace(id, key);
            if (!inserted) fail(fn_path, "names the same function as \"" + it->second + "\"");
            // index stays at d.pci.size() when no dumped function matches.
            size_t index = d.pci.size();
            for (size_t i = 0; i < d.pci.size(); ++i)
                if (d.pci[i].bus == bus && d.pci[i].device == device && d.pci[i].function == function)
                    index = i;
            if (index == d.pci.size())
                fail(fn_path, "function " + format_pci_address(bus, device, function) +
                                  " is not in the dump \"" + file + "\"");
            object(value, fn_path);
            allow_fields(value, fn_path, {"bars", "readonly", "writable"});
            // Keeps a pointer into the parsed tree, which lives in load_profile until reading is
            // done.
            settings[index] = {&value, fn_path};
        }
    }

    std::vector<std::string> unsized, short_functions, partial_functions;
    for (size_t i = 0; i < d.pci.size(); ++i) {
        PciFunctionDef& f = d.pci[i];
        default_masks(f);
        auto entry = settings.find(i);
        const json* extra = entry == settings.end() ? nullptr : entry->second.first;
        std::string fn_path = entry == settings.end()
                                  ? child(functions_path, format_pci_address(f.bus, f.device, f.function))
                                  : entry->second.second;

        // Sizes that `lspci -v` printed, then the profile's entries, which win.
        std::map<unsigned, BarSize> sizes;
        const DumpFunction& fn = dumped[i];
        const BarLayout layout = bar_layout(f.power_on[0x0E]);
        const std::string where = file + ": " + format_pci_address(f.bus, f.device, f.function);
        // Region N maps to register 0x10 + 4*N, e.g. Region 2 to 0x18. Regions outside the header
        // type's BARs, and zero registers, are skipped. A size that cannot be expressed leaves
        // read_back empty, and apply_bars then treats the register as unknown.
        for (const auto& [region, bytes] : fn.region_sizes) {
            const unsigned offset = 0x10 + 4 * region;
            if (std::find(layout.bars.begin(), layout.bars.end(), offset) == layout.bars.end()) continue;
            const uint32_t value = load32(f.power_on, offset);
            if (value != 0) sizes[offset] = {read_back_of_size(bytes, value, false), where + " Region " + std::to_string(region)};
        }
        // A ROM size counts only when the ROM register holds a value; the dumped value plays no
        // part in the ROM's read-back.
        if (fn.rom_size && layout.rom && load32(f.power_on, layout.rom) != 0)
            sizes[layout.rom] = {read_back_of_size(fn.rom_size, 0, true), where + " Expansion ROM"};
        std::string bars_path = child(fn_path, "bars");
        // Profile entries replace dump sizes at the same offset. The string "unknown" leaves
        // read_back empty, so the register stays unknown even when the dump gave a size.
        if (const json* bars = extra ? field(*extra, "bars") : nullptr) {
            numeric_items(*bars, bars_path, 0xFF, [&](uint64_t offset, const json& value, const std::string& bar_path) {
                BarSize size{std::nullopt, bar_path};
                if (!(value.is_string() && value.get<std::string>() == "unknown"))
                    size.read_back = static_cast<uint32_t>(number(value, bar_path, 0xFFFFFFFF));
                sizes[static_cast<unsigned>(offset)] = size;
            });
        }
        apply_bars(f, sizes, unsized);

        // A 64-byte dump knows nothing above 0x3F.
        f.known_bytes = fn.known_bytes;
        if (f.known_bytes < 256) {
            short_functions.push_back(format_pci_address(f.bus, f.device, f.function));
            // Done after apply_bars and before the overrides, so a writable entry above 0x3F is
            // refused rather than reopening unknown bytes.
            for (unsigned b = f.known_bytes; b < 256; ++b) f.writable[b] = f.write_one_clear[b] = 0;
        } else if (fn.hex_lines < 16) {
            partial_functions.push_back(format_pci_address(f.bus, f.device, f.function) + " has " +
                                        std::to_string(fn.hex_lines));
        }

        // Ranges are inclusive byte offsets: [0x40, 0x4F] closes sixteen bytes, write-one-clear
        // bits included.
        if (const json* ranges = extra ? field(*extra, "readonly") : nullptr) {
            std::string ro_path = child(fn_path, "readonly");
            array(*ranges, ro_path);
            for (size_t r = 0; r < ranges->size(); ++r) {
                std::string range_path = item(ro_path, r);
                const json& range = array((*ranges)[r], range_path);
                if (range.size() != 2) fail(range_path, "must be [first, last]");
                uint64_t first = number(range[0], item(range_path, 0), 0xFF);
                uint64_t last = number(range[1], item(range_path, 1), 0xFF);
                if (first > last) fail(range_path, "first byte " + hex(first) + " is after last byte " + hex(last));
                for (uint64_t b = first; b <= last; ++b) {
                    f.writable[b] = 0;
                    f.write_one_clear[b] = 0;
                }
            }
        }

        // writable entries come last and set both masks of a byte. A byte inside a readonly range
        // that is then given writable 0x0F ends with mask 0x0F.
        if (const json* masks = extra ? field(*extra, "writable") : nullptr) {
            numeric_items(*masks, child(fn_path, "writable"), 0xFF,
                          [&](uint64_t offset, const json& value, const std::string& mask_path) {
                              if (offset >= f.known_bytes)
                                  fail(mask_path, "register " + hex(offset) + " is not in the 64-byte dump");
                              f.writable[offset] = static_cast<uint8_t>(number(value, mask_path, 0xFF));
                              f.write_one_clear[offset] = 0;
                          });
        }
    }

    auto list = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    // Notices are not errors: the profile still loads with them.
    if (!unsized.empty())
        d.notices.push_back(file + ": no size for BAR " + list(unsized) +
                            " (a dump from `lspci -v -xxx` gives them): their sizes are unknown; "
                            "give them under pci.functions in the profile, or mark them \"unknown\"");
    if (!partial_functions.empty())
        d.notices.push_back(file + ": " + list(partial_functions) +
                            " of the 16 hex lines 00-f0: the bytes of the missing lines read as zero");
    if (!short_functions.empty()) {
        // The function at 00:00.0 is taken for the host bridge when the notice is worded.
        const bool host_bridge =
            std::find(short_functions.begin(), short_functions.end(), "00:00.0") != short_functions.end();
        d.notices.push_back(file + " holds only the first 64 bytes of " + list(short_functions) + ": " +
                            (host_bridge ? "the host bridge registers are unknown"
                                         : "their registers from 0x40 up are unknown") +
                            "; take a full dump with `lspci -xxx` as root");
    }
}

// ---- the whole profile -----------------------------------------------------

void read_profile(const json& root, const std::string& profile_path, MachineDescription& d,
                  ProfileTexts& texts) {
    // Sections are read in a fixed order, system, processors, pci, lm78 and smbus, so the error
    // reported is the first in that order, not in the text's order.
    if (!root.is_object()) fail("", "the profile must be a JSON object");
    allow_fields(root, "", {"name", "description", "system", "processors", "pci", "lm78", "smbus"});

    d.name = string(required(root, "", "name"), "name");
    if (!valid_machine_name(d.name))
        fail("name", "\"" + d.name + "\" must be 1-64 letters, digits, '-', '_' or '.' (it names the state file)");
    if (const json* text = field(root, "description")) d.description = string(*text, "description");

    read_system(required(root, "", "system"), "system", d.os);

    const json& processors = array(required(root, "", "processors"), "processors");
    // Between 1 and 32 processors; each is read in full before the next.
    if (processors.empty() || processors.size() > 32)
        fail("processors", "must list 1 to 32 processors");
    for (size_t i = 0; i < processors.size(); ++i) {
        ProcessorDef p;
        read_processor(processors[i], item("processors", i), p);
        d.processors.push_back(std::move(p));
    }
    d.os.processors = static_cast<uint32_t>(d.processors.size());

    if (const json* pci = field(root, "pci")) read_pci(*pci, "pci", profile_path, d, texts);

    if (const json* lm78 = field(root, "lm78")) {
        d.has_lm78 = true;
        // LM78 register numbers and values are both single bytes.
        numeric_items(*lm78, "lm78", 0xFF, [&](uint64_t reg, const json& value, const std::string& reg_path) {
            d.lm78[reg] = static_cast<uint8_t>(number(value, reg_path, 0xFF));
        });
    }

    if (const json* smbus = field(root, "smbus")) {
        d.has_smbus = true;
        // SMBus addresses go up to 0x7F, the 7-bit range, and each holds exactly two data bytes.
        numeric_items(*smbus, "smbus", 0x7F, [&](uint64_t address, const json& value, const std::string& slave_path) {
            array(value, slave_path);
            if (value.size() != 2) fail(slave_path, "must hold data bytes 0 and 1");
            d.smbus[static_cast<uint8_t>(address)] = {
                static_cast<uint8_t>(number(value[0], item(slave_path, 0), 0xFF)),
                static_cast<uint8_t>(number(value[1], item(slave_path, 1), 0xFF))};
        });
    }
}

}  // namespace

// The reason comes from errno after the failed read; an errno of 0 is reported as "not a regular
// file".
bool read_text_file(const std::string& path, std::string& text, std::string& why,
                    std::optional<platform::FileVersion>* version) {
    if (platform::read_whole_file(path, text, version) == platform::ReadStatus::Ok) return true;
    why = errno ? std::strerror(errno) : "not a regular file";
    return false;
}

// Absolute names, and names beside a profile given without a directory, are returned as they are.
// Otherwise the dump is looked for next to the profile: "machines/p2.json" and "p2.lspci" give
// "machines/p2.lspci".
std::string dump_file_path(const std::string& profile_path, const std::string& dump_name) {
    if (dump_name.empty() || dump_name[0] == '/') return dump_name;
    size_t slash = profile_path.rfind('/');
    if (slash == std::string::npos) return dump_name;
    return profile_path.substr(0, slash + 1) + dump_name;
}

// A leading '.' or '-' is refused as well, so "." and ".." can never be a name.
bool valid_machine_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// Picks a factor from the vendor string and from the family and model in EAX of leaf 1. A table
// without leaves 0 and 1, or a processor not matched below, gets 1.
uint32_t default_loop_clocks(const std::map<uint32_t, std::array<uint32_t, 4>>& cpuid) {
    auto leaf0 = cpuid.find(0);
    auto leaf1 = cpuid.find(1);
    if (leaf0 == cpuid.end() || leaf1 == cpuid.end()) return 1;
    char vendor[13] = {};
    // The vendor string is EBX, EDX and ECX of leaf 0, four little-endian bytes each; vendor[12]
    // stays NUL.
    const uint32_t words[3] = {leaf0->second[1], leaf0->second[3], leaf0->second[2]};  // EBX EDX ECX
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) vendor[w * 4 + b] = static_cast<char>(words[w] >> (8 * b));
    const std::string v = vendor;
    uint32_t family = (leaf1->second[0] >> 8) & 0xF;
    uint32_t model = (leaf1->second[0] >> 4) & 0xF;
    // Later processors reusing period numbers get no model bit, so factor 1.
    if (((leaf1->second[0] >> 16) & 0xF) != 0 || family == 0xF) return 1;
    // e.g. EAX 0x00000543 is family 5, model 4, so an Intel processor gets 5.
    if (v == "GenuineIntel" && family == 5) return 5;
    // e.g. EAX 0x00000686 is family 6, model 8, which gives 2 for Intel.
    if (v == "GenuineIntel" && family == 6 && (model == 3 || (model >= 5 && model <= 8) || model == 0xA || model == 0xB))
        return 2;
    if (v == "AuthenticAMD" && family == 5 && ((model >= 6 && model <= 9) || model == 0xD)) return 2;
    if (v == "CyrixInstead" && (family == 5 || family == 6)) return 2;
    return 1;
}

// The description is built in a local d and moved into out only on success, so out is left alone
// on every error. texts_out, when given, receives the profile and dump texts.
bool load_profile(const std::string& path, MachineDescription& out, std::string& error,
                  ProfileTexts* texts_out) {
    ProfileTexts texts;
    std::string why;
    if (!read_text_file(path, texts.profile, why, &texts.profile_version)) {
        error = path + ": cannot read the profile: " + why;
        return false;
    }
    json root;
    if (!parse_json(texts.profile, path, root, error)) return false;

    MachineDescription d;
    d.profile_path = path;
    try {
        read_profile(root, path, d, texts);
    } catch (const ProfileError& e) {
        error = path + ": " + (e.path.empty() ? "" : e.path + ": ") + e.what;
        return false;
    } catch (const DumpError& e) {
        error = e.message;
        return false;
    } catch (const json::exception& e) {
        // Any other nlohmann exception raised while reading the tree is reported with its full
        // message and the profile path.
        error = path + ": " + e.what();
        return false;
    }
    // Any byte of either file changes the fingerprint, and with it the state.
    const uint64_t hash = fnv1a(0xCBF29CE484222325ull, texts.profile);
    // The NUL keeps the two texts apart, so a profile "ab" with a dump "c" hashes differently from
    // "a" with "bc".
    d.fingerprint = fnv1a(fnv1a(hash, std::string_view("", 1)), texts.dump);  // a NUL between the two
    out = std::move(d);
    if (texts_out) *texts_out = std::move(texts);
    return true;
}

}  // namespace kv::sim
