// CAli5, "ali5": the ALi Aladdin V (M1541): level-2 cache control, write
// combining for VGA memory and for the linear framebuffer, EDO/FPM and SDRAM
// timings for the kinds of memory installed, and the AGP side band and rate.

#include <cstdint>
#include <string>

#include "chipset/chipset.h"
#include "kelvane/core.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace chipset;

constexpr uint32_t kIds[] = {0x154110B9};

constexpr uint8_t kCacheControl = 0x40;
constexpr uint8_t kEdoTiming = 0x44;
constexpr uint8_t kSdramTiming = 0x48;
constexpr uint8_t kWriteCombining = 0x84;
constexpr uint8_t kAgpCommand = 0xB8;

// ---- Memory banks ------------------------------------------------------------

// Eight 16-bit bank registers at 0x60-0x6F, two per dword (bank 2k in bits
// 15:0 of dword 0x60 + 4k, bank 2k+1 in bits 31:16). Bits 11:0 hold address
// bits 31:20 of the bank's last megabyte, bits 15:14 the kind of DRAM in it
// (00 FPM, 01 EDO, 10 SDRAM, 11 reserved). An empty bank repeats the ending
// address of the bank before it; every bank is compared with that one (with
// 0 before the first) and counted by its own kind.
constexpr uint8_t kFirstBankRegister = 0x60;
constexpr int kBanks = 8;
constexpr uint32_t kBankEnd = 0xFFF;
constexpr uint32_t kBankKindShift = 14;
constexpr uint32_t kFpm = 0, kEdo = 1, kSdramKind = 2;

constexpr unsigned kEdoFpm = 1u;
constexpr unsigned kSdram = 2u;

unsigned probe_memory_types() {
    unsigned kinds = 0;
    uint32_t previous_end = 0;
    for (int bank = 0; bank < kBanks; ++bank) {
        const uint32_t dword = rdpci(0, 0, 0, kFirstBankRegister + 4 * (bank / 2));
        const uint32_t reg = bank % 2 ? dword >> 16 : dword & 0xFFFF;
        const uint32_t end = reg & kBankEnd;
        const uint32_t kind = (reg >> kBankKindShift) & 3;
        if (end != previous_end) {
            if (kind == kFpm || kind == kEdo) kinds |= kEdoFpm;
            if (kind == kSdramKind) kinds |= kSdram;
        }
        previous_end = end;
    }
    return kinds;
}

// ---- Write combining for the linear framebuffer -------------------------------

// 0x84: bit 16 enables the window, bits 15:4 hold bits 31:20 of its base and
// bits 3:0 its size code (0: 1 MB ... 4: 16 MB).
constexpr uint32_t kWindowEnable = 1u << 16;
constexpr uint32_t kWindowBase = 0xFFF0;
constexpr uint32_t kWindowSize = 0xF;

// Frame buffers above 16 MB get the largest window, 16 MB: write combining
// over their first 16 MB is safe, a code the chip does not define is not.
uint32_t window_size_code(uint64_t size) {
    uint32_t code = 0;
    for (uint64_t limit = 0x100000; code < 4 && size > limit; limit <<= 1) ++code;
    return code;
}

bool find_framebuffer(_LFB& lfb) {
    return search_vga_framebuffers(&lfb, 1) > 0;
}

void write_framebuffer_window(unsigned value) {
    _LFB lfb{};
    if (!find_framebuffer(lfb)) return;
    const std::optional<uint32_t> dword = read_host_bridge_to_act(kWriteCombining);
    if (!dword) return;
    wrpci(0, 0, 0, kWriteCombining, *dword & ~kWindowEnable);
    if (value == kDisabled) return;
    const uint64_t size = 0x100000000ull - lfb.size_mask;
    uint32_t window = (*dword & 0xFFFF0000u) | (lfb.base >> 16);
    window = (window & ~kWindowSize) | window_size_code(size) | kWindowEnable;
    wrpci(0, 0, 0, kWriteCombining, window);
}

// Enabled only while the window is on and covers this framebuffer.
std::string framebuffer_window_state() {
    _LFB lfb{};
    bool on = false;
    if (find_framebuffer(lfb)) {
        const uint32_t dword = rdpci(0, 0, 0, kWriteCombining);
        on = (dword & kWindowEnable) && (dword & kWindowBase) == ((lfb.base >> 16) & kWindowBase);
    }
    return host_string(on ? kStrEnabled : kStrDisabled);
}

// ---- Options -----------------------------------------------------------------------

constexpr const char* kPipeline[] = {"Disabled", "Enabled",
                                     "Enabled, Support Cyrix 1+4 wrap mode and AMD write allocation"};
