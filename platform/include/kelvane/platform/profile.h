// Sections-and-keys settings files with the semantics of the Windows profile
// routines: section and key names compare without regard to letter case,
// whitespace around names and values is trimmed, and a write replaces one
// value while keeping every other line (comments and damaged lines included)
// as it was. Writes are atomic (temporary file + rename) under an exclusive
// flock, so two processes writing the same file lose nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kv::platform::profile {

// The value of key in section, or std::nullopt when the file, the section or
// the key is missing. A value between a pair of quotes (" or ') comes
// without them. Values longer than max_len characters are cut.
std::optional<std::string> read(const std::string& file, const std::string& section,
                                const std::string& key, size_t max_len = 255);

struct ParsedFile;

// One reading of a file, for a step that reads several of its keys: every
// read gives what the file held when the reading was made (as read above),
// and the file is looked at once.
class Reading {
public:
    explicit Reading(const std::string& file);
    std::optional<std::string> read(const std::string& section, const std::string& key,
                                    size_t max_len = 255) const;

private:
    std::shared_ptr<const ParsedFile> parsed_;  // null: no file could be read
};

// GetPrivateProfileString: the value, or def when it is missing.
std::string read_or(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& def, size_t max_len = 255);

// WritePrivateProfileString: creates the file, the section and the key as
// needed. false when the file cannot be written.
bool write(const std::string& file, const std::string& section, const std::string& key,
           const std::string& value);
// The same; why names the file and the reason when it cannot be written (""
// for a name or value that would not read back as written).
bool write(const std::string& file, const std::string& section, const std::string& key,
           const std::string& value, std::string& why);

// Why file cannot be used as a settings file (it is not 8-bit text with
// '\n' or "\r\n" line ends, or it cannot be read), or std::nullopt when it
// can or does not exist. Such a file reads as if every key were missing.
std::optional<std::string> damage(const std::string& file);

}  // namespace kv::platform::profile
