// CAmdAthlon: the three memory-type options on the Athlon, whose memory type
// range registers follow the P6 layout; the number of variable ranges comes
// from the processor's capability register.

#include <cstring>
#include <iterator>

#include "cpu/memory_ranges.h"
#include "cpu/processor.h"
#include "frame/frame.h"
#include "modules.h"

namespace tunekit {

namespace {

constexpr uint32_t kAthlon = 0x20;

const char* const kSection = "amd2";

const Tooltip kTooltips[] = {
    {"wclfb", "Enables Write Combining caching for the Video Linear Framebuffer Memory\nEnabled is faster."},
    {"wcvga", "Enables Write Combining caching for the Video Fixed Framebuffer Memory\nEnabled is faster."},
    {"wbmem", "Enables Write back caching for the Main Memory\nEnabled is faster."},
};

class CAmdAthlon final : public CComponent {
public:
    CAmdAthlon() { std::strcpy(m_name, kSection); }
    ~CAmdAthlon() override = default;

    void display_options(HTREEITEM item) override {
        select_item_processor(*this, item);
        add_option_columns(*this);
        const std::optional<unsigned> count = mtrr_variable_range_count();
        int row = 0;
        auto on_off_row = [&](const char* label, const char* key, std::optional<bool> on) {
            insert_option_row(*this, row, label, key, static_cast<int>(read_option(*this, key)));
            set_current_onoff(*this, row, on);
            ++row;
        };
        on_off_row("Write Combining for VGA Framebuffer", "wclfb", count ? mtrr_lfb_state(*count) : std::nullopt);
        on_off_row("Write Combining for VGA banked memory", "wcvga", vga_fixed_state());
        on_off_row("Write Back cache for Main Memory", "wbmem", count ? mtrr_wb_state(*count) : std::nullopt);
        restore_column_widths(*this, 3);
    }

    void configure() override {
        const unsigned v = read_option(*this, "wclfb");
        Log("Starting AMD Athlon configuration");
        // Without the range count no range can be told free.
        const std::optional<unsigned> count = mtrr_range_count_to_act();
        Log("In:LFB Write Combining");
        if (count) mtrr_apply_lfb(v, *count);
        Log("Out:LFB Write Combining");

        Log("In:Main memory writeback cache");
        if (count) mtrr_apply_wb(read_option(*this, "wbmem"), *count);
        Log("Out:Mem Write Back");

        Log("In:Configuring VGA Bancked Memory");
        vga_fixed_apply(read_option(*this, "wcvga"));
    }

    void getmenuitems(_iteminfo*, HMENU menu) override { append_standard_choices(menu); }

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        return is_component_present() && insert_config_item(*this, tree);
    }

    bool get_tooltip(char* dst, uint32_t len, _iteminfo* item) override {
        return tooltip_for_key(dst, len, item, kTooltips, std::size(kTooltips));
    }

    bool is_component_present() override {
        const uint32_t type = cputype();
        return (type & CPU_AMD) && (type & kAthlon);
    }
};

}  // namespace

CComponent* make_amd_athlon() { return new CAmdAthlon(); }

}  // namespace tunekit