// Pipeline control is the five-bit field in the register at 0x43.
constexpr uint32_t kPipelineFields[] = {0x00, 0x1F, 0x1D};
constexpr MenuItem kPipelineMenu[] = {
    {1, "Disabled"}, {2, "Enabled"}, {3, "Enabled+Cyrix wrap mode && AMD wt alloc"}, {4, "Default"}};

constexpr const char* kCasDelay[] = {"5 clocks", "4 clocks", "3 clocks", "2 clocks"};
constexpr const char* kEdoBurst[] = {"x-5-5-5", "x-4-4-4", "x-3-3-3", "x-2-2-2"};
constexpr MenuItem kEdoBurstMenu[] = {{4, "x-2-2-2"}, {3, "x-3-3-3"}, {2, "x-4-4-4"}, {1, "x-5-5-5"}, {5, "Default"}};
constexpr const char* kFpmBurst[] = {"x-6-6-6", "x-5-5-5", "x-4-4-4", "x-3-3-3"};
constexpr MenuItem kFpmBurstMenu[] = {{4, "x-3-3-3"}, {3, "x-4-4-4"}, {2, "x-5-5-5"}, {1, "x-6-6-6"}, {5, "Default"}};
constexpr const char* kCasPrecharge[] = {"2 clocks", "1 clock"};
constexpr MenuItem kCasPrechargeMenu[] = {{2, "1 clock"}, {1, "2 clocks"}, {3, "Default"}};
constexpr const char* kCycle[] = {"13 clocks", "11 clocks", "10 clocks", "9 clocks"};
constexpr MenuItem kCycleMenu[] = {{4, "9 clocks"}, {3, "10 clocks"}, {2, "11 clocks"}, {1, "13 clocks"}, {5, "Default"}};
constexpr const char* kRasPrecharge[] = {"6 clocks", "5 clocks", "4 clocks", "3 clocks"};
constexpr MenuItem kRasPrechargeMenu[] = {{4, "3 clocks"}, {3, "4 clocks"}, {2, "5 clocks"}, {1, "6 clocks"}, {5, "Default"}};
constexpr const char* kSdramCas[] = {"3 clocks", "2 clocks"};
constexpr const char* kSdramPrecharge[] = {"5 clocks", "4 clocks", "3 clocks", "2 clocks"};
constexpr MenuItem kSdramPrechargeMenu[] = {{4, "2 clocks"}, {3, "3 clocks"}, {2, "4 clocks"}, {1, "5 clocks"}, {5, "Default"}};
constexpr const char* kSdramCycle[] = {"10 clocks", "9 clocks", "8 clocks", "7 clocks"};
constexpr MenuItem kSdramCycleMenu[] = {{4, "7 clocks"}, {3, "8 clocks"}, {2, "9 clocks"}, {1, "10 clocks"}, {5, "Default"}};
constexpr const char* kRates[] = {"1x", "2x", "2x/1x"};
constexpr FieldText kNoRate[] = {{0, "None"}};
constexpr MenuItem kRateMenu[] = {{1, "1x"}, {2, "2x"}, {3, "Allow 1x && 2x"}, {4, "Default"}};

constexpr Option onoff(const char* key, const char* label, const char* apply_label, Field field,
                       When shown = When::Always) {
    return {.key = key, .label = label, .apply_label = apply_label, .field = field, .shown = shown};
}

constexpr Option timing(const char* key, const char* label, const char* apply_label, Field field, When shown,
                        std::span<const char* const> values, std::span<const MenuItem> menu = {}) {
    return {.key = key,
            .label = label,
            .apply_label = apply_label,
            .field = field,
            .shown = shown,
            .values = values,
            .menu = menu};
}

