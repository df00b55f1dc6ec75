/*
 * Shows each module the host holds as a panel with a title, a one-line text and a chart of recent
 * values, and lets the user add, remove and configure modules through a context menu. A one-second
 * timer asks the host to refresh and then passes each instance to its panel. Adding or removing a
 * module rebuilds every panel from the host's list and keeps the keyboard focus at the same
 * position. The mouse, Shift+F10 and the Menu key, on a panel or on the empty window, all reach
 * open_context_menu. Save failures reported by the host are shown only once while the window is
 * open.
 */
#include "monitor_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "kelvane/uikit/toolkit.h"
#include "settings_sheet.h"

namespace monview {

namespace {

constexpr int kPanelWidth = 200;
constexpr int kTextHeight = 16;
constexpr int kChartHeight = 30;

const QColor kChartBack(0x10, 0x1c, 0x14);
const QColor kChartGrid(0x23, 0x3a, 0x2a);
const QColor kChartLine(0x56, 0xe0, 0x6a);

// Module texts are Windows Latin-1 and may hold line breaks; a panel shows one line.
QString display_text(const std::string& text) {
    // Trailing line breaks and spaces are cut off first, so a text ending in "\n" gains no
    // trailing blank once the inner breaks become spaces.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    std::replace(line.begin(), line.end(), '\n', ' ');
    return QString::fromStdString(windows_latin1_to_utf8(line));
}

// The keys that open a context menu from the keyboard.
bool is_menu_key(const QKeyEvent* event) {
    // The keypad flag is masked off so that a Menu key reported with it still counts as
    // unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
           (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
}

}  // namespace

// ---- ValuePanel -------------------------------------------------------------------

ValuePanel::ValuePanel(const Instance& instance, int width, QWidget* parent) : QWidget(parent), width_(width) {
    setFocusPolicy(Qt::StrongFocus);
    show_instance(instance);
}

void ValuePanel::show_instance(const Instance& instance) {
    title_ = display_text(instance.title);
    text_ = display_text(instance.info);
    // The chart draws from this copy, so the panel stays as it is until the next show_instance
    // call.
    history_.assign(instance.history.begin(), instance.history.end());
    // A percentage chart uses a fixed scale of 0 to 100 in paintEvent instead of scaling to the
    // data.
    percentage_ = is_percentage(instance.info);
    update();
}

QSize ValuePanel::sizeHint() const { return QSize(width_, kTextHeight + kChartHeight + 6); }

void ValuePanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    // The arrow keys move the focus through the panels in list order, as Tab and Shift+Tab do.
    case Qt::Key_Left: focusNextPrevChild(false); return;
    case Qt::Key_Down:
    case Qt::Key_Right: focusNextPrevChild(true); return;
    default: break;
    }
    if (is_menu_key(event)) {
        emit menuKeyPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ValuePanel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repaints so that the dotted focus frame drawn in paintEvent appears or goes away.
    update();
}

void ValuePanel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void ValuePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect text_area(4, 0, width() - 8, kTextHeight);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(font());
    p.drawText(text_area, Qt::AlignRight | Qt::AlignVCenter, text_);

    // The chart: newest value at the right edge, one pixel column per second.
    const QRect chart(4, kTextHeight + 2, width() - 8, kChartHeight);
    p.fillRect(chart, kChartBack);
    p.setPen(kChartGrid);
    // Three grid lines at the quarter heights. With integer division and a height of 30 they sit
    // 7, 15 and 22 pixels below the chart's top.
    for (int i = 1; i < 4; ++i) p.drawLine(chart.left(), chart.top() + chart.height() * i / 4, chart.right(),
                                           chart.top() + chart.height() * i / 4);
    double top = percentage_ ? 100.0 : 0.0;
    // The scale is 10% above the largest finite value, so the peak is never flush with the top
    // edge. With a peak of 50, top is 55. If no finite value is above 0, top stays 0 and no line
    // is drawn.
    if (!percentage_)
        for (double v : history_)
            if (std::isfinite(v)) top = std::max(top, v * 1.1);
    if (top > 0.0) draw_history(p, chart, top);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ValuePanel::draw_history(QPainter& p, const QRect& chart, double top) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kChartLine, 1.5));
    QPainterPath path;
    bool drawing = false;
    const int count = static_cast<int>(history_.size());
    for (int i = 0; i < count; ++i) {
        double v = history_[static_cast<size_t>(i)];
        // Column for sample i counted back from the right edge. With 5 samples, i = 4 lands on
        // chart.right() and i = 0 lands four pixels to its left. Samples older than the chart's
        // width fall left of the chart and are skipped.
        double x = chart.right() - (count - 1 - i) * 1.0;
        if (x < chart.left()) continue;
        if (!std::isfinite(v)) {
            drawing = false;  // no figure that second: a gap
            continue;
        }
        // The value's share of top, clamped to 0..1, is scaled to height minus 2 pixels above the
        // bottom. With v = 50 and top = 55 on a 30-pixel chart, the point is about 25.5 pixels up.
        // Values above top or below 0 stay on the edges.
        double y = chart.bottom() - std::clamp(v / top, 0.0, 1.0) * (chart.height() - 2);
        if (drawing)
            path.lineTo(x, y);
        else
            path.moveTo(x, y);
        // Only a non-finite value resets this flag, so every later finite value joins the line
        // with lineTo.
        drawing = true;
    }
    p.drawPath(path);
    p.restore();
}

