// The processor information list on processors built for each case: Intel
// cache descriptors, the extended cache leaves of the other vendors, a Cyrix
// with CPUID switched off, a processor without CPUID, two processors.

#include <map>
#include <regex>
#include <vector>

#include "info/info.h"
#include "kelvane/core.h"
#include "tunekit_fixture.h"

namespace {

using tunekit_test::Rows;

// CPUID vendor words EBX, ECX, EDX as profile text.
constexpr const char* kIntel = R"("0x756E6547", "0x6C65746E", "0x49656E69")";
constexpr const char* kAmd = R"("0x68747541", "0x444D4163", "0x69746E65")";
constexpr const char* kCyrix = R"("0x69727943", "0x64616574", "0x736E4978")";

std::string leaf0(int highest, const char* vendor) {
    return R"("0x0": [")" + std::to_string(highest) + R"(", )" + vendor + "]";
}

const char* const kTitles[] = {
    "Processor Type",      "CPUID",
    "Core Frequency",      "L1 cache",
    "Integrated L2 cache", "MMX instruction set",
    "Intel Streaming SIMD Extension", "Processor Serial Number",
    "AMD 3DNow! instruction set",
};

class CpuInfoTest : public tunekit_test::TunekitTest {
protected:
    // A machine whose processors have these profile entries (JSON objects
    // without braces); returns the profile's path.
    std::string write_machine(const std::vector<std::string>& processors) {
        std::string list;
        for (const std::string& p : processors) list += (list.empty() ? "" : ",\n") + ("{ " + p + " }");
        const std::string path = dir.file("cpu-" + std::to_string(++machines_) + ".json");
        kv::test::write_file(path, R"({ "name": "test-cpu-info", "description": "processor information case",
  "system": { "os": "nt4" }, "processors": [ )" + list + " ] }");
        return path;
    }

    void open_machine(const std::vector<std::string>& processors) {
        use_machine(write_machine(processors));
        info = keep(new tunekit::CCpuInfo());
        logic = &open();
    }

    // The list under processor n, with every title checked.
    std::map<std::string, std::string> show(size_t processor) {
        const std::vector<HTREEITEM> items = items_of(info);
        if (processor >= items.size()) {
            ADD_FAILURE() << "no information item for processor " << processor;
            return {};
        }
        logic->view_item(items[processor]);
        const Rows shown = rows();
        std::vector<std::string> titles;
        std::map<std::string, std::string> values;
        for (const auto& [title, value] : shown) {
            titles.push_back(title);
            values[title] = value;
        }
        EXPECT_EQ(titles, std::vector<std::string>(std::begin(kTitles), std::end(kTitles)));
        return values;
    }

    tunekit::CCpuInfo* info = nullptr;
    kv2::MainDialogLogic* logic = nullptr;

private:
    int machines_ = 0;
};

struct CpuCase {
    const char* name;
    std::string processor;                     // profile entry
    std::map<std::string, std::string> shown;  // rows to check
};

