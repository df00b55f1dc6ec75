/*
 * Tests the option layer through the host fixture: the INI-backed ReadOption/SaveOption pair, the
 * OptionStep scope that pins one version of the file, the predefined-defaults switch and the
 * registry-backed ReadRegistryOption/SaveRegistryOption pair over a text store. Each test writes
 * the files directly with write_file, calls the functions under test and then inspects the results
 * through helpers that prefill the destination, so an untouched variable can be told apart from
 * one that was written. The damaged-file tests require reads to recover whatever parses and a save
 * to keep every other line. A file holding a NUL byte must be left byte for byte, with exactly one
 * message reported.
 */
#include <sys/stat.h>

#include <cstdio>

#include "host_fixture.h"
#include "kelvane/platform/profile.h"

namespace {

using kv::test::read_file;
using kv::test::write_file;
using kv2test::HostTest;

class OptionTest : public HostTest {
protected:
    std::string read_text(const char* section, const char* key) {
        char text[256];
        // With the 'x' fill, every expected text below, terminator included, must have been
        // written by ReadOption itself.
        std::memset(text, 'x', sizeof text);
        ReadOption(section, key, text);
        return text;
    }
    // The preset 12345 is the value the scan cases expect back when the text is not a number. A
    // missing key, as the next test shows, writes 0 instead of keeping it.
    unsigned read_number(const char* section, const char* key, unsigned preset = 12345) {
        unsigned value = preset;
        ReadOption(section, key, &value);
        return value;
    }
    bool exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
};

// A missing file, section or key does not leave the variable alone. A number read yields 0 over
// the 12345 preset, and a text read yields "0".
TEST_F(OptionTest, AMissingFileSectionOrKeyReadsZero) {
    EXPECT_EQ(read_text("i430", "concurrency"), "0");
    EXPECT_EQ(read_number("i430", "concurrency"), 0u);
    write_file(ini(), "[i430]\nother=5\n");
    EXPECT_EQ(read_number("i430", "concurrency"), 0u);
    EXPECT_EQ(read_number("i440", "other"), 0u);
}

// A component applies its options in one step: they come from one version
// of the file even when another program replaces it meanwhile; a save in the
// step and every read outside a step see the file as it is then.
TEST_F(OptionTest, AStepReadsItsOptionsFromOneVersionOfTheFile) {
    // Writing to a sibling .new file and renaming it over the ini switches the path to a new file
    // in one step, as another program replacing it would. The old file's contents are never
    // rewritten in place.
    auto replace = [this](const std::string& text) {
        write_file(ini() + ".new", text);
        ASSERT_EQ(std::rename((ini() + ".new").c_str(), ini().c_str()), 0);
    };
    replace("[c]\na=1\nb=1\n");
    {
        kv2::OptionStep step;
        EXPECT_EQ(read_number("c", "a"), 1u);
        replace("[c]\na=2\nb=2\n");
        // b was never read before the replace, yet it still yields 1. The step pinned the whole
        // file, not only the keys it had already read.
        EXPECT_EQ(read_number("c", "b"), 1u) << "the version a came from";
        {
            kv2::OptionStep inner;
            EXPECT_EQ(read_number("c", "b"), 1u) << "the outermost step counts";
        }
        EXPECT_EQ(read_number("c", "a"), 1u) << "an inner step's end does not end the step";
        // Inside the step, a save drops the pinned version. Afterwards a is 3 from this save and b
        // is 2 from the replacement written just before.
        SaveOption("c", "a", 3u);
        EXPECT_EQ(read_number("c", "a"), 3u) << "a save is seen";
        EXPECT_EQ(read_number("c", "b"), 2u) << "and the file as it is now with it";
    }
    replace("[c]\na=4\nb=4\n");
    EXPECT_EQ(read_number("c", "b"), 4u) << "outside a step every read looks at the file";
    kv2::OptionStep next;
    EXPECT_EQ(read_number("c", "a"), 4u) << "the next step sees the change";
}

// Numbers are stored as signed 32-bit text: 4294967295 is written as -1 and 2147483648 (2^31) as
// -2147483648. Reading them back restores the unsigned value.
TEST_F(OptionTest, NumbersAreWrittenSignedAndReadBack) {
    const std::pair<unsigned, const char*> cases[] = {
        {0, "0"}, {1, "1"}, {2, "2"}, {15, "15"}, {4294967295u, "-1"}, {2147483648u, "-2147483648"},
    };
    for (const auto& [value, text] : cases) {
        SaveOption("i430", "concurrency", value);
        // profile::read looks at the raw text in the file, bypassing the number conversion.
        EXPECT_EQ(kv::platform::profile::read(ini(), "i430", "concurrency"), std::optional<std::string>(text));
        EXPECT_EQ(read_number("i430", "concurrency"), value);
    }
}

// Parsing works like %d. Leading whitespace is skipped, one optional sign is taken, and digits are
// read up to the first non-digit; negatives wrap, so -2 becomes 4294967294. Text with no leading
// digit, or outside -2147483648..4294967295, leaves the 12345 preset in place.
TEST_F(OptionTest, TextIsScannedLikePercentD) {
    const std::pair<const char*, unsigned> cases[] = {
        {"7", 7}, {" 7", 7}, {"\t 9", 9}, {"12abc", 12}, {"+3", 3}, {"-2", 4294967294u},
        {"4294967295", 4294967295u}, {"-2147483648", 2147483648u}, {"-0", 0},
        // Not a number: the variable keeps its value.
        {"abc", 12345}, {"", 12345}, {"  ", 12345}, {"-", 12345}, {"+-5", 12345}, {"- 5", 12345},
        {"99999999999", 12345}, {"-2147483649", 12345}, {"99999999999999999999999", 12345},
    };
    for (const auto& [text, expected] : cases) {
        // The char* overload of SaveOption stores text as given, which lets these cases put
        // non-numeric values in the file.
        SaveOption("viapro", "x", text);
        EXPECT_EQ(read_number("viapro", "x"), expected) << "'" << text << "'";
    }
}

TEST_F(OptionTest, SectionsAndKeysIgnoreLetterCase) {
    SaveOption("I430", "Concurrency", 1u);
    EXPECT_EQ(read_number("i430", "CONCURRENCY"), 1u);
    SaveOption("i430", "concurrency", 2u);
    EXPECT_EQ(read_number("I430", "Concurrency"), 2u);
    std::string file = read_file(ini());
    // Saving under a different letter case must replace the existing line. A second line for the
    // key would leave concurrency=1 in the file.
    EXPECT_EQ(file.find("concurrency=1"), std::string::npos) << "the value was replaced, not added: " << file;
}

TEST_F(OptionTest, TextValuesAreCutTo255Characters) {
    SaveOption("amd", "long", std::string(400, 'a').c_str());
    // 255 characters plus the terminator fill the 256-byte buffer of read_text.
    EXPECT_EQ(read_text("amd", "long"), std::string(255, 'a'));
}

TEST_F(OptionTest, WithPredefinedSettingsReadsTheDefaultsFileAndSavesNothing) {
    write_file(def_ini(), "[i440]\nbank=2\n");
    SaveOption("i440", "bank", 1u);
    // The settings file is snapshotted before presets mode, so any write made while m_presets is
    // set shows up as a difference.
    std::string settings = read_file(ini());

    MainApp.m_presets = 1;
    EXPECT_EQ(read_number("i440", "bank"), 2u);
    // Even when reading from the defaults file, a missing key overwrites the preset 7 with 0.
    EXPECT_EQ(read_number("i440", "missing", 7), 0u) << "a key missing from the defaults file reads 0";
    SaveOption("i440", "bank", 0u);
    SaveOption("i440", "other", "5");
    EXPECT_EQ(read_file(ini()), settings) << "the settings file is untouched";
    EXPECT_EQ(read_file(def_ini()), "[i440]\nbank=2\n") << "the defaults file is never written";

    // Clearing the switch returns reads to the settings file, where the bank=1 saved earlier is
    // still there.
    MainApp.m_presets = 0;
    EXPECT_EQ(read_number("i440", "bank"), 1u);
}

TEST_F(OptionTest, WithoutPathsNothingIsWrittenAndEverythingReadsZero) {
    MainApp.m_iniFile.clear();
    MainApp.m_defIniFile.clear();
    SaveOption("i440", "bank", 1u);
    EXPECT_EQ(read_number("i440", "bank"), 0u);
    // With both paths empty, the save creates no file in the fixture's folder.
    EXPECT_FALSE(exists(dir.file("kelvan2.ini")));
}

// A damaged settings file is read as far as it makes sense, and a write
// keeps every other line.
TEST_F(OptionTest, DamagedSettingsFilesAreReadAndKeptAsFarAsTheyMakeSense) {
    // A line of control and high bytes with an unbalanced bracket, plus a 1 MiB (1048576-byte)
    // value, test lines that are neither well formed nor of bounded size.
    std::string garbage = "\x01\xff\xfe\x7f[\x80\n";
    std::string enormous = "[huge]\nbig=" + std::string(1 << 20, 'z') + "\n";
    const std::string before = "[i430]\nconcurrency=1\n" + garbage + "[trunc\nbroken line without equals\n" +
                               enormous + "[amd]\nwa=2\n[viapro]\nlast=3";  // no final newline
    write_file(ini(), before);

    EXPECT_EQ(read_number("i430", "concurrency"), 1u);
    EXPECT_EQ(read_number("amd", "wa"), 2u);
    EXPECT_EQ(read_number("viapro", "last"), 3u);
    // Only the first 255 characters of the 1 MiB value reach the caller.
    EXPECT_EQ(read_text("huge", "big"), std::string(255, 'z'));

    // The rewrite must carry the unparsable lines and the whole 1 MiB value through unchanged,
    // checked by searching the new text for each of them.
    SaveOption("amd", "wa", 0u);
    const std::string after = read_file(ini());
    EXPECT_EQ(read_number("amd", "wa"), 0u);
    EXPECT_EQ(read_number("i430", "concurrency"), 1u);
    EXPECT_EQ(read_number("viapro", "last"), 3u);
    for (const std::string& kept : {std::string("concurrency=1"), std::string("[trunc"),
                                    std::string("broken line without equals"), std::string(1 << 20, 'z'), std::string("last=3")})
        EXPECT_NE(after.find(kept), std::string::npos) << "lost: " << kept.substr(0, 40);

    // A file that is no text at all (a zero byte) is not written: the save
    // fails, says why, and leaves every byte.
    const std::string damaged = "[amd]\nwa=2\n" + std::string(1, '\0') + "\n";
    // The save must fail before writing anything: the file must still match byte for byte.
    write_file(ini(), damaged);
    SaveOption("amd", "wa", 1u);
    EXPECT_EQ(read_file(ini()), damaged);
    // messages() collects what the code reports. Exactly one message is expected, and its text
    // includes the ini() path.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Your settings could not be saved: the settings file " + ini() +
                                 " is damaged: it holds NUL bytes, which no text file does.");
}

