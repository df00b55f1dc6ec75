// The registry file in memory: every line of the file in its order, with the
// keys and values that could be parsed. Lines that are not understood stay
// as they were and are written back unchanged; only what a change touches is
// formatted anew.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::platform::detail {

enum class RegType { String, Dword, Binary, Other };

struct RegValue {
    RegType type = RegType::String;
    std::string text;            // String
    uint32_t dword = 0;          // Dword
    std::vector<uint8_t> bytes;  // Binary, and the data of Other types

    static RegValue of_string(std::string text);
    static RegValue of_dword(uint32_t value);
    static RegValue of_binary(std::vector<uint8_t> bytes);
    bool operator==(const RegValue& other) const = default;
};

// Key names below HKEY_LOCAL_MACHINE.
using KeyPath = std::vector<std::string>;

// "Software\\Kelvane 2.0" -> {"Software", "Kelvane 2.0"}; empty names from
// doubled or outer backslashes are dropped.
KeyPath split_key(std::string_view key);

// Whether a key or value name fits on one line of the file.
bool writable_name(std::string_view name);

class RegDocument {
public:
    static RegDocument parse(std::string_view text);
    std::string text() const;

    // A key exists when the file names it or one of its subkeys (an import
    // creates the parents of every key it names). The root always exists.
    bool key_exists(const KeyPath& key) const;
    std::vector<std::string> subkeys(const KeyPath& key) const;
    std::vector<std::string> value_names(const KeyPath& key) const;
    // The last definition of the value wins, as when the file is imported.
    const RegValue* value(const KeyPath& key, std::string_view name) const;

    // Each returns whether the document changed.
    bool create_key(const KeyPath& key);
    bool set_value(const KeyPath& key, std::string_view name, const RegValue& value);
    bool delete_value(const KeyPath& key, std::string_view name);
    bool delete_key(const KeyPath& key);
    // The key (created when missing) holds exactly these values afterwards.
    bool replace_values(const KeyPath& key, const std::vector<std::pair<std::string, RegValue>>& values);

private:
    struct Entry {
        std::vector<std::string> lines;  // as in the file, without '\n'
        bool is_value = false;
        std::string name;
        RegValue value;
    };
    struct Block {
        std::string header;  // the key line as in the file
        bool ours = false;   // a readable HKEY_LOCAL_MACHINE key
        KeyPath path;
        std::vector<Entry> entries;
    };
    struct Position {
        size_t block;
        size_t entry;
    };

    std::vector<Position> find_values(const KeyPath& key, std::string_view name) const;
    Block& append_block(const KeyPath& key);
    KeyPath spelled(const KeyPath& key) const;
    std::vector<std::string> value_lines(std::string_view name, const RegValue& value) const;
    std::string line(std::string content) const;

    std::vector<Entry> head_;  // lines before the first key
    std::vector<Block> blocks_;
    std::string eol_ = "\n";
    bool signed_ = false;  // the first line is "REGEDIT4"
    bool bom_ = false;     // the file starts with a UTF-8 byte-order mark
};

}  // namespace kv::platform::detail
