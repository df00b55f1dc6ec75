// The chipset components are data: each one is a Model (the host bridges it
// takes, its options in display order, its apply steps) and one engine shows,
// offers and applies any Model. Every register they touch is a configuration
// dword of the host bridge at bus 0, device 0, function 0.
#pragma once

#include <cstddef>
#include <optional>
#include <cstdint>
#include <span>
#include <string>

#include "frame/frame.h"
#include "kelvane/kv2.h"

namespace tunekit::chipset {

// A bit field of a configuration dword of the host bridge.
struct Field {
    uint8_t reg;    // dword offset, a multiple of 4
    uint32_t mask;  // the field's bits within the dword
    uint8_t shift;  // position of the field's lowest bit
};

constexpr Field bit(uint8_t reg, unsigned number) {
    return {reg, 1u << number, static_cast<uint8_t>(number)};
}

constexpr Field bits(uint8_t reg, unsigned high, unsigned low) {
    const uint32_t width_mask = high - low == 31 ? 0xFFFFFFFFu : (1u << (high - low + 1)) - 1;
    return {reg, width_mask << low, static_cast<uint8_t>(low)};
}

// How a value (other than Default) becomes the field.
enum class Encoding {
    Plain,     // the value itself
    Inverted,  // one bit: 1 for value 0, 0 for value 1
    Doubled,   // two bits: 0 for value 0, 3 for value 1
    Rate,      // value + 1 (AGP data rate: 1 = 1x, 2 = 2x)
    Lookup,    // Option::lookup gives the field of each value
};

// When a row is shown, or an apply step runs.
enum class When {
    Always,
    Advanced,    // while the advanced setting is on
    NotFamily6,  // unless the processor is a family-6 Intel or AMD part
    EdoBanks,    // advanced, and some memory bank holds EDO or FPM DRAM
    SdramBanks,  // advanced, and some memory bank holds SDRAM
};

// The tables below hold their texts and lists themselves instead of
// pointing at them: a table entry with a pointer in it is relocated, i.e.
// its page copied, every time the plug-in is loaded, while one without stays
// in the file's read-only pages. The sources keep the plain form (string
// literals, arrays, spans); the copy is made at compile time, and a text or
// list longer than its room does not compile.

// A text of at most N - 1 characters.
template <std::size_t N>
struct Text {
    char chars[N] = {};

    constexpr Text() = default;
    constexpr Text(const char* text) {
        for (std::size_t i = 0; text[i] != '\0'; ++i) {
            if (i + 1 >= N) throw "text longer than its room";
            chars[i] = text[i];
        }
    }
    constexpr operator const char*() const { return chars; }
    constexpr bool empty() const { return chars[0] == '\0'; }
};

// Up to N items, in order.
template <class T, std::size_t N>
struct List {
    T items[N] = {};
    uint8_t count = 0;

    constexpr List() = default;
    template <class Source>
    constexpr List(std::span<const Source> source) {
        if (source.size() > N) throw "list longer than its room";
        for (const Source& item : source) items[count++] = T(item);
    }
    template <class Source, std::size_t M>
    constexpr List(const Source (&source)[M]) : List(std::span<const Source>(source)) {}

