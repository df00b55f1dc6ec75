// The processor components are data, as the chipset components are: each one
// is a Model (the processors it serves, its options in display order, its
// apply steps) and one engine shows, offers and applies any Model. The
// memory-type options run the register family's procedures
// (memory_ranges.h); the others are bit fields of an MSR or of a Cyrix
// configuration register.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "frame/frame.h"
#include "kelvane/kv2.h"

namespace tunekit::cpu {

// Model bits of a processor type code that take any model of the vendor.
constexpr uint32_t kAnyModel = 0xFFFFFFFF;

enum class Kind {
    MsrField,  // bits of an MSR's low word
    CcrBit,    // one bit of a Cyrix configuration register
    // The memory-type procedures of each register family.
    MtrrFramebuffers,
    MtrrMainMemory,
    VgaFixedRange,
    K6Framebuffers,
    K6VgaWindow,
    ArrFramebuffers,
    ArrVgaWindow,
    Custom,  // the option's own Current column and apply step
};

// The stored values of an option and what each writes into its field.
enum class Values {
    OnOff,          // 0 clears the field, 1 sets it, 2 Default
    Latency,        // 0 Default, 1-16 write 0-15; the Current column shows the number
    SwitchOffOnly,  // a disable bit: the menu offers Disabled (sets it) and Default
};

struct Option {
    const char* key;    // settings key and row record key
    const char* label;  // column 0
    Kind kind;
    uint32_t reg = 0;    // MsrField: the MSR; CcrBit: the register index
    uint32_t field = 0;  // the field's bits
    Values values = Values::OnOff;
    uint32_t shown_for = kAnyModel;    // model bits whose list has the row
    uint32_t applied_for = kAnyModel;  // model bits whose apply step writes it
    bool bracketed = false;            // writes inside the driver's MTRR update bracket
    // The Current column where it is not the field (Enabled when the field
    // holds what Enabled writes); nothing for a register that could not be read.
    std::optional<bool> (*current)() = nullptr;
    void (*apply)(unsigned value) = nullptr;  // Kind::Custom
};

struct Step {
    enum class Kind { LogLine, ApplyOption, ReadRangeCount };
    Kind kind;
    const char* text = nullptr;   // LogLine: the line; ApplyOption: the option's key
    uint32_t models = kAnyModel;  // LogLine: logged for these model bits only
};

constexpr Step log_step(const char* text, uint32_t models = kAnyModel) {
    return {Step::Kind::LogLine, text, models};
}
constexpr Step apply(const char* key) { return {Step::Kind::ApplyOption, key}; }
// The number of variable ranges, read from the capability register at this
// point of the apply step (its failure is logged here).
constexpr Step read_range_count() { return {Step::Kind::ReadRangeCount}; }

struct Model {
    const char* name;      // component name and settings section
    uint32_t vendor;       // CPU_INTEL, CPU_AMD, CPU_CYRIX
    uint32_t present_for;  // model bits for is_component_present
    uint32_t item_for;     // model bits that get a tree item
    std::span<const Option> options = {};  // display order; empty: the item shows nothing
    std::span<const Step> steps = {};      // apply order
    std::span<const Tooltip> tooltips = {};  // empty: the base class's answer
    // Registers per processor: the list reads the processor of its tree
    // item, and every write is made on every processor. Otherwise everything
    // is read and written on the processor the thread runs on.
    bool per_processor = false;
    // P6-style variable ranges: a fixed count, or 0 for the count the
    // capability register reports.
    unsigned mtrr_ranges = 0;
    // The configuration registers' ports 0x22-0x23 are granted around the
    // list and the apply step.
    bool cyrix_ports = false;
};

// Tooltips of the memory-type options, the same in every component.
inline constexpr const char* kFramebufferTip =
    "Enables Write Combining caching for the Video Linear Framebuffer Memory\nEnabled is faster.";
inline constexpr const char* kVgaWindowTip =
    "Enables Write Combining caching for the Video Fixed Framebuffer Memory\nEnabled is faster.";
inline constexpr const char* kMainMemoryTip = "Enables Write back caching for the Main Memory\nEnabled is faster.";

// Whether the processor is the vendor's with one of the model bits.
bool is_processor(uint32_t vendor, uint32_t models);

// The engine: the six operations for any Model.
void display_options(CComponent& component, const Model& model, HTREEITEM item);
void configure(const CComponent& component, const Model& model);
void getmenuitems(const Model& model, const _iteminfo* item, HMENU menu);
bool add_component(CComponent& component, const Model& model, CTreeCtrl* tree, CListCtrl* list);
bool get_tooltip(CComponent& component, const Model& model, char* dst, uint32_t len, _iteminfo* item);
bool is_component_present(const Model& model);

// A processor component: a plain CComponent whose operations run the engine
// on its Model. It adds no fields.
template <const Model& M>
class CProcessor final : public CComponent {
public:
    CProcessor() {
        std::strncpy(m_name, M.name, sizeof m_name - 1);
        m_name[sizeof m_name - 1] = '\0';
    }

    void display_options(HTREEITEM item) override { cpu::display_options(*this, M, item); }
    void configure() override { cpu::configure(*this, M); }
    void getmenuitems(_iteminfo* item, HMENU menu) override { cpu::getmenuitems(M, item, menu); }
    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        return cpu::add_component(*this, M, tree, list);
    }
    bool get_tooltip(char* dst, uint32_t len, _iteminfo* item) override {
        return cpu::get_tooltip(*this, M, dst, len, item);
    }
    bool is_component_present() override { return cpu::is_component_present(M); }
};

}  // namespace tunekit::cpu
