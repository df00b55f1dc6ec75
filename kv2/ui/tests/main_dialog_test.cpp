// The main window driven as a user drives it: clicks in the tree, the list,
// the skin buttons and the painted close and About buttons.
#include <QHeaderView>

#include <QMessageBox>
#include <QScrollBar>
#include "gui_fixture.h"
#include "pictures.h"

namespace {

using kv2uitest::GuiTest;

// Whether the picture has a pixel of this colour inside rect.
bool has_colour(const QImage& image, const QRect& rect, QColor colour) {
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), image.height() - 1); ++y)
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), image.width() - 1); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

QImage picture_of(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(GuiTest, TheDefaultFontLaysTheWindowOutAtTheSkinsSizeAndALargerOneScalesEverything) {
    struct Case {
        double scale;
        QSize window;
        QRect tree, ok, close, about;
    };
    const Case cases[] = {
        {1.0, {666, 343}, {11, 52, 282, 241}, {83, 296, 66, 23}, {591, 21, 20, 20}, {621, 21, 20, 20}},
        {2.0, {1332, 686}, {21, 104, 564, 481}, {165, 592, 132, 45}, {1182, 42, 40, 40}, {1242, 42, 40, 40}},
    };
    for (const Case& c : cases) {
        kv2ui::CMainDialog& window = open(kvui::DialogUnits(c.scale));
        EXPECT_EQ(window.size(), c.window) << c.scale;
        EXPECT_FLOAT_EQ(kv2ui::g_scaleX, static_cast<float>(c.scale));
        EXPECT_FLOAT_EQ(kv2ui::g_scaleY, static_cast<float>(c.scale));
        EXPECT_EQ(window.tree()->geometry(), c.tree);
        EXPECT_EQ(window.button(1)->geometry(), c.ok);
        EXPECT_EQ(window.close_rect(), c.close);
        EXPECT_EQ(window.about_rect(), c.about);
        EXPECT_EQ(window.skin().size(), c.window) << "the skin fills the window";
        EXPECT_EQ(window.windowTitle(), "Kelvane 2.0");
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
        dialog.reset();
    }
}

TEST_F(GuiTest, SelectingAnotherItemSavesThePreviousComponentsChoicesAndAPciItemEmptiesTheList) {
    kv2test::FakeComponent* a = keep("a");
    kv2test::FakeComponent* b = keep("b");
    open();
    click_item(item_of(a));
    ASSERT_EQ(dialog->list()->model()->rowCount(), 3);
    EXPECT_EQ(dialog->list()->model()->headerData(1, Qt::Horizontal).toString(), "Configuration");
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    EXPECT_EQ(dialog->list()->model()->index(0, 1).data().toString(), "Enabled");
    EXPECT_EQ(option("a", "turbo"), 0u) << "a choice alone stores nothing";

    click_item(item_of(b));
    EXPECT_EQ(option("a", "turbo"), 1u);
    EXPECT_EQ(logic->selected_component(), b);
    ASSERT_TRUE(choose(1, 1, "2 clocks"));

    click_item(logic->tree().GetChildItem(hDev));
    EXPECT_EQ(option("b", "latency"), 2u);
    EXPECT_EQ(dialog->list()->model()->rowCount(), 0);
    EXPECT_EQ(dialog->list()->model()->columnCount(), 0);
}

TEST_F(GuiTest, OnlyAClickInTheLast12PixelsOfTheChoiceCellOpensTheMenu) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    std::optional<QStringList> offered = choose(1, 1, "1 clock", 12);
    ASSERT_TRUE(offered) << "12 pixels from the right edge is inside the corner";
    EXPECT_EQ(*offered, (QStringList{"0 clocks", "1 clock", "2 clocks", "Default"}));
    EXPECT_EQ(logic->list().GetItemData(1)->value, 1);

    EXPECT_FALSE(choose(1, 1, "2 clocks", 13)) << "13 pixels from the edge is outside";
    EXPECT_FALSE(choose(1, 2, "2 clocks", 3)) << "a column without choices";
    EXPECT_FALSE(choose(2, 1, "2 clocks", 3)) << "a row without a record";
    EXPECT_EQ(logic->list().GetItemData(1)->value, 1);

    // Dismissing the menu changes nothing.
    ASSERT_TRUE(choose(1, 1, "no such entry"));
    EXPECT_EQ(logic->list().GetItemData(1)->value, 1);
    EXPECT_EQ(dialog->list()->model()->index(1, 1).data().toString(), "1 clock");
}