constexpr Option kOptions[] = {
    onoff("int-tagram", "Use M1541 internal TAG RAM", "Use M1541 internal TAG RAM", bit(kCacheControl, 6),
          When::Advanced),
    // Set: the internal MESI SRAM is used (like the TAG RAM bit beside it).
    onoff("int-mesi", "Use M1541 internal MESI", "Use M1541 internal MESI", bit(kCacheControl, 5), When::Advanced),
    onoff("cyrixamd-feat", "Cyrix Burst Mode && K6 Write Allocation", "Cyrix Burst Mode & K6 Write Allocation",
          bit(kCacheControl, 4)),
    onoff("cyrix-lb", "Cyrix Linear Burst Order", "Cyrix Linear Burst Order", bit(kCacheControl, 3)),
    onoff("tag-delay", "L2 TAG Output Delay", "L2 TAG Output Delay", bit(kCacheControl, 23)),
    onoff("l2alloc", "CPU Single Read Cycle L2 Cache Allocation", "CPU Single Read Cycle L2 Cache Allocation",
          bit(kCacheControl, 22)),
    onoff("dynwb", "Dynamic Write Back", "Dynamic Write Back", bit(kCacheControl, 30)),
    {.key = "pipectrl",
     .label = "Pipeline function Control",
     .apply_label = "Pipeline Control",
     .field = bits(kCacheControl, 28, 24),
     .encoding = Encoding::Lookup,
     .values = kPipeline,
     .lookup = kPipelineFields,
     .menu = kPipelineMenu},
    // VGA write combining is the bit beside the framebuffer window's enable.
    onoff("lfb-wcvga", "Write Combining for VGA fixed framebuffer", "VGA Fixed Memory Write Combining",
          bit(kWriteCombining, 17)),
    {.key = "lfb-wc",
     .label = "Write Combining for Linear Framebuffer",
     .apply_label = "VGA LFB Write Combining",
     .field = bits(kWriteCombining, 16, 0),
     .custom = true},
    timing("trcd", "EDO/FPM DRAM to CAS Delay", "EDO/FPM DRAM to CAS Delay", bits(kEdoTiming, 7, 6),
           When::EdoBanks, kCasDelay),
    timing("dwt", "FPM/EDO DRAM Write Timing", "FPM/EDO DRAM Write Timing", bits(kEdoTiming, 5, 4), When::EdoBanks,
           kEdoBurst, kEdoBurstMenu),
    timing("drt", "EDO DRAM Read Timing", "EDO DRAM Read Timing", bits(kEdoTiming, 3, 2), When::EdoBanks, kEdoBurst,
           kEdoBurstMenu),
    timing("dfrt", "FPM DRAM Read Timing", "FPM DRAM Read Timing", bits(kEdoTiming, 1, 0), When::EdoBanks, kFpmBurst,
           kFpmBurstMenu),
    timing("efcpt", "EDO/FPM CAS Precharge Time", "EDO/FPM CAS Precharge Time", bit(kEdoTiming, 10), When::EdoBanks,
           kCasPrecharge, kCasPrechargeMenu),
    timing("efct", "EDO/FPM Cycle Time", "EDO/FPM Cycle Time", bits(kEdoTiming, 15, 14), When::EdoBanks, kCycle,
           kCycleMenu),
    timing("efrpt", "EDO/FPM RAS Precharge Time", "EDO/FPM RAS Pre-charge Time", bits(kEdoTiming, 9, 8),
           When::EdoBanks, kRasPrecharge, kRasPrechargeMenu),
    onoff("fastbtb", "Fast Back to Back", "EDO Fast Back to Back", bit(kEdoTiming, 23), When::EdoBanks),
    timing("scl", "SDRAM CAS Latency", "SDRAM CAS latency", bit(kSdramTiming, 4), When::SdramBanks, kSdramCas),
    timing("srpt", "SDRAM RASJ precharge time", "SDRAM RASJ precharge time", bits(kSdramTiming, 3, 2),
           When::SdramBanks, kSdramPrecharge, kSdramPrechargeMenu),
    timing("srct", "SDRAM RASJ cycle time", "SDRAM RASJ cycle time", bits(kSdramTiming, 1, 0), When::SdramBanks,
           kSdramCycle, kSdramCycleMenu),
    onoff("agpsbe", "A.G.P. Side Band Addressing", "AGP Side Band Addressing", bit(kAgpCommand, 9), When::Advanced),
    {.key = "agptr",
     .label = "A.G.P. Transfer Rate",
     .apply_label = "AGP Transfer Rate",
     .field = bits(kAgpCommand, 1, 0),
     .shown = When::Advanced,
     .encoding = Encoding::Rate,
     .values = kRates,
     .current = kNoRate,
     .menu = kRateMenu},
};

// Every option is applied, whatever the advanced setting and the memory
// probe say.
constexpr Step kSteps[] = {
    log_line("Enter: Ali V Configuration"),
    apply("int-tagram"),
    apply("int-mesi"),
    apply("cyrixamd-feat"),
    apply("cyrix-lb"),
    apply("tag-delay"),
    apply("l2alloc"),
    apply("dynwb"),
    apply("pipectrl"),
    apply("lfb-wcvga"),
    apply("lfb-wc"),
    apply("trcd"),
    apply("dwt"),
    apply("drt"),
    apply("dfrt"),
    apply("efct"),
    apply("efcpt"),
    apply("efrpt"),
    apply("fastbtb"),
    apply("scl"),
    apply("srpt"),
    apply("srct"),
    apply("agpsbe", When::Always, agp_off(kAgpCommand), Before::ValueRead),
    apply("agptr"),
    change(agp_on(kAgpCommand)),
    log_line("Leave: AliV Configuration"),
};

constexpr Model kModel{
    .name = "ali5",
    .ids = kIds,
    .options = kOptions,
    .steps = kSteps,
    .probe_memory_types = probe_memory_types,
    .custom_current = framebuffer_window_state,
    .custom_write = write_framebuffer_window,
};

using CAli5 = CChipset<kModel>;

}  // namespace

CComponent* make_ali5() {
    return new CAli5();
}

}  // namespace tunekit
