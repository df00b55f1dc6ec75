// The controller's Qt view on the offscreen platform (no notification area
// there): the menu as it opens, its commands, the icon, the messages of the
// window directory; and the shipped splash library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "controller_window.h"
#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/testsupport.h"

namespace {

// The only QApplication of the test program, created on first use and never deleted.
QApplication& gui() {
    static QApplication* app = [] {
        // Must be set before the QApplication is constructed, since the platform is chosen then.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because QApplication keeps references to them for its whole
        // life.
        static int argc = 1;
        static char name[] = "kvctrl_gui_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        // Closing the last window then does not make the application quit, so one test's closed
        // window does not affect the next.
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

class ControllerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui();
        std::string error;
        // Every test runs against the "p2-440bx" profile; error holds the reason when it cannot be
        // selected.
        ASSERT_TRUE(kv::select_machine("p2-440bx", error)) << error;
        load_driver();
    }
    void TearDown() override {
        // The window goes before the driver is unloaded, the reverse of SetUp.
        window.reset();
        unload_driver();
    }
    kvctrl::ControllerWindow& create(kv::platform::WindowListener* listener = nullptr) {
        // Kept in the fixture so TearDown destroys it; listener stays null unless a test listens
        // under the control title itself.
        window = std::make_unique<kvctrl::ControllerWindow>(store, dir.file("bin"), listener);
        window->create();
        return *window;
    }
    // What the menu shows when it opens: one line per entry, "-" for a
    // separator, "[x]" before a checked one.
    static std::vector<std::string> shown(QMenu& menu) {
        // Emitting aboutToShow builds the menu as it would be on opening, so the entries reflect
        // the current state.
        emit menu.aboutToShow();
        std::vector<std::string> lines;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator())
                lines.push_back("-");
            else
                lines.push_back((action->isChecked() ? "[x] " : "") + action->text().toStdString());
        }
        return lines;
    }
    static QAction* entry(QMenu& menu, const char* label) {
        // Labels are matched with their '&', as in "&Quit"; null when no entry has the label.
        emit menu.aboutToShow();
        for (QAction* action : menu.actions())
            if (action->text() == QLatin1String(label)) return action;
        return nullptr;
    }

    // Declared first, so the environment and the store below take their paths under it and it
    // outlives them.
    kv::test::TempDir dir;
    // Points the window directory at the temporary directory for the fixture's life, so titles do
    // not meet other programs.
    kv::test::ScopedEnv windows{"KELVANE_WINDOW_DIR", dir.file("windows")};
    kv::platform::RegistryStore store{dir.file("kelvane.reg")};
    std::unique_ptr<kvctrl::ControllerWindow> window;
};

TEST_F(ControllerWindowTest, TheMenuIsBuiltAsItOpensWithTheCoolerCheckMark) {
    kvctrl::ControllerWindow& controller = create();
    EXPECT_EQ(shown(controller.menu()), (std::vector<std::string>{"&System Monitor", "&Kelvane Control Panel", "-",
                                                                  "[x] &Cooler Active", "-", "&Quit"}));
    // The cooler starts on, so the entry is shown checked before the trigger.
    QAction* cooler = entry(controller.menu(), "&Cooler Active");
    ASSERT_TRUE(cooler);
    cooler->trigger();
    EXPECT_FALSE(controller.logic().cooler_on());
    EXPECT_EQ(shown(controller.menu()), (std::vector<std::string>{"&System Monitor", "&Kelvane Control Panel", "-",
                                                                  "&Cooler Active", "-", "&Quit"}));
    // Once the cooler is off the entry is not even checkable, which is how it loses the check
    // mark.
    EXPECT_FALSE(entry(controller.menu(), "&Cooler Active")->isCheckable());
}

// The icon's user reads no standard error: a cooler switch that cannot be
// stored is said once a run, with the file and the reason.
TEST_F(ControllerWindowTest, ACoolerSwitchThatCannotBeSavedIsSaidOnce) {
    kvctrl::ControllerWindow& controller = create();
    std::vector<std::string> said;
    controller.warn = [&](const std::string& text) { said.push_back(text); };
    // Stores a value first, so the file exists for chmod and the first switch is expected to save.
    ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue, 1));
    entry(controller.menu(), "&Cooler Active")->trigger();
    EXPECT_TRUE(said.empty()) << "a switch that is stored says nothing";
    // Read-only from here: each of the next two switches fails to save, yet only one warning is
    // expected.
    ASSERT_EQ(chmod(store.path().c_str(), 0444), 0);
    entry(controller.menu(), "&Cooler Active")->trigger();
    entry(controller.menu(), "&Cooler Active")->trigger();
    // Write access is given back before the assertions, so a failing one still leaves the file
    // writable.
    ASSERT_EQ(chmod(store.path().c_str(), 0644), 0);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(store.path() + " cannot be written (it is read-only)"), std::string::npos) << said[0];
}