TEST_F(GuiTest, CancelDropsAnUnsavedChoiceAndAppliesNothing) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    events.clear();
    click_button(2);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(option("a", "turbo"), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(GuiTest, EscapeIsCancelAndEnterIsOk) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    QTest::keyClick(dialog->list(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(option("a", "turbo"), 0u);

    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(option("a", "turbo"), 1u);
}

TEST_F(GuiTest, OkSavesTheShownChoicesAppliesEveryComponentAndCloses) {
    kv2test::FakeComponent* a = keep("a");
    keep("b");
    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(1, 1, "2 clocks"));
    events.clear();
    click_button(1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(option("a", "latency"), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"a:configure turbo=0 latency=2", "b:configure turbo=0 latency=0",
                                                "a:display"}));
}

TEST_F(GuiTest, OptimizeSavesAppliesAndShowsTheListAgain) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    events.clear();
    click_button(1003);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(events, (std::vector<std::string>{"a:configure turbo=1 latency=0", "a:display"}));
    EXPECT_EQ(dialog->list()->model()->rowCount(), 3);
    EXPECT_EQ(dialog->list()->model()->index(0, 1).data().toString(), "Enabled");
}

TEST_F(GuiTest, WithPredefinedSettingsNoArrowIsDrawnAndNoMenuOpens) {
    kv2test::FakeComponent* a = keep("a");
    for (uint32_t presets : {0u, 1u}) {
        MainApp.m_presets = presets;
        open();
        click_item(item_of(a));
        dialog->focus_row(0);
        QRect cell = dialog->list()->label_rect(0, 1);
        QImage rows = picture_of(dialog->list()->viewport());
        EXPECT_EQ(has_colour(rows, cell, Qt::red), presets == 0) << presets;
        EXPECT_EQ(choose(0, 1, "Enabled").has_value(), presets == 0) << presets;
        dialog.reset();
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "a:menu"), 1);
}

TEST_F(GuiTest, TheFocusedRowIsHighlightedOverItsFirstTextOnlyAndCarriesTheArrowInTheChoiceColumn) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    dialog->list()->header()->resizeSection(0, 200);
    click_cell(1, 2, 5);  // focus row 1 with a click outside the choices
    ASSERT_EQ(logic->list().GetFocusRow(), 1);
    QImage rows = picture_of(dialog->list()->viewport());
    QColor highlight = dialog->list()->palette().color(QPalette::Active, QPalette::Highlight);

    QRect first = dialog->list()->label_rect(1, 0);
    int text = dialog->list()->text_width("Latency");
    EXPECT_EQ(rows.pixelColor(first.x() + 1, first.y() + 1), highlight);
    EXPECT_EQ(rows.pixelColor(first.x() + text + 6, first.center().y()), QColor(Qt::white))
        << "the highlight ends with the text";
    QRect choice = dialog->list()->label_rect(1, 1);
    EXPECT_EQ(rows.pixelColor(choice.right() - 1, choice.bottom() - 1), QColor(Qt::red));
    EXPECT_EQ(rows.pixelColor(choice.left(), choice.top()), QColor(Qt::black)) << "sunken edge";
    QRect other = dialog->list()->label_rect(0, 1);
    EXPECT_FALSE(has_colour(rows, other, Qt::red)) << "only the focused row has an arrow";
    EXPECT_FALSE(has_colour(rows, dialog->list()->label_rect(0, 0), highlight));
}

TEST_F(GuiTest, ALongLabelEndsInDotsWhenItsColumnIsNarrow) {
    kv2test::FakeComponent* a = keep("a", {{"bank", "Memory bank interleave", {"Off", "On"}}});
    open();
    click_item(item_of(a));
    dialog->list()->header()->resizeSection(0, 60);
    dialog->focus_row(0);
    QImage narrow = picture_of(dialog->list()->viewport());
    dialog->list()->header()->resizeSection(0, 300);
    QImage wide = picture_of(dialog->list()->viewport());
    // The shortened text's highlight is as wide as "Memo..." or less, the full one much wider.
    QColor highlight = dialog->list()->palette().color(QPalette::Active, QPalette::Highlight);
    QRect label = dialog->list()->label_rect(0, 0);
    auto highlighted_width = [&](const QImage& image) {
        int x = label.x();
        while (x < image.width() && image.pixelColor(x, label.y() + 1) == highlight) ++x;
        return x - label.x();
    };
    EXPECT_LE(highlighted_width(narrow), 60);
    EXPECT_GT(highlighted_width(wide), dialog->list()->text_width("Memory bank") + 1);
    // A user's column width goes to the component's store with its rows.
    click_item(logic->tree().GetChildItem(hDev));
    EXPECT_EQ(store().get_dword(std::string(kv2::kProductKey) + "\\a", "c1width"), std::optional<uint32_t>(300));
}

