#include "settings_sheet.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "page_view.h"

namespace monview {

SettingsSheet::SettingsSheet(MonitorHost& host, size_t index, QWidget* parent)
    : QDialog(parent), host_(host), index_(index) {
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
}

void SettingsSheet::accept() {
    if (Instance* instance = host_.instance(index_)) {
        instance->module->m_Page.OnOK();
        host_.settings_confirmed(index_);
    }
    QDialog::accept();
}

}  // namespace monview
