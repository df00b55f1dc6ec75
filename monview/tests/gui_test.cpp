// The monitor window on Qt's offscreen platform, driven as a user would:
// its context menu, the settings sheet with a module's page, OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <sys/stat.h>

#include "fixture.h"
#include "kelvane/platform/registry.h"
#include "monitor_window.h"
#include "page_view.h"
#include "kelvane/uikit/toolkit.h"
#include "settings_sheet.h"
#include "text_fit.h"

namespace {

using monview::MonitorWindow;
using monview::SettingsSheet;

// Returns the one QApplication that every test in the binary shares; the function-local static
// runs the lambda only on the first call, and the instance is never deleted, so it lives until the
// process ends and widgets from any test can rely on it.
QApplication& gui() {
    static QApplication* app = [] {
        // The message handler is installed before the application exists, so messages emitted
        // while the platform starts up already pass through it.
        qInstallMessageHandler(kvui::quiet_offscreen_notes);
        // The platform has to be chosen before QApplication is constructed, because setting the
        // variable later has no effect; the offscreen platform needs no display, so the tests run
        // headless.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt requires argc and argv to stay valid for the application's whole lifetime, so both
        // are static rather than locals of the lambda, which would dangle once it returned; argv
        // ends in a null entry, as C requires.
        static int argc = 1;
        static char name[] = "monview_gui_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        kvui::use_classic_look(*created);
        return created;
    }();
    return *app;
}

// Searches depth-first: the menu's own actions in order, descending into a submenu where its
// action appears. It returns the first action whose text matches exactly, '&' mnemonic marker
// included, so callers pass "&Remove"; it returns nullptr when nothing matches.
QAction* find_action(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
        // A submenu's own action text is checked on the line above before its entries are
        // searched.
        if (action->menu())
            if (QAction* inner = find_action(action->menu(), text)) return inner;
    }
    return nullptr;
}

// Each test gets a fresh simulated machine, a host loaded from its store, and a shown window.
// Members are built in declaration order, so the machine exists before the host loads; teardown
// runs in reverse, so the window, which holds the host, is destroyed first.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes sure the application exists before any widget is created.
        gui();
        // Reads the list of shown monitors from the machine's store; on a fresh store this is the
        // default list of memory, disk and temperature.
        host.load();
        window = std::make_unique<MonitorWindow>(host);
        window->show();
        // Lets the show and layout events run, so that geometry and focus are settled before a
        // test inspects them.
        QApplication::processEvents();
    }
    // Collects the panel titles in on-screen order, so a whole panel list can be compared at once
    // as plain strings.
    std::vector<std::string> titles() const {
        std::vector<std::string> list;
        for (auto* panel : window->panels()) list.push_back(panel->title().toStdString());
        return list;
    }
    // Triggers a command of the context menu of the panel at index.
    void choose(int index, const char* command) {
        // Index -1 builds the menu for a click where no panel is. The unique_ptr deletes the menu
        // on every way out, including the early return of the ASSERT below.
        std::unique_ptr<QMenu> menu(window->make_context_menu(index, window.get()));
        QAction* action = find_action(menu.get(), QString::fromUtf8(command));
        // A fatal assertion inside a helper returns only from choose, not from the test; the test
        // goes on and is marked failed, with the command text in the message.
        ASSERT_NE(action, nullptr) << command;
        action->trigger();
        // The action runs synchronously; processing events afterwards lets any work it posts to
        // the event loop finish before the test looks.
        QApplication::processEvents();
    }

    // The simulated machine that every expected figure below comes from. As the first member it
    // outlives the host and the window.
    kv::test::ShippedMachine machine{"p2-440bx"};
    monview::MonitorHost host;
    std::unique_ptr<MonitorWindow> window;
};

TEST_F(Window, ShowsOnePanelPerModuleWithItsText) {
    EXPECT_EQ(window->windowTitle(), "Kelvane Monitor");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Free Mem", "Disk Space", "Temp."}));
    // The degree sign arrives from the temperature module in Windows Latin-1 and must reach the
    // panel as U+00B0.
    EXPECT_EQ(window->panels()[2]->text(), QString::fromUtf8("M/B: 35 \u00B0C")) << "Latin-1 shown as such";
    EXPECT_EQ(window->timer().interval(), 1000);
    // Expects one history entry from start-up plus the one this refresh adds.
    window->refresh();
    EXPECT_EQ(host.instances()[0].history.size(), 2u);
}

