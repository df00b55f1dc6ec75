// Small file-system steps on plain POSIX calls: reading whole small files
// (stores, profiles, the kernel's own files under /proc and /sys), cutting
// text into lines, and the few path and folder operations the stores need.
// No C++ streams and no std::filesystem, whose locale machinery every
// program linking them would set up at each start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

enum class ReadStatus { Ok, Missing, Failed };

// The text's lines without their '\n' (a '\r' before it stays in the line).
// A last line without '\n' is a line too; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// One version of a file: the same file (device, inode), unchanged (size,
// modification time to the nanosecond). A cached reading of a file stands
// for it only while its version is the same.
struct FileVersion {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileVersion&) const = default;
};
// The version of the regular file at path (links followed), or of the open
// file fd; std::nullopt for anything else or when it cannot be examined.
std::optional<FileVersion> version_of(const std::string& path);
std::optional<FileVersion> version_of(int fd);
// Whether a reading of this version may be kept. File times advance in
// coarse ticks, so a file changed in place twice within one tick keeps its
// version; a version younger than a few ticks is therefore never kept.
bool settled(const FileVersion& version);

// The whole file. Missing: no such file (out is empty); Failed: it exists
// but is no regular file (errno is then 0) or cannot be read (errno says
// why; out is empty). A pipe put in the file's place is refused, never
// waited on. version, when given, gets the version of the file as it was
// before the read (a change during the read gives it another one).
ReadStatus read_whole_file(const std::string& path, std::string& out,
                           std::optional<FileVersion>* version = nullptr);

// What the path names once symbolic links are followed.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// The names in a folder, without "." and "..", in no particular order;
// empty when it cannot be listed.
std::vector<std::string> folder_entries(const std::string& folder);

// Creates the folder and any missing folders above it (mode 0777 less the
// umask, as mkdir -p). true when the folder exists afterwards; errno says
// why when not.
bool make_folders(const std::string& folder);

// The path with symbolic links of its last name followed, at most max_links
// of them; a relative target is taken against the link's folder. The path
// reached is no link, or nothing exists there, unless the chain is longer
// than max_links. It is for a file this user's programs create or replace:
// a link is followed only when its owner is this user or the owner of the
// folder holding it (the rule the kernel's protected links apply in shared
// folders), so nobody else's link leads a write to a file of their choice.
// std::nullopt when a link cannot be read, or with why (naming the link)
// when it is another user's.
std::optional<std::string> follow_own_links(std::string path, int max_links, std::string& why);

// Why folder may not hold this user's files, or std::nullopt when it may.
// It must belong to this user (or to root, whom every user trusts), and
// nobody else may write in it unless its sticky bit keeps each user to
// their own entries: a folder another user controls lets them put links or
// files of their own where ours are made. A group-writable folder of the
// user's own group is the user's (private groups). A missing folder is fine
// (it is made as the user's own). why names the folder.
std::optional<std::string> foreign_folder(const std::string& folder);
// The check for the folder that holds file, and the owner's part of it for
// the folder above, whose owner could put another folder in its place.
std::optional<std::string> foreign_folder_of(const std::string& file);

// The path without its last name: "a/b/c" -> "a/b", "/c" -> "/", "c" -> "".
std::string parent_path(const std::string& path);

// The path with "." and empty names dropped and each "name/.." taken out:
// "/opt/kv/bin/../etc/./kelvan2.ini" -> "/opt/kv/etc/kelvan2.ini". ".." above
// the root stays at the root; leading ".." of a relative path stay.
std::string normal_path(const std::string& path);

}  // namespace kv::platform
