#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "kelvane/testsupport.h"
#include "profile.h"
#include "sim_test_util.h"

namespace kv::sim::test {
namespace {

using json = nlohmann::json;

TEST(Profile, ReadsTheSystemFacts) {
    MachineDescription d;
    std::string error;
    ASSERT_TRUE(load_profile(fixture("bx98.json"), d, error)) << error;
    EXPECT_EQ(d.name, "test-bx98");
    EXPECT_EQ(d.description, "Pentium II 350, Intel 440BX, AGP card, Windows 98");
    EXPECT_EQ(d.os.system, "win98");
    EXPECT_FALSE(d.os.nt_family);
    EXPECT_EQ(d.os.major, 4u);
    EXPECT_EQ(d.os.minor, 10u);
    EXPECT_EQ(d.os.computer_name, "KELVANE98");
    EXPECT_EQ(d.os.processors, 1u);
    EXPECT_EQ(d.os.total_phys, 128ull << 20);
    EXPECT_EQ(d.os.avail_phys, 71ull << 20);
    EXPECT_EQ(d.os.memory_load, 44u);
    EXPECT_EQ(d.os.total_page, 256ull << 20);
    EXPECT_EQ(d.os.avail_virtual, 1900ull << 20);
    ASSERT_EQ(d.os.fixed_drives.size(), 2u);
    EXPECT_EQ(d.os.fixed_drives[0].root, "c:\\");
    EXPECT_EQ(d.os.fixed_drives[0].total_bytes, 8024ull << 20);
    EXPECT_EQ(d.os.fixed_drives[0].free_bytes, 2950ull << 20);
    EXPECT_EQ(d.os.fixed_drives[0].free_to_caller, 2950ull << 20);
    EXPECT_EQ(d.pci.size(), 5u);
}

TEST(Profile, OsVersionsFollowTheSystem) {
    struct Case {
        const char* os;
        bool nt;
        uint32_t major, minor;
    };
    const Case cases[] = {{"win95", false, 4, 0}, {"win98", false, 4, 10}, {"nt4", true, 4, 0}, {"win2000", true, 5, 0}};
    kv::test::TempDir dir;
    for (const Case& c : cases) {
        json profile = {{"name", "os"}, {"system", {{"os", c.os}}}, {"processors", {{{"clock_mhz", 100}}}}};
        kv::test::write_file(dir.file("os.json"), profile.dump());
        MachineDescription d;
        std::string error;
        ASSERT_TRUE(load_profile(dir.file("os.json"), d, error)) << error;
        EXPECT_EQ(d.os.nt_family, c.nt) << c.os;
        EXPECT_EQ(d.os.major, c.major) << c.os;
        EXPECT_EQ(d.os.minor, c.minor) << c.os;
    }
}

// The clocks per loop iteration default to the factor of the clock
// measurement for the processor's type, so that it measures clock_mhz.
TEST(Profile, LoopClocksDefaultToTheMeasurementFactorOfTheType) {
    struct Case {
        const char* vendor;
        uint32_t signature;
        uint32_t clocks;
    };
    const Case cases[] = {
        {"GenuineIntel", 0x525, 5}, {"GenuineIntel", 0x543, 5}, {"GenuineIntel", 0x611, 1},
        {"GenuineIntel", 0x633, 2}, {"GenuineIntel", 0x652, 2}, {"GenuineIntel", 0x665, 2},
        {"GenuineIntel", 0x683, 2}, {"GenuineIntel", 0xF12, 1}, {"AuthenticAMD", 0x566, 2},
        {"GenuineIntel", 0x6A1, 2}, {"GenuineIntel", 0x6B1, 2}, {"AuthenticAMD", 0x5D4, 2},
        {"GenuineIntel", 0x906A4, 1}, {"AuthenticAMD", 0xA20F10, 1},  // later parts with period numbers
        {"AuthenticAMD", 0x58C, 2}, {"AuthenticAMD", 0x591, 2}, {"AuthenticAMD", 0x501, 1},
        {"AuthenticAMD", 0x612, 1}, {"CyrixInstead", 0x520, 2}, {"CyrixInstead", 0x601, 2},
        {"CentaurHauls", 0x540, 1},
    };
    for (const Case& c : cases) {
        std::map<uint32_t, std::array<uint32_t, 4>> cpuid;
        uint32_t words[3];
        std::memcpy(words, c.vendor, 12);  // EBX, EDX, ECX
        cpuid[0] = {1, words[0], words[2], words[1]};
        cpuid[1] = {c.signature, 0, 0, 0};
        EXPECT_EQ(default_loop_clocks(cpuid), c.clocks) << c.vendor << " " << std::hex << c.signature;
    }
    EXPECT_EQ(default_loop_clocks({}), 1u) << "no CPUID";
}

// ---- refusals ----------------------------------------------------------------

struct BadProfile {
    const char* name;
    std::function<void(json&)> change;        // applied to a good profile
    const char* message;                      // expected after "<profile>: "
    std::function<void(std::string&)> text = {};  // optional edit of the JSON text
    const char* dump = nullptr;               // optional replacement dump text
};

void PrintTo(const BadProfile& c, std::ostream* os) { *os << c.name; }

class ProfileRefuses : public ::testing::TestWithParam<BadProfile> {};

TEST_P(ProfileRefuses, NamingFileFieldAndFault) {
    const BadProfile& c = GetParam();
    kv::test::TempDir dir;
    json profile = json::parse(kv::test::read_file(fixture("bx98.json")));
    kv::test::write_file(dir.file("m.lspci"), c.dump ? c.dump : kv::test::read_file(fixture("bx98.lspci")));
    profile["pci"]["dump"] = "m.lspci";
    if (c.change) c.change(profile);
    std::string text = profile.dump(2);
    if (c.text) c.text(text);
    const std::string path = dir.file("m.json");
    kv::test::write_file(path, text);

    MachineDescription d;
    std::string error;
    EXPECT_FALSE(load_profile(path, d, error));
    std::string file = c.dump ? dir.file("m.lspci") : path + ": ";
    EXPECT_EQ(error.rfind(file, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << "error: " << error << "\nexpected: " << c.message;

    // The machine itself refuses the same way and leaves no state behind.
    kv::test::TempDir state;
    kv::test::ScopedEnv env("KELVANE_STATE_DIR", state.path());
    std::string machine_error;
    EXPECT_EQ(load_machine(path, machine_error), nullptr);
    EXPECT_EQ(machine_error, error);
    EXPECT_TRUE(std::filesystem::is_empty(state.path()));
}

void replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

json& cpu(json& p) { return p["processors"][0]; }
json& fn(json& p, const char* address) { return p["pci"]["functions"][address]; }

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRefuses,
    ::testing::Values(
        BadProfile{"NotJson", nullptr, "not valid JSON: parse error at line 1, column 2",
                   [](std::string& t) { replace(t, "{", "{,"); }},
        BadProfile{"NumberTooLargeForADouble", nullptr, "not valid JSON: number overflow parsing '1e400'",
                   [](std::string& t) { replace(t, "\"clock_mhz\": 350.0", "\"clock_mhz\": 1e400"); }},
        BadProfile{"AbsurdNesting", nullptr, "not valid JSON: nested more than 64 levels deep",
                   [](std::string& t) { t = std::string(40000, '[') + std::string(40000, ']'); }},
        BadProfile{"NotAnObject", nullptr, "the profile must be a JSON object",
                   [](std::string& t) { t = "[1, 2]"; }},
        BadProfile{"UnknownField", [](json& p) { p["colour"] = "beige"; },
                   "colour: unknown field (expected one of: name, description, system"},
        BadProfile{"UnknownProcessorField", [](json& p) { cpu(p)["clock_mz"] = 350; },
                   "processors[0].clock_mz: unknown field"},
        BadProfile{"DuplicateKey", nullptr, "name: appears twice",
                   [](std::string& t) { replace(t, "\"name\":", "\"name\": \"a\", \"name\":"); }},
        BadProfile{"DuplicateFunctionKey", nullptr, "pci.functions[\"01:00.0\"]: appears twice",
                   [](std::string& t) { replace(t, "\"01:00.0\": {", "\"01:00.0\": {}, \"01:00.0\": {"); }},
        BadProfile{"MissingName", [](json& p) { p.erase("name"); }, "name: missing"},
        BadProfile{"NameWithPath", [](json& p) { p["name"] = "../evil"; }, "name: \"../evil\" must be"},
        BadProfile{"UnknownOs", [](json& p) { p["system"]["os"] = "winxp"; },
                   "system.os: \"winxp\" is not one of win95, win98, nt4, win2000"},
        BadProfile{"LongComputerName", [](json& p) { p["system"]["computer_name"] = "A-VERY-LONG-COMPUTER-NAME"; },
                   "system.computer_name: at most 15 characters"},
        BadProfile{"MoreAvailableThanTotal", [](json& p) { p["system"]["memory"]["avail_mb"] = 129; },
                   "system.memory.avail_mb: more than total_mb"},
        BadProfile{"LoadAbove100", [](json& p) { p["system"]["memory"]["load"] = 101; },
                   "system.memory.load: 101 is out of range (at most 100)"},
        BadProfile{"MissingMemoryField", [](json& p) { p["system"]["memory"].erase("page_total_mb"); },
                   "system.memory.page_total_mb: missing"},
        BadProfile{"BadDriveRoot", [](json& p) { p["system"]["drives"][1]["root"] = "d:"; },
                   "system.drives[1].root: \"d:\" is not a drive root"},
        BadProfile{"NoProcessors", [](json& p) { p["processors"] = json::array(); },
                   "processors: must list 1 to 32 processors"},
        BadProfile{"ClockZero", [](json& p) { cpu(p)["clock_mhz"] = 0; },
                   "processors[0].clock_mhz: must be between 1 and 10000 MHz"},
        BadProfile{"ClockText", [](json& p) { cpu(p)["clock_mhz"] = "fast"; },
                   "processors[0].clock_mhz: \"fast\" is not a number"},
        BadProfile{"NegativeMsr", [](json& p) { cpu(p)["msrs"]["0x10"] = -1; },
                   "processors[0].msrs[\"0x10\"]: must not be negative"},
        BadProfile{"FractionalMsr", [](json& p) { cpu(p)["msrs"]["0x10"] = 1.5; },
                   "processors[0].msrs[\"0x10\"]: must be a whole number"},
        BadProfile{"MsrNotANumber", [](json& p) { cpu(p)["msrs"]["0x10"] = "0x12G"; },
                   "processors[0].msrs[\"0x10\"]: \"0x12G\" is not a number (write it as 0x1F or 31)"},
        BadProfile{"MsrKeyNotANumber", [](json& p) { cpu(p)["msrs"]["0xZZ"] = 0; },
                   "processors[0].msrs[\"0xZZ\"]: \"0xZZ\" is not a number"},
        BadProfile{"MsrTwice", [](json& p) { cpu(p)["msrs"]["16"] = 0; },
                   "names the same register as"},
        BadProfile{"MsrReadonlyAndWritable",
                   [](json& p) { cpu(p)["msrs"]["0xFE"]["writable"] = "0xFF"; },
                   "processors[0].msrs[\"0xFE\"].writable: a readonly register has no writable bits"},
        BadProfile{"MsrUnknownField", [](json& p) { cpu(p)["msrs"]["0xFE"]["mask"] = 1; },
                   "processors[0].msrs[\"0xFE\"].mask: unknown field"},
        BadProfile{"CpuidThreeWords", [](json& p) { cpu(p)["cpuid"]["0x1"].erase(3); },
                   "processors[0].cpuid[\"0x1\"]: must hold four numbers: EAX, EBX, ECX, EDX"},
        BadProfile{"CpuidWithoutLeaf0", [](json& p) { cpu(p)["cpuid"].erase("0x0"); },
                   "processors[0].cpuid: leaf 0x0 is missing"},
        BadProfile{"CpuidLeafAboveMaximum", [](json& p) { cpu(p)["cpuid"]["0x5"] = {0, 0, 0, 0}; },
                   "processors[0].cpuid[\"0x5\"]: above the highest basic leaf 0x2"},
        BadProfile{"CpuidExtendedWithoutMaximum",
                   [](json& p) { cpu(p)["cpuid"]["0x80000001"] = {0, 0, 0, 0}; },
                   "processors[0].cpuid[\"0x80000001\"]: above the highest extended leaf"},
        BadProfile{"GateWithoutCcr", [](json& p) { cpu(p)["cpuid_gate"] = {{"ccr", "0xE8"}, {"bit", 7}}; },
                   "processors[0].cpuid_gate.ccr: configuration register 0xE8 is not in ccr"},
        BadProfile{"GateBit8",
                   [](json& p) {
                       cpu(p)["ccr"] = {{"0xE8", 0}};
                       cpu(p)["cpuid_gate"] = {{"ccr", "0xE8"}, {"bit", 8}};
                   },
                   "processors[0].cpuid_gate.bit: 8 is out of range (at most 7)"},
        BadProfile{"CcrAboveByte", [](json& p) { cpu(p)["ccr"] = {{"0xC3", "0x100"}}; },
                   "processors[0].ccr[\"0xC3\"]: 0x100 is out of range (at most 0xFF)"},
        BadProfile{"LoopClocksZero", [](json& p) { cpu(p)["loop_clocks"] = 0; },
                   "processors[0].loop_clocks: must be at least 1"},
        BadProfile{"Cr0Above32Bits", [](json& p) { cpu(p)["cr0"] = "0x100000000"; },
                   "processors[0].cr0: 0x100000000 is out of range (at most 0xFFFFFFFF)"},
        BadProfile{"DumpMissing", [](json& p) { p["pci"]["dump"] = "gone.lspci"; },
                   "pci.dump: cannot read \""},
        BadProfile{"DumpBadLine", nullptr, ":3: \"xx\" is not a hex byte", nullptr,
                   "00:00.0 Host bridge\n00: 86 80 90 71 06 01 10 22 03 00 00 06 00 40 00 00\n"
                   "10: xx 00 00 e0 00 00 00 00 00 00 00 00 00 00 00 00\n"},
        BadProfile{"FunctionNotInDump", [](json& p) { fn(p, "00:05.0") = json::object(); },
                   "pci.functions[\"00:05.0\"]: function 00:05.0 is not in the dump"},
        BadProfile{"FunctionTwice", [](json& p) { fn(p, "0000:01:00.0") = json::object(); },
                   "names the same function as"},
        BadProfile{"FunctionBadAddress", [](json& p) { fn(p, "1:0.0") = json::object(); },
                   "pci.functions[\"1:0.0\"]: \"1:0.0\" is not a PCI address"},
        BadProfile{"BarAtNonBarOffset", [](json& p) { fn(p, "01:00.0")["bars"]["0x40"] = "0xFFF00000"; },
                   "pci.functions[\"01:00.0\"].bars[\"0x40\"]: 0x40 is not a BAR of this function"},
        BadProfile{"BridgeHasOnlyTwoBars", [](json& p) { fn(p, "00:01.0")["bars"]["0x18"] = "0xFFF00000"; },
                   "0x18 is not a BAR of this function (header type 0x1 has 0x10, 0x14, 0x38 (expansion ROM))"},
        BadProfile{"SizeDoesNotFitDump", [](json& p) { fn(p, "01:00.0")["bars"]["0x14"] = "0xFC000000"; },
                   "pci.functions[\"01:00.0\"].bars[\"0x14\"]: the dump's value 0xE4000008 does not fit this size"},
        BadProfile{"SizeNotAMask", [](json& p) { fn(p, "01:00.0")["bars"]["0x10"] = "0xF0F00000"; },
                   "0xF0F00000 is not a size mask"},
        BadProfile{"SixtyFourBitBarInLastRegister",
                   [](json& p) { fn(p, "01:00.0")["bars"]["0x24"] = "0xFFF0000C"; },
                   "bars[\"0x24\"]: a 64-bit BAR cannot sit in the last BAR register"},
        BadProfile{"RomSizeWithLowBits", [](json& p) { fn(p, "01:00.0")["bars"]["0x30"] = "0xFFFF0100"; },
                   "bars[\"0x30\"]: bits 1-10 of an expansion ROM size must be 0"},
        BadProfile{"ReadonlyRangeBackwards", [](json& p) { fn(p, "00:00.0")["readonly"] = json::array({json::array({"0x50", "0x40"})}); },
                   "pci.functions[\"00:00.0\"].readonly[0]: first byte 0x50 is after last byte 0x40"},
        BadProfile{"ReadonlyRangeOneNumber", [](json& p) { fn(p, "00:00.0")["readonly"] = json::array({json::array({"0x50"})}); },
                   "pci.functions[\"00:00.0\"].readonly[0]: must be [first, last]"},
        BadProfile{"WritableMaskAboveByte", [](json& p) { fn(p, "00:00.0")["writable"]["0x7A"] = 256; },
                   "pci.functions[\"00:00.0\"].writable[\"0x7A\"]: 0x100 is out of range (at most 0xFF)"},
        BadProfile{"Lm78ValueAboveByte", [](json& p) { p["lm78"]["0x27"] = 300; },
                   "lm78[\"0x27\"]: 0x12C is out of range (at most 0xFF)"},
        BadProfile{"SmbusAddressAbove7Bits", [](json& p) { p["smbus"]["0x80"] = {0, 0}; },
                   "smbus[\"0x80\"]: 0x80 is out of range (at most 0x7F)"},
        BadProfile{"SmbusOneByte", [](json& p) { p["smbus"]["0x49"] = {40}; },
                   "smbus[\"0x49\"]: must hold data bytes 0 and 1"}),
    [](const ::testing::TestParamInfo<BadProfile>& info) { return info.param.name; });

// A pipe in a file's place would hang the open until someone writes to it.
TEST(Profile, APipeInPlaceOfTheProfileOrTheDumpIsRefused) {
    for (const char* file : {"m.json", "m.lspci"}) {
        SCOPED_TRACE(file);
        kv::test::TempDir dir;
        json profile = json::parse(kv::test::read_file(fixture("bx98.json")));
        profile["pci"]["dump"] = "m.lspci";
        kv::test::write_file(dir.file("m.json"), profile.dump(2));
        kv::test::write_file(dir.file("m.lspci"), kv::test::read_file(fixture("bx98.lspci")));
        std::filesystem::remove(dir.file(file));
        ASSERT_EQ(mkfifo(dir.file(file).c_str(), 0600), 0);

        MachineDescription d;
        std::string error;
        EXPECT_FALSE(load_profile(dir.file("m.json"), d, error));
        EXPECT_NE(error.find(dir.file(file)), std::string::npos) << error;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
}

TEST(Profile, MissingProfileFileIsRefused) {
    MachineDescription d;
    std::string error;
    EXPECT_FALSE(load_profile("/nonexistent/none.json", d, error));
    EXPECT_EQ(error, "/nonexistent/none.json: cannot read the profile: No such file or directory");
}

}  // namespace
}  // namespace kv::sim::test
