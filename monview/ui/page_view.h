// A settings page drawn from its model: the template's controls, placed by
// dialog units, over the page's background picture in the page's palette.
#pragma once

#include <QImage>
#include <QWidget>
#include <map>

#include "kelvane/sensors.h"

class QComboBox;
class QRadioButton;

namespace monview {

class PageView : public QWidget {
    Q_OBJECT
public:
    // Starts the page's dialog (its module fills the controls) and shows it.
    explicit PageView(CSetupPage& page, QWidget* parent = nullptr);

    CSetupPage& page() { return page_; }
    QComboBox* combo(int id) const;
    QRadioButton* radio(int id) const;
    // The background as drawn, after the palette tint.
    const QImage& background() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void prepare_background();
    void build_controls();

    CSetupPage& page_;
    QImage background_;
    std::map<int, QComboBox*> combos_;
    std::map<int, QRadioButton*> radios_;
};

// The button-face colour of the toolkit's palette as a system colour word.
COLORREF button_face_colour();

}  // namespace monview
