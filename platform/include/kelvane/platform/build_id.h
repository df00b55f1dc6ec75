// Build IDs: the hash of its contents that the linker writes into a program
// or library as a GNU note. Two files with the same build ID are one build.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// The build ID in an ELF note segment (each note's name and description
// padded to align bytes), or std::nullopt when the notes hold none or are
// cut short.
std::optional<std::string_view> build_id_in_notes(const char* notes, size_t size, size_t align);

// The build ID of the ELF file at path, when it is of this program's word
// size and byte order; std::nullopt when the file cannot be read, is no
// such ELF file or has no build ID. Only the file's headers and its notes
// are read.
std::optional<std::string> file_build_id(const std::string& path);

}  // namespace kv::platform