// A stored width may cut a longer text than the one it was saved with (a
// value of another machine): Ctrl+Plus widens every column to its text from
// the keyboard, and the new widths are saved with the list.
TEST_F(GuiTest, CtrlPlusSizesEveryColumnToItsTextAndTheWidthsAreSaved) {
    kv2test::FakeComponent* a = keep("a", {{"bank", "Memory bank interleave", {"Off", "On"}}});
    open();
    click_item(item_of(a));
    dialog->list()->header()->resizeSection(0, 60);
    dialog->list()->setFocus();
    QTest::keyClick(dialog->list(), Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    const int width = dialog->list()->header()->sectionSize(0);
    EXPECT_GT(width, dialog->list()->text_width("Memory bank interleave"));
    click_item(logic->tree().GetChildItem(hDev));
    EXPECT_EQ(store().get_dword(std::string(kv2::kProductKey) + "\\a", "c1width"),
              std::optional<uint32_t>(static_cast<uint32_t>(width)));
}

TEST_F(GuiTest, AFocusedRowFillsTheInfoPaneAndAnEmptyTitleStillLeavesFivePixels) {
    kv2test::FakeComponent* a = keep("a");
    open();
    kv2ui::CInfoPane* pane = dialog->info_pane();
    EXPECT_EQ(pane->body_rect().top(), 5);
    click_item(item_of(a));
    click_cell(1, 0, 3);
    EXPECT_EQ(pane->title(), "Latency");
    EXPECT_EQ(pane->body(), "tip for latency");
    EXPECT_GT(pane->body_rect().top(), 5 + 5);
    QTest::keyClick(dialog->list(), Qt::Key_Up);
    EXPECT_EQ(pane->title(), "Turbo mode") << "the keyboard moves the focus too";
    EXPECT_EQ(pane->body(), "tip for turbo");
}

TEST_F(GuiTest, SkinButtonsShowNoEdgeARaisedEdgeWhenHotAndASunkenShiftedOneWhenPressed) {
    open();
    kv2ui::CSkinButton* optimize = dialog->button(1003);
    kv2ui::CSkinButton* ok = dialog->button(1);
    QImage plain = picture_of(optimize);
    EXPECT_NE(plain.pixelColor(0, 0), QColor(Qt::white));

    QTest::mouseMove(optimize, optimize->rect().center());
    EXPECT_EQ(kv2ui::g_hotButton, optimize);
    QImage hot = picture_of(optimize);
    EXPECT_EQ(hot.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(hot.pixelColor(hot.width() - 1, hot.height() - 1), QColor(128, 128, 128));

    optimize->setDown(true);
    QImage pressed = picture_of(optimize);
    EXPECT_EQ(pressed.pixelColor(0, 0), QColor(128, 128, 128));
    EXPECT_EQ(pressed.pixelColor(pressed.width() - 1, pressed.height() - 1), QColor(Qt::white));
    optimize->setDown(false);

    // Straight to the next button: both are redrawn, the first without its edge.
    QTest::mouseMove(ok, ok->rect().center());
    EXPECT_EQ(kv2ui::g_hotButton, ok);
    EXPECT_EQ(picture_of(optimize).pixelColor(0, 0), plain.pixelColor(0, 0));
    EXPECT_EQ(picture_of(ok).pixelColor(0, 0), QColor(Qt::white));
    QTest::mouseMove(dialog->tree()->viewport(), QPoint(5, 5));
    EXPECT_EQ(kv2ui::g_hotButton, nullptr);
}

TEST_F(GuiTest, ThePaintedCloseButtonClosesOnlyWhenReleasedOnIt) {
    keep("a");
    open();
    QPoint close = dialog->close_rect().center();
    QTest::mousePress(dialog.get(), Qt::LeftButton, {}, close);
    EXPECT_EQ(dialog->pressed(), 1);
    QImage held = picture_of(dialog.get());
    QImage pressed_picture = kv2ui::close_pressed_picture().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(held.pixelColor(dialog->close_rect().topLeft() + QPoint(10, 10)), pressed_picture.pixelColor(10, 10));
    QTest::mouseRelease(dialog.get(), Qt::LeftButton, {}, QPoint(300, 30));
    EXPECT_EQ(dialog->pressed(), 0);
    EXPECT_TRUE(dialog->isVisible()) << "released elsewhere: only redrawn";

    events.clear();
    QTest::mousePress(dialog.get(), Qt::LeftButton, {}, close);
    QTest::mouseRelease(dialog.get(), Qt::LeftButton, {}, close);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(events.empty()) << "closing is Cancel";
}

TEST_F(GuiTest, ThePaintedAboutButtonRunsTheAboutDialog) {
    open();
    int runs = 0;
    dialog->run_about = [&] { ++runs; };
    QPoint about = dialog->about_rect().center();
    QTest::mousePress(dialog.get(), Qt::LeftButton, {}, about);
    EXPECT_EQ(dialog->pressed(), 2);
    QTest::mouseRelease(dialog.get(), Qt::LeftButton, {}, about);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog->pressed(), 0);
}

TEST_F(GuiTest, TheWindowMovesWhenDraggedFromAnyPointOfItsSurfaceEvenTheCloseButton) {
    open();
    for (QPoint start : {QPoint(400, 10), dialog->close_rect().center()}) {
        QPoint before = dialog->pos();
        QTest::mousePress(dialog.get(), Qt::LeftButton, {}, start);
        QMouseEvent drag(QEvent::MouseMove, QPointF(start + QPoint(30, 20)),
                         QPointF(dialog->mapToGlobal(start + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &drag);
        EXPECT_EQ(dialog->pos(), before + QPoint(30, 20));
        EXPECT_EQ(dialog->pressed(), 0) << "a drag is no click";
        QTest::mouseRelease(dialog.get(), Qt::LeftButton, {}, start);
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(GuiTest, RaisingRestoresAMinimisedWindow) {
    open();
    dialog->showMinimized();
    ASSERT_TRUE(dialog->isMinimized());
    dialog->bring_forward();
    EXPECT_FALSE(dialog->isMinimized());
    EXPECT_TRUE(dialog->isVisible());
}

// The tree of the period: no expand box at the root, long names kept whole
// and scrolled to sideways.
TEST_F(GuiTest, TheTreeHasNoRootDecorationAndScrollsSidewaysInsteadOfShortening) {
    machine.cpu = "Intel Pentium II with a processor name far longer than the tree is wide, to be scrolled to";
    keep("a");
    open();
    QTreeWidget* tree = dialog->tree();
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->textElideMode(), Qt::ElideNone);
    QApplication::processEvents();
    QTreeWidgetItem* processor = tree->topLevelItem(0)->child(0)->child(0);
    EXPECT_GT(tree->visualItemRect(processor).width(), tree->viewport()->width());
    EXPECT_GT(tree->horizontalScrollBar()->maximum(), 0);
}

// The application's default font is far larger than the dialog's.
TEST_F(GuiTest, TheChoiceMenuAndMessageBoxesUseTheDialogsFont) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    std::optional<QFont> menu_font;
    kv2uitest::when_next_window_opens([&](QWidget* window) {
        if (auto* menu = qobject_cast<QMenu*>(window)) {
            menu_font = menu->font();
            menu->close();
        }
    });
    click_cell(1, 1, 3);
    QTest::qWait(1);
    ASSERT_TRUE(menu_font);
    EXPECT_EQ(*menu_font, dialog->font());

    dialog.reset();
    std::optional<QFont> box_font;
    kv2uitest::when_next_window_opens([&](QWidget* window) {
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            box_font = box->font();
            box->accept();
        }
    });
    kv2ui::show_message_box("text", "Kelvane 2.0", kv2::MessageIcon::Warning);
    ASSERT_TRUE(box_font);
    EXPECT_EQ(box_font->pointSize(), kvui::dialog_font().pointSize());
    EXPECT_EQ(box_font->family(), kvui::dialog_font().family());
}

TEST_F(GuiTest, TheTreeShowsTheMachineWithTheHostsIcons) {
    machine.processors = 2;
    keep("a");
    open();
    QTreeWidget* tree = dialog->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    EXPECT_EQ(top->text(0), "RETRO");
    ASSERT_EQ(top->childCount(), 2);
    EXPECT_EQ(top->child(0)->text(0), "Processor(s)");
    EXPECT_EQ(top->child(0)->child(1)->text(0), "(1) Intel Pentium II");
    EXPECT_EQ(top->child(0)->child(0)->child(0)->text(0), "Configuration");
    EXPECT_EQ(top->child(1)->childCount(), 2);
    EXPECT_FALSE(top->child(0)->icon(0).isNull());
    EXPECT_EQ(top->child(1)->child(0)->icon(0).pixmap(16).toImage(),
              kv2ui::icon_at(static_cast<int>(icn_card2)).pixmap(16).toImage());
}

}  // namespace

namespace {

using kv2uitest::GuiTest;

// The keyboard alone: the first tree item is selected at start, the arrows
// reach a component, Tab the list, and each menu key opens the focused row's
// choices; a choice made there is the same as a click's.
TEST_F(GuiTest, EveryMenuKeyOpensTheFocusedRowsChoicesFromTheKeyboard) {
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
                        {"F4", Qt::Key_F4, Qt::NoModifier},
                        {"Alt+Down", Qt::Key_Down, Qt::AltModifier},
                        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier},
                        {"Menu", Qt::Key_Menu, Qt::NoModifier}};
    kv2test::FakeComponent* a = keep("a");
    open();
    QTreeWidget* tree = dialog->tree();
    EXPECT_EQ(QApplication::focusWidget(), tree);
    ASSERT_NE(tree->currentItem(), nullptr) << "an item is selected at start";
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // Down to the processor's item, then the component's below it.
    for (int i = 0; i < 3 && logic->selected_component() != a; ++i) QTest::keyClick(tree, Qt::Key_Down);
    ASSERT_EQ(logic->selected_component(), a);
    QTest::keyClick(tree, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->list());
    dialog->focus_row(0);
    QTest::keyClick(dialog->list(), Qt::Key_Down);

    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        ASSERT_EQ(dialog->list()->currentIndex().row(), 1);
        auto offered = std::make_shared<QStringList>();
        kv2uitest::when_next_window_opens([offered](QWidget* window) {
            auto* menu = qobject_cast<QMenu*>(window);
            if (!menu) return;
            for (QAction* action : menu->actions()) *offered << action->text();
            menu->close();
        });
        QTest::keyClick(dialog->list(), key.key, key.modifiers);
        QTest::qWait(1);
        EXPECT_EQ(*offered, (QStringList{"0 clocks", "1 clock", "2 clocks", "Default"}));
    }
    // A choice by keys: the menu's second entry, taken with Enter.
    ASSERT_NE(logic->list().GetItemData(1)->value, 1);
    kv2uitest::when_next_window_opens([](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        if (!menu) return;
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(dialog->list(), Qt::Key_F4);
    QTest::qWait(1);
    EXPECT_EQ(logic->list().GetItemData(1)->value, 1);
    EXPECT_EQ(dialog->list()->model()->index(1, 1).data().toString(), "1 clock");
}

TEST_F(GuiTest, F1OpensAboutAndTheFocusedSkinButtonShowsItsFocus) {
    open();
    int runs = 0;
    dialog->run_about = [&] { ++runs; };
    QTest::keyClick(dialog->tree(), Qt::Key_F1);
    EXPECT_EQ(runs, 1);

    kv2ui::CSkinButton* options = dialog->button(1007);
    QImage without = picture_of(options);
    options->setFocus();
    ASSERT_TRUE(options->hasFocus());
    QImage with = picture_of(options);
    QRect focus = options->focus_rect();
    EXPECT_TRUE(has_colour(with, QRect(focus.topLeft(), QSize(focus.width(), 1)), Qt::black));
    EXPECT_NE(with, without);
    // Mouse-less pressing works on the button that shows the focus.
    int option_runs = 0;
    dialog->run_options = [&] { ++option_runs; };
    QTest::keyClick(options, Qt::Key_Space);
    EXPECT_EQ(option_runs, 1);
}

}  // namespace