std::vector<CpuCase> cpu_cases() {
    const std::string clock = R"("clock_mhz": 350.0, )";
    return {
        {"intel data cache and 512K L2",
         clock + R"("cpuid": { )" + leaf0(2, kIntel) + R"(,
            "0x1": ["0x652", "0x0", "0x0", "0x0183F9FF"],
            "0x2": ["0x0A430001", "0x0", "0x0", "0x0"] })",
         {{"CPUID", "652"},
          {"L1 cache", "8K data cache; "},
          {"Integrated L2 cache", "512 KB"},
          {"MMX instruction set", "Supported"},
          {"Intel Streaming SIMD Extension", "Unsupported"},
          {"Processor Serial Number", "Unsupported"},
          {"AMD 3DNow! instruction set", "Unsupported"}}},
        {"intel both caches in byte order",
         clock + R"("cpuid": { )" + leaf0(2, kIntel) + R"(,
            "0x1": ["0x672", "0x0", "0x0", "0x0387FBFF"],
            "0x2": ["0x03020101", "0x0", "0x0", "0x0C040843"] })",
         {{"L1 cache", "16K instr. cache; 16K data cache; "},
          {"Integrated L2 cache", "512 KB"},
          {"Intel Streaming SIMD Extension", "Supported"},
          {"Processor Serial Number", "Supported"}}},
        {"intel 0x44 then 0x41: the later one wins",
         clock + R"("cpuid": { )" + leaf0(2, kIntel) + R"(,
            "0x1": ["0x652", "0x0", "0x0", "0x0"],
            "0x2": ["0x00440001", "0x0", "0x0", "0x00000041"] })",
         {{"L1 cache", ""}, {"Integrated L2 cache", "128 KB"}}},
        {"intel 0x41 then 0x44: the later one wins",
         clock + R"("cpuid": { )" + leaf0(2, kIntel) + R"(,
            "0x1": ["0x652", "0x0", "0x0", "0x0"],
            "0x2": ["0x00410001", "0x0", "0x0", "0x00000044"] })",
         {{"Integrated L2 cache", "1024 KB"}}},
        // Leaf 2 above the highest leaf answers leaf 1 again, whose 0x43
        // byte must not read as a 512K cache.
        {"intel without leaf 2",
         clock + R"("cpuid": { )" + leaf0(1, kIntel) + R"(,
            "0x1": ["0x543", "0x0", "0x0", "0x008001BF"] })",
         {{"CPUID", "543"},
          {"L1 cache", ""},
          {"Integrated L2 cache", "No L2 cache"},
          {"MMX instruction set", "Supported"}}},
        // The highest leaf's EDX bit 31 must not read as 3DNow!.
        {"intel without extended leaves",
         clock + R"("cpuid": { )" + leaf0(2, kIntel) + R"(,
            "0x1": ["0x652", "0x0", "0x0", "0x0"],
            "0x2": ["0x03020101", "0x0", "0x0", "0x8C040843"] })",
         {{"AMD 3DNow! instruction set", "Unsupported"}}},
        {"amd with extended cache leaves",
         clock + R"("cpuid": { )" + leaf0(1, kAmd) + R"(,
            "0x1": ["0x591", "0x0", "0x0", "0x008021BF"],
            "0x80000000": ["0x80000006", "0x0", "0x0", "0x0"],
            "0x80000001": ["0x591", "0x0", "0x0", "0x80C029BF"],
            "0x80000005": ["0x0", "0x0", "0x20020220", "0x40020220"],
            "0x80000006": ["0x0", "0x0", "0x01004220", "0x0"] })",
         {{"CPUID", "591"},
          {"L1 cache", "32 KB data cache, 64 KB code cache"},
          {"Integrated L2 cache", "256 KB"},
          {"MMX instruction set", "Supported"},
          {"AMD 3DNow! instruction set", "Supported"}}},
        {"amd without an L2 size",
         clock + R"("cpuid": { )" + leaf0(1, kAmd) + R"(,
            "0x1": ["0x58C", "0x0", "0x0", "0x008021BF"],
            "0x80000000": ["0x80000006", "0x0", "0x0", "0x0"],
            "0x80000005": ["0x0", "0x0", "0x20020220", "0x20020220"],
            "0x80000006": ["0x0", "0x0", "0x0000FFFF", "0x0"] })",
         {{"L1 cache", "32 KB data cache, 32 KB code cache"}, {"Integrated L2 cache", "None"}}},
        // Without the L2 leaf the processor's answer to it is not read.
        {"amd with leaf 0x80000005 only",
         clock + R"("cpuid": { )" + leaf0(1, kAmd) + R"(,
            "0x1": ["0x58C", "0x00010000", "0x0", "0x008021BF"],
            "0x80000000": ["0x80000005", "0x0", "0x0", "0x0"],
            "0x80000005": ["0x0", "0x0", "0x20020220", "0x20020220"] })",
         {{"Integrated L2 cache", "None"}}},
        // No CPUID at all: nothing is identified, nothing is supported.
        {"processor without cpuid", clock + R"("cr0": "0x11")",
         {{"CPUID", "000"},
          {"L1 cache", "0 KB data cache, 0 KB code cache"},
          {"Integrated L2 cache", "None"},
          {"MMX instruction set", "Unsupported"},
          {"Intel Streaming SIMD Extension", "Unsupported"},
          {"Processor Serial Number", "Unsupported"},
          {"AMD 3DNow! instruction set", "Unsupported"}}},
    };
}

