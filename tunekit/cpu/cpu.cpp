// The one engine behind the processor components: list, choice menu,
// tooltip, apply step and the tree item, driven by each component's Model.

#include "cpu/cpu.h"

#include <bit>
#include <cstring>
#include <string>

#include "cpu/memory_ranges.h"
#include "cpu/processor.h"

namespace tunekit::cpu {

namespace {

constexpr uint16_t kCyrixIndexPort = 0x22;
constexpr uint16_t kCyrixDataPort = 0x23;

// "p2-l2lat"-style options hold 0 for Default and 1-16 for the values 0-15.
constexpr unsigned kLatencyDefault = 0;
constexpr unsigned kLatencyValues = 16;

unsigned field_shift(const Option& option) { return static_cast<unsigned>(std::countr_zero(option.field)); }

// What the stored value writes into the field; nothing for a value that
// leaves the hardware alone (Default, or one no menu offers).
std::optional<uint32_t> field_bits(const Option& option, unsigned value) {
    switch (option.values) {
    case Values::OnOff:
        if (!is_on_off(value)) return std::nullopt;
        return value == 1 ? option.field : 0;
    case Values::SwitchOffOnly:
        if (!is_on_off(value)) return std::nullopt;
        return value == 0 ? option.field : 0;
    case Values::Latency:
        if (value == kLatencyDefault || value > kLatencyValues) return std::nullopt;
        return ((value - 1) << field_shift(option)) & option.field;
    }
    return std::nullopt;
}

std::string latency_choice_text(unsigned value) {
    if (value == kLatencyDefault) return host_string(kStrDefault);
    if (value <= kLatencyValues) return std::to_string(value - 1);
    return invalid_choice_text(static_cast<int>(value));
}

const Option* find_option(const Model& model, const char* key) {
    for (const Option& option : model.options)
        if (std::strncmp(option.key, key, sizeof(_iteminfo::key)) == 0) return &option;
    return nullptr;
}

// What one list or one apply step finds once: the processor type and the
// number of variable ranges.
class Context {
public:
    Context(const Model& model, bool acting) : model_(model), acting_(acting), type_(cputype()) {}

    bool holds(uint32_t models) const { return models == kAnyModel || (type_ & models) != 0; }

