// Draws the pictures of the kv2 window: the 666 x 343 skin (256 colours),
// the pressed images of its close and About buttons and the 14 tree icons
// at 16 and 32 pixels. Everything is drawn here from shapes and a seeded
// noise, so the pictures are the same on every build.
//
//   make_pictures OUTPUT_DIR
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "kelvane/uikit/dialog_units.h"
#include "picture_tool.h"
#include "../src/main_layout.h"
#include "../src/pictures.h"

namespace {

using kv2ui::kSkinHeight;
using kv2ui::kSkinWidth;

// ---- Colours of the skin ---------------------------------------------------------------

const QColor kSteelLight(0xb9, 0xc4, 0xd2);
const QColor kSteel(0x7d, 0x8b, 0x9e);
const QColor kSteelDark(0x3c, 0x47, 0x58);
const QColor kNavy(0x10, 0x22, 0x4a);
const QColor kNavyLight(0x2f, 0x5d, 0xa8);
const QColor kGlow(0x8f, 0xc8, 0xff);
const QColor kPanel(0xe9, 0xee, 0xf3);
const QColor kPanelShade(0xc9, 0xd3, 0xde);

// The control rectangles of the main window at the skin's own size, so the
// skin frames them.
QRect area_of(const kv2ui::ControlLayout& layout) {
    return kvui::DialogUnits(1.0).rect(layout.x, layout.y, layout.width, layout.height);
}
const QRect kTreeArea = area_of(kv2ui::kTreeLayout);
const QRect kListArea = area_of(kv2ui::kListLayout);
const QRect kInfoArea = area_of(kv2ui::kInfoLayout);
const QRect kCloseArea(QPoint(kv2ui::kCloseLeft, kv2ui::kCloseTop),
                       QPoint(kv2ui::kCloseRight - 1, kv2ui::kCloseBottom - 1));
const QRect kAboutArea(QPoint(kv2ui::kAboutLeft, kv2ui::kAboutTop),
                       QPoint(kv2ui::kAboutRight - 1, kv2ui::kAboutBottom - 1));

// A one-pixel bevel: light on the top and left, dark on the bottom and right.
void bevel(QPainter& p, const QRect& r, const QColor& light, const QColor& dark, int width = 1) {
    for (int i = 0; i < width; ++i) {
        QRect e = r.adjusted(i, i, -i, -i);
        p.setPen(light);
        p.drawLine(e.topLeft(), e.topRight());
        p.drawLine(e.topLeft(), e.bottomLeft());
        p.setPen(dark);
        p.drawLine(e.bottomLeft(), e.bottomRight());
        p.drawLine(e.topRight(), e.bottomRight());
    }
}

// Brushed metal: a vertical steel gradient crossed by long horizontal
// streaks of seeded noise.
void brushed_metal(QImage& image, const QRect& area, const QColor& top, const QColor& bottom, unsigned seed,
                   double strength) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        double t = area.height() > 1 ? double(y - area.top()) / (area.height() - 1) : 0.0;
        double row = noise(random) * 0.6;
        double streak = 0.0;
        for (int x = area.left(); x <= area.right(); ++x) {
            // A streak changes slowly along the row, as a brush stroke does.
            streak = streak * 0.93 + noise(random) * 0.07 * 3.0;
            double shade = (row + streak) * strength;
            auto mix = [&](int a, int b) {
                return std::clamp(static_cast<int>(a + (b - a) * t + shade), 0, 255);
            };
            image.setPixel(x, y, qRgb(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                                      mix(top.blue(), bottom.blue())));
        }
    }
}

// A screw head in the corners of the plate.
void screw(QPainter& p, QPointF centre) {
    QRadialGradient head(centre - QPointF(1.5, 1.5), 6);
    head.setColorAt(0, QColor(0xf4, 0xf6, 0xf8));
    head.setColorAt(1, QColor(0x5a, 0x64, 0x72));
    p.setPen(QPen(QColor(0x26, 0x2c, 0x36), 1));
    p.setBrush(head);
    p.drawEllipse(centre, 4.5, 4.5);
    p.setPen(QPen(QColor(0x2a, 0x30, 0x3a), 1.2));
    p.drawLine(centre + QPointF(-2.8, 2.8), centre + QPointF(2.8, -2.8));
}

