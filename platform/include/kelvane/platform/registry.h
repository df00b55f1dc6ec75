// The registry store: one REGEDIT4 text file standing in for the system
// registry. Key paths are below HKEY_LOCAL_MACHINE and use backslashes
// ("Software\\Kelvane 2.0\\settings"). Key and value names compare without
// regard to letter case. Every call sees the file as it is now (a parsed
// copy is reused only while the file is the same file, unchanged), and
// every change rewrites it atomically (temporary file + rename) under an
// exclusive flock on a side lock file, so concurrent processes lose nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kv::platform {

namespace detail {
class RegDocument;
}

class RegistryStore {
public:
    // The store of this program, where data_locations() puts it.
    static RegistryStore system();
    // seed: what the store reads as while the file does not exist, and the
    // text its first write starts from ("" = an empty store).
    explicit RegistryStore(std::string path, std::string seed = "");

    const std::string& path() const { return path_; }
    const std::string& seed() const { return seed_; }
    // Why the file cannot serve as a store (it is no readable file, or not
    // 8-bit text), or std::nullopt when it can or does not exist yet. Reads
    // of such a store find nothing.
    std::optional<std::string> damage() const;
    // Why a program should not use this store at all: damage(), or a folder
    // that another user controls (foreign_folder_of), whose links and files
    // could stand in for ours. std::nullopt when it may be used.
    std::optional<std::string> problem() const;

    bool key_exists(const std::string& key) const;
    // Creates the key and its missing parents. false when the file cannot be written.
    bool create_key(const std::string& key);
    // Deletes the key with its values and subkeys. false when it did not
    // exist or the file cannot be written.
    bool delete_key(const std::string& key);
    // Direct subkey names sorted by name (letter case ignored), as the
    // registry enumerates them.
    std::vector<std::string> subkeys(const std::string& key) const;
    std::vector<std::string> value_names(const std::string& key) const;

    // Reads: std::nullopt when the key or value is absent or has another type.
    std::optional<std::string> get_string(const std::string& key, const std::string& name) const;
    std::optional<uint32_t> get_dword(const std::string& key, const std::string& name) const;
    std::optional<std::vector<uint8_t>> get_binary(const std::string& key, const std::string& name) const;

    // A value's data: a string, a DWORD or binary bytes.
    using Data = std::variant<std::string, uint32_t, std::vector<uint8_t>>;

    // Writes create the key as needed. false when the file cannot be written
    // or a name holds a line break or a zero byte.
    bool set_string(const std::string& key, const std::string& name, const std::string& value);
    bool set_dword(const std::string& key, const std::string& name, uint32_t value);
    bool set_binary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value);
    bool set_value(const std::string& key, const std::string& name, const Data& data);
    // Gives the key exactly these values, in one write: values that belong
    // together (a list) are never seen, nor left by a kill, half written.
    bool replace_values(const std::string& key, const std::vector<std::pair<std::string, Data>>& values);
    // false when the value did not exist or the file cannot be written.
    bool delete_value(const std::string& key, const std::string& name);

    // Why the last change made through this object failed: the file and the
    // system's reason for that very call (or that the store is damaged, its
    // folder or a link in its place is another user's, or a name does not
    // fit); "" when it succeeded.
    const std::string& error() const { return error_; }

private:
    bool update(const std::function<bool(detail::RegDocument&)>& change);
    // A name with a line break or NUL byte: refused, and error() says so.
    bool refuse_name();

    std::string path_;
    std::string seed_;
    std::string error_;
};

}  // namespace kv::platform
