#include "kelvane/platform/build_id.h"
#include "kelvane/testsupport.h"

#include <elf.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace fs = std::filesystem;
using kv::platform::build_id_in_notes;
using kv::platform::file_build_id;

namespace {

// A note as the linker writes it: header, name and description, each padded
// to align.
std::string note(uint32_t type, const std::string& name, const std::string& desc, size_t align = 4) {
    ElfW(Nhdr) header{};
    header.n_namesz = static_cast<uint32_t>(name.size());
    header.n_descsz = static_cast<uint32_t>(desc.size());
    header.n_type = type;
    auto padded = [align](std::string text) {
        text.resize((text.size() + align - 1) / align * align, '\0');
        return text;
    };
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + padded(name) + padded(desc);
}

std::string own_program_file() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST(BuildIdTest, FoundInNotesBehindOthersAndOnlyWhenWhole) {
    const std::string id = "\x12\x34\x56\x78\x9a\xbc\xde\xf0";
    const std::string abi = note(NT_GNU_ABI_TAG, std::string("GNU\0", 4), std::string(16, '\x01'));
    const std::string build = note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), id);
    struct Case {
        const char* what;
        std::string notes;
        size_t align;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"alone", build, 4, id},
        {"after another note", abi + build, 4, id},
        {"eight-byte padding", note(NT_GNU_ABI_TAG, "GNU", "x", 8) + note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), id, 8), 8, id},
        {"another owner", note(NT_GNU_BUILD_ID, std::string("XYZ\0", 4), id), 4, std::nullopt},
        {"another type", abi, 4, std::nullopt},
        {"empty description", note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), ""), 4, std::nullopt},
        {"cut short", build.substr(0, build.size() - 1), 4, std::nullopt},
        {"no notes", "", 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string_view> found = build_id_in_notes(c.notes.data(), c.notes.size(), c.align);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(std::string(*found), *c.expected);
        }
    }
    // A size field that would reach past the notes (or wrap) is not followed.
    std::string huge = build;
    const uint32_t big = 0xFFFFFFF0u;
    std::memcpy(huge.data(), &big, sizeof big);  // n_namesz
    EXPECT_FALSE(build_id_in_notes(huge.data(), huge.size(), 4));
}

TEST(BuildIdTest, AFileIsKnownByItsBuildIdAndAnyChangeToItShows) {
    kv::test::TempDir dir;
    const std::string program = own_program_file();
    const std::optional<std::string> id = file_build_id(program);
    ASSERT_TRUE(id) << program << " was linked with a build ID";
    EXPECT_TRUE(id->size() == 8 || id->size() == 20) << id->size();

    const std::string copy = dir.file("copy");
    fs::copy_file(program, copy);
    EXPECT_EQ(file_build_id(copy), id);

    // The same file with one byte of its build ID changed: another build.
    std::string bytes = kv::test::read_file(program);
    const size_t at = bytes.find(*id);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    kv::test::write_file(dir.file("other"), bytes);
    const std::optional<std::string> other = file_build_id(dir.file("other"));
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *id);
}

TEST(BuildIdTest, WhatIsNoElfFileOfThisProgramsKindHasNone) {
    kv::test::TempDir dir;
    const std::string program = kv::test::read_file(own_program_file());
    kv::test::write_file(dir.file("text"), "not a library\n");
    kv::test::write_file(dir.file("header only"), program.substr(0, sizeof(ElfW(Ehdr))));
    std::string other_class = program;
    other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
    kv::test::write_file(dir.file("other class"), other_class);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const char* name : {"missing", "text", "header only", "other class", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(file_build_id(dir.file(name)));
    }
    EXPECT_FALSE(file_build_id(dir.path())) << "a folder";
}