TEST_F(CpuInfoTest, RowsOfEachKindOfProcessor) {
    for (const CpuCase& c : cpu_cases()) {
        SCOPED_TRACE(c.name);
        close();
        open_machine({c.processor});
        const auto values = show(0);
        for (const auto& [title, value] : c.shown) EXPECT_EQ(values.at(title), value) << title;
        char name[256] = {};
        get_cpuname(name);
        EXPECT_EQ(values.at("Processor Type"), name);
        EXPECT_TRUE(std::regex_match(values.at("Core Frequency"), std::regex(R"(\d+\.\d\d MHz)")))
            << values.at("Core Frequency");
        EXPECT_EQ(g_cfgarrow, -1);
    }
}

// Real processors of the period beyond the first rules: signature, leaf 2 or
// extended L2 leaf, and the leaf 1 features as the chips report them.
TEST_F(CpuInfoTest, PeriodProcessorsShowTheirNameL2AndMmx) {
    struct Case {
        const char* name;
        std::string leaves;  // profile text after leaf 0
        const char* vendor;
        const char* type;
        const char* l2;
        const char* mmx;
    } cases[] = {
        {"coppermine", R"("0x1": ["0x683", "0x0", "0x0", "0x0383FBFF"],
            "0x2": ["0x03020101", "0x0", "0x0", "0x0C040882"])", kIntel, "Intel Pentium III", "256 KB", "Supported"},
        {"tualatin", R"("0x1": ["0x6B1", "0x0", "0x0", "0x0383FBFF"],
            "0x2": ["0x03020101", "0x0", "0x0", "0x0C040883"])", kIntel, "Intel Pentium III", "512 KB", "Supported"},
        {"pentium iii xeon cascades", R"("0x1": ["0x6A1", "0x0", "0x0", "0x0387FBFF"],
            "0x2": ["0x03020101", "0x0", "0x0", "0x0C040885"])", kIntel, "Intel Pentium III Xeon", "2048 KB",
         "Supported"},
        {"pentium iii xeon 1 MB", R"("0x1": ["0x6A4", "0x0", "0x0", "0x0387FBFF"],
            "0x2": ["0x03020101", "0x0", "0x0", "0x0C040884"])", kIntel, "Intel Pentium III Xeon", "1024 KB",
         "Supported"},
        // A later part's 64-byte-line L2 (0x7A) beside its trace cache (0x70).
        {"64-byte line l2", R"("0x1": ["0x683", "0x0", "0x0", "0x0383FBFF"],
            "0x2": ["0x665B5001", "0x0", "0x0", "0x007A7040"])", kIntel, "Intel Pentium III", "256 KB", "Supported"},
        {"mobile pentium without mmx", R"("0x1": ["0x570", "0x0", "0x0", "0x000003BF"])", kIntel,
         "Intel Pentium Classic", "No L2 cache", "Unsupported"},
        {"k6-2+", R"("0x1": ["0x5D4", "0x0", "0x0", "0x008021BF"],
            "0x80000000": ["0x80000007", "0x0", "0x0", "0x0"],
            "0x80000006": ["0x0", "0x0", "0x00804220", "0x0"])", kAmd, "AMD K6-2+", "128 KB", "Supported"},
        {"k6-iii+", R"("0x1": ["0x5D4", "0x0", "0x0", "0x008021BF"],
            "0x80000000": ["0x80000007", "0x0", "0x0", "0x0"],
            "0x80000006": ["0x0", "0x0", "0x01004220", "0x0"])", kAmd, "AMD K6-III+", "256 KB", "Supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        const int highest = std::string(c.leaves).find("\"0x2\"") != std::string::npos ? 2 : 1;
        open_machine({R"("clock_mhz": 500.0, "cpuid": { )" + leaf0(highest, c.vendor) + ", " + c.leaves + " }"});
        const auto values = show(0);
        EXPECT_EQ(values.at("Processor Type"), c.type);
        EXPECT_EQ(values.at("Integrated L2 cache"), c.l2);
        EXPECT_EQ(values.at("MMX instruction set"), c.mmx);
    }
}

