// For the window tests: every control of a dialog whose text does not fit
// its rectangle at the font the control has.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <string>
#include <vector>

namespace kvuitest {

// "Kind 'text' needs W x H in w x h", one for each control that cuts its text.
inline std::vector<std::string> cut_texts(QWidget& dialog) {
    std::vector<std::string> cut;
    auto check = [&](QWidget* control, const QString& text, QSize needed) {
        if (text.isEmpty() || (needed.width() <= control->width() && needed.height() <= control->height())) return;
        cut.push_back(std::string(control->metaObject()->className()) + " '" + text.toStdString() + "' needs " +
                      std::to_string(needed.width()) + " x " + std::to_string(needed.height()) + " in " +
                      std::to_string(control->width()) + " x " + std::to_string(control->height()));
    };
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&dialog)) continue;
        const QFontMetrics metrics = control->fontMetrics();
        const int line = metrics.height();
        if (auto* label = qobject_cast<QLabel*>(control)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            const QString plain = QString(label->text()).remove(QLatin1Char('&'));
            if (label->wordWrap())
                check(label, plain, QSize(0, label->heightForWidth(label->width())));
            else
                check(label, plain, metrics.size(0, label->text()) + QSize(2 * label->margin(), 0));
        } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
            check(box, box->text(), QSize(box->sizeHint().width(), line));
        } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
            check(radio, radio->text(), QSize(radio->sizeHint().width(), line));
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            // The text and the frame a push button draws round it.
            const int frame = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            const QString plain = QString(button->text()).remove(QLatin1Char('&'));
            check(button, plain, QSize(metrics.horizontalAdvance(plain) + frame, line));
        } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
            check(group, group->title(), QSize(metrics.horizontalAdvance(group->title()) + 2 * line, line));
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // Frame, the edit's own margin of 2 on each side and the cursor.
            const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
            check(edit, edit->text(), QSize(metrics.horizontalAdvance(edit->text()) + frame + 4 + 1, line));
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // The chosen entry beside the drop-down arrow.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            check(combo, combo->currentText(),
                  QSize(metrics.horizontalAdvance(combo->currentText()) + combo->width() - field.width(), line));
        }
    }
    return cut;
}

}  // namespace kvuitest
