#include "trace_window.h"

#include <QPointer>
#include <QResizeEvent>
#include <vector>

#include "kelvane/uikit/dialog_units.h"

namespace kv2ui {

namespace {

std::vector<QPointer<CTraceWindow>>& trace_windows() {
    static std::vector<QPointer<CTraceWindow>> windows;
    return windows;
}

}  // namespace

CTraceWindow::CTraceWindow(CTraceWnd& trace, QWidget* parent) : QDialog(parent), m_trace(trace) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Trace Window"));
    setAttribute(Qt::WA_DeleteOnClose);
    QFont font = kvui::dialog_font();
    setFont(font);
    kvui::DialogUnits units = kvui::DialogUnits::for_font(font);
    resize(units.x(186), units.y(95));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("1004"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setSortingEnabled(false);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setGeometry(rect());
    m_trace.attach(this);
}

CTraceWindow::~CTraceWindow() {
    m_trace.attach(nullptr);
}

void CTraceWindow::add_line(const std::string& text) {
    m_list->addItem(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    m_list->scrollToBottom();
}

void CTraceWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_list->setGeometry(0, 0, event->size().width(), event->size().height());
}

bool make_trace_window(CTraceWnd& trace, void* /*parent*/) {
    // A top-level window: callers outside the window library hold no window
    // of this toolkit to pass as a parent.
    auto* window = new CTraceWindow(trace);
    trace_windows().emplace_back(window);
    window->show();
    return true;
}

void close_trace_windows() {
    for (QPointer<CTraceWindow>& window : trace_windows()) delete window.data();
    trace_windows().clear();
}

}  // namespace kv2ui