    // Without the count no range can be told free or programmed.
    std::optional<unsigned> ranges() {
        if (model_.mtrr_ranges) return model_.mtrr_ranges;
        if (!ranges_read_) {
            ranges_ = acting_ ? mtrr_range_count_to_act() : mtrr_variable_range_count();
            ranges_read_ = true;
        }
        return ranges_;
    }

private:
    const Model& model_;
    bool acting_;
    uint32_t type_;
    bool ranges_read_ = false;
    std::optional<unsigned> ranges_;
};

// The Current column of an option as on/off; nothing when it could not be read.
std::optional<bool> current_state(const Option& option, Context& context) {
    if (option.current) return option.current();
    switch (option.kind) {
    case Kind::MsrField: {
        const std::optional<msr_value> value = try_read_msr(option.reg);
        if (!value) return std::nullopt;
        return (value->lo & option.field) == option.field;
    }
    case Kind::CcrBit: return (rdccr(static_cast<uint8_t>(option.reg)) & option.field) != 0;
    case Kind::MtrrFramebuffers: {
        const std::optional<unsigned> count = context.ranges();
        return count ? mtrr_lfb_state(*count) : std::nullopt;
    }
    case Kind::MtrrMainMemory: {
        const std::optional<unsigned> count = context.ranges();
        return count ? mtrr_wb_state(*count) : std::nullopt;
    }
    case Kind::VgaFixedRange: return vga_fixed_state();
    case Kind::K6Framebuffers: return k6_lfb_state();
    case Kind::K6VgaWindow: return k6_vga_state();
    case Kind::ArrFramebuffers: return arr_lfb_state();
    case Kind::ArrVgaWindow: return arr_vga_state();
    case Kind::Custom: break;
    }
    return std::nullopt;
}

std::string current_text(const Option& option, Context& context) {
    if (option.values == Values::Latency) {
        const std::optional<msr_value> value = try_read_msr(option.reg);
        return value ? std::to_string((value->lo & option.field) >> field_shift(option)) : std::string();
    }
    const std::optional<bool> on = current_state(option, context);
    return on ? host_string(*on ? kStrEnabled : kStrDisabled) : std::string();
}

// Read-modify-write of an MSR field: on every processor, or on this one.
void write_msr_field(const Model& model, const Option& option, uint32_t bits) {
    auto change = [&] {
        std::optional<msr_value> value = read_msr_to_act(option.reg);
        if (!value) return;
        value->lo = (value->lo & ~option.field) | bits;
        if (option.bracketed) begin_mtrr_update();
        write_msr(option.reg, *value);
        if (option.bracketed) end_mtrr_update();
    };
    if (!model.per_processor) {
        change();
        return;
    }
    // A register this processor cannot read is skipped before any processor
    // is said to be programmed.
    if (read_msr_to_act(option.reg)) on_every_processor(change);
}

void write_ccr_bit(const Option& option, uint32_t bits) {
    const uint8_t index = static_cast<uint8_t>(option.reg);
    const std::optional<uint8_t> old = read_ccr_to_act(index);
    if (!old) return;
    wrccr(index, static_cast<uint8_t>((*old & ~option.field) | bits));
}

void apply_option(const Model& model, const Option& option, unsigned value, Context& context) {
    switch (option.kind) {
    case Kind::MsrField:
    case Kind::CcrBit: {
        const std::optional<uint32_t> bits = field_bits(option, value);
        if (!bits) return;
        if (option.kind == Kind::MsrField)
            write_msr_field(model, option, *bits);
        else
            write_ccr_bit(option, *bits);
        return;
    }
    case Kind::MtrrFramebuffers:
        if (const std::optional<unsigned> count = context.ranges()) mtrr_apply_lfb(value, *count);
        return;
    case Kind::MtrrMainMemory:
        if (const std::optional<unsigned> count = context.ranges()) mtrr_apply_wb(value, *count);
        return;
    case Kind::VgaFixedRange: vga_fixed_apply(value); return;
    case Kind::K6Framebuffers: k6_apply_lfb(value); return;
    case Kind::K6VgaWindow: k6_apply_vga(value); return;
    case Kind::ArrFramebuffers: arr_apply_lfb(value); return;
    case Kind::ArrVgaWindow: arr_apply_vga(value); return;
    case Kind::Custom:
        if (option.apply) option.apply(value);
        return;
    }
}

}  // namespace

bool is_processor(uint32_t vendor, uint32_t models) {
    const uint32_t type = cputype();
    return (type & vendor) && (type & models);
}

void display_options(CComponent& component, const Model& model, HTREEITEM item) {
    if (model.options.empty()) return;
    if (model.per_processor) select_item_processor(component, item);
    add_option_columns(component);
    if (model.cyrix_ports) freeport(kCyrixIndexPort, kCyrixDataPort);
    Context context(model, false);
    int row = 0;
    for (const Option& option : model.options) {
        if (!context.holds(option.shown_for)) continue;
        const unsigned value = read_option(component, option.key);
        const int inserted = insert_option_record(component, row, option.label, option.key, static_cast<int>(value));
        if (inserted < 0) continue;
        if (option.values == Values::Latency)
            set_choice_cell_text(component, inserted, latency_choice_text(value));
        else
            set_choice_cell(component, inserted, static_cast<int>(value));
        set_current_cell(component, inserted, current_text(option, context).c_str());
        ++row;
    }
    if (model.cyrix_ports) lockport(kCyrixIndexPort, kCyrixDataPort);
    restore_column_widths(component, 3);
}

void configure(const CComponent& component, const Model& model) {
    if (model.cyrix_ports) freeport(kCyrixIndexPort, kCyrixDataPort);
    Context context(model, true);
    for (const Step& step : model.steps) {
        switch (step.kind) {
        case Step::Kind::LogLine:
            if (context.holds(step.models)) Log(step.text);
            break;
        case Step::Kind::ReadRangeCount: context.ranges(); break;
        case Step::Kind::ApplyOption: {
            const Option* option = find_option(model, step.text);
            if (option && context.holds(option->applied_for))
                apply_option(model, *option, read_option(component, option->key), context);
            break;
        }
        }
    }
    if (model.cyrix_ports) lockport(kCyrixIndexPort, kCyrixDataPort);
}

void getmenuitems(const Model& model, const _iteminfo* item, HMENU menu) {
    if (!menu || model.options.empty()) return;
    const Option* option = item ? find_option(model, item->key) : nullptr;
    const Values values = option ? option->values : Values::OnOff;
    switch (values) {
    case Values::Latency:
        menu->AppendMenu(MF_STRING, kLatencyDefault + 1, host_string(kStrDefault).c_str());
        for (unsigned latency = 0; latency < kLatencyValues; ++latency)
            menu->AppendMenu(MF_STRING, latency + 2, std::to_string(latency).c_str());
        return;
    case Values::SwitchOffOnly:
        // Switched off, the feature stays off until the next reset.
        menu->AppendMenu(MF_STRING, kDisabled + 1, host_string(kStrDisabled).c_str());
        menu->AppendMenu(MF_STRING, kDefault + 1, host_string(kStrDefault).c_str());
        return;
    case Values::OnOff: append_standard_choices(menu); return;
    }
}

bool add_component(CComponent& component, const Model& model, CTreeCtrl* tree, CListCtrl* list) {
    component.CComponent::add_component(tree, list);
    return is_processor(model.vendor, model.item_for) && insert_config_item(component, tree);
}

bool get_tooltip(CComponent& component, const Model& model, char* dst, uint32_t len, _iteminfo* item) {
    if (model.tooltips.empty()) return component.CComponent::get_tooltip(dst, len, item);
    return tooltip_for_key(dst, len, item, model.tooltips.data(), model.tooltips.size());
}

bool is_component_present(const Model& model) { return is_processor(model.vendor, model.present_for); }

}  // namespace tunekit::cpu
