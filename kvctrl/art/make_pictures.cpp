// Draws the controller's pictures: the notification-area icon at 16 and 32
// pixels (a processor with a frost star, for the cooler) and the splash
// picture with the same processor beside the product's name. Drawn from
// shapes only, so every build makes the same pictures.
//
//   make_pictures OUTPUT_DIR
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "picture_tool.h"

namespace {

const QColor kNavy(0x10, 0x22, 0x4a);
const QColor kNavyLight(0x2f, 0x5d, 0xa8);
const QColor kFrost(0xa8, 0xe0, 0xff);
const QColor kPin(0xd8, 0xb0, 0x48);

// A processor seen from above on a 32 x 32 grid: a ceramic body with gold
// pins on each side and a frost star on the lid.
void draw_cooled_chip(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(kPin);
    for (int i = 0; i < 4; ++i) {
        double at = 8 + i * 5.0;
        p.drawRect(QRectF(at, 1, 2.6, 5));
        p.drawRect(QRectF(at, 26, 2.6, 5));
        p.drawRect(QRectF(1, at, 5, 2.6));
        p.drawRect(QRectF(26, at, 5, 2.6));
    }
    QLinearGradient body(0, 4, 0, 28);
    body.setColorAt(0, QColor(0x4a, 0x58, 0x6e));
    body.setColorAt(1, QColor(0x1a, 0x22, 0x30));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x0a, 0x0e, 0x16), 1.2));
    p.drawRoundedRect(QRectF(4.5, 4.5, 23, 23), 2.5, 2.5);

    // Six arms with a pair of twigs each.
    const QPointF centre(16, 16);
    p.setPen(QPen(kFrost, 2.4, Qt::SolidLine, Qt::RoundCap));
    for (int arm = 0; arm < 6; ++arm) {
        double angle = arm * std::numbers::pi / 3 + std::numbers::pi / 2;
        QPointF direction(std::cos(angle), -std::sin(angle));
        p.drawLine(centre, centre + direction * 9.0);
        QPointF fork = centre + direction * 5.5;
        for (double side : {-1.0, 1.0}) {
            double twig = angle + side * std::numbers::pi / 4;
            p.drawLine(fork, fork + QPointF(std::cos(twig), -std::sin(twig)) * 3.2);
        }
    }
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 2.0, 2.0);
    p.restore();
}

QImage draw_icon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.scale(size / 32.0, size / 32.0);
    draw_cooled_chip(p);
    p.end();
    return icon;
}

// The splash: a dark blue plate with a bevel, the processor at the left and
// the name in chrome letters.
QImage draw_splash() {
    const QSize size(400, 170);
    QImage splash(size, QImage::Format_RGB32);
    QPainter p(&splash);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient plate(0, 0, 0, size.height());
    plate.setColorAt(0, QColor(0x24, 0x3c, 0x6c));
    plate.setColorAt(1, QColor(0x08, 0x12, 0x28));
    p.fillRect(splash.rect(), plate);
    QRadialGradient glow(QPointF(85, 85), 90);
    glow.setColorAt(0, QColor(0x8f, 0xc8, 0xff, 110));
    glow.setColorAt(1, QColor(0x8f, 0xc8, 0xff, 0));
    p.fillRect(splash.rect(), glow);

    p.save();
    p.translate(25, 25);
    p.scale(120 / 32.0, 120 / 32.0);
    draw_cooled_chip(p);
    p.restore();

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(38);
    font.setWeight(QFont::Black);
    font.setItalic(true);
    QPainterPath name;
    name.addText(165, 92, font, QStringLiteral("KELVANE"));
    QFont small = font;
    small.setPixelSize(24);
    name.addText(165, 126, small, QStringLiteral("2.0"));
    p.translate(2, 2);
    p.fillPath(name, QColor(0, 0, 0, 150));
    p.translate(-2, -2);
    QLinearGradient chrome(0, 60, 0, 126);
    chrome.setColorAt(0.0, Qt::white);
    chrome.setColorAt(0.45, QColor(0xc6, 0xd2, 0xe2));
    chrome.setColorAt(0.5, QColor(0x5c, 0x6e, 0x88));
    chrome.setColorAt(0.75, QColor(0xa9, 0xbb, 0xd3));
    chrome.setColorAt(1.0, QColor(0xf0, 0xf4, 0xfa));
    p.fillPath(name, chrome);
    p.setPen(QPen(QColor(0x12, 0x1a, 0x2a), 0.8));
    p.drawPath(name);

    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x9f, 0xc4, 0xf4));
    p.drawLine(0, 0, size.width() - 1, 0);
    p.drawLine(0, 0, 0, size.height() - 1);
    p.setPen(kNavy);
    p.drawLine(0, size.height() - 1, size.width() - 1, size.height() - 1);
    p.drawLine(size.width() - 1, 0, size.width() - 1, size.height() - 1);
    p.setPen(kNavyLight);
    p.drawRect(QRect(3, 3, size.width() - 7, size.height() - 7));
    p.end();
    return splash;
}

}  // namespace

int main(int argc, char** argv) {
    return kvart::run_picture_tool(argc, argv, [](const QDir& out) {
        bool ok = kvart::save_png(draw_icon(16), out, QStringLiteral("tray_16.png"));
        ok = kvart::save_png(draw_icon(32), out, QStringLiteral("tray_32.png")) && ok;
        return kvart::save_png(draw_splash(), out, QStringLiteral("splash.png")) && ok;
    });
}
