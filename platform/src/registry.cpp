/*
 * Reads and writes a registry-format store file on behalf of RegistryStore. Every read goes
 * through read_registry_file, which keeps the last parsed reading for one path and file version
 * under a mutex and hands it out as a shared pointer; read_registry narrows that to the document,
 * and load_registry copies it for editing. Every write goes through update_registry, which first
 * makes a missing store from its seed, then has rewrite_locked parse the current text, apply a
 * change callback and write the new text. RegistryStore methods split backslash key strings,
 * refuse names the file cannot hold before any write, and leave failure text in error_.
 */
#include "kelvane/platform/registry.h"

#include <mutex>

#include "kelvane/platform/files.h"
#include "kelvane/platform/locations.h"
#include "regdoc.h"
#include "registry_internal.h"
#include "textfile.h"

namespace kv::platform {

namespace detail {

// A cached reading is reused only when version_of gave a version and both the path and that
// version match the cached ones; a missing or unreadable file always parses anew.
std::shared_ptr<const RegistryReading> read_registry_file(const std::string& path, const std::string& seed) {
    // A start-up reads the store many times: the last version read is kept
    // parsed and shared (never copied) while the file is that same version.
    // Never destroyed: stores are still read while the process exits (the
    // channel's detach hook updates service records).
    struct Cache {
        std::mutex mutex;
        // Only one path is held, so reading two stores in turn replaces the entry each time and
        // both are parsed on every read.
        std::string path;
        FileVersion version;
        std::shared_ptr<const RegistryReading> reading;
    };
    static Cache& cache = *new Cache;
    std::optional<FileVersion> version = version_of(path);
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        // The shared pointer is copied while the lock is held, so a writer replacing cache.reading
        // cannot free the reading being returned.
        if (version && cache.path == path && cache.version == *version) return cache.reading;
    }
    // No lock: writers replace the file by renaming a complete new one over
    // it, so a read always sees one whole version. This also lets a store in
    // a directory the user cannot write be read.
    std::string text;
    ReadStatus status = read_whole_file(path, text);
    auto reading = std::make_shared<RegistryReading>();
    // Damage is judged on the store's own read status and bytes, before any seed text replaces
    // them, so a missing store reports on the store, not on its seed.
    reading->damage = read_damage(status, text, path, "registry store");
    // Dropping the version keeps a failed or partial read out of the cache, so the next call reads
    // the file again.
    if (status != ReadStatus::Ok) version.reset();
    // A store not made yet reads as the one it will start from.
    if (status == ReadStatus::Missing && !seed.empty()) read_whole_file(seed, text);
    reading->doc = RegDocument::parse(text);
    // Kept under the version seen before the read: if the file changed in
    // between, the next read sees another version and parses again.
    if (version && detail::settled(*version)) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.path = path;
        cache.version = *version;
        cache.reading = reading;
    }
    return reading;
}

std::shared_ptr<const RegDocument> read_registry(const std::string& path, const std::string& seed) {
    std::shared_ptr<const RegistryReading> reading = read_registry_file(path, seed);
    // Aliasing constructor: the pointer addresses doc but shares ownership of the whole reading,
    // so the document stays valid for as long as the caller holds it, even after the cache has
    // moved on to another reading.
    return std::shared_ptr<const RegDocument>(reading, &reading->doc);
}

RegDocument load_registry(const std::string& path, const std::string& seed) {
    // A copy, so the caller can change it without touching the document other readers share.
    return *read_registry(path, seed);
}

bool update_registry(const std::string& path, const std::string& seed,
                     const std::function<bool(RegDocument&)>& change, std::string& why) {
    // Runs on every update with a seed, outside the write lock; when seeding fails, why already
    // says so and nothing is locked or parsed.
    if (!seed.empty() && !seed_file(path, seed, why)) return false;
    return rewrite_locked(
        path, "registry store",
        [&change](const std::string& current) -> std::optional<std::string> {
            RegDocument doc = RegDocument::parse(current);
            // Returning no text tells rewrite_locked there is nothing to write, so the file is
            // left as it was whenever change reports no change.
            if (!change(doc)) return std::nullopt;
            return doc.text();
        },
        why);
}

bool update_registry(const std::string& path, const std::string& seed,
                     const std::function<bool(RegDocument&)>& change) {
    std::string why;
    // The reason for a failure is discarded; callers get only the boolean.
    return update_registry(path, seed, change, why);
}

}  // namespace detail

namespace {

using detail::KeyPath;
using detail::RegDocument;
using detail::RegType;
using detail::RegValue;

// An empty path, the root, passes because there is no name to refuse.
bool writable_key(const KeyPath& key) {
    for (const std::string& name : key)
        if (!detail::writable_name(name)) return false;
    return true;
}

const RegValue* typed(const RegValue* value, RegType type) {
    // A value stored with another type reads as missing, so get_dword on a String value gives
    // nullopt rather than a converted number.
    return value && value->type == type ? value : nullptr;
}

}  // namespace

RegistryStore RegistryStore::system() {
    DataLocations where = data_locations();
    return RegistryStore(where.registry, where.registry_seed);
}

RegistryStore::RegistryStore(std::string path, std::string seed) : path_(std::move(path)), seed_(std::move(seed)) {}

std::optional<std::string> RegistryStore::damage() const {
    // Comes from the same cached reading the getters use, so damage and content describe the same
    // bytes.
    return detail::read_registry_file(path_, seed_)->damage;
}

