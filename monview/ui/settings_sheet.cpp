/*
 * A modal dialog showing a single module's settings page in one tab, with OK and Cancel. On
 * opening it records what the page's lists and radio buttons hold. On OK it compares them with the
 * current state, has the page's OnOK run and tells the host whether anything changed. Cancel tells
 * the host nothing.
 */
#include "settings_sheet.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "page_view.h"

namespace monview {

namespace {

// What a page's controls hold: each list's selection and each button's check.
std::vector<int> page_choices(CSetupPage& page) {
    std::vector<int> choices;
    const DialogTemplate* dialog = page.Template();
    for (int i = 0; dialog && i < dialog->control_count; ++i) {
        const DialogControl& control = dialog->controls[i];
        if (control.kind == ControlKind::DropDownList)
            choices.push_back(page.Combo(control.id) ? page.Combo(control.id)->GetCurSel() : -1);
        else if (control.kind == ControlKind::AutoRadioButton)
            choices.push_back(page.Button(control.id) ? page.Button(control.id)->GetCheck() : -1);
    }
    return choices;
}

}  // namespace

SettingsSheet::SettingsSheet(MonitorHost& host, size_t index, QWidget* parent)
    : QDialog(parent), host_(host), index_(index) {
    // The instance is used without a null check, so the caller must pass an index the host has;
    // open_settings checks it first.
    Instance* instance = host_.instance(index_);
    CSetupPage& page = instance->module->m_Page;
    setWindowTitle(QString::fromLatin1(page.TabTitle().c_str()) + QStringLiteral(" Properties"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    tabs_ = new QTabWidget(this);
    view_ = new PageView(page, tabs_);
    tabs_->addTab(view_, QString::fromLatin1(page.TabTitle().c_str()));
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsSheet::reject);
    layout->addWidget(buttons);
    // Recorded after PageView's constructor has run OnInitDialog, so the start set includes the
    // values the module filled in.
    initial_choices_ = page_choices(page);
}

void SettingsSheet::accept() {
    if (Instance* instance = host_.instance(index_)) {
        // The comparison uses the controls as the user left them, before OnOK runs.
        const bool changed = page_choices(instance->module->m_Page) != initial_choices_;
        instance->module->m_Page.OnOK();
        host_.settings_confirmed(index_, changed);
    }
    QDialog::accept();
}

}  // namespace monview