    constexpr std::size_t size() const { return count; }
    constexpr bool empty() const { return count == 0; }
    constexpr const T& operator[](std::size_t index) const { return items[index]; }
    constexpr const T* begin() const { return items; }
    constexpr const T* end() const { return items + count; }
};

struct MenuItem {
    unsigned command = 0;  // value + 1
    Text<48> text;
    constexpr MenuItem() = default;
    constexpr MenuItem(unsigned command, const char* text) : command(command), text(text) {}
};

// The Current text of one field value.
struct FieldText {
    uint32_t field = 0;
    Text<8> text;
    constexpr FieldText() = default;
    constexpr FieldText(uint32_t field, const char* text) : field(field), text(text) {}
};

using ValueText = Text<64>;

struct Option {
    Text<16> key;          // settings key and row record key
    Text<48> label;        // column 0
    Text<48> apply_label;  // the line configure logs for it
    Field field;
    When shown = When::Always;
    Encoding encoding = Encoding::Plain;
    // Texts of values 0 .. n-1; empty for on/off options ("Disabled",
    // "Enabled"). Value n is Default and writes nothing.
    List<ValueText, 4> values = {};
    List<uint32_t, 4> lookup = {};  // Encoding::Lookup: the field of each value
    // Current texts of field values that no value writes, checked first.
    List<FieldText, 2> current = {};
    // Current text of any field value without a text of its own.
    Text<16> current_other = {};
    // The choice menu, where it is not the value texts in order and Default.
    List<MenuItem, 5> menu = {};
    // More than a field: the Model's own Current text and write serve it.
    bool custom = false;
};

// A register change made by an apply step: dword = (dword & ~clear) | set.
struct RegisterChange {
    uint8_t reg = 0;
    uint32_t clear = 0;
    uint32_t set = 0;
};

// When an option step makes its register change.
enum class Before {
    Nothing,
    FieldWrite,  // just before its field is written (not for Default)
    ValueRead,   // right after its label is logged, whatever the value
};

struct Step {
    enum class Kind { LogLine, ApplyOption, Change };
    Kind kind;
    When when = When::Always;
    Text<48> text = {};  // LogLine: the line; ApplyOption: the option's key
    RegisterChange change = {};  // Change; ApplyOption: made as `before` says
    Before before = Before::Nothing;
};

constexpr Step log_line(const char* text) {
    return {Step::Kind::LogLine, When::Always, text};
}
constexpr Step apply(const char* key, When when = When::Always, RegisterChange change = {},
                     Before before = Before::Nothing) {
    return {Step::Kind::ApplyOption, when, key, change, before};
}
constexpr Step change(RegisterChange change, When when = When::Always) {
    return {Step::Kind::Change, when, {}, change};
}

// The AGP command register's enable bit, switched off around rate and
// side-band changes.
constexpr uint32_t kAgpEnable = 1u << 8;
constexpr RegisterChange agp_off(uint8_t reg) { return {reg, kAgpEnable, 0}; }
constexpr RegisterChange agp_on(uint8_t reg) { return {reg, 0, kAgpEnable}; }

// The AGP command register's side band (bit 9) and data rate (bits 1-0), as
// the Intel and VIA host bridges have them, both shown in advanced mode.
// The rate offers 1x and 2x; the field values that no choice writes show as
// `current` says, any other as `current_other`.
constexpr const char* kAgpRates[] = {"1x", "2x"};
// 0: AGP off; 3: both rates allowed.
constexpr FieldText kAgpOffOrBothRates[] = {{0, "None"}, {3, "2x/1x"}};

constexpr Option agp_side_band(uint8_t reg, const char* label) {
    return {.key = "agpsbe",
            .label = label,
            .apply_label = "AGP Side Band Addressing",
            .field = bit(reg, 9),
            .shown = When::Advanced};
}
constexpr Option agp_rate(uint8_t reg, List<FieldText, 2> current, Text<16> current_other = {}) {
    return {.key = "agptr",
            .label = "A.G.P. Transfer Rate",
            .apply_label = "AGP Data Transfer Rate",
            .field = bits(reg, 1, 0),
            .shown = When::Advanced,
            .encoding = Encoding::Rate,
            .values = kAgpRates,
            .current = current,
            .current_other = current_other};
}

// What the choice menu offers for a key that is not among the options.
enum class UnknownKeyMenu { Nothing, StandardChoices };

struct Model {
    const char* name;                 // component name and settings section
    std::span<const uint32_t> ids;    // dword 0 values of the host bridges taken
    uint16_t vendor_only = 0;         // nonzero: any host bridge of this vendor
    std::span<const Option> options;  // display order
    std::span<const Step> steps;      // apply order
    std::span<const Tooltip> tooltips = {};  // empty: the base class's answer
    UnknownKeyMenu unknown_key_menu = UnknownKeyMenu::Nothing;
    // An option whose stored value the display writes, in advanced mode,
    // after the rows.
    const char* display_writes = nullptr;
    // Memory kinds of the populated banks: bit 0 EDO/FPM, bit 1 SDRAM.
    unsigned (*probe_memory_types)() = nullptr;
    // Current text and write of the option marked `custom`.
    std::string (*custom_current)() = nullptr;
    void (*custom_write)(unsigned value) = nullptr;
};

// The engine: the six operations for any Model.
void name_component(CComponent& component, const Model& model);
void display_options(CComponent& component, const Model& model);
void configure(const CComponent& component, const Model& model);
void getmenuitems(const Model& model, const _iteminfo* item, HMENU menu);
bool insert_chipset_item(CComponent& component, const Model& model, CTreeCtrl* tree, CListCtrl* list);
bool get_tooltip(CComponent& component, const Model& model, char* dst, uint32_t len, _iteminfo* item);
bool is_component_present(const Model& model);

// A host-bridge register for a read-modify-write: nothing when it could not
// be read, which is logged ("Msg:host bridge register <reg>h could not be
// read: skipping") so that bits never read are not written back.
std::optional<uint32_t> read_host_bridge_to_act(uint8_t reg);

// A chipset component: a plain CComponent whose operations run the engine
// on its Model. It adds no fields.
template <const Model& M>
class CChipset final : public CComponent {
public:
    CChipset() { name_component(*this, M); }

    void display_options(HTREEITEM) override { chipset::display_options(*this, M); }
    void configure() override { chipset::configure(*this, M); }
    void getmenuitems(_iteminfo* item, HMENU menu) override { chipset::getmenuitems(M, item, menu); }
    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        return insert_chipset_item(*this, M, tree, list);
    }
    bool get_tooltip(char* dst, uint32_t len, _iteminfo* item) override {
        return chipset::get_tooltip(*this, M, dst, len, item);
    }
    bool is_component_present() override { return chipset::is_component_present(M); }
};

}  // namespace tunekit::chipset