// A sunken line round a control, just outside its own border.
void groove(QPainter& p, const QRect& control) {
    bevel(p, control.adjusted(-1, -1, 1, 1), kSteelDark, QColor(0xe4, 0xea, 0xf0));
}

// The painted close and About buttons, up or held.
void skin_button(QPainter& p, const QRect& r, bool held, bool close) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient face(r.topLeft(), r.bottomLeft());
    face.setColorAt(0, held ? QColor(0x1c, 0x3c, 0x78) : QColor(0x6d, 0x9c, 0xe0));
    face.setColorAt(1, held ? QColor(0x3b, 0x6c, 0xb8) : QColor(0x14, 0x30, 0x68));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRect(r);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (held) {
        bevel(p, r, QColor(0x08, 0x10, 0x24), QColor(0x9f, 0xc4, 0xf4));
    } else {
        bevel(p, r, QColor(0xd6, 0xe6, 0xff), QColor(0x06, 0x0e, 0x22));
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPointF c = QRectF(r).center() + QPointF(0.5, 0.5) + (held ? QPointF(1, 1) : QPointF(0, 0));
    p.setPen(QPen(held ? QColor(0xc8, 0xdc, 0xf8) : Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    } else {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(c.x() - 8, c.y() - 9, 16, 18), Qt::AlignCenter, QStringLiteral("?"));
    }
    p.restore();
}

