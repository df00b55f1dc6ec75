// Processor identification: CPUID with protection against processors that
// lack it, the type code, the display name, the processor count and affinity.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core_internal.h"

namespace {

struct CpuName {
    uint32_t code;
    const char* name;
};

// Fixed names by type code. The Intel family 6 codes 0x1008-0x1040 are named
// by their brand index and cache descriptors instead, the K6-2+ and K6-III+
// and the Athlon's code by their L2 size (below).
//
// Three names differ from the period naming rules, which named these parts as
// they were not sold: the Coppermine Celeron was a "Pentium III", the Duron an
// "Athlon", and the Pentium III Xeon practically never came out, because only
// the sixteenth descriptor byte counted while real parts report their L2 in a
// low byte. The type codes stay as they were, so the same components attach.
constexpr CpuName kNames[] = {
    {0x1001, "Intel Pentium Classic"},
    {0x1002, "Intel Pentium MMX"},
    {0x1004, "Intel Pentium Pro"},
    {0x2001, "AMD K5"},
    {0x2002, "AMD K6"},
    {0x2004, "AMD K6-2"},
    {0x2008, "AMD K6-2 with CXT core"},
    {0x2010, "AMD K6-III"},
    {0x4001, "Cyrix 5x86"},
    {0x4002, "Cyrix 6x86(L)"},
    {0x4004, "Cyrix 6x86MX or MII"},
    {0x4008, "Cyrix MediaGX"},
    {0x8001, "IDT Winchip C6"},
    {0x8002, "IDT Winchip 2"},
};

constexpr const char* kUnknown = "Unknown Processor";

struct Vendor {
    const char* text;
    uint32_t bit;
};

constexpr Vendor kVendors[] = {
    {"GenuineIntel", CPU_INTEL}, {"AuthenticAMD", CPU_AMD},   {"CyrixInstead", CPU_CYRIX},
    {"CentaurHauls", CPU_CENTAUR}, {"RiseRiseRise", CPU_RISE},
};

constexpr uint32_t kMmx = 1u << 23;  // leaf 1 EDX

uint32_t model_bit(uint32_t vendor, uint32_t family, uint32_t model, uint32_t stepping, uint32_t features) {
    switch (vendor) {
    case CPU_INTEL:
        // Model 7 is the mobile Pentium without MMX (P54CS); its code follows the feature bit.
        if (family == 5 && model == 7) return (features & kMmx) ? 0x02 : 0x01;
        if (family == 5) return model <= 3 ? 0x01 : 0x02;
        if (family == 6) {
            switch (model) {
            case 1: return 0x04;
            case 3: return 0x08;
            case 5: return 0x10;
            case 6: return 0x20;
            case 7:   // Katmai
            case 8:   // Coppermine
            case 0xA: // Pentium III Xeon (Cascades)
            case 0xB: // Tualatin
                return 0x40;
            }
        }
        return 0;
    case CPU_AMD:
        if (family == 5) {
            // Models 1-3 are the K5 (5k86); model 0 (SSA/5) stays unnamed.
            if (model >= 1 && model <= 3) return 0x01;
            if (model == 6 || model == 7) return 0x02;
            if (model == 8) return stepping <= 7 ? 0x04 : 0x08;
            if (model == 9) return 0x10;
            if (model == 0xD) return 0x40;  // K6-2+, K6-III+: on-die L2, the K6-III's registers
        }
        if (family == 6) return 0x20;
        return 0;
    case CPU_CYRIX:
        if (family == 4 && model == 9) return 0x01;                 // 5x86
        if ((family == 4 || family == 5) && model == 4) return 0x08;  // MediaGX, GXm
        if (family == 5) return 0x02;
        if (family == 6) return 0x04;
        return 0;
    case CPU_CENTAUR:
        if (family == 5 && model == 4) return 0x01;
        if (family == 5 && model == 8) return 0x02;
        return 0;
    case CPU_RISE:
        return family == 5 ? 0x01 : 0;
    }
    return 0;
}

// L2 size in KB from extended leaf 0x80000006, 0 where the processor does not
// report that leaf (a higher leaf would answer with unrelated data).
uint32_t extended_l2_kilobytes() {
    cpuid_regs r{};
    const uint32_t highest = cpuid(0x80000000u, &r);
    if ((highest & 0xFFFF0000u) != 0x80000000u || highest < 0x80000006u) return 0;
    r = {};
    cpuid(0x80000006u, &r);
    return r.ecx >> 16;
}

// Later processors reuse the family and model numbers of the ones the rules
// know (Alder Lake is family 6 model 7 with an extended model of 9, current
// AMD parts say family 0xF), and their registers mean other things. They keep
// their vendor bit and get no model bit, so no processor component takes them.
bool newer_than_the_rules(uint32_t signature) {
    const uint32_t family = (signature >> 8) & 0xF, extended_model = (signature >> 16) & 0xF;
    return extended_model != 0 || family == 0xF;
}

// Names by Intel cache descriptor (CPUID leaf 2): every one of the sixteen
// bytes is looked up, and the last byte that matches decides.
struct DescriptorName {
    uint8_t first, last;
    const char* name;
};

// Models 3 and 5: 0x40 no L2 (the first Celeron), 0x43 512 KB, 1-2 MB from 0x44.
constexpr DescriptorName kPentium2Descriptors[] = {
    {0x40, 0x40, "Intel Celeron"},
    {0x43, 0x43, "Intel Pentium II"},
    {0x44, 0xFF, "Intel Pentium II Xeon"},
};

// Model 6: 0x41 128 KB (Celeron), 0x42 256 KB (the mobile Pentium II).
constexpr DescriptorName kModel6Descriptors[] = {
    {0x41, 0x41, "Intel Celeron"},
    {0x42, 0x42, "Intel Mobile Pentium II"},
    {0x43, 0xFF, "Intel Pentium II"},
};

// Intel descriptors of an integrated L2 cache, as Intel publishes them. The
// Pentium II and Katmai use 0x41-0x45, Coppermine 0x82, Tualatin 0x83, the
// Pentium III Xeon 0x84/0x85; 0x78-0x7F and 0x86/0x87 are the 64-byte-line
// caches of the later parts.
struct L2Descriptor {
    uint8_t code;
    uint32_t kilobytes;
    uint32_t line_bytes;
};
constexpr L2Descriptor kL2Descriptors[] = {
    {0x41, 128, 32},  {0x42, 256, 32},  {0x43, 512, 32},  {0x44, 1024, 32}, {0x45, 2048, 32},
    {0x78, 1024, 64}, {0x79, 128, 64},  {0x7A, 256, 64},  {0x7B, 512, 64},  {0x7C, 1024, 64},
    {0x7D, 2048, 64}, {0x7F, 512, 64},  {0x82, 256, 32},  {0x83, 512, 32},  {0x84, 1024, 32},
    {0x85, 2048, 32}, {0x86, 512, 64},  {0x87, 1024, 64},
};

// The brand index (leaf 1 EBX bits 0-7) that the Pentium III from the
// Coppermine on reports: the brand the part was sold under. 0: none given.
struct BrandName {
    uint8_t index;
    const char* name;
};
constexpr BrandName kPentium3Brands[] = {
    {1, "Intel Celeron"},
    {2, "Intel Pentium III"},
    {3, "Intel Pentium III Xeon"},
    {4, "Intel Pentium III"},
    {6, "Intel Pentium III"},  // the mobile Pentium III-M
    {7, "Intel Celeron"},      // the mobile Celeron
};

// nullptr when no byte matches.
const char* name_by_descriptors(std::span<const DescriptorName> table) {
    uint8_t bytes[16];
    cpuid_descriptors(bytes);
    const char* name = nullptr;
    for (uint8_t byte : bytes)
        for (const DescriptorName& d : table)
            if (byte >= d.first && byte <= d.last) name = d.name;
    return name;
}

// The brand index where the part gives one, else the cache descriptors.
const char* pentium3_name() {
    cpuid_regs r{};
    cpuid(1, &r);
    const uint32_t brand = r.ebx & 0xFF, model = (r.eax >> 4) & 0xF;
    // The Tualatin Celeron reports the Xeon's index (Intel says so for
    // signature 0x6B1); no Tualatin was sold as a Xeon.
    if (brand == 3 && model == 0xB) return "Intel Celeron";
    for (const BrandName& b : kPentium3Brands)
        if (b.index == brand) return b.name;
    if (model == 0xA) return "Intel Pentium III Xeon";  // Cascades was sold only as a Xeon
    // By the size of the last L2 the part reports. Only the 32-byte-line
    // caches of these parts count, so a TLB or a later part's cache names no
    // Xeon: 128 KB is the Coppermine Celeron, 1 and 2 MB the Xeon.
    uint8_t bytes[16];
    cpuid_descriptors(bytes);
    uint32_t kilobytes = 0;
    for (uint8_t byte : bytes) {
        uint32_t line_bytes = 0;
        const uint32_t size = l2_descriptor_kilobytes(byte, &line_bytes);
        if (size != 0 && line_bytes == 32) kilobytes = size;
    }
    if (kilobytes == 128) return "Intel Celeron";
    if (kilobytes >= 1024) return "Intel Pentium III Xeon";
    return "Intel Pentium III";
}

// The Duron is the Athlon core with 64 KB of L2. Model 3 (Spitfire) was sold
// only as a Duron, and its first stepping misreports that size.
const char* athlon_name() {
    cpuid_regs r{};
    cpuid(1, &r);
    const bool duron = extended_l2_kilobytes() == 64 || ((r.eax >> 4) & 0xF) == 3;
    return duron ? "AMD Duron" : "AMD Athlon";
}

}  // namespace

