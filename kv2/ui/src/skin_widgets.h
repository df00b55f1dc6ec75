// The parts of the main window drawn over its skin: the four push buttons
// and the info pane. Both copy the part of the skin that lies under them, so
// the picture shows through.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "kelvane/uikit/qt.h"

namespace kv2ui {

class CMainDialog;

// The 3-D edges of the classic look.
enum class Edge { RaisedInner, SunkenOuter, SunkenInner };
void draw_edge(class QPainter& painter, const QRect& rect, Edge edge);

class CSkinButton : public QPushButton {
    Q_OBJECT
public:
    CSkinButton(const QString& text, CMainDialog* parent);
    ~CSkinButton() override;

    // Whether the mouse is over this button (it shows a raised edge then).
    bool hot() const;
    // Where the focus is drawn while the button has it.
    QRect focus_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(kvui::EnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CMainDialog* m_dialog;
};

// The skin button under the mouse, or null.
extern CSkinButton* g_hotButton;
// Makes button the hot one, redrawing the old and the new hot button at once.
void set_hot_button(CSkinButton* button);

class CInfoPane : public QWidget {
    Q_OBJECT
public:
    explicit CInfoPane(CMainDialog* parent);

    void set_texts(const QString& title, const QString& body);
    const QString& title() const { return m_title; }
    const QString& body() const { return m_body; }
    // Where the body text goes: below the title and 5 more pixels.
    QRect body_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont title_font() const;
    CMainDialog* m_dialog;
    QString m_title;
    QString m_body;
};

}  // namespace kv2ui