TEST_F(Window, TheContextMenuAddsAndRemovesModules) {
    choose(-1, "Temperature Monitor");
    choose(-1, "Disk Monitor");
    // Index -1 appends new panels at the bottom, in the order they were chosen.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Free Mem", "Disk Space", "Temp.", "Temp.", "Disk Space"}));
    EXPECT_EQ(window->focusWidget(), window->panels()[4]) << "the keyboard goes to the new panel";
    // Removal goes by position, and the panels after it shift up. From [Free Mem 0, Disk 1, Temp
    // 2, Temp 3, Disk 4], removing 0 and then 1 takes Free Mem and then Temp 2, leaving instances
    // 1, 3 and 4, which is what the store must list.
    choose(0, "&Remove");
    choose(1, "&Remove");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Disk Space", "Temp.", "Disk Space"}));
    // The value names under the shown key are the instance numbers, in display order.
    auto shown = kv::platform::RegistryStore::system().value_names(monview::kShownKey);
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "3", "4"}));

    // Without a panel under the click there is nothing to remove or set up.
    std::unique_ptr<QMenu> menu(window->make_context_menu(-1, window.get()));
    // A menu for no panel offers only the modules to add.
    EXPECT_EQ(find_action(menu.get(), "&Remove"), nullptr);
    EXPECT_EQ(find_action(menu.get(), "&Settings..."), nullptr);
}

// A list that cannot be stored is said once a run, with the file and the
// reason; the window keeps showing what the user made.
TEST_F(Window, AListThatCannotBeSavedIsSaidOnceAndTheWindowKeepsTheChange) {
    std::vector<std::string> said;
    // Replaces the warning hook so that messages are collected instead of shown to a user.
    window->warn = [&](const std::string& text) { said.push_back(text); };
    const std::string store = kv::platform::RegistryStore::system().path();
    // Makes the store file read-only for everyone, so each save of the list fails.
    ASSERT_EQ(chmod(store.c_str(), 0444), 0);
    // Both list changes below fail to save, yet only one warning may result.
    choose(-1, "Disk Monitor");
    choose(0, "&Remove");
    // Write permission is restored before any fatal assertion can end the test, so a failure here
    // does not leave the store unwritable for later tests.
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Disk Space", "Temp.", "Disk Space"}));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(store + " cannot be written (it is read-only)"), std::string::npos) << said[0];
    // This save succeeds and must add no second message.
    choose(-1, "Memory Monitor");
    EXPECT_EQ(said.size(), 1u) << "a list that is stored says nothing";
}

TEST_F(Window, SettingsThatCannotBeSavedAreSaid) {
    std::vector<std::string> said;
    window->warn = [&](const std::string& text) { said.push_back(text); };
    // Stands in for the modal run: it changes the item, accepts the sheet, and returns its result
    // code, which is 1 for QDialog::Accepted.
    window->run_sheet = [&](SettingsSheet& sheet) {
        sheet.page_view()->combo(IDC_ITEM_LIST)->setCurrentIndex(1);
        sheet.accept();
        return static_cast<int>(sheet.result());
    };
    const std::string store = kv::platform::RegistryStore::system().path();
    ASSERT_EQ(chmod(store.c_str(), 0444), 0);
    // An accepted sheet counts as confirmed even when its settings fail to save.
    EXPECT_TRUE(window->open_settings(0));
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    ASSERT_EQ(said.size(), 1u);
    // rfind with a start position of 0 is a starts-with test: only a match at offset 0 counts.
    EXPECT_EQ(said[0].rfind("The monitor's settings could not be saved: " + store, 0), 0u) << said[0];
    EXPECT_TRUE(window->open_settings(0));
    EXPECT_EQ(said.size(), 1u) << "settings that are stored say nothing";
}

