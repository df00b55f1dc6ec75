// CCyrix: the 6x86(L) and 6x86MX/MII. Write-combining through the address
// range registers and four bits of the configuration control registers,
// all on the current processor through ports 0x22/0x23.

#include <cstring>

#include "cpu/memory_ranges.h"
#include "cpu/processor.h"
#include "frame/frame.h"
#include "modules.h"

namespace tunekit {

namespace {

constexpr uint32_t kCyrixFamilies = 0x07;  // 6x86(L), 6x86MX/MII

constexpr uint16_t kIndexPort = 0x22;
constexpr uint16_t kDataPort = 0x23;

// An option that is one bit of a configuration control register.
struct CcrBitOption {
    const char* key;
    const char* label;
    const char* log;  // the "In:" line of the apply step
    uint8_t index;
    uint8_t bit;
};

const CcrBitOption kNoLock{"nolock", "No lock", "In:No lock", 0xC1, 0x10};
const CcrBitOption kSuspendOnHalt{"susphlt", "Suspend on HLT", "In:Susp on HLT", 0xC2, 0x08};
const CcrBitOption kCpuid{"cpuid", "CPUID instruction", "In:CPUID", 0xE8, 0x80};
const CcrBitOption kWriteAllocate{"wa", "Write Allocate", "In:WT_ALLOC", 0xE9, 0x01};

class CCyrix final : public CComponent {
public:
    CCyrix() { std::strcpy(m_name, "cyrix"); }

    void display_options(HTREEITEM) override {
        add_option_columns(*this);
        freeport(kIndexPort, kDataPort);
        int row = 0;
        auto on_off_row = [&](const char* label, const char* key, bool on) {
            insert_option_row(*this, row, label, key, static_cast<int>(read_option(*this, key)));
            set_current_onoff(*this, row, on);
            ++row;
        };
        auto bit_row = [&](const CcrBitOption& option) {
            on_off_row(option.label, option.key, (rdccr(option.index) & option.bit) != 0);
        };
        on_off_row("Write Combining for VGA framebuffer", "wclfb", arr_lfb_state());
        bit_row(kNoLock);
        on_off_row("Write Combining for VGA banked memory", "wcvga", arr_vga_state());
        bit_row(kSuspendOnHalt);
        bit_row(kCpuid);
        bit_row(kWriteAllocate);
        lockport(kIndexPort, kDataPort);
        restore_column_widths(*this, 3);
    }

    void configure() override {
        freeport(kIndexPort, kDataPort);
        unsigned v = read_option(*this, "wclfb");
        Log("Starting Cyrix configuration");
        Log("In:LFB Write Combining");
        arr_apply_lfb(v);

        v = read_option(*this, "wcvga");
        Log("In:VGA Write Combining");
        arr_apply_vga(v);
        Log("Out:LFB Write Combining");

        for (const CcrBitOption* option : {&kNoLock, &kSuspendOnHalt, &kCpuid, &kWriteAllocate}) {
            Log(option->log);
            v = read_option(*this, option->key);
            if (!is_on_off(v)) continue;
            const std::optional<uint8_t> old = read_ccr_to_act(option->index);
            if (!old) continue;
            wrccr(option->index, static_cast<uint8_t>(v == 1 ? (*old | option->bit) : (*old & ~option->bit)));
        }
        lockport(kIndexPort, kDataPort);
    }

    void getmenuitems(_iteminfo*, HMENU menu) override { append_standard_choices(menu); }

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        return (cputype() & CPU_CYRIX) && insert_config_item(*this, tree);
    }

    bool is_component_present() override {
        const uint32_t type = cputype();
        return (type & CPU_CYRIX) && (type & kCyrixFamilies);
    }
};

}  // namespace

CComponent* make_cyrix() { return new CCyrix(); }

}  // namespace tunekit