// Unlike ReadOption, ReadRegistryOption leaves the destination alone when nothing is found, so
// both helpers take a preset to make that visible.
class RegistryOptionTest : public HostTest {
protected:
    unsigned read_number(const char* section, const char* name, unsigned preset) {
        unsigned value = preset;
        ReadRegistryOption(section, name, &value);
        return value;
    }
    std::string read_text(const char* section, const char* name, const char* preset = "preset") {
        char text[256];
        std::strcpy(text, preset);
        ReadRegistryOption(section, name, text);
        return text;
    }
    // A section's key path is the product key, a backslash and the section name. This one is used
    // to inspect store() directly.
    const std::string settings_key = std::string(kv2::kProductKey) + "\\settings";
};

TEST_F(RegistryOptionTest, ReadingAMissingSectionLeavesTheVariableAndWritesNothing) {
    create_product_key();
    // Reading must not create the section key. It is checked both before and after the reads.
    EXPECT_FALSE(store().key_exists(settings_key));
    EXPECT_EQ(read_number("settings", "presets", 77), 77u);
    EXPECT_EQ(read_text("settings", "version"), "preset");
    EXPECT_FALSE(store().key_exists(settings_key));
}

TEST_F(RegistryOptionTest, NumbersAndTextsRoundTripCaseInsensitively) {
    create_product_key();
    SaveRegistryOption("settings", "advanced", 1u);
    SaveRegistryOption("i440", "c2width", 4294967295u);
    SaveRegistryOption("settings", "version", "abc");
    EXPECT_EQ(read_number("SETTINGS", "Advanced", 0), 1u);
    EXPECT_EQ(read_number("I440", "C2WIDTH", 0), 4294967295u);
    EXPECT_EQ(read_text("Settings", "VERSION"), "abc");
    // The store holds a number as a dword and a text as a string. The next test relies on that
    // split.
    EXPECT_EQ(store().get_string(settings_key, "version"), std::optional<std::string>("abc"));
    EXPECT_EQ(store().get_dword(settings_key, "advanced"), std::optional<uint32_t>(1));
}