// A right click on a panel offers that panel's commands.
TEST_F(Window, ARightClickOnAPanelRemovesThatPanel) {
    // The point is in the window's coordinates; mapToGlobal gives the same point on screen, so
    // both positions of the event name the centre of panel 1.
    QPoint at = window->panels()[1]->geometry().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, window->mapToGlobal(at));
    // sendEvent delivers synchronously, so the popup the window opens must already be the active
    // popup once the call returns.
    QApplication::sendEvent(window.get(), &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* remove = find_action(menu, "&Remove");
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    // The menu is closed explicitly so no popup stays open into later tests.
    menu->close();
    QApplication::processEvents();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Free Mem", "Temp."}));
}

TEST_F(Window, SettingsOkTakesTheChosenItemAndKeepsIt) {
    bool ran = false;
    window->run_sheet = [&](SettingsSheet& sheet) {
        ran = true;
        // The memory page's tab carries the instance number.
        EXPECT_EQ(sheet.tabs()->tabText(0), "Memory Monitor 0");
        QComboBox* items = sheet.page_view()->combo(IDC_ITEM_LIST);
        // The memory module offers eight items, numbered 0 to 7.
        EXPECT_EQ(items->count(), 8);
        EXPECT_EQ(items->currentIndex(), 0);
        items->setCurrentIndex(1);  // "Free RAM (in bytes)"
        sheet.accept();
        return static_cast<int>(sheet.result());
    };
    choose(0, "&Settings...");
    EXPECT_TRUE(ran);
    // On this machine 71 MB of RAM are free, and item 1 shows it in that form.
    EXPECT_EQ(window->panels()[0]->text(), "71.00 M");
    // The chosen item is stored as a single byte, named after the instance number, under the
    // memory module's settings key.
    EXPECT_EQ(kv::platform::RegistryStore::system().get_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\0", "0"),
              std::vector<uint8_t>{1});
}

TEST_F(Window, CancelChangesNothing) {
    window->run_sheet = [&](SettingsSheet& sheet) {
        sheet.page_view()->combo(IDC_DISK_ITEMS)->setCurrentIndex(1);
        sheet.reject();
        return static_cast<int>(sheet.result());
    };
    // A rejected sheet makes open_settings return false and leaves the panel text and the store
    // untouched.
    EXPECT_FALSE(window->open_settings(1));
    EXPECT_EQ(window->panels()[1]->text(), "c:\\ - 36.8 %");
    // The optional returned by get_binary is empty because nothing was stored for instance 1.
    EXPECT_FALSE(kv::platform::RegistryStore::system().get_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\1", "1"));
}

TEST_F(Window, TheTemperaturePageHasItsRadioButtonsOnThePicture) {
    window->run_sheet = [&](SettingsSheet& sheet) {
        monview::PageView& view = *sheet.page_view();
        EXPECT_EQ(sheet.tabs()->tabText(0), "Temperature Monitor");
        QComboBox* items = view.combo(IDC_ITEM_LIST);
        EXPECT_EQ(items->count(), 2);
        EXPECT_EQ(items->itemText(0), "CPU Temperature");
        EXPECT_EQ(items->itemText(1), "Motherboard Temperature");
        QRadioButton* celsius = view.radio(IDC_CELSIUS);
        EXPECT_FALSE(celsius->isChecked());
        EXPECT_FALSE(view.radio(IDC_FAHRENHEIT)->isChecked());
        // Labels and buttons have no background of their own.
        for (QWidget* child : view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(child) || qobject_cast<QRadioButton*>(child)) {
                EXPECT_FALSE(child->autoFillBackground());
            }
        }
        // The page is the template's size in dialog units; the picture is painted
        // from its top-left corner, unscaled.
        QImage shot = view.grab().toImage();
        // Compares the grab with the background picture at the same pixel near the bottom-left
        // corner; a picture that was scaled or offset would generally differ there.
        EXPECT_EQ(shot.pixel(2, shot.height() - 2), view.background().pixel(2, shot.height() - 2));
        // Clicks 5 pixels in from the button's left edge, at half its height.
        QTest::mouseClick(celsius, Qt::LeftButton, {}, QPoint(5, celsius->height() / 2));
        items->setCurrentIndex(1);
        sheet.accept();
        return static_cast<int>(sheet.result());
    };
    EXPECT_TRUE(window->open_settings(2));
    CSensor& module = *host.instance(2)->module;
    // The module's stored item follows the combo's index.
    EXPECT_EQ(module.m_Item, 1);
    // Item 1 is the motherboard temperature, which the panel already showed, so its text does not
    // change.
    EXPECT_EQ(window->panels()[2]->text(), QString::fromUtf8("M/B: 35 \u00B0C")) << "the text stays";
}