// The product's name in chrome letters.
void logo(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setWeight(QFont::Black);
    font.setItalic(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    QPainterPath name;
    name.addText(52, 37, font, QStringLiteral("KELVANE"));
    QFont small = font;
    small.setPixelSize(19);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QPainterPath version;
    version.addText(name.boundingRect().right() + 8, 37, small, QStringLiteral("2.0"));

    // A drop shadow, then the chrome face.
    p.translate(2, 2);
    p.fillPath(name, QColor(0, 0, 0, 150));
    p.fillPath(version, QColor(0, 0, 0, 150));
    p.translate(-2, -2);
    QLinearGradient chrome(0, 12, 0, 38);
    chrome.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
    chrome.setColorAt(0.45, QColor(0xc6, 0xd2, 0xe2));
    chrome.setColorAt(0.5, QColor(0x5c, 0x6e, 0x88));
    chrome.setColorAt(0.75, QColor(0xa9, 0xbb, 0xd3));
    chrome.setColorAt(1.0, QColor(0xf0, 0xf4, 0xfa));
    p.fillPath(name, chrome);
    p.setPen(QPen(QColor(0x12, 0x1a, 0x2a), 0.8));
    p.drawPath(name);
    QLinearGradient glow(0, 18, 0, 38);
    glow.setColorAt(0, kGlow);
    glow.setColorAt(1, kNavyLight);
    p.fillPath(version, glow);
    p.drawPath(version);

    QFont caption(QStringLiteral("DejaVu Sans"));
    caption.setPixelSize(9);
    caption.setBold(true);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    p.setFont(caption);
    p.setPen(QColor(0xa8, 0xc8, 0xf0));
    p.drawText(QPointF(version.boundingRect().right() + 18, 24), QStringLiteral("SYSTEM TUNING"));
    p.drawText(QPointF(version.boundingRect().right() + 18, 36), QStringLiteral("& INFORMATION"));
    p.restore();
}

void draw_chip(QPainter& p, const QRectF& body, bool label);

QImage draw_skin() {
    QImage skin(kSkinWidth, kSkinHeight, QImage::Format_RGB32);
    brushed_metal(skin, skin.rect(), QColor(0x9a, 0xa6, 0xb6), QColor(0x5c, 0x68, 0x7a), 145, 9.0);
    QPainter p(&skin);

    // The title band: a dark blue strip across the top.
    QRect band(QPoint(3, 3), QPoint(kSkinWidth - 4, 45));
    QImage strip(band.size(), QImage::Format_RGB32);
    brushed_metal(strip, strip.rect(), QColor(0x24, 0x3c, 0x6c), QColor(0x0c, 0x18, 0x34), 146, 5.0);
    p.drawImage(band.topLeft(), strip);
    // A gloss over the band's upper half.
    QLinearGradient gloss(0, band.top(), 0, band.center().y());
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 8));
    p.fillRect(QRect(band.topLeft(), QPoint(band.right(), band.center().y())), gloss);
    p.setPen(QColor(0x6f, 0x9a, 0xd8));
    p.drawLine(band.bottomLeft() + QPoint(0, 1), band.bottomRight() + QPoint(0, 1));
    p.setPen(QColor(0x05, 0x0a, 0x16));
    p.drawLine(band.bottomLeft() + QPoint(0, 2), band.bottomRight() + QPoint(0, 2));
    {
        p.setRenderHint(QPainter::Antialiasing, true);
        draw_chip(p, QRectF(14, 10, 28, 28), true);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    logo(p);

    // Outer frame of the plate.
    bevel(p, skin.rect(), QColor(0xe8, 0xee, 0xf5), QColor(0x1a, 0x1f, 0x28), 1);
    bevel(p, skin.rect().adjusted(1, 1, -1, -1), kSteelLight, kSteelDark, 2);

    // The painted buttons and a recess round them.
    QRect recess = kCloseArea.united(kAboutArea).adjusted(-5, -5, 5, 5);
    p.fillRect(recess, QColor(0x0a, 0x14, 0x2c));
    bevel(p, recess, QColor(0x04, 0x08, 0x14), QColor(0x4c, 0x74, 0xb4));
    skin_button(p, kCloseArea, false, true);
    skin_button(p, kAboutArea, false, false);

    // Grooves round the tree and the list; the info pane is a light panel
    // that its black text is read on.
    groove(p, kTreeArea);
    groove(p, kListArea);
    QLinearGradient paper(kInfoArea.topLeft(), kInfoArea.bottomLeft());
    paper.setColorAt(0, kPanel);
    paper.setColorAt(1, kPanelShade);
    p.fillRect(kInfoArea, paper);
    groove(p, kInfoArea);

    // Button plates: the buttons draw their text and edges over them.
    for (const kv2ui::ButtonLayout& button : kv2ui::kButtons) {
        QRect area = area_of(button.place);
        QLinearGradient plate(area.topLeft(), area.bottomLeft());
        plate.setColorAt(0, QColor(0xf2, 0xf5, 0xf8));
        plate.setColorAt(0.5, QColor(0xd4, 0xdb, 0xe4));
        plate.setColorAt(1, QColor(0xb2, 0xbd, 0xca));
        p.fillRect(area, plate);
        groove(p, area);
    }

    // Status lights below the buttons and a maker's line.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor lights[] = {QColor(0x3c, 0xe0, 0x4a), QColor(0xff, 0xb0, 0x20), QColor(0x3c, 0xa8, 0xff)};
    for (int i = 0; i < 3; ++i) {
        QPointF centre(20 + i * 13, 330);
        QRadialGradient lamp(centre - QPointF(1, 1), 4.5);
        lamp.setColorAt(0, Qt::white);
        lamp.setColorAt(0.35, lights[i]);
        lamp.setColorAt(1, lights[i].darker(260));
        p.setPen(QPen(QColor(0x1a, 0x1f, 0x28), 1));
        p.setBrush(lamp);
        p.drawEllipse(centre, 4, 4);
    }
    QFont maker(QStringLiteral("DejaVu Sans"));
    maker.setPixelSize(9);
    maker.setBold(true);
    maker.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    p.setFont(maker);
    p.setPen(QColor(0x2a, 0x33, 0x42));
    p.drawText(QPointF(62, 334), QStringLiteral("PROCESSOR · CHIPSET · CACHE"));
    p.setPen(QColor(0xd0, 0xd8, 0xe2));
    p.drawText(QPointF(61, 333), QStringLiteral("PROCESSOR · CHIPSET · CACHE"));
    for (QPointF corner : {QPointF(10, 337 - 1), QPointF(kSkinWidth - 11, 336)}) screw(p, corner);
    p.end();
    return skin;
}

