#include "options_dialog.h"

#include <cstdio>
#include <string>

#include "dialog_layout.h"
#include "kelvane/kv2.h"
#include "kelvane/driver/machine.h"
#include "kelvane/kv2ui/autostart.h"

namespace kv2ui {

namespace {

// The machine the logon entry applies to: the one on display, or none named
// when no machine could be set up.
std::string logon_machine() { return kv::machine_error().empty() ? kv::active_machine().name() : std::string(); }

}  // namespace

namespace {

// Dialog 156, top to bottom.
struct CheckLayout {
    int id;
    const char* text;
    int x, y, width, height;
    const char* explanation;
    int text_y, text_height;
};
constexpr CheckLayout kChecks[] = {
    {1014, "Use Predefined Settings", 7, 7, 92, 10,
     "Uses Kelvane default settings which work in most cases. (see Manual)", 18, 16},
    {1009, "&Configure System at Logon", 7, 41, 101, 10, "Automatically apply your settings when starting Windows.",
     52, 17},
    {1008, "&Enable Advanced Options", 7, 71, 99, 10,
     "Gives access to powerful - and dangerous - options which require a special attention.", 82, 17},
};
constexpr int kTextX = 7, kTextWidth = 223;

}  // namespace

COptionsDialog::COptionsDialog(kv2::MainDialogLogic* logic, QWidget* parent) : QDialog(parent), m_logic(logic) {
    kvui::DialogUnits units = set_up_dialog(*this, QStringLiteral("Options"), 237, 153);
    for (const CheckLayout& check : kChecks) {
        auto* box = new QCheckBox(QString::fromLatin1(check.text), this);
        box->setGeometry(units.rect(check.x, check.y, check.width, check.height));
        kvui::fit_text(*box);
        m_checkBoxes[check.id] = box;
        add_text(*this, units, QString::fromLatin1(check.explanation), kTextX, check.text_y, kTextWidth,
                 check.text_height);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(units.rect(127, 132, 50, 14));
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.rect(180, 132, 50, 14));
    ok->setDefault(true);
    m_buttons[2] = cancel;
    m_buttons[1] = ok;
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &COptionsDialog::accept);

    unsigned advanced = 0, presets = 0;
    ReadRegistryOption("settings", "advanced", &advanced);
    ReadRegistryOption("settings", "presets", &presets);
    // Ticked as the program reads them: advanced options count only at 1.
    m_advanced = advanced == 1 ? 1 : 0;
    m_presets = presets != 0 ? 1 : 0;
    m_logon = logon_entry_exists() ? 1 : 0;
    show_values();
}

QCheckBox* COptionsDialog::check_box(int id) {
    auto found = m_checkBoxes.find(id);
    return found == m_checkBoxes.end() ? nullptr : found->second;
}

QPushButton* COptionsDialog::button(int id) {
    auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second;
}

void COptionsDialog::show_values() {
    m_checkBoxes[1009]->setChecked(m_logon != 0);
    m_checkBoxes[1008]->setChecked(m_advanced != 0);
    m_checkBoxes[1014]->setChecked(m_presets != 0);
}

void COptionsDialog::read_values() {
    m_logon = m_checkBoxes[1009]->isChecked() ? 1 : 0;
    m_advanced = m_checkBoxes[1008]->isChecked() ? 1 : 0;
    m_presets = m_checkBoxes[1014]->isChecked() ? 1 : 0;
}

void COptionsDialog::accept() {
    CKv2App& app = m_logic ? m_logic->app() : MainApp;
    auto store = [&] {
        read_values();
        SaveRegistryOption("settings", "advanced", static_cast<unsigned>(m_advanced));
        std::string error;
        if (!set_logon_entry(m_logon != 0, running_program(), error, logon_machine()))
            std::fprintf(stderr, "kv2: the logon entry stays as it was: %s\n", error.c_str());
        SaveRegistryOption("settings", "presets", static_cast<unsigned>(m_presets));
        // From here on the option functions follow the new setting.
        app.m_presets = static_cast<uint32_t>(m_presets);
    };
    // The displayed rows are saved while the old settings still hold, and
    // shown again under the new ones.
    if (m_logic)
        m_logic->change_settings(store);
    else
        store();
    QDialog::accept();
}

}  // namespace kv2ui
