// The common frame of the programs that draw our pictures at build time:
//
//   NAME OUTPUT_DIR
//
// draws every picture and writes it as a PNG file into OUTPUT_DIR (made when
// missing). Text is drawn too, so Qt's GUI module runs, without a display.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>
#include <functional>

namespace kvart {

// Writes `image` as `out/file`; says so on stderr and returns false when
// the file cannot be written.
inline bool save_png(const QImage& image, const QDir& out, const QString& file) {
    const QString path = out.filePath(file);
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(path));
    return false;
}

// Runs `draw_all` with the output folder; its result (every file written)
// becomes the exit status: 0 when true, 1 when not, 2 for a wrong command line.
inline int run_picture_tool(int argc, char** argv, const std::function<bool(const QDir& out)>& draw_all) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argc > 0 ? argv[0] : "make_pictures");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[1]);
        return 1;
    }
    return draw_all(out) ? 0 : 1;
}

}  // namespace kvart
