// CIntel440LX, "i440lx": posting bits of the Intel 440LX, and in advanced
// mode the eight DRAM timing bits at 0x58 and the AGP side band and rate.

#include "chipset/chipset.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace chipset;

constexpr uint32_t kIds[] = {0x71808086};

constexpr const char* kThreeTwoClocks[] = {"3 clocks", "2 clocks"};
constexpr const char* kBurst[] = {"x333", "x222"};
constexpr const char* kFourThreeClocks[] = {"4 clocks", "3 clocks"};
constexpr const char* kWaitState[] = {"slow", "fast"};

constexpr uint8_t kDramTiming = 0x58;
constexpr uint8_t kAgpCommand = 0xA8;

constexpr Option timing(const char* key, const char* label, unsigned number, std::span<const char* const> values) {
    return {.key = key,
            .label = label,
            .apply_label = label,
            .field = bit(kDramTiming, number),
            .shown = When::Advanced,
            .values = values};
}

constexpr Option kOptions[] = {
    {.key = "cpie",
     .label = "CPU to PCI write posting",
     .apply_label = "CPU to PCI write posting",
     .field = bit(0x50, 30)},
    {.key = "wpio",
     .label = "WC Write Post During I/O Bridge Access",
     .apply_label = "WC Write Post During I/O Bridge Access",
     .field = bit(0x50, 29)},
    timing("srcd", "SDRAM RAS to CAS Delay", 7, kThreeTwoClocks),
    timing("sclt", "SDRAM CAS Latency", 6, kThreeTwoClocks),
    timing("srpt", "SDRAM RAS Precharge Time", 5, kThreeTwoClocks),
    timing("drbt", "EDO DRAM Read Burst Timing", 4, kBurst),
    timing("dwbt", "EDO DRAM Write Burst Timing", 3, kBurst),
    timing("rpt", "EDO RAS Precharge Time", 2, kFourThreeClocks),
    timing("rcd", "EDO RAS to CAS Delay", 1, kThreeTwoClocks),
    timing("maws", "MA Wait State", 0, kWaitState),
    agp_side_band(kAgpCommand, "A.G.P. Side Band Adressing"),
    agp_rate(kAgpCommand, kAgpOffOrBothRates),
};

constexpr Step kSteps[] = {
    log_line("Enter: Intel 440LX Configuration"),
    apply("cpie"),
    apply("wpio"),
    apply("srcd", When::Advanced),
    apply("sclt", When::Advanced),
    apply("srpt", When::Advanced),
    apply("drbt", When::Advanced),
    apply("dwbt", When::Advanced),
    apply("rpt", When::Advanced),
    apply("rcd", When::Advanced),
    apply("maws", When::Advanced),
    change(agp_off(kAgpCommand), When::Advanced),
    apply("agpsbe", When::Advanced),
    apply("agptr", When::Advanced),
    change(agp_on(kAgpCommand), When::Advanced),
};

// The choice menu offers each option's value texts (commands 1-3), so that
// every option can be changed in the window; unknown keys get nothing.
constexpr Model kModel{
    .name = "i440lx",
    .ids = kIds,
    .options = kOptions,
    .steps = kSteps,
    .display_writes = "agptr",
};

using CIntel440LX = CChipset<kModel>;

}  // namespace

CComponent* make_i440lx() {
    return new CIntel440LX();
}

}  // namespace tunekit
