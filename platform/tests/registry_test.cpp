#include "kelvane/platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <ranges>
#include <string>
#include <vector>

#include "kelvane/platform/system.h"
#include "kelvane/testsupport.h"

namespace {

using kv::platform::RegistryStore;
using kv::test::read_file;
using kv::test::TempDir;
using kv::test::write_file;
using namespace std::string_literals;

const std::string kSettings = "Software\\Kelvane 2.0\\settings";

class RegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("kelvane.reg");
    RegistryStore store{path};
};

TEST_F(RegistryTest, FreshStoreIsWrittenInRegeditFormat) {
    ASSERT_TRUE(store.set_string(kSettings, "version", "2.0"));
    ASSERT_TRUE(store.set_dword(kSettings, "presets", 0xabcd));
    ASSERT_TRUE(store.set_binary(kSettings, "blob", {0x01, 0x02, 0xff}));
    ASSERT_TRUE(store.set_string("Software\\Kelvane 2.0", "", "default"));
    EXPECT_EQ(read_file(path),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\settings]\n"
              "\"version\"=\"2.0\"\n"
              "\"presets\"=dword:0000abcd\n"
              "\"blob\"=hex:01,02,ff\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0]\n"
              "@=\"default\"\n");
}

struct StringCase {
    const char* label;
    std::string value;
};

TEST_F(RegistryTest, StringsRoundTrip) {
    const std::vector<StringCase> cases = {
        {"empty", ""},
        {"plain", "Kelvane 2.0"},
        {"quotes and backslashes", "say \"hi\" to C:\\dir\\"},
        {"only a backslash", "\\"},
        {"escape-like text", "\\n is not a newline"},
        {"line breaks", "one\ntwo\r\nthree"},
        {"zero bytes", "a\0b\0"s},
        {"high bytes", "gr\xC3\xBC\xC3\x9F" "e \xFF"},
        {"leading and trailing blanks", "  padded  "},
        {"equals and brackets", "=[x]=\"@\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(store.set_string(kSettings, c.label, c.value));
        EXPECT_EQ(store.get_string(kSettings, c.label), c.value);
    }
    // Every value is still there after the others were written.
    for (const auto& c : cases) EXPECT_EQ(store.get_string(kSettings, c.label), c.value) << c.label;
}

TEST_F(RegistryTest, DwordsAndBinariesRoundTrip) {
    for (uint32_t v : {0u, 1u, 0xabcdu, 0x7fffffffu, 0xffffffffu}) {
        ASSERT_TRUE(store.set_dword(kSettings, "n", v));
        EXPECT_EQ(store.get_dword(kSettings, "n"), v);
    }
    std::vector<uint8_t> long_blob(300);
    for (size_t i = 0; i < long_blob.size(); ++i) long_blob[i] = static_cast<uint8_t>(i * 7);
    for (const auto& blob : {std::vector<uint8_t>{}, std::vector<uint8_t>{0}, long_blob}) {
        ASSERT_TRUE(store.set_binary(kSettings, "b", blob));
        EXPECT_EQ(store.get_binary(kSettings, "b"), blob);
    }
    // Long binaries wrap like regedit's, within 80 columns.
    for (const auto& line : kv::test::read_file(path) | std::views::split('\n'))
        EXPECT_LE(std::ranges::distance(line), 80);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(store.set_dword("Software\\Kelvane 2.0\\Settings", "Presets", 1));
    EXPECT_EQ(store.get_dword("SOFTWARE\\kelvane 2.0\\settings", "PRESETS"), 1u);

    ASSERT_TRUE(store.set_dword("software\\KELVANE 2.0\\settings", "presets", 0));
    ASSERT_TRUE(store.set_dword("software\\KELVANE 2.0\\settings\\New", "x", 5));
    EXPECT_EQ(store.get_dword(kSettings, "presets"), 0u);
    EXPECT_EQ(store.value_names(kSettings), std::vector<std::string>{"Presets"});
    const std::string text = read_file(path);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\Settings]\n\"Presets\"=dword:00000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\Settings\\New]"), std::string::npos) << text;
}

