// CViaPro, "viapro": timing and buffering bits of any VIA host bridge, the
// AGP side band and rate in advanced mode, and six cache and DRAM pipeline
// bits for processors other than family-6 Intel and AMD parts.

#include "chipset/chipset.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace chipset;

constexpr uint16_t kVia = 0x1106;

constexpr const char* kLevels[] = {"1 level", "4 level"};
constexpr uint8_t kAgpCommand = 0xA8;

constexpr Option onoff(const char* key, const char* label, Field field, When shown = When::Always) {
    return {.key = key, .label = label, .apply_label = label, .field = field, .shown = shown};
}

constexpr Option kOptions[] = {
    onoff("fbtbrd", "Fast Back-to-Back read transactions", bit(0x50, 15)),
    onoff("fbtbwt", "Fast Back-to-Back write transactions", bit(0x50, 14)),
    onoff("fdrr", "Fast DRAM read request rate", bit(0x50, 13)),
    {.key = "rdbufdpt",
     .label = "CPU Read DRAM Prefetch Buffer Depth",
     .apply_label = "CPU Read DRAM Prefetch Buffer Depth",
     .field = bit(0x50, 10),
     .values = kLevels},
    {.key = "wrbufdpt",
     .label = "CPU-to-DRAM Post-Write Buffer Depth",
     .apply_label = "CPU-to-DRAM Post-Write Buffer Depth",
     .field = bit(0x50, 9),
     .values = kLevels},
    onoff("concurrency", "Concurrent PCI Master / Host Operation", bit(0x50, 8)),
    onoff("ctop-post", "CPU to PCI Post Write", bit(0x70, 7)),
    onoff("ptod-post", "PCI Master to DRAM Post Write", bit(0x70, 6)),
    onoff("ptod-prefetch", "PCI Master to DRAM prefetch", bit(0x70, 4)),
    onoff("pm-rdcache", "PCI Master Read Caching", bit(0x70, 2)),
    onoff("delaytr", "Delay Transaction", bit(0x70, 1)),
    onoff("dynburst", "Dynamic Burst", bit(0x70, 15)),
    onoff("bmerge", "Byte Merge", bit(0x70, 14)),
    onoff("pciio-post", "PCI I/O Post Write", bit(0x70, 13)),
    onoff("pci-fastbtb", "PCI Fast Back-to-Back Write", bit(0x70, 10)),
    onoff("pci-qfg", "PCI Quick Frame Generation", bit(0x70, 9)),
    onoff("pci-wm", "PCI Master Write Merge", bit(0x74, 6)),
    agp_side_band(kAgpCommand, "A.G.P. Side Band"),
    agp_rate(kAgpCommand, {}, "2x/1x"),
    onoff("lb", "Linear Burst", bit(0x50, 5), When::NotFamily6),
    onoff("l2fill", "L2 Fill on Single Read", bit(0x50, 20), When::NotFamily6),
    onoff("raw", "Read Around Write", bit(0x50, 31), When::NotFamily6),
    onoff("crpc", "Cache Read Pipeline Cycle", bit(0x50, 30), When::NotFamily6),
    onoff("cwpc", "Cache Write Pipeline Cycle", bit(0x50, 29), When::NotFamily6),
    onoff("drpc", "DRAM Read Pipeline Cycle", bit(0x50, 28), When::NotFamily6),
};

// The processor-dependent options are applied under the same test that
// shows them: a row that is shown and saved but never written would report
// a choice that nothing carries out.
constexpr Step kSteps[] = {
    log_line("Enter: Intel Via Host Bridge Configuration"),
    apply("fbtbrd"),
    apply("fbtbwt"),
    apply("fdrr"),
    apply("rdbufdpt"),
    apply("wrbufdpt"),
    apply("concurrency"),
    apply("ctop-post"),
    apply("ptod-post"),
    apply("ptod-prefetch"),
    apply("pm-rdcache"),
    apply("delaytr"),
    apply("dynburst"),
    apply("bmerge"),
    apply("pciio-post"),
    apply("pci-fastbtb"),
    apply("pci-qfg"),
    apply("pci-wm"),
    change(agp_off(kAgpCommand), When::Advanced),
    apply("agpsbe", When::Advanced),
    apply("agptr", When::Advanced),
    change(agp_on(kAgpCommand), When::Advanced),
    apply("lb", When::NotFamily6),
    apply("l2fill", When::NotFamily6),
    apply("raw", When::NotFamily6),
    apply("crpc", When::NotFamily6),
    apply("cwpc", When::NotFamily6),
    apply("drpc", When::NotFamily6),
};

constexpr Model kModel{
    .name = "viapro",
    .ids = {},
    .vendor_only = kVia,
    .options = kOptions,
    .steps = kSteps,
    .unknown_key_menu = UnknownKeyMenu::StandardChoices,
};

using CViaPro = CChipset<kModel>;

}  // namespace

CComponent* make_via() {
    return new CViaPro();
}

}  // namespace tunekit