// ---- MonitorWindow ----------------------------------------------------------------

MonitorWindow::MonitorWindow(MonitorHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    // With no panel the window itself takes the keys.
    setFocusPolicy(Qt::StrongFocus);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(4, 4, 4, 4);
    layout_->setSpacing(4);
    // With a fixed-size constraint the window shrinks and grows with the number of panels whenever
    // rebuild_panels changes them.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    // The empty window keeps a panel's size and says what to do.
    hint_ = new QLabel(QStringLiteral("Right-click here or press the Menu key\nto add a monitor."), this);
    hint_->setAlignment(Qt::AlignCenter);
    // The hint takes a panel's width and height, so the empty window is as large as a window with
    // one panel.
    hint_->setMinimumSize(panel_width(), kTextHeight + kChartHeight + 6);
    layout_->addWidget(hint_);
    // Defaults for normal use. Both members are public and can be replaced before the window calls
    // them.
    run_sheet = [](SettingsSheet& sheet) { return sheet.exec(); };
    warn = [](const std::string& text) { kvui::show_warning(kWindowTitle, text); };
    // Builds the panels before the timer starts, so the first refresh finds them in place.
    rebuild_panels();
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &MonitorWindow::refresh);
    timer_.start();
}

void MonitorWindow::rebuild_panels() {
    // The focus stays at the same place in the list (a menu open on top
    // has it for now; the window remembers where it was).
    int focused = -1;
    // focusWidget() is the window's last focused child, even while a menu holds the focus, so the
    // position is found here before the panels are deleted.
    for (size_t i = 0; i < panels_.size(); ++i)
        if (panels_[i] == focusWidget()) focused = static_cast<int>(i);
    for (ValuePanel* panel : panels_) delete panel;
    panels_.clear();
    const int width = panel_width();
    for (const Instance& instance : host_.instances()) {
        auto* panel = new ValuePanel(instance, width, this);
        layout_->addWidget(panel);
        // The panel is looked up when the key is pressed, so the menu uses the panel's current
        // position in panels_ rather than a copied index.
        connect(panel, &ValuePanel::menuKeyPressed, this, [this, panel] {
            auto found = std::find(panels_.begin(), panels_.end(), panel);
            if (found != panels_.end())
                open_context_menu(static_cast<int>(found - panels_.begin()), panel->geometry().center());
        });
        panels_.push_back(panel);
    }
    hint_->setVisible(panels_.empty());
    // The old position is clamped to the new last panel. If the focus was on the fourth of four
    // panels and one is removed, the focus goes to the new third. If no panel is left, the window
    // itself takes the focus.
    if (focused >= 0 && !panels_.empty())
        panels_[std::min(static_cast<size_t>(focused), panels_.size() - 1)]->setFocus();
    else if (focused >= 0)
        setFocus();
}

int MonitorWindow::panel_width() const {
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    QFontMetrics metrics(title);
    // Icon, title and three buttons of a title bar: each button about two lines square.
    const int needed = metrics.horizontalAdvance(QString::fromLatin1(kWindowTitle)) + 8 * metrics.height();
    return std::max(kPanelWidth, needed - layout_->contentsMargins().left() - layout_->contentsMargins().right());
}

void MonitorWindow::refresh() {
    host_.refresh();
    // Stops at the shorter of the two lists, so a panel count that differs from the host's list is
    // never indexed past its end.
    for (size_t i = 0; i < panels_.size() && i < host_.instances().size(); ++i)
        panels_[i]->show_instance(host_.instances()[i]);
}

void MonitorWindow::say_unsaved(const std::string& what, const std::string& why) {
    // Standard error has it each time; a window started from the desktop
    // would otherwise lose the change at its next start without a word.
    if (why.empty() || unsaved_said_) return;
    unsaved_said_ = true;
    warn(what + " could not be saved: " + why + ". The monitor window shows the change until it closes.");
}

