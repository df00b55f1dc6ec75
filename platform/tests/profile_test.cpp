#include "kelvane/platform/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/testsupport.h"

namespace {

namespace profile = kv::platform::profile;
using kv::test::read_file;
using kv::test::TempDir;
using kv::test::write_file;
using namespace std::string_literals;

class ProfileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("kelvan2.ini");
};

struct ReadCase {
    const char* label;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

TEST_F(ProfileTest, Reads) {
    const std::string sample =
        "; settings\n"
        "[i430]\n"
        "concurrency=1\n"
        "  Pipelining  =  2  \n"
        "empty=\n"
        "a=b=c\n"
        ";commented=9\n"
        "no equals sign\n"
        "concurrency=7\n"
        "\n"
        "[ Other ]\n"
        "x=3\r\n"
        "[i430]\n"
        "late=4\n";
    const std::vector<ReadCase> cases = {
        {"plain", sample, "i430", "concurrency", "1"},
        {"case of section and key", sample, "I430", "CONCURRENCY", "1"},
        {"blanks trimmed", sample, "i430", "pipelining", "2"},
        {"blanks around the asked names", sample, " i430 ", " pipelining ", "2"},
        {"empty value", sample, "i430", "empty", ""},
        {"value holding '='", sample, "i430", "a", "b=c"},
        {"comment is no key", sample, "i430", ";commented", std::nullopt},
        {"line without '='", sample, "i430", "no equals sign", std::nullopt},
        {"spaces inside the brackets", sample, "other", "x", "3"},
        {"only the first section of a name", sample, "i430", "late", std::nullopt},
        {"missing key", sample, "i430", "nothing", std::nullopt},
        {"missing section", sample, "via", "concurrency", std::nullopt},
        {"key before any section", "x=1\n[s]\ny=2\n", "s", "x", std::nullopt},
        {"cut section line still opens its section", "[a]\nk=1\n[b\nk=2\n", "b", "k", "2"},
        {"cut section line ends the one above", "[a]\n[b\nk=2\n", "a", "k", std::nullopt},
        {"no newline at the end", "[s]\nk=last", "s", "k", "last"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"zero bytes elsewhere", "[s]\n\0\0garbage\0\nk=v\n"s, "s", "k", "v"},
        {"empty file", "", "s", "k", std::nullopt},
        {"double quotes are taken off", "[s]\nk=\"1\"\n", "s", "k", "1"},
        {"single quotes are taken off", "[s]\nk= 'a b' \n", "s", "k", "a b"},
        {"blanks inside quotes stay", "[s]\nk=\" x \"\n", "s", "k", " x "},
        {"unmatched quotes stay", "[s]\nk=\"1'\n", "s", "k", "\"1'"},
        {"a lone quote stays", "[s]\nk=\"\n", "s", "k", "\""},
        {"quotes inside stay", "[s]\nk=a\"b\"\n", "s", "k", "a\"b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(path, c.text);
        EXPECT_EQ(profile::read(path, c.section, c.key), c.expected);
    }
}

// Text that would read as "every key missing" is recognised, so a caller can
// refuse to act on it instead of taking every option as 0.
TEST_F(ProfileTest, FilesThatAreNotTextAreCalledDamaged) {
    struct Case {
        const char* label;
        std::string text;
        const char* why;  // nullptr: sound
    };
    const Case cases[] = {
        {"plain", "[i440]\nwp=1\n", nullptr},
        {"Windows line ends", "[i440]\r\nwp=1\r\n", nullptr},
        {"byte-order mark", "\xEF\xBB\xBF[i440]\nwp=1\n", nullptr},
        {"Latin-1 comment", "; caf\xE9\n[i440]\nwp=1\n", nullptr},
        {"empty", "", nullptr},
        {"UTF-16 little-endian", "\xFF\xFE[\0i\0]\0\n\0"s, "UTF-16"},
        {"UTF-16 big-endian", "\xFE\xFF\0[\0i\0]\0\n"s, "UTF-16"},
        {"NUL bytes", "[i440]\nwp=1\0\n"s, "NUL bytes"},
        {"lone carriage returns", "[i440]\rwp=1\r", "carriage return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(path, c.text);
        std::optional<std::string> why = profile::damage(path);
        if (!c.why) {
            EXPECT_EQ(why, std::nullopt);
            continue;
        }
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("the settings file " + path + " is damaged: "), std::string::npos) << *why;
        EXPECT_NE(why->find(c.why), std::string::npos) << *why;
    }
    std::filesystem::remove(path);
    EXPECT_EQ(profile::damage(path), std::nullopt) << "a missing file is no damage";
    std::filesystem::create_directory(path);
    EXPECT_TRUE(profile::damage(path)) << "a folder in its place is";
}

TEST_F(ProfileTest, MissingFileLongValuesAndDefaults) {
    EXPECT_EQ(profile::read(path, "s", "k"), std::nullopt);
    EXPECT_EQ(profile::read_or(path, "s", "k", "0"), "0");

    const std::string long_value(1000, 'v');
    write_file(path, "[s]\nk=" + long_value + "\n");
    EXPECT_EQ(profile::read(path, "s", "k"), std::string(255, 'v'));
    EXPECT_EQ(profile::read(path, "s", "k", 3), "vvv");
    EXPECT_EQ(profile::read_or(path, "s", "k", "0"), std::string(255, 'v'));
    EXPECT_EQ(profile::read_or(path, "s", "missing", "default", 3), "def");
}

// A read may reuse what an earlier read of the same file parsed, for each
// of several files, but only while the file is the same file, unchanged:
// replaced by another one, or rewritten in place, it is read afresh.
TEST_F(ProfileTest, ReadsSeeEveryChangeOfEachFile) {
    namespace fs = std::filesystem;
    const std::string other = dir.file("kv2def.ini");
    const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto put = [&](const std::string& file, const std::string& text) {
        write_file(file + ".new", text);
        fs::last_write_time(file + ".new", settled);
        fs::rename(file + ".new", file);
    };
    put(path, "[s]\nk=1\n");
    put(other, "[s]\nk=2\n");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(profile::read(path, "s", "k"), "1");
        EXPECT_EQ(profile::read(other, "s", "k"), "2");
    }

    put(path, "[s]\nk=3\n");  // another file now, of the same size and time
    EXPECT_EQ(profile::read(path, "s", "k"), "3");
    EXPECT_EQ(profile::read(other, "s", "k"), "2");

    write_file(other, "[s]\nk=4\n");  // the same file, rewritten
    EXPECT_EQ(profile::read(other, "s", "k"), "4");
    fs::remove(other);
    EXPECT_EQ(profile::read(other, "s", "k"), std::nullopt);
}

struct WriteCase {
    const char* label;
    std::optional<std::string> before;  // std::nullopt: no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST_F(ProfileTest, WritesChangeOnlyWhatTheyMust) {
    const std::vector<WriteCase> cases = {
        {"creates the file", std::nullopt, "i430", "concurrency", "1", "[i430]\nconcurrency=1\n"},
        {"replaces a value, keeping spelling and spacing", "[I430]\n  Concurrency = 0  \nx=1\n", "i430",
         "concurrency", "2", "[I430]\n  Concurrency = 2\nx=1\n"},
        {"first key of the first section", "[a]\nk=1\nk=2\n[A]\nk=3\n", "a", "k", "9", "[a]\nk=9\nk=2\n[A]\nk=3\n"},
        {"appends before the blank lines", "[a]\nx=1\n\n\n[b]\ny=2\n", "a", "z", "3",
         "[a]\nx=1\nz=3\n\n\n[b]\ny=2\n"},
        {"appends after a comment at the end", "[a]\nx=1\n; end of a\n", "a", "z", "3",
         "[a]\nx=1\n; end of a\nz=3\n"},
        {"new key in an empty last section", "[a]\n", "a", "k", "v", "[a]\nk=v\n"},
        {"new section after a blank line", "; top\n[a]\nx=1", "b", "k", "v", "; top\n[a]\nx=1\n\n[b]\nk=v\n"},
        {"keeps the file's line style", "[a]\r\n;c\r\nx=1\r\n\r\n", "a", "y", "2", "[a]\r\n;c\r\nx=1\r\ny=2\r\n\r\n"},
        {"replaces in a line-style file", "[a]\r\nx=1\r\n", "A", "X", "5", "[a]\r\nx=5\r\n"},
        {"new section in a line-style file", "[a]\r\nx=1\r\n", "b", "y", "2", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n"},
        {"negative number text", "[s]\nk=0\n", "s", "k", "-1", "[s]\nk=-1\n"},
        {"empty value", "[s]\nk=0\n", "s", "k", "", "[s]\nk=\n"},
        // (Zero bytes and UTF-16 make the whole file damaged: such a file is not written.)
        {"keeps damaged lines byte for byte", "\x80x\n[s]\n\x01\x02=\x7f\nk=1\nno-newline"s,
         "s", "k", "2", "\x80x\n[s]\n\x01\x02=\x7f\nk=2\nno-newline\n"s},
        {"blanks around the given names", "[s]\nk=1\n", " s ", " k ", "2", "[s]\nk=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(path);
        if (c.before) write_file(path, *c.before);
        ASSERT_TRUE(profile::write(path, c.section, c.key, c.value));
        EXPECT_EQ(read_file(path), c.after);
        EXPECT_EQ(profile::read(path, c.section, c.key), c.value);
    }
}

TEST_F(ProfileTest, EnormousLinesAreKept) {
    const std::string huge(3 << 20, 'q');
    write_file(path, "[s]\n" + huge + "\nk=1\n[t]\nbig=" + huge + "\n");
    ASSERT_TRUE(profile::write(path, "s", "k", "2"));
    ASSERT_TRUE(profile::write(path, "t", "n", "3"));
    EXPECT_EQ(read_file(path), "[s]\n" + huge + "\nk=2\n[t]\nbig=" + huge + "\nn=3\n");
    EXPECT_EQ(profile::read(path, "t", "big", huge.size()), huge);
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldNotReadBack) {
    write_file(path, "[s]\nk=1\n");
    const struct {
        const char* label;
        std::string section, key, value;
    } cases[] = {
        {"empty section", "", "k", "v"},       {"blank section", "  ", "k", "v"},
        {"empty key", "s", "", "v"},           {"bracket in section", "a]b", "k", "v"},
        {"equals in key", "s", "a=b", "v"},    {"key like a section", "s", "[x", "v"},
        {"key like a comment", "s", ";x", "v"}, {"line break in value", "s", "k", "a\nb"},
        {"carriage return in key", "s", "a\rb", "v"}, {"zero byte in value", "s", "k", "a\0b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(profile::write(path, c.section, c.key, c.value));
        EXPECT_EQ(read_file(path), "[s]\nk=1\n");
    }
    EXPECT_FALSE(profile::write(dir.file("no/such/dir/x.ini"), "s", "k", "v"));
}

}  // namespace
