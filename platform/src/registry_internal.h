// Whole-document access to a registry file, for changes that must read and
// write under one lock (the service manager's check-then-set steps).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "regdoc.h"

namespace kv::platform::detail {

// The store as it is now; the seed's document (or an empty one) when the
// file is missing. read_registry shares the parsed document kept for the
// file's current version; load_registry gives a copy to work on.
std::shared_ptr<const RegDocument> read_registry(const std::string& path, const std::string& seed);
// One reading of the store file: its document and, from the same bytes, why
// the file cannot serve as a store (file_damage).
struct RegistryReading {
    RegDocument doc;
    std::optional<std::string> damage;
};
std::shared_ptr<const RegistryReading> read_registry_file(const std::string& path, const std::string& seed);
RegDocument load_registry(const std::string& path, const std::string& seed);

// Runs change on the current document under the store's write lock and
// writes the result when change returns true; a missing store is first made
// from its seed. false when the store cannot be read or written (why says
// which file and why, as rewrite_locked does).
bool update_registry(const std::string& path, const std::string& seed,
                     const std::function<bool(RegDocument&)>& change, std::string& why);
bool update_registry(const std::string& path, const std::string& seed,
                     const std::function<bool(RegDocument&)>& change);

}  // namespace kv::platform::detail