void MonitorWindow::add_module(int module_id) {
    // When the host refuses the module, the panels and the focus stay as they are and no warning
    // is shown.
    if (!host_.add(module_id)) return;
    rebuild_panels();
    // The new monitor, at the bottom, takes the keyboard (also from an empty
    // window, which has no panel to keep it on): its menu is one key away.
    if (!panels_.empty()) panels_.back()->setFocus();
    // The warning comes after the rebuild and focus change, so the new panel is already shown
    // behind the message.
    say_unsaved("The list of monitors", host_.list_save_error());
}

void MonitorWindow::remove_module(size_t index) {
    if (!host_.remove(index)) return;
    rebuild_panels();
    say_unsaved("The list of monitors", host_.list_save_error());
}

bool MonitorWindow::open_settings(size_t index) {
    if (!host_.instance(index)) return false;
    SettingsSheet sheet(host_, index, this);
    // Only an accepted sheet updates this module's panel and is checked for a save error. Cancel
    // changes nothing here.
    bool confirmed = run_sheet(sheet) == QDialog::Accepted;
    if (confirmed && index < panels_.size()) panels_[index]->show_instance(host_.instances()[index]);
    if (confirmed) say_unsaved("The monitor's settings", host_.settings_save_error());
    return confirmed;
}

QMenu* MonitorWindow::make_context_menu(int index, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QMenu* add = menu->addMenu(QStringLiteral("&Add"));
    // The Add submenu and its choices are always built, but it is disabled once the host holds
    // kMaxInstances.
    add->setEnabled(host_.instances().size() < kMaxInstances);
    for (const ModuleChoice& choice : MonitorHost::module_choices()) {
        const int id = choice.id;
        add->addAction(QString::fromLatin1(choice.name.c_str()), this, [this, id] { add_module(id); });
    }
    if (index >= 0) {
        // The index is copied into each action, so Remove and Settings act on the position the
        // menu was opened for.
        const size_t at = static_cast<size_t>(index);
        menu->addAction(QStringLiteral("&Remove"), this, [this, at] { remove_module(at); });
        menu->addAction(QStringLiteral("&Settings..."), this, [this, at] { open_settings(at); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    return menu;
}

void MonitorWindow::contextMenuEvent(QContextMenuEvent* event) {
    int index = -1;
    QPoint at = event->pos();
    // A keyboard request opens the focused panel's menu at that panel's centre, or the window's
    // menu at the window's centre if no panel has the focus. A mouse request uses the panel under
    // the pointer, or -1 beside every panel.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The focused panel's menu, at that panel, not at the pointer.
        at = rect().center();
        for (size_t i = 0; i < panels_.size(); ++i)
            if (panels_[i] == focusWidget()) {
                index = static_cast<int>(i);
                at = panels_[i]->geometry().center();
            }
    } else {
        for (size_t i = 0; i < panels_.size(); ++i)
            if (panels_[i]->geometry().contains(event->pos())) index = static_cast<int>(i);
    }
    open_context_menu(index, at);
}

void MonitorWindow::keyPressEvent(QKeyEvent* event) {
    // Keys reach the window only when no panel takes them, so the menu key here always opens the
    // window's menu without Remove or Settings.
    if (!is_menu_key(event)) return QWidget::keyPressEvent(event);
    open_context_menu(-1, rect().center());
}

void MonitorWindow::open_context_menu(int index, QPoint at) {
    QMenu* menu = make_context_menu(index, this);
    // popup() returns at once, and the menu deletes itself after it closes, so nothing here keeps
    // or frees it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(at));
}

void MonitorWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // firstPainted is emitted on the first paint only; painted_ is never reset.
    if (!painted_) {
        painted_ = true;
        emit firstPainted();
    }
}

void MonitorWindow::bring_forward() {
    // show() alone leaves a minimised window minimised.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MonitorWindow::handle_message(const QString& message) {
    if (message == QLatin1String("raise")) {
        bring_forward();
    } else if (message == QLatin1String("close")) {
        // An open settings sheet or menu goes with the window, as Cancel.
        for (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this;
             modal = QApplication::activeModalWidget()) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (!dialog) break;
            dialog->reject();
            QApplication::processEvents();
            // If the same widget is still the active modal one after rejecting it, the loop stops
            // instead of repeating. A modal widget that is not a QDialog also ends the loop.
            if (QApplication::activeModalWidget() == modal) break;
        }
        // An open context menu is closed before the window, so it does not outlive the window.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        close();
    }
}

}  // namespace monview
