// Building the fixed layouts of the small dialogs: controls placed by dialog
// units, in the dialog font.
#pragma once

#include <QDialog>
#include <QLabel>

#include "kelvane/uikit/dialog_units.h"

namespace kv2ui {

// Gives a dialog its caption, fixed size (in dialog units) and font, with a
// title bar that has a close button but nothing to resize or minimise.
kvui::DialogUnits set_up_dialog(QDialog& dialog, const QString& caption, int width, int height);
// A static text at (x, y, width, height) in dialog units, wrapped.
QLabel* add_text(QDialog& dialog, const kvui::DialogUnits& units, const QString& text, int x, int y, int width,
                 int height);

// Widens a control whose text the dialog font makes wider than its layout
// (the layouts were made for a narrower font); it never shrinks.
void fit_text(QWidget& control);

}  // namespace kv2ui