QImage draw_pressed(bool close) {
    QImage image(kv2ui::kPressedSize, kv2ui::kPressedSize, QImage::Format_RGB32);
    QPainter p(&image);
    skin_button(p, image.rect(), true, close);
    p.end();
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

// ---- 256 colours -----------------------------------------------------------------------------

// Median cut: boxes of colours split at the median of their widest channel
// until there are as many boxes as colours wanted; each box gives its mean.
QVector<QRgb> palette_for(const QImage& image, int colours) {
    std::vector<QRgb> pixels;
    pixels.reserve(static_cast<size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y));
    struct Box {
        size_t begin, end;
    };
    auto channel = [](QRgb c, int i) { return i == 0 ? qRed(c) : i == 1 ? qGreen(c) : qBlue(c); };
    auto widest = [&](const Box& box, int& which) {
        int best = -1;
        for (int i = 0; i < 3; ++i) {
            int lo = 255, hi = 0;
            for (size_t k = box.begin; k < box.end; ++k) {
                lo = std::min(lo, channel(pixels[k], i));
                hi = std::max(hi, channel(pixels[k], i));
            }
            if (hi - lo > best) best = hi - lo, which = i;
        }
        return best;
    };
    std::vector<Box> boxes{{0, pixels.size()}};
    while (static_cast<int>(boxes.size()) < colours) {
        // Split the box with the widest range, weighted by its size.
        size_t chosen = 0;
        double chosen_score = -1;
        int chosen_channel = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) continue;
            int which = 0;
            double score = widest(boxes[b], which) * std::sqrt(double(boxes[b].end - boxes[b].begin));
            if (score > chosen_score) chosen_score = score, chosen = b, chosen_channel = which;
        }
        if (chosen_score <= 0) break;
        Box box = boxes[chosen];
        auto first = pixels.begin() + static_cast<long>(box.begin);
        auto last = pixels.begin() + static_cast<long>(box.end);
        auto middle = first + (last - first) / 2;
        std::nth_element(first, middle, last,
                         [&](QRgb a, QRgb b) { return channel(a, chosen_channel) < channel(b, chosen_channel); });
        size_t split = box.begin + static_cast<size_t>(middle - first);
        boxes[chosen] = {box.begin, split};
        boxes.push_back({split, box.end});
    }
    QVector<QRgb> table;
    for (const Box& box : boxes) {
        double r = 0, g = 0, b = 0;
        for (size_t k = box.begin; k < box.end; ++k) r += qRed(pixels[k]), g += qGreen(pixels[k]), b += qBlue(pixels[k]);
        double n = double(box.end - box.begin);
        table.push_back(qRgb(int(r / n + 0.5), int(g / n + 0.5), int(b / n + 0.5)));
    }
    return table;
}

QImage to_256_colours(const QImage& image) {
    return image.convertToFormat(QImage::Format_Indexed8, palette_for(image, 256), Qt::DiffuseDither);
}

// ---- Icons -------------------------------------------------------------------------------------
// Drawn on a 32-unit grid and scaled to the icon's size.

