// Test fixture for the host services: a private directory for the settings
// files, the registry store and the log, message boxes captured instead of
// printed, and the application object put back afterwards.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/kv2.h"
#include "kelvane/kv2/dialog_logic.h"
#include "kelvane/kv2/host.h"
#include "kelvane/platform/profile.h"
#include "kelvane/platform/registry.h"
#include "kelvane/testsupport.h"

namespace kv2test {

inline std::vector<std::string>& captured_messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline kv2::MessageIcon& last_message_icon() {
    static kv2::MessageIcon icon = kv2::MessageIcon::Warning;
    return icon;
}

inline void capture_message(const std::string& text, const std::string&, kv2::MessageIcon icon) {
    captured_messages().push_back(text);
    last_message_icon() = icon;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry_env_ = std::make_unique<kv::test::ScopedEnv>("KELVANE_REGISTRY", dir.file("kelvane.reg"));
        MainApp.m_presets = 0;
        MainApp.m_appDir = dir.path();
        MainApp.m_iniFile = ini();
        MainApp.m_defIniFile = def_ini();
        previous_handler_ = kv2::set_message_box_handler(capture_message);
        captured_messages().clear();
        g_cfgarrow = -1;
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }

    void TearDown() override {
        for (CComponent* component : MainApp.m_components) delete component;
        MainApp.m_components.clear();
        for (void* library : MainApp.m_libraries) dlclose(library);
        MainApp.m_libraries.clear();
        MainApp.m_presets = 0;
        MainApp.m_appDir.clear();
        MainApp.m_iniFile.clear();
        MainApp.m_defIniFile.clear();
        MainApp.m_systemSettings = false;
        MainApp.m_unsavedFiles.clear();
        kv2::set_message_box_handler(previous_handler_);
        if (!old_cwd_.empty()) {
            EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        }
    }

    std::string ini() const { return dir.file("kelvan2.ini"); }
    std::string def_ini() const { return dir.file("kv2def.ini"); }
    kv::platform::RegistryStore store() const { return kv::platform::RegistryStore(dir.file("kelvane.reg")); }
    void create_product_key() { ASSERT_TRUE(store().create_key(kv2::kProductKey)); }
    std::vector<std::string>& messages() { return captured_messages(); }

    kv::test::TempDir dir;

private:
    std::unique_ptr<kv::test::ScopedEnv> registry_env_;
    kv2::MessageBoxHandler previous_handler_ = nullptr;
    std::string old_cwd_;
};

// A component whose calls are written into a shared event list.
struct FakeOption {
    std::string key;
    std::string label;
    std::vector<std::string> choices;  // command = index + 1
};

class FakeComponent : public CComponent {
public:
    FakeComponent(const char* name, std::vector<std::string>* events, std::vector<FakeOption> options = {})
        : events_(events), options_(std::move(options)) {
        std::strncpy(m_name, name, sizeof m_name - 1);
    }
    ~FakeComponent() override { note("destroyed"); }

    // Where add_component hangs the item; default: under the first processor.
    std::function<HTREEITEM(CTreeCtrl&)> parent = [](CTreeCtrl& tree) { return tree.GetChildItem(hCPU); };
    // What display_options reads, for tests of the order of saves and reads.
    std::vector<std::string> seen_values;
    bool present = true;

    bool is_component_present() override { return present; }

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        note("add");
        HTREEITEM at = parent(*tree);
        if (!at) return false;
        tree->InsertItem("Configuration", icn_cfg, icn_cfg, at, item_data());
        return true;
    }

    void display_options(HTREEITEM) override {
        note("display");
        seen_values.clear();
        g_cfgarrow = options_.empty() ? -1 : 1;
        m_list->InsertColumn(0, "Option");
        m_list->InsertColumn(1, "Configuration");
        m_list->InsertColumn(2, "Current");
        int row = 0;
        for (const FakeOption& option : options_) {
            unsigned value = 0;
            ReadOption(m_name, option.key.c_str(), &value);
            seen_values.push_back(option.key + "=" + std::to_string(static_cast<int32_t>(value)));
            auto* record = new _iteminfo;
            record->value = static_cast<int32_t>(value);
            std::strncpy(record->key, option.key.c_str(), sizeof record->key - 1);
            m_list->InsertItem(row, option.label.c_str(), -1, record);
            m_list->SetItemText(row, 1, value < option.choices.size() ? option.choices[value].c_str() : "?");
            m_list->SetItemText(row, 2, "hw");
            ++row;
        }
        m_list->InsertItem(row, "Note");  // a row without a record
    }

    void getmenuitems(_iteminfo* item, HMENU menu) override {
        note("menu");
        for (const FakeOption& option : options_)
            if (item && option.key == item->key)
                for (size_t i = 0; i < option.choices.size(); ++i)
                    menu->AppendMenu(MF_STRING, static_cast<unsigned>(i + 1), option.choices[i].c_str());
    }

    bool get_tooltip(char* dst, uint32_t len, _iteminfo* item) override {
        if (item) std::snprintf(dst, len, "tip for %s", item->key);
        return true;
    }

    void configure() override {
        std::string values;
        for (const FakeOption& option : options_) {
            unsigned value = 0;
            ReadOption(m_name, option.key.c_str(), &value);
            values += " " + option.key + "=" + std::to_string(static_cast<int32_t>(value));
        }
        note("configure" + values);
    }

private:
    void note(const std::string& event) {
        if (events_) events_->push_back(std::string(m_name) + ":" + event);
    }
    std::vector<std::string>* events_;
    std::vector<FakeOption> options_;
};

inline std::vector<FakeOption> on_off_options() {
    return {{"turbo", "Turbo mode", {"Disabled", "Enabled", "Default"}},
            {"latency", "Latency", {"0 clocks", "1 clock", "2 clocks", "Default"}}};
}

// A machine for the tree: its PCI functions by (bus, device, function).
class FakeMachine : public kv2::MachineView {
public:
    std::string name = "RETRO";
    unsigned processors = 1;
    std::string cpu = "Intel Pentium II";
    int cpu_name_calls = 0;
    struct Function {
        uint32_t id;
        uint8_t header_type;
    };
    std::map<std::tuple<int, int, int>, Function> functions;

    std::string computer_name() override { return name; }
    unsigned processor_count() override { return processors; }
    std::string cpu_name() override {
        ++cpu_name_calls;
        return cpu;
    }
    uint32_t rdpci(int bus, int device, int function, int reg) override {
        auto it = functions.find({bus, device, function});
        if (it == functions.end()) return 0xFFFFFFFFu;
        if (reg == 0) return it->second.id;
        if (reg == 0x0C) return static_cast<uint32_t>(it->second.header_type) << 16;
        return 0;
    }
    std::string pci_device_name(uint32_t id) override {
        char text[32];
        std::snprintf(text, sizeof text, "device %08X", id);
        return text;
    }
};

}  // namespace kv2test
