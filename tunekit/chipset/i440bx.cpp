// CIntel440, "i440": write posting and fast data ready of the Intel 440BX,
// and in advanced mode its SDRAM timings and the AGP side band and rate.

#include "chipset/chipset.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace chipset;

constexpr uint32_t kIds[] = {0x71908086, 0x71928086};

constexpr const char* kClocks[] = {"3 CLK", "2 CLK"};

constexpr uint8_t kAgpCommand = 0xA8;

constexpr Option kOptions[] = {
    {.key = "wp", .label = "USWC Write Post", .apply_label = "Write Posting", .field = bit(0x50, 3)},
    {.key = "hbfdr",
     .label = "Host Bus Fast Data Ready",
     .apply_label = "Host Bus Fast Data Ready",
     .field = bit(0x50, 18)},
    {.key = "cl",
     .label = "CAS# Latency",
     .apply_label = "CAS# latency",
     .field = bit(0x74, 18),
     .shown = When::Advanced,
     .values = kClocks},
    {.key = "rcd",
     .label = "SDRAM RAS# to CAS# Delay",
     .apply_label = "SDRAM RAS# to CAS# Delay",
     .field = bit(0x74, 17),
     .shown = When::Advanced,
     .values = kClocks},
    {.key = "rpre",
     .label = "SDRAM RAS# Precharge",
     .apply_label = "SDRAM RAS# Precharge",
     .field = bit(0x74, 16),
     .shown = When::Advanced,
     .values = kClocks},
    agp_side_band(kAgpCommand, "A.G.P. Side Band"),
    agp_rate(kAgpCommand, kAgpOffOrBothRates),
};

// AGP goes off just before each AGP field that is written and on again once
// after both; the SDRAM timings follow the AGP settings.
constexpr Step kSteps[] = {
    log_line("Enter: Intel 440BX Configuration"),
    apply("wp"),
    apply("hbfdr"),
    apply("agpsbe", When::Advanced, agp_off(kAgpCommand), Before::FieldWrite),
    apply("agptr", When::Advanced, agp_off(kAgpCommand), Before::FieldWrite),
    change(agp_on(kAgpCommand), When::Advanced),
    apply("cl", When::Advanced),
    apply("rcd", When::Advanced),
    apply("rpre", When::Advanced),
    log_line("Leave: Intel 440BX Configuration"),
};

constexpr Model kModel{
    .name = "i440",
    .ids = kIds,
    .options = kOptions,
    .steps = kSteps,
};

using CIntel440 = CChipset<kModel>;

}  // namespace

CComponent* make_i440bx() {
    return new CIntel440();
}

}  // namespace tunekit