extern "C" {

uint32_t cpuid(uint32_t leaf, cpuid_regs* regs) {
    uint32_t r[4] = {0, 0, 0, 0};
    if (!kv::active_machine().cpuid(leaf, r)) {
        regs->eax = 0;
        return 0;
    }
    regs->eax = r[0];
    regs->ebx = r[1];
    regs->ecx = r[2];
    regs->edx = r[3];
    return r[0];
}

void cpuid_descriptors(uint8_t bytes[16]) {
    std::memset(bytes, 0, 16);
    cpuid_regs r{};
    // Without leaf 2 the answer would be another leaf's data.
    if (cpuid(0, &r) < 2) return;
    r = {};
    cpuid(2, &r);
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

uint32_t l2_descriptor_kilobytes(uint8_t descriptor, uint32_t* line_bytes) {
    for (const L2Descriptor& d : kL2Descriptors)
        if (d.code == descriptor) {
            if (line_bytes) *line_bytes = d.line_bytes;
            return d.kilobytes;
        }
    return 0;
}

void set_cyrix_cpuid(int on) {
    freeport(0x22, 0x23);
    const uint8_t ccr4 = rdccr(0xE8);
    wrccr(0xE8, on ? static_cast<uint8_t>(ccr4 | 0x80) : static_cast<uint8_t>(ccr4 & 0x7F));
    lockport(0x22, 0x23);
}

uint32_t cputype(void) {
    uint32_t code = 0;
    bool switched_on = false;
    cpuid_regs r{};
    while (cpuid(1, &r) == 0) {
        if (switched_on) break;
        // Perhaps a Cyrix processor with CPUID switched off.
        set_cyrix_cpuid(true);
        switched_on = true;
    }
    if (r.eax != 0) {
        cpuid_regs v{};
        cpuid(0, &v);
        char vendor[13];
        std::memcpy(vendor, &v.ebx, 4);
        std::memcpy(vendor + 4, &v.edx, 4);
        std::memcpy(vendor + 8, &v.ecx, 4);
        vendor[12] = '\0';
        for (const auto& known : kVendors)
            if (std::strcmp(vendor, known.text) == 0) {
                code = known.bit;
                break;
            }
        cpuid(1, &r);
        const uint32_t stepping = r.eax & 0xF, model = (r.eax >> 4) & 0xF, family = (r.eax >> 8) & 0xF;
        if (code && !newer_than_the_rules(r.eax)) code |= model_bit(code, family, model, stepping, r.edx);
    }
    if (switched_on) set_cyrix_cpuid(false);
    return code;
}

void get_cpuname(char* dst) {
    const uint32_t code = cputype();
    const char* name = nullptr;
    if (code == 0x1008 || code == 0x1010) {
        name = name_by_descriptors(kPentium2Descriptors);
    } else if (code == 0x1020) {
        name = name_by_descriptors(kModel6Descriptors);
    } else if (code == 0x1040) {
        name = pentium3_name();
    } else if (code == 0x2020) {
        name = athlon_name();
    } else if (code == 0x2040) {
        // The K6-2+ has 128 KB of L2 on the die, the K6-III+ 256 KB.
        name = extended_l2_kilobytes() >= 256 ? "AMD K6-III+" : "AMD K6-2+";
    } else {
        for (const auto& entry : kNames)
            if (entry.code == code) name = entry.name;
    }
    // No matching cache descriptor: the processor is not one we can name.
    std::strcpy(dst, name ? name : kUnknown);
}

uint32_t cpunb(void) {
    // NUMBER_OF_PROCESSORS: the user's own setting, else what the machine says.
    if (const char* text = std::getenv("NUMBER_OF_PROCESSORS")) {
        uint32_t n = 0;
        for (const char* p = text; std::isdigit(static_cast<unsigned char>(*p)); ++p) n = n * 10 + (*p - '0');
        return n;
    }
    return kv::active_machine().os_facts().processors;
}

uintptr_t set_affinity(uintptr_t mask) {
    if (!WinNT()) return 0;
    uintptr_t previous = 0;
    return kv::active_machine().set_affinity(mask, previous) ? previous : 0;
}

}  // extern "C"
