/*
 * Turns registry-export text into an editable document that writes back every line it did not
 * change exactly as read. Parsing splits the text into head_ (lines before any key line) and
 * blocks_, one per key line; each Entry keeps its raw lines and, when it parsed as a value in a
 * block under HKEY_LOCAL_MACHINE or HKLM ("ours"), the name and typed value. Lookups consider only
 * our blocks and compare names ignoring case; a key may appear in several blocks and a value
 * several times, and the last definition is the one read. Edits regenerate only the lines of the
 * entries they touch, using the file's own line ending.
 */
#include "regdoc.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "textfile.h"

namespace kv::platform::detail {

namespace {

// Compared with the trimmed first line ignoring case; when it is missing, text() puts it and an
// empty line in front of everything but the byte-order mark.
constexpr std::string_view kSignature = "REGEDIT4";
// Only key lines under this root, or its short form HKLM, give blocks that are read and edited;
// blocks under any other root pass through as text.
constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";
// regedit keeps binary lines within 80 columns.
constexpr size_t kHexLineWidth = 77;

// Returns -1 for anything that is not a hex digit; every caller treats a negative result as a
// parse failure.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Compares component by component ignoring case; an empty prefix matches every path, so the root
// is a prefix of all keys.
bool path_has_prefix(const KeyPath& path, const KeyPath& prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!iequals(path[i], prefix[i])) return false;
    return true;
}

bool path_equals(const KeyPath& a, const KeyPath& b) {
    return a.size() == b.size() && path_has_prefix(a, b);
}

// Keeps the first spelling met: with "Run" listed, "RUN" is not added.
void add_unique(std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (iequals(n, name)) return;
    names.push_back(name);
}

// Parses a quoted text with the escapes \\ and \" from s[pos] == '"'. On
// success pos is just past the closing quote. An unknown escape is kept as
// written, so hand-edited text reads back as typed.
std::optional<std::string> parse_quoted(std::string_view s, size_t& pos) {
    std::string out;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
            continue;
        }
        out += c;
    }
    return std::nullopt;  // no closing quote: a cut line
}

// The inverse of parse_quoted, so any text without line breaks or zero bytes reads back unchanged.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// "01,02 , ff": bytes of one or two hex digits between commas.
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view body) {
    std::vector<uint8_t> bytes;
    body = trim(body);
    // An empty body is an empty value, not a failure, so "hex:" gives zero bytes.
    if (body.empty()) return bytes;
    size_t start = 0;
    for (;;) {
        size_t comma = body.find(',', start);
        std::string_view token = trim(body.substr(start, comma == std::string_view::npos ? body.npos : comma - start));
        // "1,,2" fails on the empty token and "123" on its third digit; "01,02 , ff" gives {1, 2,
        // 255}.
        if (token.empty() || token.size() > 2) return std::nullopt;
        int value = 0;
        for (char c : token) {
            int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + d;
        }
        bytes.push_back(static_cast<uint8_t>(value));
        if (comma == std::string_view::npos) return bytes;
        start = comma + 1;
    }
}

// A second or later line of a wrapped binary value: hex digits and commas,
// ending with the backslash when yet another line follows.
bool is_hex_continuation(std::string_view line) {
    // A backslash is accepted only as the last character, where it asks for one more line.
    std::string_view t = trim(line);
    if (t.empty()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\\' && i + 1 == t.size()) continue;
        if (hex_digit(c) < 0 && c != ',' && c != ' ' && c != '\t') return false;
    }
    return true;
}