const QPen kOutline(QColor(0x10, 0x10, 0x18), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

QLinearGradient vertical(double top, double bottom, const QColor& a, const QColor& b) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

void draw_chip(QPainter& p, const QRectF& body, bool label) {
    p.save();
    const double unit = body.width() / 20.0;
    // Pins on all four sides.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd8, 0xdc, 0xe2));
    for (int i = 0; i < 4; ++i) {
        double along = body.left() + unit * (3 + i * 4.5);
        double down = body.top() + unit * (3 + i * 4.5);
        p.drawRect(QRectF(along, body.top() - unit * 3, unit * 2, unit * 3.2));
        p.drawRect(QRectF(along, body.bottom() - unit * 0.2, unit * 2, unit * 3.2));
        p.drawRect(QRectF(body.left() - unit * 3, down, unit * 3.2, unit * 2));
        p.drawRect(QRectF(body.right() - unit * 0.2, down, unit * 3.2, unit * 2));
    }
    QLinearGradient top(body.topLeft(), body.bottomRight());
    top.setColorAt(0, QColor(0x5a, 0x5e, 0x68));
    top.setColorAt(1, QColor(0x14, 0x16, 0x1c));
    p.setPen(QPen(QColor(0x05, 0x05, 0x08), unit * 0.8));
    p.setBrush(top);
    p.drawRoundedRect(body, unit * 1.5, unit * 1.5);
    // The die window and the pin-one mark.
    QRectF die = body.adjusted(unit * 5, unit * 5, -unit * 5, -unit * 5);
    QLinearGradient gold(die.topLeft(), die.bottomRight());
    gold.setColorAt(0, QColor(0xff, 0xe8, 0x8a));
    gold.setColorAt(1, QColor(0xb8, 0x86, 0x1e));
    p.setPen(Qt::NoPen);
    p.setBrush(gold);
    p.drawRect(die);
    if (label) {
        p.setBrush(QColor(0x10, 0x22, 0x4a));
        p.drawRect(die.adjusted(unit * 2, unit * 2, -unit * 2, -unit * 2));
    }
    p.setBrush(QColor(0xc0, 0xc4, 0xcc));
    p.drawEllipse(QPointF(body.left() + unit * 2.6, body.top() + unit * 2.6), unit * 1.1, unit * 1.1);
    p.restore();
}

void icon_chip(QPainter& p) {
    draw_chip(p, QRectF(6, 6, 20, 20), true);
}

// An expansion card: green board, chips, gold edge fingers and a bracket.
void card(QPainter& p, bool lifted) {
    double lift = lifted ? -2.5 : 0;
    if (lifted) {
        // A glow behind the selected card.
        QRadialGradient halo(16, 14, 16);
        halo.setColorAt(0, QColor(0x8f, 0xc8, 0xff, 200));
        halo.setColorAt(1, QColor(0x8f, 0xc8, 0xff, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(QPointF(16, 14), 16, 14);
    }
    p.setPen(kOutline);
    p.setBrush(QColor(0x9c, 0xa4, 0xae));
    p.drawRect(QRectF(2, 5 + lift, 3, 22));  // bracket
    p.setBrush(vertical(6, 24, lifted ? QColor(0x3c, 0xc8, 0x5a) : QColor(0x2a, 0xa0, 0x46),
                        lifted ? QColor(0x14, 0x78, 0x2e) : QColor(0x0c, 0x5c, 0x22)));
    p.drawRect(QRectF(5, 7 + lift, 25, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0xc0, 0x30));
    for (int i = 0; i < 7; ++i) p.drawRect(QRectF(9 + i * 3, 22 + lift, 1.8, 4));
    p.setBrush(QColor(0x18, 0x18, 0x20));
    p.drawRect(QRectF(9, 10 + lift, 8, 7));
    p.drawRect(QRectF(20, 11 + lift, 6, 4));
    p.setBrush(QColor(0xd0, 0xd4, 0xda));
    p.drawRect(QRectF(20, 16.5 + lift, 6, 2));
}

void icon_card(QPainter& p) {
    card(p, true);
}

void icon_card2(QPainter& p) {
    card(p, false);
}

void icon_cddrv(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(vertical(14, 27, QColor(0xee, 0xe6, 0xd2), QColor(0xb4, 0xaa, 0x92)));
    p.drawRect(QRectF(2, 15, 28, 12));
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.4));
    p.drawLine(QPointF(6, 20), QPointF(22, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0xd0, 0x40));
    p.drawRect(QRectF(25, 22, 3, 2));
    // The disc above the tray.
    QConicalGradient shine(16, 9, 30);
    shine.setColorAt(0, QColor(0xe8, 0xf0, 0xff));
    shine.setColorAt(0.25, QColor(0xf8, 0xd8, 0xff));
    shine.setColorAt(0.5, QColor(0xc8, 0xff, 0xe8));
    shine.setColorAt(0.75, QColor(0xff, 0xf0, 0xc8));
    shine.setColorAt(1, QColor(0xe8, 0xf0, 0xff));
    p.setPen(kOutline);
    p.setBrush(shine);
    p.drawEllipse(QPointF(16, 9), 11, 6);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 9), 2.5, 1.4);
}

