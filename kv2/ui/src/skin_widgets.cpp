#include "skin_widgets.h"

#include <QPainter>
#include <QStyle>

#include "main_dialog.h"

namespace kv2ui {

CSkinButton* g_hotButton = nullptr;

namespace {

// The system colours of the classic 3-D look.
const QColor k3dHighlight(255, 255, 255);
const QColor k3dLight(192, 192, 192);
const QColor k3dShadow(128, 128, 128);
const QColor k3dDarkShadow(0, 0, 0);

}  // namespace

void draw_edge(QPainter& painter, const QRect& rect, Edge edge) {
    QColor top_left, bottom_right;
    switch (edge) {
    case Edge::RaisedInner: top_left = k3dHighlight, bottom_right = k3dShadow; break;
    case Edge::SunkenOuter: top_left = k3dShadow, bottom_right = k3dHighlight; break;
    case Edge::SunkenInner: top_left = k3dDarkShadow, bottom_right = k3dLight; break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    painter.setPen(top_left);
    painter.drawLine(l, t, r, t);
    painter.drawLine(l, t, l, b);
    painter.setPen(bottom_right);
    painter.drawLine(l, b, r, b);
    painter.drawLine(r, t, r, b);
    painter.restore();
}

// ---- Skin buttons ------------------------------------------------------------

CSkinButton::CSkinButton(const QString& text, CMainDialog* parent) : QPushButton(text, parent), m_dialog(parent) {
    setAutoDefault(false);
    setFont(parent->font());
}

CSkinButton::~CSkinButton() {
    if (g_hotButton == this) g_hotButton = nullptr;
}

bool CSkinButton::hot() const {
    return g_hotButton == this;
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The skin under the button, unstretched: the dialog's copy is already
    // at window size.
    painter.drawPixmap(rect(), m_dialog->skin(), geometry());
    QRect text_rect = rect();
    if (isDown()) {
        draw_edge(painter, rect(), Edge::SunkenOuter);
        text_rect.translate(1, 1);
    } else if (hot()) {
        draw_edge(painter, rect(), Edge::RaisedInner);
    }
    painter.setPen(Qt::black);
    painter.setFont(font());
    painter.drawText(text_rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        // The classic dotted focus rectangle inside the edge.
        QPen dots(Qt::black, 1, Qt::DotLine);
        painter.setPen(dots);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(focus_rect());
    }
}

QRect CSkinButton::focus_rect() const {
    return rect().adjusted(3, 3, -4, -4);
}

void CSkinButton::enterEvent(kvui::EnterEvent* event) {
    set_hot_button(this);
    QPushButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    if (g_hotButton == this) set_hot_button(nullptr);
    QPushButton::leaveEvent(event);
}

void set_hot_button(CSkinButton* button) {
    if (button == g_hotButton) return;
    CSkinButton* old = g_hotButton;
    g_hotButton = button;
    if (old) old->repaint();
    if (button) button->repaint();
}

// ---- Info pane ---------------------------------------------------------------------

CInfoPane::CInfoPane(CMainDialog* parent) : QWidget(parent), m_dialog(parent) {
    setFont(parent->font());
}

void CInfoPane::set_texts(const QString& title, const QString& body) {
    m_title = title;
    m_body = body;
    repaint();
}

QFont CInfoPane::title_font() const {
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    return bold;
}

QRect CInfoPane::body_rect() const {
    QFontMetrics metrics(title_font());
    int title_height = m_title.isEmpty() ? 0 : metrics.boundingRect(m_title).height();
    return rect().adjusted(0, title_height + 5, 0, 0);
}

void CInfoPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), m_dialog->skin(), geometry());
    painter.setPen(Qt::black);
    painter.setFont(title_font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_title);
    painter.setFont(font());
    painter.drawText(body_rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_body);
}

}  // namespace kv2ui
