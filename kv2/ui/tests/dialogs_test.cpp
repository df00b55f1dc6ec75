// The Options, About and trace windows.
#include <dlfcn.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>

#include "about_dialog.h"
#include "gui_fixture.h"
#include "kelvane/kv2ui/autostart.h"
#include "kelvane/kv2ui/entry.h"
#include "options_dialog.h"
#include "text_fit.h"
#include "trace_window.h"

namespace {

using kv2uitest::GuiTest;
using kv2uitest::when_next_window_opens;

// Ticks or clears boxes in the Options dialog that the window opens, then
// presses button (1 OK, 2 Cancel).
void answer_options(std::map<int, bool> boxes, int button) {
    when_next_window_opens([boxes, button](QWidget* window) {
        auto* options = qobject_cast<kv2ui::COptionsDialog*>(window);
        if (!options) return;
        for (const auto& [id, ticked] : boxes)
            if (options->check_box(id)->isChecked() != ticked) QTest::mouseClick(options->check_box(id), Qt::LeftButton);
        QTest::mouseClick(options->button(button), Qt::LeftButton);
    });
}

// The boxes automatic mode shows at logon through the window library: the
// system's error texts inform, the class library's boxes warn.
TEST_F(GuiTest, LogonMessageBoxesShowTheirTextWithTheirIcon) {
    auto* show = reinterpret_cast<kv2ui_message_box_fn>(dlsym(RTLD_DEFAULT, kv2ui::kMessageBoxName));
    ASSERT_NE(show, nullptr);
    for (int information : {1, 0}) {
        SCOPED_TRACE(information);
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        when_next_window_opens([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (!box) return;
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->accept();
        });
        EXPECT_EQ(show("libmissing.so: cannot open shared object file", "Kelvane 2.0", information), 0);
        EXPECT_EQ(text, "libmissing.so: cannot open shared object file");
        EXPECT_EQ(title, "Kelvane 2.0");
        EXPECT_EQ(icon, information ? QMessageBox::Information : QMessageBox::Warning);
    }
}

class OptionsTest : public GuiTest {
protected:
    std::optional<uint32_t> setting(const char* name) {
        return store().get_dword(std::string(kv2::kProductKey) + "\\settings", name);
    }
};

TEST_F(OptionsTest, TheLayoutAndTextsOfTheOptionsDialog) {
    kv2ui::COptionsDialog options(nullptr);
    EXPECT_EQ(options.windowTitle(), "Options");
    const kvui::DialogUnits units = kvui::DialogUnits::for_font(kvui::dialog_font());
    EXPECT_EQ(options.size(), QSize(units.x(237), units.y(153)));
    EXPECT_EQ(options.check_box(1014)->text(), "Use Predefined Settings");
    EXPECT_EQ(options.check_box(1009)->text(), "&Configure System at Logon");
    EXPECT_EQ(options.check_box(1008)->text(), "&Enable Advanced Options");
    QRect logon = options.check_box(1009)->geometry();
    EXPECT_EQ(logon.topLeft(), units.rect(7, 41, 101, 10).topLeft());
    EXPECT_EQ(logon.height(), units.rect(7, 41, 101, 10).height());
    for (int id : {1014, 1009, 1008})
        EXPECT_GE(options.check_box(id)->width(), options.check_box(id)->sizeHint().width())
            << "a text wider than its layout is not cut off";
    EXPECT_EQ(options.button(1)->text(), "OK");
    EXPECT_TRUE(options.button(1)->isDefault());
    QStringList texts;
    for (QLabel* label : options.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Automatically apply your settings when starting Windows."));
    EXPECT_TRUE(texts.contains("Gives access to powerful - and dangerous - options which require a special attention."));
}

TEST_F(OptionsTest, TheBoxesShowTheStoredSettingsAndWhetherTheLogonEntryExists) {
    struct Case {
        std::optional<uint32_t> advanced, presets;
        bool entry;
        bool advanced_ticked, presets_ticked;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false, false},
        {1, 1, true, true, true},
        {2, 0, false, false, false},  // advanced options count only at 1
    };
    for (const Case& c : cases) {
        store().delete_key(std::string(kv2::kProductKey) + "\\settings");
        if (c.advanced) store().set_dword(std::string(kv2::kProductKey) + "\\settings", "advanced", *c.advanced);
        if (c.presets) store().set_dword(std::string(kv2::kProductKey) + "\\settings", "presets", *c.presets);
        std::string error;
        ASSERT_TRUE(kv2ui::set_logon_entry(c.entry, "/opt/kelvane/kv2", error)) << error;
        kv2ui::COptionsDialog options(nullptr);
        EXPECT_EQ(options.check_box(1008)->isChecked(), c.advanced_ticked);
        EXPECT_EQ(options.check_box(1014)->isChecked(), c.presets_ticked);
        EXPECT_EQ(options.check_box(1009)->isChecked(), c.entry);
    }
    // Any file by that name counts, whatever it holds.
    kv::test::write_file(kv2ui::logon_entry_path(), "x");
    EXPECT_TRUE(kv2ui::COptionsDialog(nullptr).check_box(1009)->isChecked());
}

TEST_F(OptionsTest, OkSavesTheDisplayedRowsUnderTheOldSettingThenShowsTheDefaults) {
    kv::test::write_file(def_ini(), "[a]\nturbo=2\nlatency=3\n");
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    events.clear();
    answer_options({{1014, true}}, 1);
    click_button(1007);

    EXPECT_EQ(kv::test::read_file(ini()), "[a]\nturbo=1\nlatency=3\n")
        << "the changed row, saved before presets came on, into a settings file that started as the defaults file";
    EXPECT_EQ(setting("presets"), std::optional<uint32_t>(1));
    EXPECT_EQ(setting("advanced"), std::optional<uint32_t>(0));
    EXPECT_EQ(MainApp.m_presets, 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"a:display"}));
    EXPECT_EQ(dialog->list()->model()->index(0, 1).data().toString(), "Default") << "the defaults file's values";
    EXPECT_EQ(dialog->list()->model()->index(1, 1).data().toString(), "Default");
    EXPECT_FALSE(choose(0, 1, "Enabled")) << "no menu with predefined settings";
    EXPECT_FALSE(kv2ui::logon_entry_exists());
}

