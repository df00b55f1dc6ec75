// The one engine behind the six chipset components: display, choice menu,
// tooltip, apply and the tree item, driven by each component's Model.

#include "chipset/chipset.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kelvane/core.h"

namespace tunekit::chipset {

namespace {

// Processor type codes of the family-6 Intel and AMD parts.
constexpr uint32_t kIntelFamily6Models = 0x7C;
constexpr uint32_t kAmdFamily6Models = 0x20;

uint32_t read_host_bridge(uint8_t reg) {
    return rdpci(0, 0, 0, reg);
}

bool try_read_host_bridge(uint8_t reg, uint32_t& value) {
    pci_address address{0, 0, 0, 0};
    return drv_cmd(DRV_RDPCI, reinterpret_cast<uintptr_t>(&address), reg, 0, &value, 4) != 0;
}

// Whether the host bridge answers its own registers (0x40 up). A machine
// that knows only the first 64 bytes of its space (a dump taken with
// `lspci -x`) refuses them: a component there would show values it never
// read and write back registers it does not know, so it stays away.
bool host_registers_known() {
    uint32_t value = 0;
    return try_read_host_bridge(0x40, value);
}

void write_host_bridge(uint8_t reg, uint32_t value) {
    wrpci(0, 0, 0, reg, value);
}

void make_change(const RegisterChange& change) {
    if (const std::optional<uint32_t> dword = read_host_bridge_to_act(change.reg))
        write_host_bridge(change.reg, (*dword & ~change.clear) | change.set);
}

// The field's present value.
uint32_t read_field(const Field& field) {
    return (read_host_bridge(field.reg) & field.mask) >> field.shift;
}

// Read-modify-write of one field; every other bit of the dword stays.
void write_field(const Field& field, uint32_t value) {
    const std::optional<uint32_t> dword = read_host_bridge_to_act(field.reg);
    if (!dword) return;
    write_host_bridge(field.reg, (*dword & ~field.mask) | (value << field.shift & field.mask));
}

bool on_off(const Option& option) {
    return option.values.empty();
}

// The number of real values; this number itself is Default.
unsigned value_count(const Option& option) {
    return on_off(option) ? 2 : static_cast<unsigned>(option.values.size());
}

uint32_t encode(const Option& option, unsigned value) {
    switch (option.encoding) {
    case Encoding::Plain: return value;
    case Encoding::Inverted: return value ? 0 : 1;
    case Encoding::Doubled: return value ? 3 : 0;
    case Encoding::Rate: return value + 1;
    case Encoding::Lookup: return value < option.lookup.size() ? option.lookup[value] : 0;
    }
    return value;
}

std::string value_text(const Option& option, unsigned value) {
    if (on_off(option)) return host_string(value ? kStrEnabled : kStrDisabled);
    return std::string(option.values[value]);
}

const Option* find_option(const Model& model, const char* key) {
    for (const Option& option : model.options)
        if (std::strncmp(option.key, key, sizeof(_iteminfo::key)) == 0) return &option;
    return nullptr;
}

std::string current_text(const Model& model, const Option& option) {
    if (option.custom) return model.custom_current();
    const uint32_t field = read_field(option.field);
    for (const FieldText& text : option.current)
        if (text.field == field) return std::string(text.text);
    for (unsigned value = 0; value < value_count(option); ++value)
        if ((encode(option, value) & option.field.mask >> option.field.shift) == field)
            return value_text(option, value);
    if (!option.current_other.empty()) return std::string(option.current_other);
    // An on/off option is "Enabled" only when the field holds what Enabled writes.
    if (on_off(option)) return host_string(kStrDisabled);
    char text[32];
    std::snprintf(text, sizeof text, "Unknown (0x%02X)", static_cast<unsigned>(field));
    return text;
}

// Writes a real value (below Default) of the option.
void write_value(const Model& model, const Option& option, unsigned value) {
    if (option.custom) {
        model.custom_write(value);
        return;
    }
    write_field(option.field, encode(option, value));
}

// The conditions of rows and steps, each found once per display or apply
// (the advanced setting is read anew by every display and every apply).
class Conditions {
public:
    explicit Conditions(const Model& model) : model_(model) {}

    bool hold(When when) {
        switch (when) {
        case When::Always: return true;
        case When::Advanced: return advanced();
        case When::NotFamily6: return !family6();
        case When::EdoBanks: return advanced() && (memory(edo_) & 1u);
        case When::SdramBanks: return advanced() && (memory(sdram_) & 2u);
        }
        return false;
    }

private:
    bool advanced() {
        if (!advanced_) advanced_ = CComponent::AdvancedMode();
        return *advanced_;
    }
    bool family6() {
        if (!family6_) {
            const uint32_t type = cputype();
            family6_ = ((type & CPU_INTEL) && (type & kIntelFamily6Models)) ||
                       ((type & CPU_AMD) && (type & kAmdFamily6Models));
        }
        return *family6_;
    }
    // The probe runs once for the EDO/FPM rows and once for the SDRAM rows.
    unsigned memory(std::optional<unsigned>& group) {
        if (!group) group = model_.probe_memory_types ? model_.probe_memory_types() : 0u;
        return *group;
    }

