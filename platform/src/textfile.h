// Shared plumbing of the two text stores (registry file, profile files):
// line splitting that tolerates any bytes, letter-case-blind names, and the
// locked, atomic read-modify-write of a whole file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/platform/files.h"

namespace kv::platform::detail {

using kv::platform::ReadStatus;
using kv::platform::read_whole_file;
using kv::platform::split_lines;

// The line as the parsers see it: without a UTF-8 byte-order mark (first
// line only) and without surrounding blanks, tabs and '\r'.
std::string_view trim(std::string_view s);
std::string_view strip_bom(std::string_view s);

// ASCII letters compare without regard to case; all other bytes exactly.
bool iequals(std::string_view a, std::string_view b);

// "\r\n" when the text's first line ends that way, else "\n": new lines
// follow the style of the file they go into.
std::string line_ending_of(std::string_view text);

using kv::platform::FileVersion;
using kv::platform::settled;
using kv::platform::version_of;

// Why a store file (kind: "settings file", "registry store") cannot be
// used, or std::nullopt when it can or does not exist. Both stores are 8-bit
// text with '\n' or "\r\n" line ends; a file saved as UTF-16, or holding
// zero bytes or lone '\r' line ends, would read as "every key missing".
std::optional<std::string> file_damage(const std::string& path, const std::string& kind);
// The same for a reading already made: status and text as read_whole_file
// gave them for path.
std::optional<std::string> read_damage(ReadStatus status, const std::string& text, const std::string& path,
                                       const std::string& kind);

// Read-modify-write of one file under an exclusive flock on "<path>.lock".
// change gets the current text ("" when the file does not exist) and returns
// the new text, or std::nullopt when nothing needs to be written. The new
// text goes to "<path>.tmp.<pid>", is flushed to disk and renamed over the
// file, so readers (which take no lock) always see a whole old or a whole
// new file. A new file is made under the process's umask; a replaced one
// keeps its permission bits.
//
// false, with why naming the file and the reason, when the file cannot be
// read, locked or written, when its permission bits say it may not be
// written, when it is damaged (file_damage, as kind), when its folder is not
// the user's (foreign_folder_of), or when a link of another user stands in
// its place or the lock's; the file is then left as it was, byte for byte.
// Temporary files left by writers that died are removed on the way.
bool rewrite_locked(const std::string& path, const std::string& kind,
                    const std::function<std::optional<std::string>(const std::string&)>& change, std::string& why);

}  // namespace kv::platform::detail