TEST_F(RegistryTest, AbsentValuesAndOtherTypesReadAsNothing) {
    EXPECT_FALSE(store.get_string(kSettings, "version")) << "no file";
    EXPECT_FALSE(store.key_exists(kSettings));
    ASSERT_TRUE(store.set_string(kSettings, "version", "2.0"));
    ASSERT_TRUE(store.set_dword(kSettings, "presets", 1));
    EXPECT_FALSE(store.get_string(kSettings, "missing"));
    EXPECT_FALSE(store.get_dword("Software\\Kelvane 2.0\\other", "presets"));
    EXPECT_FALSE(store.get_dword(kSettings, "version")) << "a string is not a number";
    EXPECT_FALSE(store.get_string(kSettings, "presets")) << "a number is not a string";
    EXPECT_FALSE(store.get_binary(kSettings, "presets"));
    EXPECT_FALSE(store.get_string(kSettings, "")) << "no default value set";
}

TEST_F(RegistryTest, KeysTheirParentsSubkeysAndDeletion) {
    ASSERT_TRUE(store.create_key("Software\\Kelvane 2.0\\Plugins\\tunekit"));
    EXPECT_TRUE(store.key_exists("Software\\Kelvane 2.0\\Plugins\\tunekit"));
    EXPECT_TRUE(store.key_exists("Software\\Kelvane 2.0\\Plugins")) << "parents exist too";
    EXPECT_TRUE(store.key_exists("\\Software\\\\Kelvane 2.0\\")) << "stray backslashes do not matter";
    EXPECT_FALSE(store.key_exists("Software\\Kelvane"));

    ASSERT_TRUE(store.set_dword(kSettings, "presets", 0));
    ASSERT_TRUE(store.set_string("Software\\Kelvane 2.0\\Plugins\\extra", "library", "extra.so"));
    ASSERT_TRUE(store.set_dword("Software\\Kelvane 2.0\\i430", "c1width", 80));
    // Enumerated by name, letter case ignored, as the registry does.
    EXPECT_EQ(store.subkeys("Software\\Kelvane 2.0"), (std::vector<std::string>{"i430", "Plugins", "settings"}));
    EXPECT_EQ(store.subkeys("software\\kelvane 2.0\\plugins"), (std::vector<std::string>{"extra", "tunekit"}));

    ASSERT_TRUE(store.delete_value(kSettings, "PRESETS"));
    EXPECT_FALSE(store.get_dword(kSettings, "presets"));
    EXPECT_FALSE(store.delete_value(kSettings, "presets")) << "already gone";
    EXPECT_TRUE(store.key_exists(kSettings)) << "the key stays without values";

    ASSERT_TRUE(store.delete_key("Software\\Kelvane 2.0\\Plugins"));
    EXPECT_FALSE(store.key_exists("Software\\Kelvane 2.0\\Plugins\\tunekit"));
    EXPECT_FALSE(store.get_string("Software\\Kelvane 2.0\\Plugins\\extra", "library"));
    EXPECT_EQ(store.get_dword("Software\\Kelvane 2.0\\i430", "c1width"), 80u);
    EXPECT_FALSE(store.delete_key("Software\\Kelvane 2.0\\Plugins")) << "already gone";
}