TEST_F(CpuInfoTest, FaultingExtendedLeavesAreLogged) {
    open_machine({R"("clock_mhz": 100.0)"});
    show(0);
    EXPECT_NE(log_text().find("-CPUID unsupported\n"), std::string::npos) << log_text();
    // One line per extended leaf, nothing else.
    size_t lines = 0;
    for (char ch : log_text()) lines += ch == '\n';
    EXPECT_EQ(lines, 2u);
}

TEST_F(CpuInfoTest, MissingExtendedLeavesAreNoFault) {
    open_machine({cpu_cases()[0].processor});
    show(0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(CpuInfoTest, CyrixWithCpuidSwitchedOff) {
    open_machine({R"("clock_mhz": 233.33,
      "cpuid": { )" + leaf0(1, kCyrix) + R"(, "0x1": ["0x601", "0x0", "0x0", "0x0080A135"] },
      "cpuid_gate": { "ccr": "0xE8", "bit": 7 },
      "ccr": { "0xC0": "0x02", "0xC1": "0x00", "0xC2": "0x88", "0xC3": "0x00",
               "0xE8": "0x00", "0xE9": "0x00", "0xFE": "0x51", "0xFF": "0x08" })"});
    const auto values = show(0);
    EXPECT_EQ(values.at("CPUID"), "601");
    EXPECT_EQ(values.at("MMX instruction set"), "Supported");
    EXPECT_EQ(values.at("L1 cache"), "0 KB data cache, 0 KB code cache");
    EXPECT_EQ(values.at("Integrated L2 cache"), "None");
    // Switched off again afterwards.
    cpuid_regs regs{};
    EXPECT_EQ(cpuid(1, &regs), 0u);
    freeport(0x22, 0x23);
    EXPECT_EQ(rdccr(0xE8) & 0x80, 0);
    lockport(0x22, 0x23);
    EXPECT_EQ(log_text(), "");
}

TEST_F(CpuInfoTest, EachProcessorItemReadsItsOwnProcessor) {
    const std::string clock = R"("clock_mhz": 500.0, )";
    open_machine({clock + R"("cpuid": { )" + leaf0(1, kIntel) + R"(, "0x1": ["0x672", "0x0", "0x0", "0x0"] })",
                  clock + R"("cpuid": { )" + leaf0(1, kIntel) + R"(, "0x1": ["0x673", "0x0", "0x0", "0x02000000"] })"});
    ASSERT_EQ(items_of(info).size(), 2u);
    CTreeCtrl& tree = logic->tree();
    for (HTREEITEM item : items_of(info)) {
        EXPECT_EQ(tree.GetItemText(item), "Information");
        EXPECT_EQ(tree.GetParentItem(tree.GetParentItem(item)), hCPU);
    }
    EXPECT_EQ(show(1).at("CPUID"), "673");
    EXPECT_EQ(show(1).at("Intel Streaming SIMD Extension"), "Supported");
    EXPECT_EQ(show(0).at("CPUID"), "672");
    EXPECT_EQ(show(0).at("Intel Streaming SIMD Extension"), "Unsupported");
}

}  // namespace
