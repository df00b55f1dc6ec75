/*
 * Finds the GNU build ID of an ELF file by reading only its header, its program headers and each
 * PT_NOTE segment, each with pread. file_build_id opens the file, and build_id_of checks the
 * header against this process's word size and byte order and walks the segments. build_id_in_notes
 * walks the notes of one segment. The view it returns points into the caller's buffer, so
 * build_id_of copies it into a string before that buffer is freed.
 */
#include "kelvane/platform/build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::platform {
namespace {

// A linked file has a dozen program headers and a few dozen bytes of notes;
// anything far larger is not what this looks for.
constexpr size_t kMaxHeaders = 64;
// A note segment above this size is skipped and the next one tried; a file with more headers than
// kMaxHeaders is refused as a whole.
constexpr size_t kMaxNotes = 4096;

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kOwnClass = ELFCLASS64;
#else
constexpr unsigned char kOwnClass = ELFCLASS32;
#endif
constexpr unsigned char kOwnByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool read_at(int fd, void* data, size_t size, uint64_t offset) {
    return ::pread(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

std::optional<std::string> build_id_of(int fd) {
    ElfW(Ehdr) header;
    if (!read_at(fd, &header, sizeof header, 0)) return std::nullopt;
    // e_phentsize must equal this build's Phdr size, so the headers can be read straight into an
    // array of ElfW(Phdr).
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kOwnClass ||
        header.e_ident[EI_DATA] != kOwnByteOrder || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        header.e_phnum == 0 || header.e_phnum > kMaxHeaders)
        return std::nullopt;
    std::vector<ElfW(Phdr)> headers(header.e_phnum);
    if (!read_at(fd, headers.data(), headers.size() * sizeof(ElfW(Phdr)), header.e_phoff)) return std::nullopt;
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type != PT_NOTE || h.p_filesz == 0 || h.p_filesz > kMaxNotes) continue;
        std::vector<char> notes(h.p_filesz);
        if (!read_at(fd, notes.data(), notes.size(), h.p_offset)) return std::nullopt;
        // Notes pad to 8 only when the segment is 8-aligned; any other alignment, 0 and 1
        // included, pads to 4.
        if (std::optional<std::string_view> id = build_id_in_notes(notes.data(), notes.size(), h.p_align == 8 ? 8 : 4))
            return std::string(*id);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> build_id_in_notes(const char* notes, size_t size, size_t align) {
    size_t at = 0;
    // at only ever takes values of next, which never exceed size, so size - at cannot wrap.
    while (size - at >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) note;
        std::memcpy(&note, notes + at, sizeof note);
        // In 64 bits: the sizes are the file's word and must not wrap.
        const uint64_t name_at = at + sizeof note;
        // Each size is rounded up to the alignment: with align 4, a name size of 4 stays 4 and 5
        // becomes (5+3)&~3 = 8.
        const uint64_t desc_at = name_at + ((note.n_namesz + align - 1) & ~(align - 1));
        const uint64_t next = desc_at + ((note.n_descsz + align - 1) & ~(align - 1));
        // A note running past the segment ends the search with nothing, not with a partial ID.
        if (next > size) return std::nullopt;
        // A name size of 4 covers "GNU" and its terminating zero byte, and both are compared.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && note.n_descsz > 0 &&
            std::memcmp(notes + name_at, "GNU", 4) == 0)
            return std::string_view(notes + desc_at, note.n_descsz);
        at = static_cast<size_t>(next);
    }
    return std::nullopt;
}

std::optional<std::string> file_build_id(const std::string& path) {
    // O_NONBLOCK: a pipe in the file's place is refused, never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> id = build_id_of(fd);
    ::close(fd);
    return id;
}

}  // namespace kv::platform
