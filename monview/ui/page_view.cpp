/*
 * Turns a module's settings page model into Qt widgets. The constructor has the page start its
 * dialog so its module fills the controls. It then converts the page's indexed background bitmap,
 * with the page's palette, into an image and creates a widget for each template control, placed by
 * dialog units. Radio and list choices made in the view are written back to the page's button and
 * combo models. A palette change asks the page for its colours again and redraws the background.
 */
#include "page_view.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>

#include "kelvane/uikit/dialog_units.h"

namespace monview {

namespace {

QString latin1(const char* text) { return QString::fromLatin1(text); }

}  // namespace

COLORREF button_face_colour() {
    QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
    // Packs the active button colour into a COLORREF through the RGB macro, dropping alpha.
    return RGB(face.red(), face.green(), face.blue());
}

PageView::PageView(CSetupPage& page, QWidget* parent) : QWidget(parent), page_(page) {
    setFont(kvui::dialog_font());
    page_.OnInitDialog();
    prepare_background();
    build_controls();
}

QComboBox* PageView::combo(int id) const {
    auto it = combos_.find(id);
    return it == combos_.end() ? nullptr : it->second;
}

QRadioButton* PageView::radio(int id) const {
    auto it = radios_.find(id);
    return it == radios_.end() ? nullptr : it->second;
}

void PageView::prepare_background() {
    // The page is told the button face colour before its bitmap and palette are read, so the image
    // uses the tint for the current Qt palette.
    page_.OnSysColorChange(button_face_colour());
    const DIBitmap& bitmap = page_.Background();
    QImage image(bitmap.width, bitmap.height, QImage::Format_Indexed8);
    QVector<QRgb> table;
    // The colour table follows the page's palette order, so pixel value n shows palette entry n.
    for (const PALETTEENTRY& e : page_.Palette()) table.push_back(qRgb(e.peRed, e.peGreen, e.peBlue));
    image.setColorTable(table);
    for (int y = 0; y < bitmap.height; ++y)
        std::copy_n(bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.width, bitmap.width, image.scanLine(y));
    background_ = image;
}

void PageView::build_controls() {
    const DialogTemplate* t = page_.Template();
    // Without a template the view gets no controls and no fixed size; only the background is
    // painted.
    if (!t) return;
    const kvui::DialogUnits units = kvui::DialogUnits::for_font(font());
    // The widget takes the template's size, converted from dialog units to pixels for the dialog
    // font.
    setFixedSize(units.x(t->width), units.y(t->height));
    for (int i = 0; i < t->control_count; ++i) {
        const DialogControl& c = t->controls[i];
        const QRect place = units.rect(c.x, c.y, c.width, c.height);
        switch (c.kind) {
            case ControlKind::Label: {
                // No background of its own: the text stands on the picture.
                auto* label = new QLabel(latin1(c.text), this);
                label->setGeometry(place);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                kvui::fit_text(*label);
                break;
            }
            case ControlKind::GroupBox: {
                auto* box = new QGroupBox(latin1(c.text), this);
                box->setGeometry(place);
                box->lower();  // under the buttons it frames
                break;
            }
            case ControlKind::AutoRadioButton: {
                auto* radio = new QRadioButton(latin1(c.text), this);
                radio->setGeometry(place);
                kvui::fit_text(*radio);
                CButton* model = page_.Button(c.id);
                // A missing button model leaves the radio unchecked.
                radio->setChecked(model && model->GetCheck());
                const int id = c.id;
                connect(radio, &QRadioButton::toggled, this, [this, id](bool on) {
                    // Only the button being turned on is passed to the page. The one that Qt turns
                    // off in the same group is not reported separately.
                    if (on) page_.ClickRadio(id);
                });
                radios_[c.id] = radio;
                break;
            }
            case ControlKind::DropDownList: {
                // The template's height is the dropped list's; the closed box has its own.
                auto* combo = new QComboBox(this);
                combo->setGeometry(place.x(), place.y(), place.width(), combo->sizeHint().height());
                // The template height converted to pixels, divided by the closed box's height,
                // gives the number of rows shown, at least 1. An 80-pixel list with a 20-pixel box
                // shows 4 rows.
                combo->setMaxVisibleItems(std::max(1, units.y(c.height) / combo->sizeHint().height()));
                CComboBox* model = page_.Combo(c.id);
                if (model) {
                    for (int e = 0; e < model->GetCount(); ++e) combo->addItem(latin1(model->GetLBText(e).c_str()));
                    // The box is filled and its selection set before the connection below is made,
                    // so filling it writes nothing back to the model.
                    combo->setCurrentIndex(model->GetCurSel());
                }
                connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [model](int index) {
                    if (model) model->SetCurSel(index);
                });
                combos_[c.id] = combo;
                break;
            }
        }
    }
}

void PageView::paintEvent(QPaintEvent*) {
    // From the picture's top-left corner, unscaled; the page shows what fits.
    QPainter painter(this);
    // The image is drawn at the top-left corner and not scaled; a larger picture is cut off at the
    // widget's fixed size.
    painter.drawImage(QPoint(0, 0), background_);
}

void PageView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // A new Qt palette changes button_face_colour, so the page's palette and the image are
        // built again.
        prepare_background();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace monview
