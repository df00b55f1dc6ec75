#include "about_dialog.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QUrl>

#include "dialog_layout.h"
#include "kelvane/kv2.h"
#include "pictures.h"

#if !defined(KV2_WEB_SITE) || !defined(KV2_CREDIT_LINE)
#error "the web-site address and the credit line are settings of the build (kv2/ui/CMakeLists.txt)"
#endif

namespace kv2ui {

QString web_site_address() {
    return QStringLiteral(KV2_WEB_SITE);
}

QString credit_line() {
    return QStringLiteral(KV2_CREDIT_LINE);
}

namespace {

QString registry_text(const char* name) {
    char text[256] = {};
    ReadRegistryOption("settings", name, text);
    text[sizeof text - 1] = '\0';
    return QString::fromLocal8Bit(text);
}

}  // namespace

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    kvui::DialogUnits units = set_up_dialog(*this, QStringLiteral("About Kelvane 2.0"), 263, 175);

    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(units.rect(7, 7, 249, 30));
    auto* icon = new QLabel(this);
    QRect icon_place = units.rect(14, 11, 21, 20);
    icon->setGeometry(icon_place);
    icon->setPixmap(application_icon().pixmap(32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    add_text(*this, units, QStringLiteral("Kelvane 2.0\n") + credit_line(), 44, 13, 171, 18);

    auto* visit = new QPushButton(QStringLiteral("Visit the Kelvane Web Site at ") + web_site_address(), this);
    visit->setGeometry(units.rect(7, 41, 249, 12));
    visit->setAutoDefault(false);
    m_buttons[1019] = visit;
    connect(visit, &QPushButton::clicked, this, &CAboutDialog::OnVisitWebSite);

    struct EditLayout {
        int id;
        const char* label;
        int y;
    };
    const EditLayout edits[] = {{1016, "Software Version Number", 57},
                                {1017, "Software Revision Number", 73},
                                {1018, "Release Date", 89}};
    for (const EditLayout& layout : edits) {
        add_text(*this, units, QString::fromLatin1(layout.label), 7, layout.y + 3, 106, 10);
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setGeometry(units.rect(115, layout.y, 40, 12));
        m_edits[layout.id] = edit;
    }

    auto* rule = new QFrame(this);
    rule->setGeometry(units.rect(7, 151, 249, 1));
    rule->setAutoFillBackground(true);
    QPalette black = rule->palette();
    black.setColor(QPalette::Window, Qt::black);
    rule->setPalette(black);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.rect(206, 154, 50, 14));
    ok->setDefault(true);
    m_buttons[1] = ok;
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    m_revision = registry_text("revision");
    m_version = registry_text("version");
    m_release = registry_text("release");
    m_edits[1016]->setText(m_version);
    m_edits[1017]->setText(m_revision);
    m_edits[1018]->setText(m_release);
    // An installed text wider than its edit widens the edit as far as the
    // dialog's margin (frame, the edit's margins of 2 and the cursor beside
    // the text); one longer still shows its start, as the period's edits do.
    const int right = units.x(263 - 7);
    for (auto& [id, edit] : m_edits) {
        const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + frame + 4 + 1;
        if (needed > edit->width()) edit->resize(std::min(needed, right - edit->x()), edit->height());
        edit->setCursorPosition(0);
    }
}

QLineEdit* CAboutDialog::edit(int id) {
    auto found = m_edits.find(id);
    return found == m_edits.end() ? nullptr : found->second;
}

QPushButton* CAboutDialog::button(int id) {
    auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second;
}

void CAboutDialog::OnVisitWebSite() {
    // The desktop's handler reports its own failures.
    QDesktopServices::openUrl(QUrl(web_site_address()));
}

}  // namespace kv2ui