// A monitor with its screen drawn by fill.
void monitor(QPainter& p, const std::function<void(const QRectF&)>& fill) {
    p.setPen(kOutline);
    p.setBrush(vertical(3, 24, QColor(0xf0, 0xea, 0xd8), QColor(0xb8, 0xae, 0x96)));
    p.drawRoundedRect(QRectF(3, 3, 26, 20), 2, 2);
    QRectF screen(6, 6, 20, 14);
    p.setBrush(QColor(0x10, 0x10, 0x10));
    p.drawRect(screen);
    fill(screen.adjusted(1, 1, -1, -1));
    p.setPen(kOutline);
    p.setBrush(QColor(0xc8, 0xc0, 0xaa));
    p.drawRect(QRectF(12, 23, 8, 3));
    p.drawRect(QRectF(8, 26, 16, 3));
}

void icon_disp(QPainter& p) {
    // The display adapter: colour bars on the screen.
    monitor(p, [&](const QRectF& s) {
        const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        p.setPen(Qt::NoPen);
        double w = s.width() / 7.0;
        for (int i = 0; i < 7; ++i) {
            p.setBrush(bars[i]);
            p.drawRect(QRectF(s.left() + i * w, s.top(), w + 0.2, s.height()));
        }
    });
}

void icon_screen(QPainter& p) {
    // The screen: a desktop with a window on it.
    monitor(p, [&](const QRectF& s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x00, 0x80, 0x80));
        p.drawRect(s);
        p.setBrush(QColor(0xc0, 0xc0, 0xc0));
        p.drawRect(QRectF(s.left() + 3, s.top() + 2, 11, 8));
        p.setBrush(QColor(0x00, 0x00, 0x80));
        p.drawRect(QRectF(s.left() + 3, s.top() + 2, 11, 2));
    });
}

void icon_dock(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(vertical(19, 29, QColor(0x70, 0x74, 0x7c), QColor(0x30, 0x32, 0x38)));
    p.drawRect(QRectF(2, 20, 28, 8));
    // A notebook set on it.
    p.setBrush(vertical(4, 16, QColor(0x50, 0x54, 0x5c), QColor(0x24, 0x26, 0x2c)));
    p.drawRect(QRectF(6, 4, 20, 13));
    p.setBrush(vertical(5, 15, QColor(0x40, 0x70, 0xc0), QColor(0x10, 0x30, 0x70)));
    p.drawRect(QRectF(8, 6, 16, 9));
    p.setBrush(QColor(0x88, 0x8c, 0x94));
    p.drawRect(QRectF(4, 17, 24, 3));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0xe0, 0x50));
    p.drawRect(QRectF(25, 23, 2.5, 2));
}

void icon_floppy(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(vertical(3, 29, QColor(0x38, 0x48, 0x88), QColor(0x14, 0x1c, 0x40)));
    QPainterPath shell;
    shell.moveTo(3, 3);
    shell.lineTo(26, 3);
    shell.lineTo(29, 6);
    shell.lineTo(29, 29);
    shell.lineTo(3, 29);
    shell.closeSubpath();
    p.drawPath(shell);
    p.setBrush(vertical(3, 13, QColor(0xf0, 0xf2, 0xf6), QColor(0x9c, 0xa2, 0xae)));
    p.drawRect(QRectF(9, 3, 14, 10));
    p.setBrush(QColor(0x14, 0x1c, 0x40));
    p.drawRect(QRectF(18, 5, 3, 6));
    p.setBrush(QColor(0xf8, 0xf4, 0xe8));
    p.drawRect(QRectF(7, 17, 18, 12));
    p.setPen(QPen(QColor(0xd0, 0x40, 0x40), 1));
    p.drawLine(QPointF(9, 21), QPointF(23, 21));
    p.setPen(QPen(QColor(0x80, 0x90, 0xb0), 1));
    p.drawLine(QPointF(9, 24), QPointF(23, 24));
    p.drawLine(QPointF(9, 27), QPointF(23, 27));
}

