#include "kelvane/platform/profile.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "textfile.h"

namespace kv::platform::profile {

namespace {

using detail::iequals;
using detail::trim;

constexpr const char* kKind = "settings file";

struct IniLine {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;
    std::string_view value;
};

// What a line is. Anything that is neither a section nor a key (comments,
// blank lines, damaged text) is skipped by lookups and kept by writes.
IniLine classify(std::string_view raw, bool first_line) {
    IniLine line;
    std::string_view t = trim(first_line ? detail::strip_bom(raw) : raw);
    if (t.empty() || t[0] == ';') return line;
    if (t[0] == '[') {
        // A cut-off section line still opens its section, so its keys are
        // not taken for keys of the section above.
        size_t close = t.find(']');
        line.kind = IniLine::Section;
        line.name = trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return line;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return line;
    line.name = trim(t.substr(0, eq));
    if (line.name.empty()) return line;
    line.kind = IniLine::Key;
    line.value = trim(t.substr(eq + 1));
    return line;
}

bool has_line_break(std::string_view s) {
    return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// Where a key lives: the first section of that name and the first key of
// that name in it. Reads and writes use the same rule, so a value written is
// the value read.
struct Location {
    std::optional<size_t> section;  // line of the section header
    size_t section_end = 0;         // first line after the section
    std::optional<size_t> key;      // line of the key
};

// A file's lines sorted out, with the section lines listed apart: a lookup
// looks only at those and at the lines of the section it finds.
struct Classified {
    std::vector<IniLine> lines;
    std::vector<size_t> sections;  // the section lines, in file order
};

Classified classify_all(const std::vector<std::string_view>& lines) {
    Classified classified;
    classified.lines.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        classified.lines.push_back(classify(lines[i], i == 0));
        if (classified.lines.back().kind == IniLine::Section) classified.sections.push_back(i);
    }
    return classified;
}

Location locate(const Classified& file, std::string_view section, std::string_view key) {
    Location loc;
    loc.section_end = file.lines.size();
    for (size_t s = 0; s < file.sections.size(); ++s) {
        if (!iequals(file.lines[file.sections[s]].name, section)) continue;
        loc.section = file.sections[s];
        if (s + 1 < file.sections.size()) loc.section_end = file.sections[s + 1];
        for (size_t i = *loc.section + 1; i < loc.section_end; ++i) {
            if (file.lines[i].kind == IniLine::Key && iequals(file.lines[i].name, key)) {
                loc.key = i;
                break;
            }
        }
        break;
    }
    return loc;
}

// GetPrivateProfileString hands a value written between a pair of quotes
// without them.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

// A file's text with its lines sorted out.
struct ParsedFile {
    std::string text;
    Classified classified;              // names and values point into text
    std::optional<std::string> damage;  // file_damage, from the same reading
};

namespace {

std::shared_ptr<const ParsedFile> parse(const std::string& file, std::string text) {
    auto parsed = std::make_shared<ParsedFile>();
    parsed->damage = detail::read_damage(detail::ReadStatus::Ok, text, file, kKind);
    parsed->text = std::move(text);
    parsed->classified = classify_all(detail::split_lines(parsed->text));
    return parsed;
}

// The file, parsed. Automatic mode reads one value per option: each file's
// last version read is kept, parsed, and used again while the file is that
// same version.
std::shared_ptr<const ParsedFile> read_parsed(const std::string& file) {
    // Never destroyed: settings may still be read while the process exits.
    struct Cache {
        std::mutex mutex;
        struct Entry {
            detail::FileVersion version;
            std::shared_ptr<const ParsedFile> parsed;
        };
        std::map<std::string, Entry> files;  // the few settings files a program reads
    };
    static Cache& cache = *new Cache;
    std::optional<detail::FileVersion> version = detail::version_of(file);
    // No regular file to be seen (missing, unreachable, or something else in
    // its place): opening it could not read one either. Programs ask for
    // missing files often (the installation marker of a build tree).
    if (!version) return nullptr;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto it = cache.files.find(file);
        if (it != cache.files.end() && it->second.version == *version) return it->second.parsed;
    }
    std::string text;
    if (detail::read_whole_file(file, text) != detail::ReadStatus::Ok) return nullptr;
    std::shared_ptr<const ParsedFile> parsed = parse(file, std::move(text));
    if (detail::settled(*version)) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.files[file] = {*version, parsed};
    }
    return parsed;
}

}  // namespace

std::optional<std::string> damage(const std::string& file) {
    // The reading that the settings will be read from, when there is one.
    if (std::shared_ptr<const ParsedFile> parsed = read_parsed(file)) return parsed->damage;
    return detail::file_damage(file, kKind);
}

Reading::Reading(const std::string& file) : parsed_(read_parsed(file)) {}

std::optional<std::string> Reading::read(const std::string& section, const std::string& key, size_t max_len) const {
    if (!parsed_) return std::nullopt;
    const Location loc = locate(parsed_->classified, trim(section), trim(key));
    if (!loc.key) return std::nullopt;
    std::string_view value = unquote(parsed_->classified.lines[*loc.key].value);
    return std::string(value.substr(0, max_len));
}

std::optional<std::string> read(const std::string& file, const std::string& section, const std::string& key,
                                size_t max_len) {
    return Reading(file).read(section, key, max_len);
}

std::string read_or(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& def, size_t max_len) {
    if (auto value = read(file, section, key, max_len)) return *value;
    return def.substr(0, max_len);
}

bool write(const std::string& file, const std::string& section, const std::string& key, const std::string& value) {
    std::string why;
    return write(file, section, key, value, why);
}

bool write(const std::string& file, const std::string& section, const std::string& key, const std::string& value,
           std::string& why) {
    why.clear();
    const std::string_view sec = trim(section);
    const std::string_view name = trim(key);
    // Names and values that would not read back as written are refused.
    if (sec.empty() || has_line_break(sec) || sec.find(']') != std::string_view::npos) return false;
    if (name.empty() || has_line_break(name) || name.find('=') != std::string_view::npos || name[0] == '[' ||
        name[0] == ';')
        return false;
    if (has_line_break(value)) return false;

    return detail::rewrite_locked(file, kKind, [&](const std::string& current) -> std::optional<std::string> {
        std::vector<std::string_view> lines = detail::split_lines(current);
        const std::string cr = detail::line_ending_of(current) == "\r\n" ? "\r" : "";
        std::vector<std::string> out(lines.begin(), lines.end());
        Location loc = locate(classify_all(lines), sec, name);

        if (loc.key) {
            // Keep the key as spelled and the spacing around '='; only the value changes.
            std::string& line = out[*loc.key];
            size_t start = line.find('=') + 1;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
            std::string changed = line.substr(0, start) + value + (line.ends_with('\r') ? "\r" : "");
            if (changed == line) return std::nullopt;
            line = std::move(changed);
        } else if (loc.section) {
            // At the end of the section, before the blank lines that set it off from the next one.
            size_t at = loc.section_end;
            while (at > *loc.section + 1 && trim(out[at - 1]).empty()) --at;
            out.insert(out.begin() + static_cast<long>(at), std::string(name) + "=" + value + cr);
        } else {
            if (!out.empty() && !trim(out.back()).empty()) out.push_back(cr);
            out.push_back("[" + std::string(sec) + "]" + cr);
            out.push_back(std::string(name) + "=" + value + cr);
        }
        std::string text;
        text.reserve(current.size() + value.size() + name.size() + sec.size() + 8);
        for (const std::string& line : out) text.append(line).append("\n");
        return text;
    }, why);
}

}  // namespace kv::platform::profile
