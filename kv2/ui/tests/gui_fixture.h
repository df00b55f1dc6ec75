// Fixture for the window tests: the offscreen platform, the host's test
// components on a small fake machine, and a main window driven through
// QTest as a user would.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "application.h"
#include "host_fixture.h"
#include "main_dialog.h"

namespace kv2uitest {

// One application for the whole test program, on the offscreen platform
// whatever the environment says: the tests never need a display.
inline QApplication& gui() {
    static QApplication* app = [] {
        qInstallMessageHandler(kvui::quiet_offscreen_notes);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kv2ui_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        kvui::use_classic_look(*created);
        return created;
    }();
    return *app;
}

// Runs action on the next popup menu or modal dialog that opens, from inside
// its own event loop.
inline void when_next_window_opens(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* window = QApplication::activePopupWidget();
        if (!window) window = QApplication::activeModalWidget();
        action(window);
    });
}

class GuiTest : public kv2test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        gui();
        create_product_key();
        config_ = std::make_unique<kv::test::ScopedEnv>("XDG_CONFIG_HOME", dir.file("config"));
        machine.functions = {{{0, 0, 0}, {0x71908086, 0x00}}, {{0, 7, 0}, {0x71108086, 0x00}}};
    }
    void TearDown() override {
        dialog.reset();
        logic.reset();
        config_.reset();
        HostTest::TearDown();
    }

    kv2test::FakeComponent* keep(const char* name,
                                 std::vector<kv2test::FakeOption> options = kv2test::on_off_options()) {
        auto* component = new kv2test::FakeComponent(name, &events, std::move(options));
        MainApp.m_components.push_back(component);
        return component;
    }

    // The window at its start, shown off screen, its tree opened out.
    kv2ui::CMainDialog& open(kvui::DialogUnits units = kvui::DialogUnits(1.0)) {
        logic = std::make_unique<kv2::MainDialogLogic>(MainApp, machine);
        dialog = std::make_unique<kv2ui::CMainDialog>(*logic, units);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->tree()->expandAll();
        return *dialog;
    }

    HTREEITEM item_of(CComponent* component) {
        for (HTREEITEM item = logic->tree().GetRootItem(); item; item = logic->tree().GetNextItemInOrder(item))
            if (logic->tree().GetItemData(item) == component->item_data()) return item;
        return nullptr;
    }

    // A click on a tree item.
    void click_item(HTREEITEM item) {
        QTreeWidget* tree = dialog->tree();
        QTreeWidgetItem* view = dialog->view_item(item);
        ASSERT_NE(view, nullptr);
        tree->scrollToItem(view);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(view).center());
    }

    // A click in a list cell, inset pixels left of the label's right edge.
    void click_cell(int row, int column, int inset) {
        QRect label = dialog->list()->label_rect(row, column);
        QPoint point(label.x() + label.width() - inset, label.center().y());
        QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, point);
    }

    // Clicks the choice corner of a cell and picks the entry with this text
    // from the menu that opens; returns the entries the menu offered, or
    // nothing when no menu opened.
    std::optional<QStringList> choose(int row, int column, const QString& entry, int inset = 3) {
        auto offered = std::make_shared<std::optional<QStringList>>();
        when_next_window_opens([offered, entry](QWidget* window) {
            auto* menu = qobject_cast<QMenu*>(window);
            if (!menu) return;
            QStringList texts;
            QAction* wanted = nullptr;
            for (QAction* action : menu->actions()) {
                texts << action->text();
                if (action->text() == entry) wanted = action;
            }
            *offered = texts;
            if (wanted)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(wanted).center());
            else
                menu->close();
        });
        click_cell(row, column, inset);
        // A timer that found no menu has fired by now.
        QTest::qWait(1);
        return *offered;
    }

    unsigned option(const char* section, const char* key) {
        unsigned value = 999;
        ReadOption(section, key, &value);
        return value;
    }

    void click_button(int id) {
        ASSERT_NE(dialog->button(id), nullptr);
        QTest::mouseClick(dialog->button(id), Qt::LeftButton);
    }

    kv2test::FakeMachine machine;
    std::vector<std::string> events;
    std::unique_ptr<kv2::MainDialogLogic> logic;
    std::unique_ptr<kv2ui::CMainDialog> dialog;

private:
    std::unique_ptr<kv::test::ScopedEnv> config_;
};

}  // namespace kv2uitest