// A name saved as text is not converted when read as a number, and the reverse also holds. The
// presets 9 and "preset" survive.
TEST_F(RegistryOptionTest, AValueOfTheOtherTypeLeavesTheDestination) {
    create_product_key();
    SaveRegistryOption("settings", "presets", "1");
    SaveRegistryOption("settings", "version", 2u);
    EXPECT_EQ(read_number("settings", "presets", 9), 9u);
    EXPECT_EQ(read_text("settings", "version"), "preset");
}

// An empty or null section maps to the product key itself, with no trailing backslash key.
TEST_F(RegistryOptionTest, AnEmptyOrNullSectionIsTheProductKeyItself) {
    create_product_key();
    SaveRegistryOption("", "top", 5u);
    SaveRegistryOption(nullptr, "name", "kv");
    EXPECT_EQ(store().get_dword(kv2::kProductKey, "top"), std::optional<uint32_t>(5));
    EXPECT_EQ(read_number(nullptr, "top", 0), 5u);
    EXPECT_EQ(read_text("", "name"), "kv");
}

TEST_F(RegistryOptionTest, WithoutTheProductKeyNothingIsReadOrWritten) {
    // Saves do not create the product key. Without it the save is dropped, and the read keeps the
    // preset 3.
    SaveRegistryOption("settings", "presets", 1u);
    EXPECT_EQ(read_number("settings", "presets", 3), 3u);
    EXPECT_FALSE(store().key_exists(kv2::kProductKey));
    EXPECT_FALSE(store().key_exists(settings_key));
}