TEST_F(RegistryTest, HandWrittenFileIsReadAndOnlyTheChangedLineChanges) {
    const std::string before =
        "REGEDIT4\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[hklm\\Software\\Kelvane 2.0\\settings]\r\n"
        "\"version\" = \"2.0\"\r\n"
        "\"presets\"=DWORD:1\r\n"
        "\"blob\"=hex:01, 02,\\\r\n"
        "    03\r\n"
        "\"text\"=hex(1):41,42,00\r\n"
        "\"num\"=hex(4):10,00,00,00\r\n"
        "\"expand\"=hex(2):41,00\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"presets\"=dword:00000007\r\n";
    write_file(path, before);
    EXPECT_EQ(store.get_string(kSettings, "version"), "2.0");
    EXPECT_EQ(store.get_dword(kSettings, "presets"), 1u);
    EXPECT_EQ(store.get_binary(kSettings, "blob"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(store.get_string(kSettings, "text"), "AB");
    EXPECT_EQ(store.get_dword(kSettings, "num"), 16u);
    EXPECT_FALSE(store.get_string(kSettings, "expand")) << "another type";
    EXPECT_EQ(store.value_names(kSettings),
              (std::vector<std::string>{"version", "presets", "blob", "text", "num", "expand"}));
    EXPECT_FALSE(store.key_exists("Software\\Other")) << "another hive";

    ASSERT_TRUE(store.set_dword(kSettings, "PRESETS", 0));
    std::string expected = before;
    expected.replace(expected.find("\"presets\"=DWORD:1"), 17, "\"presets\"=dword:00000000");
    EXPECT_EQ(read_file(path), expected);

    // A new value goes after the key's last value, in the file's line style.
    ASSERT_TRUE(store.set_string(kSettings, "release", "1"));
    expected.insert(expected.find("\r\n\r\n[HKEY_CURRENT_USER") + 2, "\"release\"=\"1\"\r\n");
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(RegistryTest, LaterDefinitionWinsAndIsTheOneReplaced) {
    write_file(path,
               "REGEDIT4\n\n"
               "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"first\"\n\"keep\"=\"k\"\n\n"
               "[HKEY_LOCAL_MACHINE\\a]\n\"V\"=\"second\"\n");
    EXPECT_EQ(store.get_string("A", "v"), "second");
    EXPECT_EQ(store.value_names("a"), (std::vector<std::string>{"v", "keep"}));
    ASSERT_TRUE(store.set_string("A", "v", "third"));
    EXPECT_EQ(store.get_string("A", "v"), "third");
    EXPECT_EQ(read_file(path),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\A]\n\"keep\"=\"k\"\n\n"
              "[HKEY_LOCAL_MACHINE\\a]\n\"V\"=\"third\"\n");
}

// A damaged store: the values that must still read, and the damaged lines
// that a write keeps as they were.
struct DamagedCase {
    const char* label;
    std::string text;
    std::vector<std::pair<std::string, std::string>> readable;  // name in key A -> value
    std::vector<std::string> absent;                            // names in key A that must not read
    std::vector<std::string> kept;                              // text a write keeps
};

std::vector<DamagedCase> damaged_cases() {
    const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"one\"=\"1\"\n";
    const std::string tail = "\"two\"=\"2\"\n";
    const std::string huge(4 << 20, 'x');
    std::string garbage(4096, '\0');
    std::mt19937 rng(7);
    for (char& c : garbage) c = static_cast<char>(rng());
    return {
        {"binary garbage with zero bytes", head + "\0\x01\xfe\xff junk\0"s + "\n" + tail,
         {{"one", "1"}, {"two", "2"}}, {}, {"\0\x01\xfe\xff junk\0"s + "\n"}},
        {"cut last line", head + tail + "\"three\"=\"tru", {{"one", "1"}, {"two", "2"}}, {"three"},
         {"\"three\"=\"tru"}},
        {"enormous line", head + huge + "\n" + tail, {{"one", "1"}, {"two", "2"}}, {}, {huge}},
        {"enormous value", head + "\"big\"=\"" + huge + "\"\n" + tail,
         {{"one", "1"}, {"big", huge}, {"two", "2"}}, {}, {}},
        {"value before any key", "REGEDIT4\n\"early\"=\"e\"\n\n[HKEY_LOCAL_MACHINE\\A]\n" + tail, {{"two", "2"}},
         {"early"}, {"\"early\"=\"e\"\n"}},
        {"bad dwords", head + "\"d1\"=dword:xyz\n\"d2\"=dword:123456789\n\"d3\"=dword:\n" + tail,
         {{"one", "1"}, {"two", "2"}}, {"d1", "d2", "d3"},
         {"\"d1\"=dword:xyz\n\"d2\"=dword:123456789\n\"d3\"=dword:\n"}},
        {"cut key line", head + "[HKEY_LOCAL_MACHINE\\B\n\"lost\"=\"l\"\n", {{"one", "1"}}, {"lost"},
         {"[HKEY_LOCAL_MACHINE\\B\n\"lost\"=\"l\"\n"}},
        {"cut wrapped binary", head + "\"h\"=hex:01,02,\\\n" + tail, {{"one", "1"}, {"two", "2"}}, {"h"},
         {"\"h\"=hex:01,02,\\\n"}},
        {"no signature", "[HKEY_LOCAL_MACHINE\\A]\n\"one\"=\"1\"\n", {{"one", "1"}}, {}, {}},
        {"unclosed quote in name", head + "\"na=\"x\"\n" + tail, {{"one", "1"}, {"two", "2"}}, {}, {"\"na=\"x\"\n"}},
        {"random bytes only", garbage, {}, {}, {}},
    };
}

TEST_F(RegistryTest, DamagedFilesReadAsFarAsTheyMakeSenseAndWritesKeepTheRest) {
    for (const DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.label);
        write_file(path, c.text);
        for (const auto& [name, value] : c.readable) EXPECT_EQ(store.get_string("A", name), value) << name;
        for (const auto& name : c.absent) EXPECT_FALSE(store.get_string("A", name)) << name;
        // A file that is no 8-bit text at all (zero bytes) is not written.
        if (store.damage()) {
            EXPECT_FALSE(store.set_string("A", "new", "n"));
            EXPECT_EQ(read_file(path), c.text);
            continue;
        }

        ASSERT_TRUE(store.set_string("A", "new", "n"));
        ASSERT_TRUE(store.set_dword("Z", "z", 9));
        EXPECT_EQ(store.get_string("A", "new"), "n");
        EXPECT_EQ(store.get_dword("Z", "z"), 9u);
        for (const auto& [name, value] : c.readable) EXPECT_EQ(store.get_string("A", name), value) << name;
        const std::string after = read_file(path);
        EXPECT_TRUE(after.starts_with("REGEDIT4\n")) << "the signature is put back";
        for (const auto& text : c.kept) EXPECT_NE(after.find(text), std::string::npos) << "lost: " << text.substr(0, 60);
    }
}

TEST_F(RegistryTest, RefusesWhatCannotBeWrittenAndKeepsTheFile) {
    ASSERT_TRUE(store.set_string(kSettings, "version", "2.0"));
    const std::string before = read_file(path);
    // Each refusal says why, naming the file.
    const std::string name_refused = path + " cannot hold a name with a line break or NUL byte";
    EXPECT_FALSE(store.set_string(kSettings, "two\nlines", "x"));
    EXPECT_EQ(store.error(), name_refused);
    EXPECT_FALSE(store.set_dword("Software\\bad\nkey", "x", 1));
    EXPECT_EQ(store.error(), name_refused);
    EXPECT_FALSE(store.create_key("nul\0key"s));
    EXPECT_EQ(store.error(), name_refused);
    EXPECT_FALSE(store.replace_values(kSettings, {{"bad\rname", uint32_t{1}}}));
    EXPECT_EQ(store.error(), name_refused);
    EXPECT_EQ(read_file(path), before);

    RegistryStore missing_dir(dir.file("no/such/dir/kelvane.reg"));
    EXPECT_FALSE(missing_dir.set_dword(kSettings, "x", 1));
    EXPECT_FALSE(missing_dir.create_key(kSettings));

    // A store that exists but cannot be read is never overwritten.
    std::filesystem::create_directory(dir.file("a-directory.reg"));
    RegistryStore unreadable(dir.file("a-directory.reg"));
    EXPECT_FALSE(unreadable.set_dword(kSettings, "x", 1));
    EXPECT_FALSE(unreadable.get_dword(kSettings, "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a-directory.reg")));
}

