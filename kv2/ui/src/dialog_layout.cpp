#include "dialog_layout.h"

namespace kv2ui {

kvui::DialogUnits set_up_dialog(QDialog& dialog, const QString& caption, int width, int height) {
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(caption);
    dialog.setModal(true);
    QFont font = kvui::dialog_font();
    dialog.setFont(font);
    kvui::DialogUnits units = kvui::DialogUnits::for_font(font);
    dialog.setFixedSize(units.x(width), units.y(height));
    return units;
}

QLabel* add_text(QDialog& dialog, const kvui::DialogUnits& units, const QString& text, int x, int y, int width,
                 int height) {
    auto* label = new QLabel(text, &dialog);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(units.rect(x, y, width, height));
    return label;
}

}  // namespace kv2ui