void icon_hardw(QPainter& p) {
    // A motherboard: slots, a socket and the chipset.
    p.setPen(kOutline);
    p.setBrush(vertical(3, 29, QColor(0x2c, 0x9c, 0x50), QColor(0x0e, 0x5a, 0x28)));
    p.drawRect(QRectF(3, 3, 26, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf4, 0xf4, 0xf0));
    for (int i = 0; i < 3; ++i) p.drawRect(QRectF(6, 17 + i * 3.6, 15, 2));
    p.setBrush(QColor(0x6a, 0x4a, 0x28));
    p.drawRect(QRectF(6, 13.4, 15, 2));  // the AGP slot
    p.setBrush(QColor(0xe8, 0xe8, 0xe8));
    p.drawRect(QRectF(6, 6, 9, 6));
    p.setBrush(QColor(0x18, 0x18, 0x20));
    p.drawRect(QRectF(18, 6, 7, 6));
    p.setBrush(QColor(0xf0, 0xc0, 0x30));
    p.drawRect(QRectF(24, 16, 2, 10));
}

void icon_hd(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(vertical(6, 26, QColor(0xd8, 0xdc, 0xe2), QColor(0x86, 0x8c, 0x96)));
    p.drawRoundedRect(QRectF(2, 7, 28, 18), 2, 2);
    p.setPen(QPen(QColor(0x50, 0x54, 0x5c), 1));
    p.drawLine(QPointF(4, 19), QPointF(28, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0xe0, 0x30));
    p.drawRect(QRectF(23, 21, 3.5, 2));
    p.setBrush(QColor(0x40, 0x44, 0x4c));
    p.drawEllipse(QPointF(10, 13), 4, 3);
}

void icon_info(QPainter& p) {
    QRadialGradient ball(12, 10, 18);
    ball.setColorAt(0, QColor(0x9c, 0xc8, 0xff));
    ball.setColorAt(1, QColor(0x10, 0x40, 0xa8));
    p.setPen(kOutline);
    p.setBrush(ball);
    p.drawEllipse(QPointF(16, 16), 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 9.5), 2.4, 2.4);
    p.drawRect(QRectF(13.8, 13.5, 4.4, 10.5));
    p.drawRect(QRectF(12, 22, 8, 2.2));
}

void icon_params(QPainter& p) {
    // Three sliders.
    p.setPen(kOutline);
    p.setBrush(QColor(0xc8, 0xcc, 0xd2));
    p.drawRect(QRectF(3, 3, 26, 26));
    const double knobs[] = {18, 9, 14};
    for (int i = 0; i < 3; ++i) {
        double x = 9 + i * 7;
        p.setPen(QPen(QColor(0x30, 0x34, 0x3c), 2));
        p.drawLine(QPointF(x, 6), QPointF(x, 26));
        p.setPen(kOutline);
        p.setBrush(vertical(knobs[i] - 2, knobs[i] + 2, QColor(0x70, 0xa8, 0xf0), QColor(0x18, 0x40, 0x98)));
        p.drawRect(QRectF(x - 3.5, knobs[i] - 2, 7, 4));
    }
}

