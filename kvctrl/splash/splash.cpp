// libsplash.so: the controller's optional splash. Splash(milliseconds) shows
// the logo centred on the screen, without a taskbar entry, and returns when
// that time is over, counted from the call: the controller's start waits no
// longer than the picture shows. The controller frees the library right
// after, so nothing of it outlives the call.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QSplashScreen>
#include <QTimer>
#include <algorithm>

extern "C" __attribute__((visibility("default"))) int Splash(int milliseconds) {
    // It draws with the caller's widget application; without one, or
    // without time to show, there is nothing to do.
    if (milliseconds <= 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    QElapsedTimer shown;
    shown.start();
    // Made from an image: a pixmap loaded by name would stay in the
    // toolkit's pixmap cache, picture and all, after the splash is gone.
    QSplashScreen splash(QPixmap::fromImage(QImage(QStringLiteral(":/splash/splash.png"))));
    splash.show();
    QEventLoop loop;
    QTimer::singleShot(std::max<qint64>(0, milliseconds - shown.elapsed()), &loop, &QEventLoop::quit);
    loop.exec();
    splash.close();
    return 1;
}