// A list kept as the values of one key is written whole or not at all.
TEST_F(RegistryTest, ReplacingAKeysValuesWritesThemAllAtOnce) {
    const std::string list = "Software\\Kelvane 2.0\\Monitor\\Shown";
    auto inode = [this] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    ASSERT_TRUE(store.set_dword(list, "0", 0));
    ASSERT_TRUE(store.set_dword(list, "7", 1));
    ASSERT_TRUE(store.set_string(list + "\\Sub", "kept", "yes"));
    ASSERT_TRUE(store.set_dword(kSettings, "presets", 1));
    const auto before = inode();

    ASSERT_TRUE(store.replace_values(list, {{"0", uint32_t{1}}, {"1", uint32_t{0}}, {"note", "text"s}}));
    EXPECT_NE(inode(), before) << "one new file";
    EXPECT_EQ(store.value_names(list), (std::vector<std::string>{"0", "1", "note"}));
    EXPECT_EQ(store.get_dword(list, "0"), 1u);
    EXPECT_EQ(store.get_dword(list, "1"), 0u);
    EXPECT_EQ(store.get_string(list, "note"), "text");
    EXPECT_EQ(store.get_string(list + "\\Sub", "kept"), "yes") << "subkeys stay";
    EXPECT_EQ(store.get_dword(kSettings, "presets"), 1u) << "other keys stay";

    // The same list again (names in other letter case) writes nothing.
    const auto unchanged = inode();
    ASSERT_TRUE(store.replace_values(list, {{"0", uint32_t{1}}, {"1", uint32_t{0}}, {"NOTE", "text"s}}));
    EXPECT_EQ(inode(), unchanged);

    // An empty list leaves the key, empty.
    ASSERT_TRUE(store.replace_values(list, {}));
    EXPECT_TRUE(store.key_exists(list));
    EXPECT_TRUE(store.value_names(list).empty());
    // A name that does not fit on a line refuses the whole list.
    EXPECT_FALSE(store.replace_values(list, {{"0", uint32_t{1}}, {"bad\nname", uint32_t{1}}}));
    EXPECT_TRUE(store.value_names(list).empty());
    ASSERT_TRUE(store.replace_values("Software\\New", {{"b", std::vector<uint8_t>{1, 2}}}));
    EXPECT_EQ(store.get_binary("Software\\New", "b"), (std::vector<uint8_t>{1, 2}));
}