TEST_F(Window, ThePageTakesTheButtonFaceTint) {
    // The application palette is global state, so it is saved here and restored at the end; the
    // checks use EXPECT, which never returns early, so the restore always runs.
    QPalette original = QApplication::palette();
    QPalette tinted = original;
    tinted.setColor(QPalette::Button, QColor(96, 192, 192));
    QApplication::setPalette(tinted);
    CSetupPage& page = host.instance(0)->module->m_Page;
    monview::PageView view(page);
    const DIBitmap& bitmap = page.Background();
    uint32_t rgb = bitmap.colours[10];
    // With the button face at red 96 and green 192, red is expected to halve and green to stay the
    // same: a colour entry with red 201 shows red 100, because the division truncates.
    EXPECT_EQ(qRed(view.background().color(10)), static_cast<int>((rgb >> 16 & 0xFF) / 2));
    EXPECT_EQ(qGreen(view.background().color(10)), static_cast<int>(rgb >> 8 & 0xFF));
    QApplication::setPalette(original);
}

TEST_F(Window, RaiseRestoresAMinimisedWindow) {
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    // The message is handed to the window directly, without another process.
    window->handle_message("raise");
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// From the keyboard: Tab and the arrows move between panels, the focused one
// shows it, and Shift+F10 or the Menu key open that panel's menu.
TEST_F(Window, TheMenuKeysOpenTheFocusedPanelsMenu) {
    // Focus only takes effect inside the active window, so the window is activated first.
    window->activateWindow();
    window->panels()[0]->setFocus();
    QApplication::processEvents();
    // Captured before panel 1 gets focus, so the two captures differ only by the focus frame.
    QImage unfocused = window->panels()[1]->grab().toImage();
    QTest::keyClick(window->panels()[0], Qt::Key_Down);
    ASSERT_TRUE(window->panels()[1]->hasFocus());
    QImage focused = window->panels()[1]->grab().toImage();
    EXPECT_NE(focused, unfocused) << "the focus frame shows";
    QTest::keyClick(window->panels()[1], Qt::Key_Up);
    EXPECT_TRUE(window->panels()[0]->hasFocus());
    QTest::keyClick(window->panels()[0], Qt::Key_Tab);
    EXPECT_TRUE(window->panels()[1]->hasFocus());

    // Pairs a key with its modifiers, so both menu keys go through the same checks.
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (Key key : {Key{Qt::Key_F10, Qt::ShiftModifier}, Key{Qt::Key_Menu, Qt::NoModifier}}) {
        QTest::keyClick(window->panels()[1], key.key, key.modifiers);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The menu's top-left corner, mapped back into the window, must lie inside the focused
        // panel's geometry.
        EXPECT_TRUE(window->panels()[1]->geometry().contains(window->mapFromGlobal(menu->pos())))
            << "at the focused panel";
        ASSERT_NE(find_action(menu, "&Remove"), nullptr);
        // Closed so that the next iteration finds the newly opened popup, not this one.
        menu->close();
    }
    // The platform's own keyboard request reaches the focused panel's menu too.
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(0, 0), window->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(window.get(), &request);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    find_action(menu, "&Remove")->trigger();
    menu->close();
    QApplication::processEvents();
    // Panel 1 (Disk Space) is gone; index 1 now holds Temp., and the focus moves to it.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Free Mem", "Temp."})) << "the focused panel went";
    EXPECT_EQ(window->focusWidget(), window->panels()[1]) << "the focus stays in place";
}

TEST_F(Window, TheEmptyWindowKeepsAUsableSizeAndSaysHowToAddAMonitor) {
    // The size with all three panels, taken as the floor for the empty window's width.
    const QSize full = window->size();
    // Index 0 is removed three times, because after each removal the next panel moves up to index
    // 0.
    for (int i = 0; i < 3; ++i) choose(0, "&Remove");
    QApplication::processEvents();
    ASSERT_TRUE(window->panels().empty());
    EXPECT_GE(window->width(), full.width());
    EXPECT_GE(window->height(), 40);
    EXPECT_TRUE(window->hint()->isVisible());
    EXPECT_TRUE(window->hint()->text().contains("add a monitor"));
    // Without a panel the window takes the Menu key itself.
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_Menu);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    find_action(menu, "Memory Monitor")->trigger();
    menu->close();
    QApplication::processEvents();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Free Mem"}));
    EXPECT_FALSE(window->hint()->isVisible());
    // The new panel has the keyboard, so its own menu is the next Menu key's.
    EXPECT_EQ(window->focusWidget(), window->panels()[0]);
    QTest::keyClick(window->panels()[0], Qt::Key_Menu);
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(find_action(menu, "&Settings..."), nullptr);
    menu->close();
}

