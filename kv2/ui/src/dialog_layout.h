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

}  // namespace kv2ui