TEST_F(RegistryTest, UnchangedValueLeavesTheFileAlone) {
    auto inode = [this] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    ASSERT_TRUE(store.set_dword(kSettings, "presets", 1));
    const auto before = inode();
    // Every real write renames a new file over the store, so an unchanged
    // inode shows that nothing was written.
    ASSERT_TRUE(store.set_dword(kSettings, "PRESETS", 1));
    ASSERT_TRUE(store.create_key(kSettings));
    ASSERT_TRUE(store.create_key("Software"));
    EXPECT_EQ(inode(), before);
    ASSERT_TRUE(store.set_dword(kSettings, "presets", 2));
    EXPECT_NE(inode(), before);
}

TEST_F(RegistryTest, AStoreThatIsALinkStaysALink) {
    const std::string real = dir.file("real.reg");
    std::filesystem::create_symlink(real, path);
    ASSERT_TRUE(store.set_dword(kSettings, "presets", 1));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(RegistryStore(real).get_dword(kSettings, "presets"), 1u);
}

// A store saved by an editor that puts a byte-order mark in front: the mark
// stays in front, and every key survives any number of writes.
TEST_F(RegistryTest, AByteOrderMarkStaysInFrontAndNoKeyIsLost) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"without the signature line", bom + "[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\Plugins\\tunekit]\n"
                                             "\"library\"=\"libtunekit.so\"\n"},
        {"with the signature line", bom + "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\Plugins\\tunekit]\n"
                                          "\"library\"=\"libtunekit.so\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(path, c.text);
        for (uint32_t round = 0; round < 3; ++round) {
            ASSERT_TRUE(store.set_dword(kSettings, "presets", round));
            EXPECT_EQ(store.get_string("Software\\Kelvane 2.0\\Plugins\\tunekit", "library"), "libtunekit.so")
                << "after write " << round;
        }
        const std::string text = read_file(path);
        EXPECT_TRUE(text.starts_with(bom + "REGEDIT4\n")) << text;
        EXPECT_EQ(text.find(bom, 1), std::string::npos) << "one mark only";
    }
}

TEST_F(RegistryTest, AStoreThatIsNotTextIsCalledDamaged) {
    EXPECT_EQ(store.damage(), std::nullopt) << "no file yet";
    write_file(path, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n");
    EXPECT_EQ(store.damage(), std::nullopt);
    write_file(path, "REGEDIT4\n\0\x17garbage\n"s);
    ASSERT_TRUE(store.damage());
    EXPECT_EQ(*store.damage(), "the registry store " + path + " is damaged: it holds NUL bytes, which no text file does");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(store.damage(), "the registry store " + path + " cannot be read as a file");
}

TEST(RegistrySystemStore, ComesFromTheEnvironmentOrTheProgramDirectory) {
    {
        kv::test::ScopedEnv env("KELVANE_REGISTRY", "/tmp/somewhere/x.reg");
        EXPECT_EQ(RegistryStore::system().path(), "/tmp/somewhere/x.reg");
    }
    kv::test::ScopedEnv env("KELVANE_REGISTRY", std::nullopt);
    EXPECT_EQ(RegistryStore::system().path(), kv::platform::program_dir() + "/kelvane.reg");
}

}  // namespace
