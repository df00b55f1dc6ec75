#include "lspci_dump.h"

#include <cstdio>

namespace kv::sim {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly the given hex text, nothing else; false when empty or not hex.
bool parse_hex(std::string_view text, unsigned& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Splits at runs of blanks.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// "64M" -> 64 << 20, as lspci prints sizes: a count and a binary unit.
bool parse_size(std::string_view text, uint64_t& bytes) {
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            case 'T': shift = 40; break;
        }
        if (shift) text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 10) return false;
    uint64_t count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    if (count == 0 || count > (uint64_t{1} << (63 - shift))) return false;
    bytes = count << shift;
    return true;
}

// A detail line of `lspci -v`: "Region 0: Memory at e0000000 (32-bit,
// prefetchable) [size=64M]" or "Expansion ROM at e5000000 [disabled]
// [size=64K]" give sizes; every other detail line is skipped. false with
// the reason when a size is there but unreadable.
bool read_detail(std::string_view line, DumpFunction& function, std::string& why) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    const size_t at = line.find("[size=");
    if (at == std::string_view::npos) return true;
    const size_t end = line.find(']', at);
    const std::string_view size_text =
        line.substr(at + 6, end == std::string_view::npos ? std::string_view::npos : end - at - 6);
    auto size = [&](uint64_t& bytes) {
        if (parse_size(size_text, bytes)) return true;
        why = "\"" + std::string(size_text) + "\" is not a size like 64M, 4K or 256";
        return false;
    };
    if (line.starts_with("Region ")) {
        const size_t colon = line.find(':');
        unsigned region = 0;
        if (colon == std::string_view::npos || colon < 8 || !parse_hex(line.substr(7, colon - 7), region) ||
            region > 5) {
            why = "bad region number in \"" + std::string(line.substr(0, colon)) + "\"";
            return false;
        }
        return size(function.region_sizes[region]);
    }
    if (line.starts_with("Expansion ROM")) return size(function.rom_size);
    return true;
}

// The revision a header line ends with: "... (rev 03)"; -1 without one
// (lspci leaves it out when it is 0).
int header_revision(std::string_view line) {
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    unsigned rev = 0;
    if (line.size() < 8 || !line.ends_with(")") || line.substr(line.size() - 8, 5) != "(rev " ||
        !parse_hex(line.substr(line.size() - 3, 2), rev))
        return -1;
    return static_cast<int>(rev);
}

}  // namespace

bool parse_pci_address(std::string_view text, uint8_t& bus, uint8_t& device, uint8_t& function,
                       std::string& why) {
    std::string_view rest = text;
    // An optional domain in front: "0000:00:00.0".
    if (rest.size() > 8 && rest[4] == ':' && rest.find(':', 5) != std::string_view::npos) {
        unsigned domain = 0;
        if (!parse_hex(rest.substr(0, 4), domain)) {
            why = "bad PCI domain in \"" + std::string(text) + "\"";
            return false;
        }
        if (domain != 0) {
            why = "PCI domain " + std::string(rest.substr(0, 4)) + " is not simulated (only 0000)";
            return false;
        }
        rest.remove_prefix(5);
    }
    unsigned b = 0, d = 0, f = 0;
    if (rest.size() != 7 || rest[2] != ':' || rest[5] != '.' || !parse_hex(rest.substr(0, 2), b) ||
        !parse_hex(rest.substr(3, 2), d) || !parse_hex(rest.substr(6, 1), f)) {
        why = "\"" + std::string(text) + "\" is not a PCI address of the form BB:DD.F";
        return false;
    }
    if (d > 31) {
        why = "device " + std::string(rest.substr(3, 2)) + " in \"" + std::string(text) +
              "\" is above 1f";
        return false;
    }
    if (f > 7) {
        why = "function " + std::string(rest.substr(6, 1)) + " in \"" + std::string(text) +
              "\" is above 7";
        return false;
    }
    bus = static_cast<uint8_t>(b);
    device = static_cast<uint8_t>(d);
    function = static_cast<uint8_t>(f);
    return true;
}

std::string format_pci_address(uint8_t bus, uint8_t device, uint8_t function) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, device, function);
    return text;
}