// Types 1, 3 and 4 become string, binary and dword values; every other type, and a type 4 whose
// data is not exactly four bytes, is kept as raw bytes of type Other.
RegValue typed_hex(uint32_t type, std::vector<uint8_t> bytes) {
    RegValue v;
    switch (type) {
    case 1:  // a string with its terminating zero
        if (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
        return RegValue::of_string(std::string(bytes.begin(), bytes.end()));
    case 3:
        return RegValue::of_binary(std::move(bytes));
    case 4:
        // Little-endian: bytes 78,56,34,12 give 0x12345678.
        if (bytes.size() == 4)
            return RegValue::of_dword(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        break;
    default:
        break;
    }
    v.type = RegType::Other;
    v.bytes = std::move(bytes);
    return v;
}

struct ParsedValue {
    size_t line_count = 1;  // lines the entry spans (also when it failed)
    bool ok = false;
    std::string name;
    RegValue value;
};

// The value line lines[i] and, for wrapped binary data, its continuation lines.
ParsedValue parse_value(const std::vector<std::string_view>& lines, size_t i) {
    // A value line is "@" (the unnamed value, name left empty) or a quoted name, optional blanks,
    // '=', then a quoted string, dword:, hex: or hex(type):. Any other shape returns ok false, and
    // the lines counted so far are kept as plain text.
    ParsedValue result;
    std::string_view s = trim(lines[i]);
    size_t pos = 0;
    if (s.empty()) return result;
    if (s[0] == '@') {
        pos = 1;
    } else if (s[0] == '"') {
        auto name = parse_quoted(s, pos);
        if (!name) return result;
        result.name = std::move(*name);
    } else {
        return result;
    }
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size() || s[pos] != '=') return result;
    std::string_view data = trim(s.substr(pos + 1));

    if (!data.empty() && data[0] == '"') {
        size_t end = 0;
        auto text = parse_quoted(data, end);
        // Text after the closing quote makes the whole line fail rather than be cut off silently.
        if (!text || !trim(data.substr(end)).empty()) return result;
        result.value = RegValue::of_string(std::move(*text));
        result.ok = true;
        return result;
    }
    if (starts_with_nocase(data, "dword:")) {
        std::string_view digits = trim(data.substr(6));
        // At most eight digits, so the value fits 32 bits: "dword:0000000a" gives 10.
        if (digits.empty() || digits.size() > 8) return result;
        uint32_t value = 0;
        for (char c : digits) {
            int d = hex_digit(c);
            if (d < 0) return result;
            value = value * 16 + static_cast<uint32_t>(d);
        }
        result.value = RegValue::of_dword(value);
        result.ok = true;
        return result;
    }
    // Plain "hex:" is binary data, type 3.
    uint32_t type = 3;
    if (starts_with_nocase(data, "hex:")) {
        data.remove_prefix(4);
    } else if (starts_with_nocase(data, "hex(")) {
        size_t close = data.find("):");
        // close is the index of ')': "hex(2):" gives close 5 and type 2; close 4 means an empty
        // type "hex():", and close above 12 means more than eight digits.
        if (close == std::string_view::npos || close == 4 || close > 12) return result;
        type = 0;
        for (char c : data.substr(4, close - 4)) {
            int d = hex_digit(c);
            if (d < 0) return result;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        data.remove_prefix(close + 2);
    } else {
        return result;
    }
    std::string body(data);
    while (!body.empty() && body.back() == '\\') {
        body.pop_back();
        // The first line not yet taken into this entry.
        size_t next = i + result.line_count;
        // A cut-off value must not swallow the lines after it.
        if (next >= lines.size() || !is_hex_continuation(lines[next])) return result;
        body += trim(lines[next]);
        ++result.line_count;
        while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.pop_back();
    }
    auto bytes = parse_hex_bytes(body);
    if (!bytes) return result;
    result.value = typed_hex(type, std::move(*bytes));
    result.ok = true;
    return result;
}

// "[HKEY_LOCAL_MACHINE\a\b]" -> {"a", "b"}; std::nullopt for any other root,
// a deletion line "[-...]" or a damaged key line.
std::optional<KeyPath> parse_key_line(std::string_view t) {
    // "[HKLM]" gives the empty path, the root itself.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    std::string_view inner = t.substr(1, t.size() - 2);
    size_t slash = inner.find('\\');
    std::string_view root = inner.substr(0, slash);
    if (!iequals(root, kRoot) && !iequals(root, "HKLM")) return std::nullopt;
    if (slash == std::string_view::npos) return KeyPath{};
    // Empty components are dropped, so "[HKLM\a\\b\]" gives {"a", "b"}.
    return split_key(inner.substr(slash + 1));
}

// Exactly one line holding only blanks, as append_block adds between keys.
bool is_blank_entry(const std::vector<std::string>& lines) {
    return lines.size() == 1 && trim(lines[0]).empty();
}

}  // namespace

RegValue RegValue::of_string(std::string text) {
    RegValue v;
    v.type = RegType::String;
    v.text = std::move(text);
    return v;
}

RegValue RegValue::of_dword(uint32_t value) {
    RegValue v;
    v.type = RegType::Dword;
    v.dword = value;
    return v;
}

RegValue RegValue::of_binary(std::vector<uint8_t> bytes) {
    RegValue v;
    v.type = RegType::Binary;
    v.bytes = std::move(bytes);
    return v;
}

// Empty components are skipped: "a\\b\" gives {"a", "b"} and "" gives the empty path.
KeyPath split_key(std::string_view key) {
    KeyPath path;
    size_t start = 0;
    while (start <= key.size()) {
        size_t slash = key.find('\\', start);
        if (slash == std::string_view::npos) slash = key.size();
        if (slash > start) path.emplace_back(key.substr(start, slash - start));
        start = slash + 1;
    }
    return path;
}

// A text with CR, LF or NUL would break its line, so value_lines writes such a string as hex(1)
// bytes instead.
bool writable_name(std::string_view name) {
    return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

RegDocument RegDocument::parse(std::string_view text) {
    RegDocument doc;
    // The mark belongs to the file, not to its first line: it stays in front
    // of everything, also of a signature line a write adds.
    std::string_view body = strip_bom(text);
    doc.bom_ = body.size() != text.size();
    // Kept so that line() ends every generated line the way the file's own lines end.
    doc.eol_ = line_ending_of(body);
    const std::vector<std::string_view> lines = split_lines(body);
    if (!lines.empty()) doc.signed_ = iequals(trim(lines[0]), kSignature);

    // Entries go to head_ until the first key line and then to the block it opens.
    std::vector<Entry>* entries = &doc.head_;
    for (size_t i = 0; i < lines.size();) {
        std::string_view t = trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            // Every key line opens a block, also one we cannot use, so that
            // the values below a damaged key line never land in the key above.
            Block block;
            block.header = std::string(lines[i]);
            if (auto path = parse_key_line(t)) {
                block.ours = true;
                block.path = std::move(*path);
            }
            doc.blocks_.push_back(std::move(block));
            entries = &doc.blocks_.back().entries;
            ++i;
            continue;
        }
        Entry entry;
        ParsedValue parsed;
        // Values before the first key belong to no key and are kept as text.
        if (entries != &doc.head_ && doc.blocks_.back().ours) parsed = parse_value(lines, i);
        // The raw lines are kept even for a value that failed to parse, so text() writes them back
        // untouched.
        for (size_t k = 0; k < parsed.line_count; ++k) entry.lines.emplace_back(lines[i + k]);
        if (parsed.ok) {
            entry.is_value = true;
            entry.name = std::move(parsed.name);
            entry.value = std::move(parsed.value);
        }
        entries->push_back(std::move(entry));
        i += parsed.line_count;
    }
    return doc;
}

std::string RegDocument::text() const {
    std::string out = bom_ ? "\xEF\xBB\xBF" : "";
    // An unsigned document gains the signature and an empty line, both in the file's line ending.
    if (!signed_) out += line(std::string(kSignature)) + "\n" + line("") + "\n";
    auto put = [&out](const std::vector<Entry>& entries) {
        for (const Entry& e : entries)
            for (const std::string& l : e.lines) out.append(l).append("\n");
    };
    put(head_);
    for (const Block& b : blocks_) {
        // Each stored line is written back followed by "\n"; lines made by line() already carry
        // the "\r" of a CRLF file.
        out.append(b.header).append("\n");
        put(b.entries);
    }
    return out;
}

std::string RegDocument::line(std::string content) const {
    if (eol_ == "\r\n") content += '\r';
    return content;
}

bool RegDocument::key_exists(const KeyPath& key) const {
    // The root always exists; any other key exists when a block is that key or lies below it, so
    // "[HKLM\a\b]" alone makes {"a"} exist.
    if (key.empty()) return true;
    for (const Block& b : blocks_)
        if (b.ours && path_has_prefix(b.path, key)) return true;
    return false;
}

std::vector<std::string> RegDocument::subkeys(const KeyPath& key) const {
    std::vector<std::string> names;
    // Subkey names come from deeper block paths: blocks a\b, a\B\c and a\d give b and d for key a.
    for (const Block& b : blocks_)
        if (b.ours && b.path.size() > key.size() && path_has_prefix(b.path, key)) add_unique(names, b.path[key.size()]);
    // The registry enumerates subkeys by name, letters compared as capitals.
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    // stable_sort keeps names equal as capitals in the order they were first met.
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
    return names;
}

std::vector<std::string> RegDocument::value_names(const KeyPath& key) const {
    std::vector<std::string> names;
    for (const Block& b : blocks_) {
        // Only blocks of exactly this key count; a value name defined in several of them is listed
        // once.
        if (!b.ours || !path_equals(b.path, key)) continue;
        for (const Entry& e : b.entries)
            if (e.is_value) add_unique(names, e.name);
    }
    return names;
}

std::vector<RegDocument::Position> RegDocument::find_values(const KeyPath& key, std::string_view name) const {
    std::vector<Position> hits;
    for (size_t bi = 0; bi < blocks_.size(); ++bi) {
        const Block& b = blocks_[bi];
        if (!b.ours || !path_equals(b.path, key)) continue;
        // Hits are in file order, which value, set_value and delete_value rely on.
        for (size_t ei = 0; ei < b.entries.size(); ++ei)
            if (b.entries[ei].is_value && iequals(b.entries[ei].name, name)) hits.push_back({bi, ei});
    }
    return hits;
}

const RegValue* RegDocument::value(const KeyPath& key, std::string_view name) const {
    auto hits = find_values(key, name);
    if (hits.empty()) return nullptr;
    // The last definition wins, the same one set_value changes.
    return &blocks_[hits.back().block].entries[hits.back().entry].value;
}

KeyPath RegDocument::spelled(const KeyPath& key) const {
    KeyPath out = key;
    // Each component takes the spelling of the first block matching up to it: with [HKLM\Soft\X]
    // present, {"soft", "y"} becomes {"Soft", "y"}.
    for (size_t i = 0; i < key.size(); ++i) {
        KeyPath prefix(key.begin(), key.begin() + static_cast<long>(i) + 1);
        for (const Block& b : blocks_) {
            if (b.ours && path_has_prefix(b.path, prefix)) {
                out[i] = b.path[i];
                break;
            }
        }
    }
    return out;
}

RegDocument::Block& RegDocument::append_block(const KeyPath& key) {
    std::vector<Entry>& last = blocks_.empty() ? head_ : blocks_.back().entries;
    // A blank line separates the new key from what comes before it, unless the text already ends
    // with one; a document with no lines at all gets none.
    bool ends_blank = last.empty() ? blocks_.empty() : is_blank_entry(last.back().lines);
    if (!ends_blank) last.push_back(Entry{{line("")}, false, {}, {}});

    Block block;
    block.ours = true;
    block.path = spelled(key);
    // New headers always use the full root name, whatever short form the file uses.
    std::string header = "[" + std::string(kRoot);
    for (const std::string& name : block.path) header += "\\" + name;
    block.header = line(header + "]");
    blocks_.push_back(std::move(block));
    return blocks_.back();
}

std::vector<std::string> RegDocument::value_lines(std::string_view name, const RegValue& value) const {
    std::string head = name.empty() ? "@=" : quoted(name) + "=";
    std::vector<uint8_t> bytes = value.bytes;
    switch (value.type) {
    case RegType::String:
        // "a\"b" becomes the single line "a\\\"b" in quotes.
        if (writable_name(value.text)) return {line(head + quoted(value.text))};
        // Line breaks and zero bytes do not fit between quotes: the string
        // goes out as its bytes with the terminating zero.
        head += "hex(1):";
        bytes.assign(value.text.begin(), value.text.end());
        bytes.push_back(0);
        break;
    case RegType::Dword: {
        char buf[16];
        // Eight lower-case digits: 10 is written as dword:0000000a.
        std::snprintf(buf, sizeof buf, "dword:%08x", value.dword);
        return {line(head + buf)};
    }
    case RegType::Binary:
        head += "hex:";
        break;
    case RegType::Other:
        return {};  // never written by us
    }
    std::vector<std::string> out;
    std::string current = head;
    bool first_byte = true;
    // Every byte but the last carries its comma; a new line begins before a piece that would push
    // the line past kHexLineWidth, the previous line ending in a backslash and each following line
    // starting with two spaces.
    for (size_t i = 0; i < bytes.size(); ++i) {
        char piece[4];
        std::snprintf(piece, sizeof piece, i + 1 < bytes.size() ? "%02x," : "%02x", bytes[i]);
        // first_byte puts at least one byte on the head line, however long the name is.
        if (!first_byte && current.size() + std::string_view(piece).size() > kHexLineWidth) {
            out.push_back(line(current + "\\"));
            current = "  ";
        }
        current += piece;
        first_byte = false;
    }
    out.push_back(line(current));
    return out;
}

bool RegDocument::create_key(const KeyPath& key) {
    // Returns false for a key that already exists, also when it exists only as the prefix of a
    // deeper key.
    if (key_exists(key)) return false;
    append_block(key);
    return true;
}

bool RegDocument::set_value(const KeyPath& key, std::string_view name, const RegValue& value) {
    auto hits = find_values(key, name);
    if (!hits.empty()) {
        Entry& winner = blocks_[hits.back().block].entries[hits.back().entry];
        // A single unchanged definition reports no change, so the caller need not rewrite the
        // file.
        if (hits.size() == 1 && winner.value == value) return false;
        winner.value = value;
        winner.lines = value_lines(winner.name, value);
        // Older definitions of the same value would only confuse a reader.
        for (size_t k = hits.size() - 1; k-- > 0;) {
            auto& entries = blocks_[hits[k].block].entries;
            entries.erase(entries.begin() + static_cast<long>(hits[k].entry));
        }
        return true;
    }
    Block* block = nullptr;
    for (Block& b : blocks_) {
        if (b.ours && path_equals(b.path, key)) {
            block = &b;
            break;
        }
    }
    // A key that has no block of its own gets one at the end of the document.
    if (!block) block = &append_block(key);
    // After the key's last line that is not blank, so the blank line that
    // separates it from the next key stays where it is.
    size_t at = block->entries.size();
    while (at > 0 && is_blank_entry(block->entries[at - 1].lines)) --at;
    Entry entry{value_lines(name, value), true, std::string(name), value};
    block->entries.insert(block->entries.begin() + static_cast<long>(at), std::move(entry));
    return true;
}

bool RegDocument::delete_value(const KeyPath& key, std::string_view name) {
    auto hits = find_values(key, name);
    // Back to front, so erasing one entry never shifts a position still to be erased.
    for (size_t k = hits.size(); k-- > 0;) {
        auto& entries = blocks_[hits[k].block].entries;
        entries.erase(entries.begin() + static_cast<long>(hits[k].entry));
    }
    return !hits.empty();
}

bool RegDocument::delete_key(const KeyPath& key) {
    if (key.empty()) return false;  // the root stays
    size_t before = blocks_.size();
    // Removes the key's blocks and those of all keys below it; blocks not ours are left in place.
    std::erase_if(blocks_, [&key](const Block& b) { return b.ours && path_has_prefix(b.path, key); });
    return blocks_.size() != before;
}

bool RegDocument::replace_values(const KeyPath& key, const std::vector<std::pair<std::string, RegValue>>& values) {
    // The key is created first, so an empty list still leaves the key behind with no values in it.
    bool changed = create_key(key);
    for (const std::string& name : value_names(key)) {
        const bool kept = std::any_of(values.begin(), values.end(), [&](const auto& v) { return iequals(v.first, name); });
        // Names left out of the list go, every definition of each; changed is set when anything at
        // all was altered.
        if (!kept) changed = delete_value(key, name) || changed;
    }
    for (const auto& [name, value] : values) changed = set_value(key, name, value) || changed;
    return changed;
}

}  // namespace kv::platform::detail
