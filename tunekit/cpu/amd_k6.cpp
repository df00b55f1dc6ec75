// CAmdK6: write allocation on every K6; on the CXT-core K6-2, the K6-III and
// the K6-2+/K6-III+ also write-combining through the K6's own register, data
// prefetch and weak write ordering. Everything is read and written on the
// current processor.

#include <cstring>
#include <iterator>

#include "cpu/memory_ranges.h"
#include "cpu/processor.h"
#include "frame/frame.h"
#include "modules.h"

namespace tunekit {

namespace {

constexpr uint32_t kK6Family = 0x5E;
constexpr uint32_t kFirstGroup = 0x06;   // K6, K6-2 before the CXT core
constexpr uint32_t kSecondGroup = 0x58;  // K6-2 CXT core, K6-III, K6-2+ and K6-III+

// Write-allocation register. First group: limit in 4 MB units in bits 7-1,
// bit 0 with it. Second group: limit in 4 MB units in bits 31-22, bit 16 with it.
constexpr uint32_t kMsrWriteAllocation = 0xC0000082;
constexpr uint32_t kFirstLimitField = 0xFE;
constexpr uint32_t kFirstLimitMax = 0x7F;
constexpr uint32_t kFirstEnable = 0x1;
constexpr uint32_t kSecondLimitField = 0xFFC00000;
constexpr uint32_t kSecondEnable = 0x10000;
constexpr unsigned kFourMegabytes = 22;  // exponent

// Extended feature register.
constexpr uint32_t kMsrExtendedFeatures = 0xC0000080;
constexpr uint32_t kDataPrefetch = 0x2;  // bit 1
constexpr uint32_t kWeakOrdering = 0xC;  // bits 3-2

const char* const kSection = "amd";

const Tooltip kTooltips[] = {
    {"wa", "Increases speed of consecutive memory write cycles.\nEnabled is faster."},
    {"wclfb", "Enables Write Combining caching for the Video Linear Framebuffer Memory\nEnabled is faster."},
    {"wcvga", "Enables Write Combining caching for the Video Fixed Framebuffer Memory\nEnabled is faster."},
    {"dp", "Places further data in cache after a read hit in memory.\nEnabled is faster."},
    {"ewbe", "Allows the processor to perform out-of-order writes to memory.\nEnabled is faster."},
};

// The write-allocation limit field for the memory size 2^e. Memory under
// 4 MB has no whole unit (limit 0); the first group's seven bits end at 508 MB.
uint32_t write_allocation_limit(unsigned e, bool first_group) {
    if (first_group) {
        const uint32_t units = e < kFourMegabytes ? 0 : uint32_t{1} << (e - kFourMegabytes);
        return units < kFirstLimitMax ? units : kFirstLimitMax;
    }
    return (uint32_t{1} << e) & kSecondLimitField;
}

class CAmdK6 final : public CComponent {
public:
    CAmdK6() { std::strcpy(m_name, kSection); }

    void display_options(HTREEITEM) override {
        add_option_columns(*this);
        int row = 0;
        auto on_off_row = [&](const char* label, const char* key, std::optional<bool> on) {
            insert_option_row(*this, row, label, key, static_cast<int>(read_option(*this, key)));
            set_current_onoff(*this, row, on);
            ++row;
        };
        const bool second = (cputype() & kSecondGroup) != 0;
        on_off_row("Write Allocation", "wa",
                   msr_bit(try_read_msr(kMsrWriteAllocation), second ? kSecondLimitField : kFirstLimitField));
        if (second) {
            on_off_row("Write Combining for VGA framebuffer", "wclfb", k6_lfb_state());
            on_off_row("Write Combining for VGA banked memory", "wcvga", k6_vga_state());
            const std::optional<msr_value> features = try_read_msr(kMsrExtendedFeatures);
            on_off_row("Data Prefetch", "dp", msr_bit(features, kDataPrefetch));
            // Weak ordering needs both of its bits.
            const bool weak = features && (features->lo & kWeakOrdering) == kWeakOrdering;
            on_off_row("Weak Write Ordering", "ewbe", features ? std::optional<bool>(weak) : std::nullopt);
        }
        restore_column_widths(*this, 3);
    }

    void configure() override {
        const unsigned e = memory_size_exponent(12, false);
        log_line("Memory Size evaluated to : %08Xh bytes", 1u << e);

        const unsigned v = read_option(*this, "wa");
        const uint32_t type = cputype();
        const bool first = (type & kFirstGroup) != 0;
        const bool second = (type & kSecondGroup) != 0;
        if (first || second) {
            const uint32_t limit = write_allocation_limit(e, first);
            log_line("Limit param : %08Xh", limit);
            const uint32_t enabled = first ? (limit << 1) | kFirstEnable : limit | kSecondEnable;
            if (is_on_off(v)) {
                const uint32_t low = v == 1 ? enabled : 0;
                begin_mtrr_update();
                write_msr(kMsrWriteAllocation, {low, 0});
                end_mtrr_update();
                if (v == 1) log_line("Write Allocation : %08Xh", low);
            }
        }

        if (second) {
            k6_apply_lfb(read_option(*this, "wclfb"));
            k6_apply_vga(read_option(*this, "wcvga"));

            Log("Data Prefetch");
            unsigned option = read_option(*this, "dp");
            if (is_on_off(option)) {
                if (std::optional<msr_value> features = read_msr_to_act(kMsrExtendedFeatures)) {
                    set_low_bits(*features, kDataPrefetch, option == 1);
                    write_msr(kMsrExtendedFeatures, *features);
                }
            }

            Log("EWBE");
            option = read_option(*this, "ewbe");
            if (is_on_off(option)) {
                if (std::optional<msr_value> features = read_msr_to_act(kMsrExtendedFeatures)) {
                    set_low_bits(*features, kWeakOrdering, option == 1);
                    write_msr(kMsrExtendedFeatures, *features);
                }
            }
        }
        Log("AMD K6 configuration done.");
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
        return (type & CPU_AMD) && (type & kK6Family);
    }
};

}  // namespace

CComponent* make_amd_k6() { return new CAmdK6(); }

}  // namespace tunekit