TEST_F(RegistryOptionTest, LongStringsAreCutTo255Characters) {
    create_product_key();
    SaveRegistryOption("settings", "release", std::string(300, 'r').c_str());
    EXPECT_EQ(read_text("settings", "release"), std::string(255, 'r'));
}

TEST_F(RegistryOptionTest, ADamagedStoreIsReadAsFarAsItMakesSenseAndAWriteKeepsTheRest) {
    // The store is a REGEDIT4-style text file. This one holds a garbage line, a quoted name
    // missing its closing quote, a 1 MiB string and a final key header cut off before its closing
    // bracket.
    const std::string path = dir.file("kelvane.reg");
    write_file(path,
               "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\settings]\n\"presets\"=dword:00000001\n" +
                   std::string("\x01\xff garbage \x80\n") + "\"broken=\n\"huge\"=\"" + std::string(1 << 20, 'h') +
                   "\"\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\i440]\n\"c1width\"=dword:00000050\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\amd");  // truncated
    EXPECT_EQ(read_number("settings", "presets", 0), 1u);
    EXPECT_EQ(read_number("i440", "c1width", 0), 0x50u);

    // Adding a value to an existing key must keep the other values and keys around it. The three
    // reads that follow check this.
    SaveRegistryOption("settings", "advanced", 1u);
    EXPECT_EQ(read_number("settings", "advanced", 0), 1u);
    EXPECT_EQ(read_number("settings", "presets", 0), 1u);
    EXPECT_EQ(read_number("i440", "c1width", 0), 0x50u);
    EXPECT_EQ(read_text("settings", "huge").size(), 255u);

    // A store that is no text at all (a zero byte) is not written.
    const std::string damaged = read_file(path) + std::string(1, '\0') + "\n";
    // Appending a NUL byte to an otherwise readable store is enough to block every save to it.
    write_file(path, damaged);
    SaveRegistryOption("settings", "advanced", 0u);
    EXPECT_EQ(read_file(path), damaged);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Your settings could not be saved: the registry store " + path +
                                 " is damaged: it holds NUL bytes, which no text file does.");
}

}  // namespace