std::optional<std::string> RegistryStore::problem() const {
    // Damage is reported first; the folder check is consulted only when the file itself reads
    // well.
    if (std::optional<std::string> why = damage()) return why;
    if (std::optional<std::string> why = foreign_folder_of(path_))
        return "the registry store " + path_ + " cannot be used: " + *why;
    return std::nullopt;
}

bool RegistryStore::key_exists(const std::string& key) const {
    return detail::read_registry(path_, seed_)->key_exists(detail::split_key(key));
}

bool RegistryStore::refuse_name() {
    // Returns false so callers can return its result directly, with error_ already set.
    error_ = path_ + " cannot hold a name with a line break or NUL byte";
    return false;
}

bool RegistryStore::update(const std::function<bool(detail::RegDocument&)>& change) {
    // Cleared first so a successful write leaves error_ empty.
    error_.clear();
    return detail::update_registry(path_, seed_, change, error_);
}

bool RegistryStore::create_key(const std::string& key) {
    KeyPath path = detail::split_key(key);
    error_.clear();
    // Checked before update, so a name the file cannot hold never seeds, locks or rewrites the
    // store.
    if (!writable_key(path)) return refuse_name();
    return update([&path](RegDocument& doc) { return doc.create_key(path); });
}

bool RegistryStore::delete_key(const std::string& key) {
    KeyPath path = detail::split_key(key);
    // found records whether the key was present; true needs both a present key and a successful
    // write, so a missing key also gives false.
    bool found = false;
    bool written = update([&](RegDocument& doc) {
        found = doc.delete_key(path);
        return found;
    });
    return written && found;
}

std::vector<std::string> RegistryStore::subkeys(const std::string& key) const {
    return detail::read_registry(path_, seed_)->subkeys(detail::split_key(key));
}

std::vector<std::string> RegistryStore::value_names(const std::string& key) const {
    return detail::read_registry(path_, seed_)->value_names(detail::split_key(key));
}

std::optional<std::string> RegistryStore::get_string(const std::string& key, const std::string& name) const {
    std::shared_ptr<const RegDocument> doc = detail::read_registry(path_, seed_);
    // doc keeps the shared reading alive while v is read; the text is copied out before doc is
    // released.
    if (const RegValue* v = typed(doc->value(detail::split_key(key), name), RegType::String)) return v->text;
    return std::nullopt;
}

std::optional<uint32_t> RegistryStore::get_dword(const std::string& key, const std::string& name) const {
    std::shared_ptr<const RegDocument> doc = detail::read_registry(path_, seed_);
    if (const RegValue* v = typed(doc->value(detail::split_key(key), name), RegType::Dword)) return v->dword;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> RegistryStore::get_binary(const std::string& key, const std::string& name) const {
    std::shared_ptr<const RegDocument> doc = detail::read_registry(path_, seed_);
    if (const RegValue* v = typed(doc->value(detail::split_key(key), name), RegType::Binary)) return v->bytes;
    return std::nullopt;
}

namespace {

// Each alternative maps to the matching type, e.g. uint32_t 5 becomes a Dword of 5; anything that
// is neither a string nor a uint32_t is taken as the byte vector.
RegValue reg_value(const RegistryStore::Data& data) {
    if (const auto* text = std::get_if<std::string>(&data)) return RegValue::of_string(*text);
    if (const auto* number = std::get_if<uint32_t>(&data)) return RegValue::of_dword(*number);
    return RegValue::of_binary(std::get<std::vector<uint8_t>>(data));
}

}  // namespace

bool RegistryStore::set_value(const std::string& key, const std::string& name, const Data& data) {
    KeyPath key_path = detail::split_key(key);
    error_.clear();
    // Both the key path and the value name must fit on one line before anything is converted or
    // written.
    if (!writable_key(key_path) || !detail::writable_name(name)) return refuse_name();
    const RegValue value = reg_value(data);
    return update([&](RegDocument& doc) { return doc.set_value(key_path, name, value); });
}

bool RegistryStore::set_string(const std::string& key, const std::string& name, const std::string& value) {
    return set_value(key, name, value);
}

bool RegistryStore::set_dword(const std::string& key, const std::string& name, uint32_t value) {
    return set_value(key, name, value);
}

bool RegistryStore::set_binary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value) {
    return set_value(key, name, value);
}

// One unwritable name refuses the whole list, so the key is never left holding only part of the
// requested values.
bool RegistryStore::replace_values(const std::string& key, const std::vector<std::pair<std::string, Data>>& values) {
    KeyPath key_path = detail::split_key(key);
    error_.clear();
    if (!writable_key(key_path)) return refuse_name();
    std::vector<std::pair<std::string, RegValue>> converted;
    for (const auto& [name, data] : values) {
        if (!detail::writable_name(name)) return refuse_name();
        converted.emplace_back(name, reg_value(data));
    }
    return update([&](RegDocument& doc) { return doc.replace_values(key_path, converted); });
}

bool RegistryStore::delete_value(const std::string& key, const std::string& name) {
    KeyPath path = detail::split_key(key);
    bool found = false;
    bool written = update([&](RegDocument& doc) {
        found = doc.delete_value(path, name);
        return found;
    });
    // As in delete_key, a missing value gives false even though nothing failed.
    return written && found;
}

}  // namespace kv::platform