TEST_F(Window, TheWindowIsWideEnoughForItsTitleAndTheTitleBarsButtons) {
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    QFontMetrics metrics(title);
    // Room for the bold title text plus six line heights for the title bar's buttons: with a text
    // 110 pixels wide and a line height of 16, the window must be at least 206 pixels wide.
    EXPECT_GE(window->width(), metrics.horizontalAdvance("Kelvane Monitor") + 6 * metrics.height());
}

TEST_F(Window, OkWithoutAChangeKeepsTheChart) {
    // Five refreshes, so the chart's history holds at least five entries.
    for (int second = 0; second < 5; ++second) window->refresh();
    const size_t before = host.instances()[0].history.size();
    ASSERT_GE(before, 5u);
    window->run_sheet = [&](SettingsSheet& sheet) {
        sheet.accept();
        return static_cast<int>(sheet.result());
    };
    // An accept with the same item keeps the history.
    EXPECT_TRUE(window->open_settings(0));
    EXPECT_EQ(host.instances()[0].history.size(), before) << "unchanged settings keep the chart";
    window->run_sheet = [&](SettingsSheet& sheet) {
        sheet.page_view()->combo(IDC_ITEM_LIST)->setCurrentIndex(1);
        sheet.accept();
        return static_cast<int>(sheet.result());
    };
    EXPECT_TRUE(window->open_settings(0));
    // A different item starts the history again with a single entry.
    EXPECT_EQ(host.instances()[0].history.size(), 1u) << "another figure starts afresh";
}

// A panel added during a session goes to the bottom, and stays there after a restart.
TEST_F(Window, ThePanelOrderSurvivesARestart) {
    // Removing the first panel frees instance number 0; the memory monitor added next takes that
    // number but goes to the bottom.
    choose(0, "&Remove");
    choose(-1, "Memory Monitor");
    const std::vector<std::string> order{"Disk Space", "Temp.", "Free Mem"};
    ASSERT_EQ(titles(), order);
    EXPECT_EQ(host.instances()[2].inst_id, 0) << "the freed number is used again";
    // The window is destroyed before the second host reads the store, so the second host sees only
    // the list as it was saved.
    window.reset();

    monview::MonitorHost restarted;
    restarted.load();
    MonitorWindow again(restarted);
    std::vector<std::string> shown;
    for (auto* panel : again.panels()) shown.push_back(panel->title().toStdString());
    EXPECT_EQ(shown, order);
}

// Every module's settings at the default dialog font: no label, button or
// list cuts its text.
TEST_F(Window, EverySettingsPageFitsItsTextsAtTheDefaultFont) {
    // Each sheet is built directly for its instance index, bypassing the window's open_settings.
    for (size_t index = 0; index < host.instances().size(); ++index) {
        SettingsSheet sheet(host, index);
        // Names the sheet in any failure message from this iteration.
        SCOPED_TRACE(sheet.windowTitle().toStdString());
        sheet.show();
        // Shows the sheet and lets layout finish, so the sizes measured are the final ones.
        QApplication::processEvents();
        // cut_texts lists each cut text it finds; an empty list means none was cut.
        EXPECT_EQ(kvuitest::cut_texts(sheet), std::vector<std::string>{});
    }
}

}  // namespace
