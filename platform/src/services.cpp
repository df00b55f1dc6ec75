/*
 * Keeps service records in the registry store, one key per service under
 * System\CurrentControlSet\Services, holding Type, Start, ErrorControl, ImagePath and DisplayName
 * plus a CurrentState DWORD that every process reads. Queries load a copy of the store; each
 * change runs a callback through update_registry, which re-checks the service on the document read
 * under the store's write lock and records a Windows-style code in result. The callback writes
 * only on success; a false return from update_registry is reported as kErrorAccessDenied,
 * otherwise the code the callback left.
 */
#include "kelvane/platform/services.h"

#include <sys/stat.h>

#include "kelvane/platform/registry.h"
#include "registry_internal.h"

namespace kv::platform::services {

namespace {

using detail::KeyPath;
using detail::RegDocument;
using detail::RegType;
using detail::RegValue;

// The run state is kept beside the configuration so every process sees it.
constexpr const char* kStateValue = "CurrentState";

// Service names are one key name; the Windows manager refuses slashes too.
bool valid_name(const std::string& name) {
    // The string_view is given length 5 so the NUL byte counts as a forbidden character; built
    // from the literal alone it would end before the NUL.
    return !name.empty() && name.find_first_of(std::string_view("\\/\n\r\0", 5)) == std::string::npos;
}

// For "Spooler" this is System\CurrentControlSet\Services\Spooler below HKEY_LOCAL_MACHINE.
KeyPath service_key(const std::string& name) { return {"System", "CurrentControlSet", "Services", name}; }

std::optional<uint32_t> dword_of(const RegDocument& doc, const KeyPath& key, const char* name) {
    const RegValue* v = doc.value(key, name);
    // A value of another type is treated as absent, like a missing one.
    if (v && v->type == RegType::Dword) return v->dword;
    return std::nullopt;
}

std::optional<std::string> string_of(const RegDocument& doc, const KeyPath& key, const char* name) {
    const RegValue* v = doc.value(key, name);
    if (v && v->type == RegType::String) return v->text;
    return std::nullopt;
}

State state_in(const RegDocument& doc, const KeyPath& key) {
    std::optional<uint32_t> s = dword_of(doc, key, kStateValue);
    // A missing state, a non-DWORD or a number outside the Stopped..Running range all read as
    // Stopped.
    if (s && *s >= static_cast<uint32_t>(State::Stopped) && *s <= static_cast<uint32_t>(State::Running))
        return static_cast<State>(*s);
    return State::Stopped;
}

// Writes the fields of config; kServiceNoChange numbers and empty texts
// keep the stored value, as the Windows call does.
void store_config(RegDocument& doc, const KeyPath& key, const Config& config) {
    auto set_number = [&](const char* name, uint32_t value) {
        // The return of set_value is ignored; an unchanged document is fine here because the
        // callers return true anyway.
        if (value != kServiceNoChange) doc.set_value(key, name, RegValue::of_dword(value));
    };
    set_number("Type", config.type);
    set_number("Start", config.start);
    set_number("ErrorControl", config.error_control);
    if (!config.binary_path.empty()) doc.set_value(key, "ImagePath", RegValue::of_string(config.binary_path));
    if (!config.display_name.empty()) doc.set_value(key, "DisplayName", RegValue::of_string(config.display_name));
}

// A relative binary path is taken from the store's directory, not from the
// working directory, so every process finds the same file.
bool binary_exists(const std::string& registry_path, const std::string& binary_path) {
    if (binary_path.empty()) return false;
    std::string path = binary_path;
    // With the store at /srv/reg/system.reg, "bin/svc" becomes /srv/reg/bin/svc; a store path
    // without a slash gives ./bin/svc.
    if (path[0] != '/') {
        size_t slash = registry_path.rfind('/');
        path = (slash == std::string::npos ? std::string(".") : registry_path.substr(0, slash)) + "/" + path;
    }
    struct stat st {};
    // stat follows links, so a link to a regular file counts; directories and missing files do
    // not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Manager::Manager() : Manager(std::string()) {}

Manager::Manager(std::string registry_path) : registry_path_(std::move(registry_path)) {
    // Only the default store comes with a seed; an explicit path has none, so a missing file there
    // is not seeded before a change.
    if (registry_path_.empty()) {
        RegistryStore store = RegistryStore::system();
        registry_path_ = store.path();
        registry_seed_ = store.seed();
    }
}

bool Manager::exists(const std::string& name) const {
    // An invalid name answers false without reading the store.
    return valid_name(name) && detail::load_registry(registry_path_, registry_seed_).key_exists(service_key(name));
}

uint32_t Manager::create(const std::string& name, const Config& config) {
    if (!valid_name(name)) return kErrorInvalidName;
    uint32_t result = kErrorSuccess;
    bool written = detail::update_registry(registry_path_, registry_seed_, [&](RegDocument& doc) {
        KeyPath key = service_key(name);
        // key_exists also counts a key named only as the parent of another, so such a name is
        // refused as existing too.
        if (doc.key_exists(key)) {
            result = kErrorServiceExists;
            return false;
        }
        Config full = config;
        // Without a display name, the service name is stored, which config() also falls back to.
        if (full.display_name.empty()) full.display_name = name;
        doc.create_key(key);
        store_config(doc, key, full);
        // A new service always starts Stopped, whatever the store held before.
        doc.set_value(key, kStateValue, RegValue::of_dword(static_cast<uint32_t>(State::Stopped)));
        return true;
    });
    return written ? result : kErrorAccessDenied;
}

uint32_t Manager::change_config(const std::string& name, const Config& config) {
    if (!valid_name(name)) return kErrorInvalidName;
    uint32_t result = kErrorSuccess;
    bool written = detail::update_registry(registry_path_, registry_seed_, [&](RegDocument& doc) {
        KeyPath key = service_key(name);
        if (!doc.key_exists(key)) {
            result = kErrorServiceDoesNotExist;
            return false;
        }
        // Fields set to kServiceNoChange or left empty keep their stored values.
        store_config(doc, key, config);
        return true;
    });
    return written ? result : kErrorAccessDenied;
}

std::optional<Config> Manager::config(const std::string& name) const {
    if (!valid_name(name)) return std::nullopt;
    RegDocument doc = detail::load_registry(registry_path_, registry_seed_);
    KeyPath key = service_key(name);
    if (!doc.key_exists(key)) return std::nullopt;
    Config config;
    // Missing or wrongly typed values fall back to the defaults of a fresh Config.
    config.type = dword_of(doc, key, "Type").value_or(config.type);
    config.start = dword_of(doc, key, "Start").value_or(config.start);
    config.error_control = dword_of(doc, key, "ErrorControl").value_or(config.error_control);
    config.binary_path = string_of(doc, key, "ImagePath").value_or("");
    config.display_name = string_of(doc, key, "DisplayName").value_or(name);
    return config;
}

uint32_t Manager::start(const std::string& name) {
    if (!valid_name(name)) return kErrorInvalidName;
    // Answers that change nothing come from a plain read: the store is not
    // locked, let alone rewritten, for them.
    const std::optional<State> now = state(name);
    if (!now) return kErrorServiceDoesNotExist;
    if (*now == State::Running) return kErrorServiceAlreadyRunning;
    uint32_t result = kErrorSuccess;
    // Check and change under one lock: of two processes starting the
    // service at once, one starts it and the other is told it runs.
    bool written = detail::update_registry(registry_path_, registry_seed_, [&](RegDocument& doc) {
        KeyPath key = service_key(name);
        if (!doc.key_exists(key)) {
            result = kErrorServiceDoesNotExist;
        } else if (state_in(doc, key) == State::Running) {
            result = kErrorServiceAlreadyRunning;
        } else if (!binary_exists(registry_path_, string_of(doc, key, "ImagePath").value_or(""))) {
            result = kErrorFileNotFound;
        } else {
            doc.set_value(key, kStateValue, RegValue::of_dword(static_cast<uint32_t>(State::Running)));
            return true;
        }
        return false;
    });
    return written ? result : kErrorAccessDenied;
}

uint32_t Manager::stop(const std::string& name) {
    if (!valid_name(name)) return kErrorInvalidName;
    const std::optional<State> now = state(name);
    if (!now) return kErrorServiceDoesNotExist;
    // Any state other than Running, including an unreadable one that counts as Stopped, is
    // answered without taking the lock.
    if (*now != State::Running) return kErrorServiceNotActive;
    uint32_t result = kErrorSuccess;
    bool written = detail::update_registry(registry_path_, registry_seed_, [&](RegDocument& doc) {
        KeyPath key = service_key(name);
        if (!doc.key_exists(key)) {
            result = kErrorServiceDoesNotExist;
        } else if (state_in(doc, key) != State::Running) {
            result = kErrorServiceNotActive;
        } else {
            doc.set_value(key, kStateValue, RegValue::of_dword(static_cast<uint32_t>(State::Stopped)));
            return true;
        }
        return false;
    });
    return written ? result : kErrorAccessDenied;
}

uint32_t Manager::remove(const std::string& name) {
    if (!valid_name(name)) return kErrorInvalidName;
    uint32_t result = kErrorSuccess;
    bool written = detail::update_registry(registry_path_, registry_seed_, [&](RegDocument& doc) {
        // The key's presence is judged inside the lock, so of two concurrent removals only one
        // succeeds and the other gets kErrorServiceDoesNotExist.
        if (!doc.delete_key(service_key(name))) {
            result = kErrorServiceDoesNotExist;
            return false;
        }
        return true;
    });
    return written ? result : kErrorAccessDenied;
}

std::optional<State> Manager::state(const std::string& name) const {
    if (!valid_name(name)) return std::nullopt;
    // Reads a copy of the current store; no lock is taken, so the answer may already be out of
    // date when a change follows.
    RegDocument doc = detail::load_registry(registry_path_, registry_seed_);
    KeyPath key = service_key(name);
    if (!doc.key_exists(key)) return std::nullopt;
    return state_in(doc, key);
}

}  // namespace kv::platform::services