TEST_F(ControllerWindowTest, TheIconIsOurPictureWithItsTip) {
    kvctrl::ControllerWindow& controller = create();
    EXPECT_EQ(controller.icon().toolTip(), QStringLiteral("Kelvane"));
    EXPECT_EQ(controller.icon().contextMenu(), &controller.menu());
    const QPixmap small = controller.icon().icon().pixmap(16, 16);
    EXPECT_EQ(small.size(), QSize(16, 16));
    // The centre pixel of the 16 by 16 picture must not be fully transparent.
    EXPECT_FALSE(small.toImage().pixelColor(8, 8).alpha() == 0) << "the picture is drawn";
}

TEST_F(ControllerWindowTest, QuitFromTheMenuSavesTheStateAndLeavesTheWindowDirectory) {
    kv::platform::WindowListener listener;
    std::string error;
    // The test listens under the control title itself and hands the listener to the controller.
    ASSERT_EQ(listener.listen(kvctrl::kControlTitle, error), kv::platform::WindowListener::Result::Listening);
    kvctrl::ControllerWindow& controller = create(&listener);
    // An empty message goes through only while the listener is open, so this shows the title is
    // listed before Quit.
    ASSERT_TRUE(kv::platform::send_window_message(kvctrl::kControlTitle, ""));
    QAction* quit = entry(controller.menu(), "&Quit");
    ASSERT_TRUE(quit);
    quit->trigger();
    EXPECT_EQ(store.get_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue), 1u);
    // Quit stores the cooler as on (1) and the monitor as 0.
    EXPECT_EQ(store.get_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue), 0u);
    EXPECT_FALSE(controller.icon().isVisible());
    // After Quit the title no longer accepts messages.
    EXPECT_FALSE(kv::platform::send_window_message(kvctrl::kControlTitle, "")) << "gone from the directory";
}

TEST_F(ControllerWindowTest, MessagesOfTheWindowDirectoryReachTheController) {
    kv::platform::WindowListener listener;
    std::string error;
    ASSERT_EQ(listener.listen(kvctrl::kControlTitle, error), kv::platform::WindowListener::Result::Listening);
    kvctrl::ControllerWindow& controller = create(&listener);
    ASSERT_TRUE(controller.logic().cooler_on());
    ASSERT_TRUE(kv::platform::send_window_message(kvctrl::kControlTitle, kvctrl::kToggleCoolerMessage));
    QElapsedTimer waited;
    waited.start();
    // Messages arrive through the event loop, so events are processed in 20 ms steps until the
    // cooler goes off or 10 seconds pass.
    while (controller.logic().cooler_on() && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(controller.logic().cooler_on());

    ASSERT_TRUE(kv::platform::send_window_message(kvctrl::kControlTitle, kvctrl::kQuitMessage));
    waited.restart();
    while (!controller.logic().window_destroyed() && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(controller.logic().window_destroyed());
    // The cooler was switched off by the first message, so the state stored on quitting is 0.
    EXPECT_EQ(store.get_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue), 0u);
}

// The shipped splash: our picture centred on the screen as a splash window
// (no taskbar entry) while the call lasts, and nothing left after it.
TEST(ShippedSplash, ShowsTheLogoCentredForTheTimeAskedAndLeavesNothingBehind) {
    // A QApplication on the offscreen platform exists before the library is loaded and called.
    gui();
    void* library = dlopen(KVCTRL_SPLASH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    auto splash = reinterpret_cast<int (*)(int)>(dlsym(library, "Splash"));
    ASSERT_TRUE(splash);

    QRect shown_at;
    Qt::WindowFlags flags;
    QSize picture;
    // The timer fires 100 ms into the 300 ms call, which requires Splash to process events while
    // it waits, and records the visible splash screen's geometry, flags and picture size.
    QTimer::singleShot(100, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* screen = qobject_cast<QSplashScreen*>(widget); screen && screen->isVisible()) {
                shown_at = screen->geometry();
                flags = screen->windowFlags();
                picture = screen->pixmap().size();
            }
    });
    QElapsedTimer took;
    took.start();
    // Splash is expected to return 1 and to last at least the 300 ms it was asked for.
    EXPECT_EQ(splash(300), 1);
    EXPECT_GE(took.elapsed(), 300);
    EXPECT_EQ(picture, QSize(400, 170));
    EXPECT_TRUE(flags.testFlag(Qt::SplashScreen));
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // Allows 2 pixels of Manhattan distance between the splash's centre and the primary screen's
    // centre.
    EXPECT_LE((shown_at.center() - centre).manhattanLength(), 2);
    // No top-level widget may stay visible once Splash has returned.
    for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
    dlclose(library);
}

}  // namespace
