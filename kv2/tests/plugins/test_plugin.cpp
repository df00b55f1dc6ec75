// A plug-in for the host's tests. Its components write every call they get
// to the file named by $KV2_TEST_TRACE ("name:event" lines), so a test can
// see what the host called and in which order.
//   0 "alpha"  present; a configuration item under the first processor
//   1          get_module_ptr gives null; with $KV2_TEST_UNWIND set, after
//              its constructor threw std::bad_alloc, which is caught here
//   2 "ghost"  not present
//   3 "beta"   present; an information item under every PCI function
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kelvane/kv2.h"

namespace {

void trace(const char* name, const std::string& event) {
    const char* path = std::getenv("KV2_TEST_TRACE");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s:%s\n", name, event.c_str());
        std::fclose(f);
    }
}

std::string host_text(unsigned number) {
    char text[256];
    LdStr(text, number);
    return text;
}

class TracedComponent : public CComponent {
public:
    explicit TracedComponent(const char* name) { std::strncpy(m_name, name, sizeof m_name - 1); }
    ~TracedComponent() override { trace(m_name, "destroyed"); }
};

// Options of alpha: key, label, menu texts (command = index + 1).
struct AlphaOption {
    const char* key;
    const char* label;
    const char* choices[6];
};
constexpr AlphaOption kAlphaOptions[] = {
    {"turbo", "Turbo mode", {"Disabled", "Enabled", "Default", nullptr}},
    {"latency", "Latency", {"0 clocks", "1 clock", "2 clocks", "3 clocks", "Default", nullptr}},
};

const AlphaOption* find_alpha_option(const char* key) {
    for (const AlphaOption& option : kAlphaOptions)
        if (std::strcmp(option.key, key) == 0) return &option;
    return nullptr;
}

const char* choice_text(const AlphaOption& option, int value) {
    for (int i = 0; option.choices[i]; ++i)
        if (i == value) return option.choices[i];
    return "?";
}

class Alpha : public TracedComponent {
public:
    Alpha() : TracedComponent("alpha") {}

    bool is_component_present() override {
        trace(m_name, "present");
        return true;
    }

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        trace(m_name, "add");
        HTREEITEM first_cpu = tree->GetChildItem(hCPU);
        if (!first_cpu) return false;
        tree->InsertItem(host_text(2).c_str(), icn_cfg, icn_cfg, first_cpu, item_data());
        return true;
    }

    void display_options(HTREEITEM) override {
        trace(m_name, "display");
        g_cfgarrow = 1;
        m_list->InsertColumn(0, host_text(33).c_str());
        m_list->InsertColumn(1, host_text(34).c_str());
        m_list->InsertColumn(2, host_text(35).c_str());
        int row = 0;
        for (const AlphaOption& option : kAlphaOptions) {
            unsigned value = 0;
            ReadOption(m_name, option.key, &value);
            auto* record = new _iteminfo;
            record->value = static_cast<int32_t>(value);
            std::strncpy(record->key, option.key, sizeof record->key - 1);
            m_list->InsertItem(row, option.label, -1, record);
            m_list->SetItemText(row, 1, choice_text(option, record->value));
            m_list->SetItemText(row, 2, "Enabled");
            ++row;
        }
        m_list->InsertItem(row, "Note");
        m_list->SetItemText(row, 1, "-");
        for (int c = 1; c <= 3; ++c) {
            unsigned width = 0;
            char name[16];
            std::snprintf(name, sizeof name, "c%dwidth", c);
            ReadRegistryOption(m_name, name, &width);
            m_list->SetColumnWidth(c - 1, width == 0 ? -1 : static_cast<int>(width));
        }
    }

    void getmenuitems(_iteminfo* item, HMENU menu) override {
        const AlphaOption* option = item ? find_alpha_option(item->key) : nullptr;
        if (!option) return;
        for (int i = 0; option->choices[i]; ++i) menu->AppendMenu(MF_STRING, i + 1, option->choices[i]);
    }

    bool get_tooltip(char* dst, uint32_t len, _iteminfo* item) override {
        if (item && std::strcmp(item->key, "turbo") == 0) std::snprintf(dst, len, "Runs the machine faster.");
        return true;
    }

    void configure() override {
        std::string values;
        for (const AlphaOption& option : kAlphaOptions) {
            unsigned value = 0;
            ReadOption(m_name, option.key, &value);
            values += std::string(" ") + option.key + "=" + std::to_string(static_cast<int32_t>(value));
        }
        trace(m_name, "configure" + values + (AdvancedMode() ? " advanced" : ""));
        Log("Enter: alpha");
        Log(("Msg:" + values).c_str());
    }
};

class Ghost : public TracedComponent {
public:
    Ghost() : TracedComponent("ghost") {}
    bool is_component_present() override {
        trace(m_name, "present");
        return false;
    }
    void configure() override { trace(m_name, "configure"); }
    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        trace(m_name, "add");
        return CComponent::add_component(tree, list);
    }
};

class Beta : public TracedComponent {
public:
    Beta() : TracedComponent("beta") {}

    bool is_component_present() override {
        trace(m_name, "present");
        return true;
    }

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        trace(m_name, "add");
        for (HTREEITEM device = tree->GetChildItem(hDev); device; device = tree->GetNextSiblingItem(device))
            tree->InsertItem(host_text(1).c_str(), icn_info, icn_info, device, item_data());
        return true;
    }

    void display_options(HTREEITEM item) override {
        trace(m_name, "display");
        g_cfgarrow = -1;
        m_list->InsertColumn(0, host_text(3).c_str());
        m_list->InsertColumn(1, host_text(4).c_str());
        HTREEITEM device = m_tree->GetParentItem(item);
        char word[16];
        std::snprintf(word, sizeof word, "%06X", m_tree->GetItemData(device));
        m_list->InsertItem(0, host_text(36).c_str());
        m_list->SetItemText(0, 1, m_tree->GetItemText(device).c_str());
        m_list->InsertItem(1, "Location");
        m_list->SetItemText(1, 1, word);
    }

    void configure() override { trace(m_name, "configure"); }
};

// Its constructor throws once the base is built: the exception comes from
// the runtime the host provides and unwinds through this library's frames
// (the base's destructor runs) to get_module_ptr, which catches it.
class Unmakeable : public TracedComponent {
public:
    Unmakeable() : TracedComponent("unmakeable") { throw std::bad_alloc(); }
};

CComponent* make_unmakeable() {
    try {
        return new Unmakeable;
    } catch (const std::bad_alloc&) {
        trace("unmakeable", "caught");
        return nullptr;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned get_number_modules() {
    return 4;
}

extern "C" __attribute__((visibility("default"))) CComponent* get_module_ptr(unsigned index) {
    switch (index) {
    case 0: return new Alpha;
    case 1: return std::getenv("KV2_TEST_UNWIND") ? make_unmakeable() : nullptr;
    case 2: return new Ghost;
    case 3: return new Beta;
    default: return nullptr;
    }
}