TEST_F(OptionsTest, CancelChangesNothing) {
    kv2test::FakeComponent* a = keep("a");
    open();
    click_item(item_of(a));
    ASSERT_TRUE(choose(0, 1, "Enabled"));
    events.clear();
    answer_options({{1014, true}, {1009, true}, {1008, true}}, 2);
    click_button(1007);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(setting("presets"), std::nullopt);
    EXPECT_EQ(MainApp.m_presets, 0u);
    EXPECT_FALSE(kv2ui::logon_entry_exists());
    EXPECT_EQ(logic->list().GetItemData(0)->value, 1) << "the unsaved choice is still shown";
}

TEST_F(OptionsTest, TheLogonBoxWritesAndRemovesTheAutostartEntry) {
    open();
    answer_options({{1009, true}, {1008, true}}, 1);
    click_button(1007);
    ASSERT_TRUE(kv2ui::logon_entry_exists());
    std::string entry = kv::test::read_file(kv2ui::logon_entry_path());
    EXPECT_NE(entry.find("\nExec=" + kv2ui::running_program() + " -auto\n"), std::string::npos) << entry;
    EXPECT_EQ(setting("advanced"), std::optional<uint32_t>(1));
    EXPECT_TRUE(CComponent::AdvancedMode());

    answer_options({{1009, false}}, 1);
    click_button(1007);
    EXPECT_FALSE(kv2ui::logon_entry_exists());
}

TEST_F(OptionsTest, AnUnusableAutostartFolderLeavesTheEntryAsItWas) {
    kv::test::write_file(dir.file("config"), "a file where the folder should be");
    open();
    answer_options({{1009, true}, {1008, true}}, 1);
    click_button(1007);
    EXPECT_FALSE(kv2ui::logon_entry_exists());
    EXPECT_EQ(setting("advanced"), std::optional<uint32_t>(1)) << "the other settings are stored";
}

// ---- About ------------------------------------------------------------------------

class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