void icon_system(QPainter& p) {
    // A desktop computer: case, monitor and keyboard.
    p.setPen(kOutline);
    p.setBrush(vertical(17, 24, QColor(0xf0, 0xea, 0xd8), QColor(0xb8, 0xae, 0x96)));
    p.drawRect(QRectF(2, 18, 28, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRect(QRectF(17, 20.5, 9, 1.5));
    p.setBrush(QColor(0x30, 0xd0, 0x40));
    p.drawRect(QRectF(5, 21, 2, 2));
    p.setPen(kOutline);
    p.setBrush(vertical(2, 17, QColor(0xf0, 0xea, 0xd8), QColor(0xb8, 0xae, 0x96)));
    p.drawRect(QRectF(6, 2, 20, 15));
    p.setBrush(QColor(0x00, 0x80, 0x80));
    p.drawRect(QRectF(9, 4.5, 14, 10));
    p.setBrush(QColor(0xd8, 0xd2, 0xc0));
    p.drawRect(QRectF(4, 26, 24, 4));
}

void icon_cfg(QPainter& p) {
    // A gear with a wrench across it.
    QPainterPath gear;
    const QPointF centre(13, 13);
    for (int i = 0; i < 16; ++i) {
        double angle = i * M_PI / 8;
        double radius = (i % 2 == 0) ? 11.5 : 8.5;
        QPointF a = centre + QPointF(std::cos(angle - 0.2) * radius, std::sin(angle - 0.2) * radius);
        QPointF b = centre + QPointF(std::cos(angle + 0.2) * radius, std::sin(angle + 0.2) * radius);
        if (i == 0) gear.moveTo(a);
        else gear.lineTo(a);
        gear.lineTo(b);
    }
    gear.closeSubpath();
    gear.addEllipse(centre, 3.5, 3.5);
    p.setPen(kOutline);
    p.setBrush(vertical(2, 24, QColor(0xe0, 0xe4, 0xea), QColor(0x70, 0x78, 0x84)));
    p.drawPath(gear);
    // The wrench.
    p.save();
    p.translate(20, 20);
    p.rotate(-45);
    p.setBrush(vertical(-3, 3, QColor(0xff, 0xd8, 0x60), QColor(0xc0, 0x80, 0x10)));
    p.drawRect(QRectF(-3, -2.2, 14, 4.4));
    QPainterPath jaw;
    jaw.addEllipse(QPointF(-5, 0), 5, 5);
    QPainterPath mouth;
    mouth.addRect(QRectF(-11, -2, 6, 4));
    p.drawPath(jaw.subtracted(mouth));
    p.restore();
}

using IconDrawing = void (*)(QPainter&);
struct IconArt {
    const char* name;
    IconDrawing draw;
};
const IconArt kArt[] = {
    {"chip", icon_chip},     {"card", icon_card},   {"card2", icon_card2}, {"cddrv", icon_cddrv},
    {"disp", icon_disp},     {"dock", icon_dock},   {"floppy", icon_floppy}, {"hardw", icon_hardw},
    {"hd", icon_hd},         {"info", icon_info},   {"params", icon_params}, {"screen", icon_screen},
    {"system", icon_system}, {"cfg", icon_cfg},
};

QImage draw_icon(IconDrawing draw, int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    p.end();
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    // Every name the window library asks for must be drawn here.
    static_assert(std::size(kArt) == kv2ui::kIcons.size());
    for (size_t i = 0; i < kv2ui::kIcons.size(); ++i)
        if (std::string(kArt[i].name) != kv2ui::kIcons[i].name) {
            std::fprintf(stderr, "make_pictures: icon %zu is %s here but %s in the program\n", i, kArt[i].name,
                         kv2ui::kIcons[i].name);
            return 1;
        }
    return kvart::run_picture_tool(argc, argv, [](const QDir& out) {
        bool ok = kvart::save_png(to_256_colours(draw_skin()), out, QStringLiteral("skin.png"));
        ok = kvart::save_png(draw_pressed(true), out, QStringLiteral("close_pressed.png")) && ok;
        ok = kvart::save_png(draw_pressed(false), out, QStringLiteral("about_pressed.png")) && ok;
        for (const IconArt& art : kArt)
            for (int size : {16, 32})
                ok = kvart::save_png(draw_icon(art.draw, size), out,
                                     QStringLiteral("icon_%1_%2.png").arg(QString::fromLatin1(art.name)).arg(size)) &&
                     ok;
        return ok;
    });
}
