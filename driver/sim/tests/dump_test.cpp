/*
 * Tests the parser that turns PCI configuration dumps, as lspci prints them, into DumpFunction
 * records. A header line "BB:DD.F ..." opens a function, and each following "OO: 16 hex bytes"
 * line fills part of that function's 256-byte config array. The tests cover address forms, CRLF
 * endings and trailing blanks, and the counting of hex lines and known bytes. They also cover
 * region and ROM sizes taken from verbose detail lines, and a table of refused inputs. Each
 * refusal must give an error starting with the file name and line number, and must leave the
 * output vector empty.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "lspci_dump.h"
#include "profile.h"

namespace kv::sim {
namespace {

// The first header has a "0000:" domain prefix and CRLF endings, and its f0 line ends in two
// blanks. The second function follows a blank line and has a bare bus number. Both forms must give
// the same kind of record.
TEST(LspciDump, ReadsFunctionsAsLspciPrintsThem) {
    const std::string text =
        "0000:00:00.0 Host bridge: Intel Corporation 440BX (rev 03)\r\n"
        "00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\r\n"
        "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AB  \r\n"
        "\r\n"
        "01:1f.7 VGA compatible controller: something\n"
        "10: 00 00 00 e6 08 00 00 e4 00 00 00 00 00 00 00 00\n";
    std::vector<DumpFunction> functions;
    std::string error;
    ASSERT_TRUE(parse_lspci_dump(text, "x.lspci", functions, error)) << error;
    ASSERT_EQ(functions.size(), 2u);

    EXPECT_EQ(functions[0].bus, 0);
    EXPECT_EQ(functions[0].device, 0);
    EXPECT_EQ(functions[0].function, 0);
    EXPECT_EQ(functions[0].config[0x00], 0x86);
    EXPECT_EQ(functions[0].config[0x07], 0x22);
    // The f0 line's sixteenth byte lands at 0xF0 + 15 = 0xFF, the last byte of configuration
    // space.
    EXPECT_EQ(functions[0].config[0xFF], 0xAB);
    EXPECT_EQ(functions[0].config[0x10], 0x00) << "lines the dump leaves out read as zero";

    EXPECT_EQ(functions[1].bus, 1);
    EXPECT_EQ(functions[1].device, 0x1F);
    EXPECT_EQ(functions[1].function, 7);
    EXPECT_EQ(functions[1].line, 5);
    // The 10 line's fourth byte goes to 0x10 + 3 = 0x13. Its 00 line is absent, so offset 0 keeps
    // its zero.
    EXPECT_EQ(functions[1].config[0x13], 0xE6);
    EXPECT_EQ(functions[1].config[0x00], 0x00);
}

// No blank line separates the functions, so the parser must close the first function when it meets
// a header, not only when it meets a blank line.
TEST(LspciDump, HeaderRightAfterHexLinesStartsTheNextFunction) {
    const std::string text =
        "00:00.0 Host bridge\n"
        "00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n"
        "00:01.0 PCI bridge\n"
        "00: 86 80 91 71 07 01 20 02 03 00 04 06 00 40 01 00\n";
    std::vector<DumpFunction> functions;
    std::string error;
    ASSERT_TRUE(parse_lspci_dump(text, "x.lspci", functions, error)) << error;
    ASSERT_EQ(functions.size(), 2u);
    // Offset 2 is the third byte of the second function's own 00 line. It must be 0x91, not the
    // first function's 0x90, which shows the bytes went into a new record.
    EXPECT_EQ(functions[1].config[2], 0x91);
}

// The checks of a whole dump need to know which lines a hand-written one left out.
TEST(LspciDump, CountsTheHexLinesOfEachFunction) {
    // Sixteen lines, one for each offset from 00 to f0, make a full 256-byte dump.
    std::string text = "00:00.0 Host bridge (rev 03)\n";
    for (int line = 0; line < 16; ++line) {
        char hex[64];
        // "%x0" prints the loop index in hex followed by a 0, so index 10 gives "a0" and index 15
        // gives "f0".
        std::snprintf(hex, sizeof hex, "%x0: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n", line);
        text += hex;
    }
    // The second function has only its 00 and 20 lines. That is neither the full sixteen nor the
    // exact first four, so its known_bytes is 256 and its other lines read as zero.
    text += "00:07.0 ISA bridge\n00: 86 80 10 71 06 01 10 22 03 00 00 06 00 40 00 00\n"
            "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    std::vector<DumpFunction> functions;
    std::string error;
    ASSERT_TRUE(parse_lspci_dump(text, "x.lspci", functions, error)) << error;
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].hex_lines, 16u);
    EXPECT_EQ(functions[1].hex_lines, 2u);
    EXPECT_EQ(functions[1].known_bytes, 256u);
}

// Reads a dump from the KV_SIM_FIXTURES directory and parses it, with the bare file name used in
// messages. Failures are recorded with EXPECT, so the test goes on with whatever vector came back.
std::vector<DumpFunction> read_fixture(const std::string& name) {
    std::string text, why;
    EXPECT_TRUE(read_text_file(std::string(KV_SIM_FIXTURES) + "/" + name, text, why)) << why;
    std::vector<DumpFunction> functions;
    std::string error;
    EXPECT_TRUE(parse_lspci_dump(text, name, functions, error)) << error;
    return functions;
}

// `lspci -vv -xxx` as posted: comment lines, detail lines, and the sizes of
// the Region and Expansion ROM lines.
TEST(LspciDump, VerboseDumpGivesRegionSizes) {
    const std::vector<DumpFunction> functions = read_fixture("notebook-vv.lspci");
    ASSERT_EQ(functions.size(), 3u);
    EXPECT_EQ(functions[0].config[0x13], 0xF8);
    EXPECT_EQ(functions[0].config[0x50], 0x0C) << "hex lines after the detail lines";
    // 64ull << 20 is 64 MiB. Only regions whose detail line carries a [size=...] appear in the
    // map.
    EXPECT_EQ(functions[0].region_sizes, (std::map<unsigned, uint64_t>{{0, 64ull << 20}}));
    EXPECT_EQ(functions[1].region_sizes, (std::map<unsigned, uint64_t>{{0, 4096}}));
    EXPECT_EQ(functions[2].region_sizes,
              (std::map<unsigned, uint64_t>{{0, 64}, {1, 16}, {2, 16}, {3, 4}, {4, 4}}));
    for (const DumpFunction& f : functions) EXPECT_EQ(f.known_bytes, 256u);

    std::vector<DumpFunction> rom;
    std::string error;
    // A dump of detail lines only, with no hex lines. Region 1 is unassigned and has no size, so
    // it is absent from the map. The Expansion ROM size goes to rom_size, not to region_sizes.
    ASSERT_TRUE(parse_lspci_dump("01:00.0 VGA compatible controller: S3 Savage/IX\n"
                                 "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=128M]\n"
                                 "\tRegion 1: Memory at <unassigned> (32-bit, non-prefetchable) [disabled]\n"
                                 "\tExpansion ROM at 000c0000 [disabled] [size=128K]\n",
                                 "rom.lspci", rom, error))
        << error;
    EXPECT_EQ(rom[0].region_sizes, (std::map<unsigned, uint64_t>{{0, 128ull << 20}}));
    // 128K is 128 << 10 = 131072 bytes.
    EXPECT_EQ(rom[0].rom_size, 128u << 10);
}

// `lspci -x` prints the first 64 bytes: the rest is unknown, not zero. Only
// exactly those four lines make a 64-byte function.
TEST(LspciDump, SixtyFourByteDumpIsMarked) {
    for (const DumpFunction& f : read_fixture("lspci-x.lspci")) EXPECT_EQ(f.known_bytes, 64u);
    std::vector<DumpFunction> functions;
    std::string error;
    ASSERT_TRUE(parse_lspci_dump("00:00.0 Host\n00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n"
                                 "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                                 "x.lspci", functions, error))
        << error;
    EXPECT_EQ(functions[0].known_bytes, 256u) << "a hand-written dump's missing lines stay zero";
}

// One refused input and a piece of text that its error message must contain.
struct BadDump {
    const char* text;
    const char* message;  // expected after "bad.lspci:"
};

// Lets gtest name a failing parameter by its expected message rather than by the bytes of the
// struct.
void PrintTo(const BadDump& c, std::ostream* os) { *os << c.message; }

class LspciDumpRefuses : public ::testing::TestWithParam<BadDump> {};

TEST_P(LspciDumpRefuses, NamingFileLineAndFault) {
    std::vector<DumpFunction> functions;
    std::string error;
    EXPECT_FALSE(parse_lspci_dump(GetParam().text, "bad.lspci", functions, error));
    // rfind with position 0 can only match at the very start, so this returns 0 just when the
    // error begins with the file name.
    EXPECT_EQ(error.rfind("bad.lspci:", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    // On failure the parser must leave the vector empty rather than holding the functions read
    // before the fault.
    EXPECT_TRUE(functions.empty()) << "nothing half-read";
}

// Each expected message starts with ":N:", the 1-based line of the fault. A blank line ends a
// function, so the hex line after it is outside any function. Offsets must be multiples of 0x10
// below 0x100. A function counts as the same whether or not it carries the 0000 domain prefix, and
// other domains are refused. The header's rev is checked against register 08 and reported at the
// header's line.
INSTANTIATE_TEST_SUITE_P(
    Table, LspciDumpRefuses,
    ::testing::Values(
        BadDump{"00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n",
                ":1: hex line outside a function"},
        BadDump{"00:00.0 Host\n00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n\n"
                "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                ":4: hex line outside a function"},
        BadDump{"00:00.0 Host\n00: 86 80 zz 71 06 01 10 22 03 00 00 06 00 40 00 00\n",
                ":2: \"zz\" is not a hex byte"},
        BadDump{"00:00.0 Host\n00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00\n",
                ":2: a hex line holds 16 bytes, this one 15"},
        BadDump{"00:00.0 Host\n00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00 00\n",
                ":2: a hex line holds 16 bytes, this one 17"},
        BadDump{"00:00.0 Host\n08: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n",
                ":2: offset 08 is not a multiple of 10"},
        BadDump{"00:00.0 Host\n100: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n",
                ":2: offset 100 is beyond the 256-byte configuration space"},
        BadDump{"00:00.0 Host\ng0: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n",
                ":2: bad offset \"g0:\""},
        BadDump{"00:00.0 Host\n00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n"
                "00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n",
                ":3: offset 00 appears twice for 00:00.0"},
        BadDump{"00:00.0 Host\n\n0000:00:00.0 Host again\n",
                ":3: function 00:00.0 appears twice"},
        BadDump{"00:00 Host bridge\n", ":1: \"00:00\" is not a PCI address of the form BB:DD.F"},
        BadDump{"00:20.0 Host bridge\n", ":1: device 20 in \"00:20.0\" is above 1f"},
        BadDump{"00:00.8 Host bridge\n", ":1: function 8 in \"00:00.8\" is above 7"},
        BadDump{"0001:00:00.0 Host bridge\n", ":1: PCI domain 0001 is not simulated"},
        BadDump{"\tSubsystem: Intel\n00:00.0 Host\n", ":1: unexpected indented line"},
        BadDump{"00:00.0 Host\n\tRegion 0: Memory at e0000000 [size=64Q]\n", ":2: \"64Q\" is not a size"},
        BadDump{"00:00.0 Host\n\tRegion 9: Memory at e0000000 [size=64M]\n", ":2: bad region number"},
        BadDump{"00:00.0 Host bridge: Intel (rev 03)\n00: 86 80 90 71 06 01 10 22 07 00 00 06 00 40 00 00\n\n"
                "00:01.0 PCI bridge\n",
                ":1: the header says rev 03, but register 08 holds 07"}));

}  // namespace
}  // namespace kv::sim