TEST_F(GuiTest, AboutShowsTheInstalledVersionTextsAndOpensTheWebSite) {
    const std::string settings = std::string(kv2::kProductKey) + "\\settings";
    store().set_string(settings, "version", "2.0");
    store().set_string(settings, "revision", "17");
    kv2ui::CAboutDialog about;
    EXPECT_EQ(about.windowTitle(), "About Kelvane 2.0");
    const kvui::DialogUnits units = kvui::DialogUnits::for_font(kvui::dialog_font());
    EXPECT_EQ(about.size(), QSize(units.x(263), units.y(175)));
    EXPECT_EQ(about.edit(1016)->text(), "2.0");
    EXPECT_EQ(about.edit(1017)->text(), "17");
    EXPECT_EQ(about.edit(1018)->text(), "") << "an absent value leaves the edit empty";
    {
        store().set_string(settings, "release", "2025-01-15");
        kv2ui::CAboutDialog dated;
        EXPECT_EQ(dated.edit(1018)->text(), "2025-01-15");
        for (int id : {1016, 1017, 1018})
            EXPECT_EQ(dated.edit(id)->cursorPosition(), 0) << id << ": a text wider than its edit shows its start";
    }
    EXPECT_TRUE(about.edit(1016)->isReadOnly());
    EXPECT_EQ(about.button(1019)->text(), "Visit the Kelvane Web Site at " + kv2ui::web_site_address());
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Kelvane 2.0\n" + kv2ui::credit_line()));

    UrlCatcher catcher;
    const QString scheme = QUrl(kv2ui::web_site_address()).scheme();
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    QTest::mouseClick(about.button(1019), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(scheme);
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(kv2ui::web_site_address())});
}

// ---- Trace window -------------------------------------------------------------------

TEST_F(GuiTest, TheTraceWindowExistsOnceACallerCreatesItAndGoesWhenClosed) {
    CTraceWnd trace;
    trace.AddString("before");
    kv2::TraceWindowMaker previous = kv2::set_trace_window_maker(kv2ui::make_trace_window);
    ASSERT_TRUE(trace.Create());
    auto windows = QApplication::topLevelWidgets();
    kv2ui::CTraceWindow* window = nullptr;
    for (QWidget* widget : windows)
        if (auto* found = qobject_cast<kv2ui::CTraceWindow*>(widget); found && found->isVisible()) window = found;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Trace Window");
    trace.AddString("one");
    trace.AddString("two");
    QListWidget* lines = window->list_box();
    ASSERT_EQ(lines->count(), 2);
    EXPECT_EQ(lines->item(1)->text(), "two");
    window->resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(lines->geometry(), QRect(0, 0, 400, 300)) << "the list fills the window";

    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(trace.has_window());
    trace.AddString("after");  // no window: nothing
    kv2::set_trace_window_maker(previous);
}

}  // namespace

#include "dialogs_test.moc"

namespace {

using kv2uitest::GuiTest;

// At the default dialog font, whatever its width, no control cuts its text:
// the dialog units follow the font.
TEST_F(GuiTest, EveryDialogFitsItsTextsAtTheDefaultFont) {
    const std::string settings = std::string(kv2::kProductKey) + "\\settings";
    store().set_string(settings, "version", "2.0");
    store().set_string(settings, "revision", "17");
    store().set_string(settings, "release", "2025-01-15");
    kv2ui::COptionsDialog options(nullptr);
    kv2ui::CAboutDialog about;
    keep("a", {{"bank", "Memory bank interleave", {"Disabled", "Enabled", "Default"}}});
    kv2ui::CMainDialog& window = open(kvui::DialogUnits::for_font(kvui::dialog_font()));
    for (QWidget* dialog : std::initializer_list<QWidget*>{&options, &about, &window}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        dialog->show();
        QApplication::processEvents();
        EXPECT_EQ(kvuitest::cut_texts(*dialog), std::vector<std::string>{});
    }
    // The list's columns start as wide as their longest text at the list's font.
    click_item(item_of(MainApp.m_components.back()));
    kv2ui::OptionListView* list = window.list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    for (int column = 0; column < list->model()->columnCount(); ++column) {
        int longest = list->text_width(list->model()->headerData(column, Qt::Horizontal).toString());
        for (int row = 0; row < 2; ++row)
            longest = std::max(longest, list->text_width(list->model()->index(row, column).data().toString()));
        EXPECT_GE(list->header()->sectionSize(column), longest + 4) << column;
    }
}

}  // namespace