    const Model& model_;
    std::optional<bool> advanced_;
    std::optional<bool> family6_;
    std::optional<unsigned> edo_;
    std::optional<unsigned> sdram_;
};

}  // namespace

std::optional<uint32_t> read_host_bridge_to_act(uint8_t reg) {
    uint32_t value = 0;
    if (try_read_host_bridge(reg, value)) return value;
    char line[64];
    std::snprintf(line, sizeof line, "Msg:host bridge register %02Xh could not be read: skipping", reg);
    Log(line);
    return std::nullopt;
}

void name_component(CComponent& component, const Model& model) {
    std::strncpy(component.m_name, model.name, sizeof component.m_name - 1);
    component.m_name[sizeof component.m_name - 1] = '\0';
}

void display_options(CComponent& component, const Model& model) {
    add_option_columns(component);
    Conditions conditions(model);
    int row = 0;
    for (const Option& option : model.options) {
        if (!conditions.hold(option.shown)) continue;
        const int32_t value = static_cast<int32_t>(read_option(component, option.key));
        const int inserted = insert_option_record(component, row, option.label, option.key, value);
        if (inserted < 0) continue;
        if (on_off(option)) {
            set_choice_cell(component, inserted, value);
        } else {
            const char* texts[std::size(option.values.items)];
            std::copy(option.values.begin(), option.values.end(), texts);
            set_choice_cell(component, inserted, value, texts, option.values.size());
        }
        set_current_cell(component, inserted, current_text(model, option).c_str());
        ++row;
    }
    if (model.display_writes && conditions.hold(When::Advanced)) {
        if (const Option* option = find_option(model, model.display_writes)) {
            const unsigned value = read_option(component, option->key);
            if (value < value_count(*option)) write_value(model, *option, value);
        }
    }
    restore_column_widths(component, 3);
}

void configure(const CComponent& component, const Model& model) {
    Conditions conditions(model);
    for (const Step& step : model.steps) {
        if (!conditions.hold(step.when)) continue;
        switch (step.kind) {
        case Step::Kind::LogLine: Log(step.text); break;
        case Step::Kind::Change: make_change(step.change); break;
        case Step::Kind::ApplyOption: {
            const Option* option = find_option(model, step.text);
            if (!option) break;
            Log(option->apply_label);
            if (step.before == Before::ValueRead) make_change(step.change);
            const unsigned value = read_option(component, option->key);
            // Default leaves the hardware alone; so does a value outside the
            // list (a hand-edited settings file), which would reach
            // neighbouring bits if it were shifted into the field.
            if (value >= value_count(*option)) break;
            if (step.before == Before::FieldWrite) make_change(step.change);
            write_value(model, *option, value);
            break;
        }
        }
    }
}

void getmenuitems(const Model& model, const _iteminfo* item, HMENU menu) {
    if (!menu) return;
    const Option* option = item ? find_option(model, item->key) : nullptr;
    if (!option) {
        if (model.unknown_key_menu == UnknownKeyMenu::StandardChoices) append_standard_choices(menu);
        return;
    }
    if (!option->menu.empty()) {
        for (const MenuItem& entry : option->menu) menu->AppendMenu(MF_STRING, entry.command, entry.text);
        return;
    }
    if (on_off(*option)) {
        append_standard_choices(menu);
        return;
    }
    const unsigned count = value_count(*option);
    for (unsigned value = 0; value < count; ++value)
        menu->AppendMenu(MF_STRING, value + 1, option->values[value]);
    menu->AppendMenu(MF_STRING, count + 1, host_string(kStrDefault).c_str());
}

bool insert_chipset_item(CComponent& component, const Model& model, CTreeCtrl* tree, CListCtrl* list) {
    component.CComponent::add_component(tree, list);
    if (!tree || !hDev) return false;
    const std::string text = host_string(kStrConfiguration);
    const int image = static_cast<int>(icn_cfg);
    for (HTREEITEM child = tree->GetChildItem(hDev); child; child = tree->GetNextSiblingItem(child)) {
        const uint32_t data = tree->GetItemData(child);
        bool taken;
        if (model.vendor_only) {
            // Only the host bridge's own item, whatever other devices the
            // vendor has on the bus.
            taken = data == 0 && is_component_present(model);
        } else {
            const uint32_t id = rdpci(static_cast<int>(data >> 16), static_cast<int>(data >> 8 & 0xFF),
                                      static_cast<int>(data & 0xFF), 0);
            taken = std::find(model.ids.begin(), model.ids.end(), id) != model.ids.end();
        }
        if (taken) {
            tree->InsertItem(text.c_str(), image, image, child, component.item_data());
            return true;
        }
    }
    return false;
}

bool get_tooltip(CComponent& component, const Model& model, char* dst, uint32_t len, _iteminfo* item) {
    if (model.tooltips.empty()) return component.CComponent::get_tooltip(dst, len, item);
    if (!dst || !item) return false;
    for (const Tooltip& tooltip : model.tooltips) {
        if (std::strncmp(item->key, tooltip.key, sizeof item->key) != 0) continue;
        // As strncpy: no terminator when the text fills the buffer; the
        // host's buffer is longer than any text.
        std::strncpy(dst, tooltip.text, len);
        return true;
    }
    return false;
}

bool is_component_present(const Model& model) {
    const uint32_t id = read_host_bridge(0);
    const bool ours = model.vendor_only ? (id & 0xFFFF) == model.vendor_only
                                        : std::find(model.ids.begin(), model.ids.end(), id) != model.ids.end();
    return ours && host_registers_known();
}

}  // namespace tunekit::chipset
