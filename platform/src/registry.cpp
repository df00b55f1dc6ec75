#include "kelvane/platform/registry.h"

#include <cstdlib>
#include <mutex>

#include "kelvane/platform/system.h"
#include "regdoc.h"
#include "registry_internal.h"
#include "textfile.h"

namespace kv::platform {

namespace detail {

RegDocument load_registry(const std::string& path) {
    // A start-up reads the store many times: the last version read is kept
    // parsed and used again while the file is that same version.
    // Never destroyed: stores are still read while the process exits (the
    // channel's detach hook updates service records).
    struct Cache {
        std::mutex mutex;
        std::string path;
        FileVersion version;
        RegDocument doc;
    };
    static Cache& cache = *new Cache;
    std::optional<FileVersion> version = version_of(path);
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (version && cache.path == path && cache.version == *version) return cache.doc;
    }
    // No lock: writers replace the file by renaming a complete new one over
    // it, so a read always sees one whole version. This also lets a store in
    // a directory the user cannot write be read.
    std::string text;
    if (read_whole_file(path, text) != ReadStatus::Ok) version.reset();
    RegDocument doc = RegDocument::parse(text);
    // Kept under the version seen before the read: if the file changed in
    // between, the next read sees another version and parses again.
    if (version && detail::settled(*version)) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.path = path;
        cache.version = *version;
        cache.doc = doc;
    }
    return doc;
}

bool update_registry(const std::string& path, const std::function<bool(RegDocument&)>& change) {
    return rewrite_locked(path, [&change](const std::string& current) -> std::optional<std::string> {
        RegDocument doc = RegDocument::parse(current);
        if (!change(doc)) return std::nullopt;
        return doc.text();
    });
}

}  // namespace detail

namespace {

using detail::KeyPath;
using detail::RegDocument;
using detail::RegType;
using detail::RegValue;

bool writable_key(const KeyPath& key) {
    for (const std::string& name : key)
        if (!detail::writable_name(name)) return false;
    return true;
}

const RegValue* typed(const RegValue* value, RegType type) {
    return value && value->type == type ? value : nullptr;
}

}  // namespace

RegistryStore RegistryStore::system() {
    const char* env = std::getenv("KELVANE_REGISTRY");
    if (env && *env) return RegistryStore(env);
    return RegistryStore(program_dir() + "/kelvane.reg");
}

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

std::optional<std::string> RegistryStore::damage() const {
    return detail::file_damage(path_, "registry store");
}

bool RegistryStore::key_exists(const std::string& key) const {
    return detail::load_registry(path_).key_exists(detail::split_key(key));
}

bool RegistryStore::create_key(const std::string& key) {
    KeyPath path = detail::split_key(key);
    if (!writable_key(path)) return false;
    return detail::update_registry(path_, [&path](RegDocument& doc) { return doc.create_key(path); });
}

bool RegistryStore::delete_key(const std::string& key) {
    KeyPath path = detail::split_key(key);
    bool found = false;
    bool written = detail::update_registry(path_, [&](RegDocument& doc) {
        found = doc.delete_key(path);
        return found;
    });
    return written && found;
}

std::vector<std::string> RegistryStore::subkeys(const std::string& key) const {
    return detail::load_registry(path_).subkeys(detail::split_key(key));
}

std::vector<std::string> RegistryStore::value_names(const std::string& key) const {
    return detail::load_registry(path_).value_names(detail::split_key(key));
}

std::optional<std::string> RegistryStore::get_string(const std::string& key, const std::string& name) const {
    RegDocument doc = detail::load_registry(path_);
    if (const RegValue* v = typed(doc.value(detail::split_key(key), name), RegType::String)) return v->text;
    return std::nullopt;
}

std::optional<uint32_t> RegistryStore::get_dword(const std::string& key, const std::string& name) const {
    RegDocument doc = detail::load_registry(path_);
    if (const RegValue* v = typed(doc.value(detail::split_key(key), name), RegType::Dword)) return v->dword;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> RegistryStore::get_binary(const std::string& key, const std::string& name) const {
    RegDocument doc = detail::load_registry(path_);
    if (const RegValue* v = typed(doc.value(detail::split_key(key), name), RegType::Binary)) return v->bytes;
    return std::nullopt;
}

namespace {

bool set_value(const std::string& path, const std::string& key, const std::string& name, const RegValue& value) {
    KeyPath key_path = detail::split_key(key);
    if (!writable_key(key_path) || !detail::writable_name(name)) return false;
    return detail::update_registry(path, [&](RegDocument& doc) { return doc.set_value(key_path, name, value); });
}

}  // namespace

bool RegistryStore::set_string(const std::string& key, const std::string& name, const std::string& value) {
    return set_value(path_, key, name, RegValue::of_string(value));
}

bool RegistryStore::set_dword(const std::string& key, const std::string& name, uint32_t value) {
    return set_value(path_, key, name, RegValue::of_dword(value));
}

bool RegistryStore::set_binary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value) {
    return set_value(path_, key, name, RegValue::of_binary(value));
}

bool RegistryStore::delete_value(const std::string& key, const std::string& name) {
    KeyPath path = detail::split_key(key);
    bool found = false;
    bool written = detail::update_registry(path_, [&](RegDocument& doc) {
        found = doc.delete_value(path, name);
        return found;
    });
    return written && found;
}

}  // namespace kv::platform