bool parse_lspci_dump(std::string_view text, const std::string& file,
                      std::vector<DumpFunction>& functions, std::string& error) {
    functions.clear();
    std::vector<bool> seen(65536, false);  // bus << 8 | device << 3 | function
    DumpFunction* current = nullptr;       // null after a blank line
    std::array<bool, 16> line_seen{};      // hex lines of the current function
    int line_number = 0;

    int revision = -1;                     // of the current function's header

    auto fail_at = [&](int line, const std::string& what) {
        error = file + ":" + std::to_string(line) + ": " + what;
        functions.clear();
        return false;
    };
    auto fail = [&](const std::string& what) { return fail_at(line_number, what); };

    // A function dumped with `lspci -x` has exactly the first four lines.
    auto close_function = [&]() {
        if (functions.empty()) return true;
        DumpFunction& f = functions.back();
        bool first_four_only = true;
        for (unsigned row = 0; row < 16; ++row) {
            first_four_only = first_four_only && line_seen[row] == (row < 4);
            f.hex_lines += line_seen[row];
        }
        if (first_four_only) f.known_bytes = 64;
        if (revision >= 0 && line_seen[0] && f.config[0x08] != revision) {
            char what[80];
            std::snprintf(what, sizeof what, "the header says rev %02x, but register 08 holds %02x", revision,
                          f.config[0x08]);
            return fail_at(f.line, what);
        }
        return true;
    };

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::vector<std::string_view> words = split_words(line);
        if (words.empty()) {
            current = nullptr;
            continue;
        }
        if (words[0].front() == '#') continue;  // a comment, as people add them to posted dumps
        if (is_space(line[0])) {
            // The detail lines of `lspci -v` belong to the function above them.
            if (!current)
                return fail("unexpected indented line (expected a function header like "
                            "\"00:00.0 Host bridge: ...\" or a hex line like \"00: 86 80 ...\")");
            std::string why;
            if (!read_detail(line, *current, why)) return fail(why);
            continue;
        }

        std::string_view first = words[0];
        if (first.back() == ':') {
            // A hex line: "XX: b0 b1 ... b15".
            if (!current)
                return fail("hex line outside a function: a header line like "
                            "\"00:00.0 Host bridge: ...\" must come first");
            unsigned offset = 0;
            if (!parse_hex(first.substr(0, first.size() - 1), offset))
                return fail("bad offset \"" + std::string(first) + "\"");
            if (offset > 0xF0)
                return fail("offset " + std::string(first.substr(0, first.size() - 1)) +
                            " is beyond the 256-byte configuration space");
            if (offset % 16 != 0)
                return fail("offset " + std::string(first.substr(0, first.size() - 1)) +
                            " is not a multiple of 10");
            if (words.size() != 17)
                return fail("a hex line holds 16 bytes, this one " +
                            std::to_string(words.size() - 1));
            if (line_seen[offset / 16])
                return fail("offset " + std::string(first.substr(0, first.size() - 1)) +
                            " appears twice for " +
                            format_pci_address(current->bus, current->device, current->function));
            line_seen[offset / 16] = true;
            for (size_t i = 0; i < 16; ++i) {
                unsigned byte = 0;
                if (words[i + 1].size() != 2 || !parse_hex(words[i + 1], byte))
                    return fail("\"" + std::string(words[i + 1]) + "\" is not a hex byte");
                current->config[offset + i] = static_cast<uint8_t>(byte);
            }
            continue;
        }

        // A function header: "[DDDD:]BB:DD.F description".
        DumpFunction function;
        std::string why;
        if (!parse_pci_address(first, function.bus, function.device, function.function, why))
            return fail(why);
        unsigned key = function.bus << 8 | function.device << 3 | function.function;
        if (seen[key])
            return fail("function " + format_pci_address(function.bus, function.device,
                                                         function.function) +
                        " appears twice");
        seen[key] = true;
        function.line = line_number;
        if (!close_function()) return false;
        functions.push_back(function);
        current = &functions.back();
        line_seen.fill(false);
        revision = header_revision(line);
    }
    return close_function();
}

}  // namespace kv::sim
