// Processor information: name, signature, clock, caches and instruction-set
// features of the processor whose "Information" item is selected.

#include <cstdio>
#include <cstring>
#include <new>

#include "frame/frame.h"
#include "info/info.h"
#include "modules.h"

namespace tunekit {

namespace {

// Host strings of this list.
enum : unsigned {
    kStrProcessorType = 5,
    kStrCpuid = 6,
    kStrCoreFrequency = 7,
    kStrL1Cache = 8,
    kStrInstrCache = 9,
    kStrDataCache = 10,
    kStrL2Cache = 13,
    kStrNoL2Cache = 14,
    kStrKilobytes = 15,
    kStrSupported = 20,
    kStrUnsupported = 21,
    kStrMmx = 29,
    kStr3DNow = 30,
    kStrSse = 31,
    kStrSerialNumber = 32,
};

constexpr uint32_t kExtendedLeaves = 0x80000000u;

// Intel cache descriptors of CPUID leaf 2 that the L1 row names.
struct L1Descriptor {
    uint8_t code;
    unsigned text;  // host string with one %d
    int kilobytes;
};
constexpr L1Descriptor kL1Descriptors[] = {
    {0x06, kStrInstrCache, 8},
    {0x08, kStrInstrCache, 16},
    {0x0A, kStrDataCache, 8},
    {0x0C, kStrDataCache, 16},
};

std::string format_number(unsigned string_number, int value) {
    char text[256];
    std::snprintf(text, sizeof text, host_string(string_number).c_str(), value);
    return text;
}

// An extended CPUID leaf, all zeros when the processor does not offer it.
// false when the instruction itself faults. A leaf above the highest
// extended leaf is not asked: processors answer such a leaf with unrelated
// data (Intel parts repeat their highest basic leaf), which would show
// caches and features the processor does not have.
bool extended_leaf(uint32_t leaf, cpuid_regs& regs) {
    regs = {};
    cpuid_regs probe{};
    // Leaf 0 gives the highest basic leaf, never 0 where CPUID works.
    if (cpuid(0, &probe) == 0) return false;
    probe = {};
    const uint32_t highest = cpuid(kExtendedLeaves, &probe);
    if ((highest & 0xFFFF0000u) != kExtendedLeaves || highest < leaf) return true;
    cpuid(leaf, &regs);
    return true;
}

void intel_caches(std::string& l1, std::string& l2) {
    uint8_t bytes[16];
    cpuid_descriptors(bytes);
    int l2_kilobytes = 0;
    for (uint8_t byte : bytes) {
        for (const L1Descriptor& d : kL1Descriptors)
            if (byte == d.code) l1 += format_number(d.text, d.kilobytes) + "; ";
        if (const uint32_t size = l2_descriptor_kilobytes(byte, nullptr))
            l2_kilobytes = static_cast<int>(size);  // the last one wins
    }
    l2 = l2_kilobytes ? format_number(kStrKilobytes, l2_kilobytes) : host_string(kStrNoL2Cache);
}

// The extended cache leaves that AMD, Cyrix and the others answer.
void extended_caches(std::string& l1, std::string& l2) {
    cpuid_regs regs{};
    if (!extended_leaf(0x80000005, regs)) Log("CPUID unsupported");
    char text[256];
    std::snprintf(text, sizeof text, "%d KB data cache, %d KB code cache", static_cast<int>(regs.ecx >> 24),
                  static_cast<int>(regs.edx >> 24));
    l1 = text;

    if (!extended_leaf(0x80000006, regs)) Log("CPUID unsupported");
    const int kilobytes = static_cast<int>(regs.ecx >> 16);
    l2 = kilobytes ? format_number(kStrKilobytes, kilobytes) : "None";
}

std::string supported(bool on) {
    return host_string(on ? kStrSupported : kStrUnsupported);
}

}  // namespace

CCpuInfo::CCpuInfo() {
    std::strncpy(m_name, "cpuinf", sizeof m_name - 1);
}

bool CCpuInfo::is_component_present() {
    return true;
}

bool CCpuInfo::add_component(CTreeCtrl* tree, CListCtrl* list) {
    CComponent::add_component(tree, list);
    return insert_info_items(*this, tree, hCPU);
}

void CCpuInfo::display_options(HTREEITEM item) {
    // Every CPUID below runs on the processor of the selected item.
    select_item_processor(*this, item);
    add_info_columns(*this);

    char name[256] = {};
    get_cpuname(name);
    insert_info_row(*this, host_string(kStrProcessorType).c_str(), name);

    // A Cyrix processor may have CPUID switched off; switch it on for the
    // time of the display. Registers start at zero, so a processor without
    // a working CPUID shows signature 000 and no features.
    cpuid_regs regs{};
    uint32_t signature = cpuid(1, &regs);
    bool switched_on = false;
    if (signature == 0 && (cputype() & CPU_CYRIX)) {
        set_cyrix_cpuid(true);
        switched_on = true;
        regs = {};
        signature = cpuid(1, &regs);
    }
    char text[256];
    std::snprintf(text, sizeof text, "%03X", signature & 0xFFF);
    insert_info_row(*this, host_string(kStrCpuid).c_str(), text);

    std::snprintf(text, sizeof text, "%1.2f MHz", static_cast<double>(getcpufreq()));
    insert_info_row(*this, host_string(kStrCoreFrequency).c_str(), text);

    std::string l1, l2;
    if (cputype() & CPU_INTEL)
        intel_caches(l1, l2);
    else
        extended_caches(l1, l2);
    insert_info_row(*this, host_string(kStrL1Cache).c_str(), l1);
    insert_info_row(*this, host_string(kStrL2Cache).c_str(), l2);

    regs = {};
    cpuid(1, &regs);
    insert_info_row(*this, host_string(kStrMmx).c_str(), supported(regs.edx & (1u << 23)));
    insert_info_row(*this, host_string(kStrSse).c_str(), supported(regs.edx & (1u << 25)));
    insert_info_row(*this, host_string(kStrSerialNumber).c_str(), supported(regs.edx & (1u << 18)));
    extended_leaf(0x80000001, regs);
    insert_info_row(*this, host_string(kStr3DNow).c_str(), supported(regs.edx & (1u << 31)));

    if (switched_on) set_cyrix_cpuid(false);
    restore_column_widths(*this, 2);
}

CComponent* make_cpu_info() {
    return new (std::nothrow) CCpuInfo();
}

}  // namespace tunekit
