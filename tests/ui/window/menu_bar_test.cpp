// The menu bar against a recording window: what each pop-up shows, what
// choosing each entry runs, Open Recent as the recent list stood when the
// bar was built, the check marks and the title.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>

#include "core/config/recent_manager.h"
#include "support/fake_clock.h"
#include "support/qt_text.h"
#include "support/recording_window_commands.h"
#include "support/temp_dir.h"
#include "ui/window/menu_bar.h"
#include "ui/window/window_commands.h"

namespace zelo::test {
namespace {

using ui::window::MenuBar;

// The action shown as `label` (its text before any tab) in `menu`.
QAction* entry(QMenu* menu, const QString& label) {
  // A null menu gives a null entry, so entry_at can carry on past a level that was not found and
  // hand the failure to its caller as one null result.
  if (!menu) return nullptr;
  for (QAction* action : menu->actions()) {
    // The text is compared up to its first tab and for equality: "Save\tCtrl+S" is found as
    // "Save", while "Save As..." is not. Separators are passed over, and the first match wins.
    if (!action->isSeparator() && action->text().section(QLatin1Char('\t'), 0, 0) == label) return action;
  }
  return nullptr;
}

// The entry at a path such as "View/Panels/Explorer".
QAction* entry_at(const MenuBar& bar, const QString& path) {
  // The first part names a category, the middle parts are submenus to step into and the last is
  // the entry to return. "View/Panels/Explorer" starts at the View pop-up, steps into Panels and
  // looks up Explorer there. A path without a slash would look for the category's name inside its
  // own pop-up, so such paths go to category_menu instead.
  const QStringList parts = path.split(QLatin1Char('/'));
  QMenu* menu = bar.category_menu(parts.front());
  // For a two-part path such as "File/Save" the loop does not run, and the entry is looked up
  // straight in the category's pop-up.
  for (int i = 1; i < parts.size() - 1; ++i) {
    QAction* sub = entry(menu, parts[i]);
    // A missing entry, or one that opens no submenu, leaves menu null, which entry turns into a
    // null result.
    menu = sub ? sub->menu() : nullptr;
  }
  return entry(menu, parts.back());
}

// A menu as text: entries as shown ("Label\tAccel"), "[x]"/"[ ]" before a
// check entry, "(off)" after a disabled one, "—" for a separator, "Label >"
// for a submenu.
QStringList shown(QMenu* menu) {
  QStringList lines;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      lines << QStringLiteral("—");
      continue;
    }
    QString line = action->text();
    if (action->menu()) line += QStringLiteral(" >");
    // The mark goes in front of the finished line, so a check entry shows as "[x] Explorer", and
    // an accelerator would still follow its label.
    if (action->isCheckable()) line = (action->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + line;
    if (!action->isEnabled()) line += QStringLiteral(" (off)");
    lines << line;
  }
  return lines;
}

// Each test holds its bar in a local variable, so the bar is destroyed before the fixture's host
// and commands, to which it was given a pointer and a reference.
class MenuBarTest : public ::testing::Test {
 protected:
  // A null recent stands for a window without a recent list, and a null title asks for the default
  // one. The host is not shown here; the test that needs real geometry shows it itself.
  std::unique_ptr<MenuBar> make_bar(const config::RecentManager* recent = nullptr, const QString& title = QString()) {
    return std::make_unique<MenuBar>(&host, commands, recent, title);
  }

  // A recent list in a temporary application folder, on a fake clock.
  config::RecentManager recent_manager() { return config::RecentManager(20, app.path(), clock); }

  // The recent manager works in app, while the files it lists are written to files, so the two do
  // not mix.
  TempDir app;
  TempDir files;
  FakeClock clock;
  QWidget host;
  RecordingWindowCommands commands;
};

// The names are compared as one list, so a missing, extra or moved category fails. InstantPopup
// makes a press on the button open its menu at once, without a separate arrow or a delay.
TEST_F(MenuBarTest, SevenCategoryButtonsInOrderEachOpeningItsOwnPopUp) {
  auto bar = make_bar();
  QStringList names;
  for (const auto& category : bar->categories()) names << category.name;
  EXPECT_EQ(names, QStringList({"File", "Edit", "View", "Go", "Run", "Terminal", "Help"}));
  for (const QString& name : names) {
    QToolButton* button = bar->category_button(name);
    // An assertion rather than an expectation, because the lines below dereference the button.
    ASSERT_NE(button, nullptr) << name.toStdString();
    EXPECT_EQ(text(button->text()), text(name));
    EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button->menu(), bar->category_menu(name));
  }
  EXPECT_EQ(bar->height(), 26);
}

// What every pop-up shows, exactly: labels, accelerator texts after a tab
// (check entries show none), separators, submenus and check marks at start.
TEST_F(MenuBarTest, EachPopUpShowsItsEntriesAndAcceleratorTexts) {
  auto bar = make_bar();
  // A key without a slash is a category, and one with a slash is the submenu at that path. A line
  // without a "[x]" or "[ ]" mark also states that the entry is not checkable, as with "Dark
  // Theme".
  const std::vector<std::pair<QString, QStringList>> menus = {
      {"File",
       {"New File\tCtrl+N", "Open File\tCtrl+O", "Save\tCtrl+S", "Save As...\tCtrl+Shift+S", "—", "Open Recent >", "—",
        "Open Folder\tCtrl+K Ctrl+O", "Close Folder\tCtrl+Shift+W", "—", "Exit\tAlt+F4"}},
      {"Edit",
       {"Undo\tCtrl+Z", "Redo\tCtrl+Y", "—", "Cut\tCtrl+X", "Copy\tCtrl+C", "Paste\tCtrl+V", "—", "Find\tCtrl+F",
        "Replace\tCtrl+H", "—", "[ ] Word Wrap"}},
      {"View",
       {"Command Palette\tCtrl+Shift+P", "Open View\tCtrl+P", "—", "Appearance >", "Editor Layout >", "Panels >"}},
      {"Go",
       {"Back\tAlt+Left", "Forward\tAlt+Right", "—", "Go to File...\tCtrl+P", "Go to Symbol in File...\tCtrl+Shift+O"}},
      {"Run",
       {"Run Task\tCtrl+Shift+P", "Run Build Task\tCtrl+Shift+B", "—", "Start Debugging\tF5",
        "Run Without Debugging\tCtrl+F5", "—", "Stop Debugging\tShift+F5", "Restart Debugging\tCtrl+Shift+F5"}},
      {"Terminal",
       {"New Terminal\tCtrl+Shift+`", "Split Terminal\tCtrl+\\", "—", "Clear Terminal", "—",
        "[x] Show Active Terminal"}},
      {"Help",
       {"Welcome", "Documentation\tF1", "Keyboard Shortcuts\tCtrl+K Ctrl+S", "—", "Check for Updates", "—",
        "Clear All Data\tCtrl+Shift+Del", "—", "About"}},
      {"View/Appearance", {"Dark Theme", "—", "Toggle Theme\tAlt+T"}},
      {"View/Editor Layout",
       {"Split Left\tCtrl+\\", "Split Right\tCtrl+\\", "Split Up\tCtrl+K Ctrl+\\", "Split Down\tCtrl+K Ctrl+\\", "—",
        "Single\tAlt+1", "Two - Left\tAlt+2", "Two - Right\tAlt+3"}},
      {"View/Panels",
       {"[x] Explorer", "[x] Chat", "—", "[x] Problems", "[x] Output", "[x] Debug Console", "[x] Terminal"}},
  };
  for (const auto& [path, expected] : menus) {
    QMenu* menu = path.contains(QLatin1Char('/')) ? entry_at(*bar, path)->menu() : bar->category_menu(path);
    ASSERT_NE(menu, nullptr) << path.toStdString();
    // Whole lists are compared, so an added, lost or reordered entry fails as well as a changed
    // label.
    EXPECT_EQ(texts(shown(menu)), texts(expected)) << path.toStdString();
    EXPECT_FALSE(menu->isTearOffEnabled());
  }
}

// Choosing each entry runs the operation its row names, once; the shared
// accelerator texts (Ctrl+P, Ctrl+Shift+P) change nothing here.
TEST_F(MenuBarTest, ChoosingEachEntryRunsItsOperation) {
  auto bar = make_bar();
  // The right-hand side is the recorder's text for the call: the operation's name, followed by its
  // argument after a space where it takes one, as in "split_editor left".
  const std::vector<std::pair<QString, QString>> rows = {
      {"File/New File", "new_file"},
      {"File/Open File", "open_file"},
      {"File/Save", "save_file"},
      {"File/Save As...", "save_file_as"},
      {"File/Open Folder", "_open_folder"},
      {"File/Close Folder", "_close_folder"},
      {"File/Exit", "quit_app"},
      {"Edit/Undo", "undo"},
      {"Edit/Redo", "redo"},
      {"Edit/Cut", "cut"},
      {"Edit/Copy", "copy"},
      {"Edit/Paste", "paste"},
      {"Edit/Find", "find"},
      {"Edit/Replace", "replace"},
      {"Edit/Word Wrap", "toggle_word_wrap"},
      {"View/Command Palette", "show_command_palette"},
      {"View/Open View", "show_open_view"},
      {"View/Appearance/Dark Theme", "toggle_dark_theme"},
      {"View/Appearance/Toggle Theme", "toggle_light_theme"},
      {"View/Editor Layout/Split Left", "split_editor left"},
      {"View/Editor Layout/Split Right", "split_editor right"},
      {"View/Editor Layout/Split Up", "split_editor up"},
      {"View/Editor Layout/Split Down", "split_editor down"},
      {"View/Editor Layout/Single", "single_editor"},
      {"View/Editor Layout/Two - Left", "focus_editor left"},
      {"View/Editor Layout/Two - Right", "focus_editor right"},
      {"View/Panels/Explorer", "toggle_explorer"},
      {"View/Panels/Chat", "toggle_chat"},
      {"View/Panels/Problems", "toggle_problems"},
      {"View/Panels/Output", "toggle_output"},
      {"View/Panels/Debug Console", "toggle_debug_console"},
      {"View/Panels/Terminal", "toggle_terminal"},
      {"Go/Back", "go_back"},
      {"Go/Forward", "go_forward"},
      {"Go/Go to File...", "go_to_file"},
      {"Go/Go to Symbol in File...", "go_to_symbol"},
      {"Run/Run Task", "run_task"},
      {"Run/Run Build Task", "run_build_task"},
      {"Run/Start Debugging", "start_debugging"},
      {"Run/Run Without Debugging", "run_no_debug"},
      {"Run/Stop Debugging", "stop_debugging"},
      {"Run/Restart Debugging", "restart_debugging"},
      {"Terminal/New Terminal", "new_terminal"},
      {"Terminal/Split Terminal", "split_terminal"},
      {"Terminal/Clear Terminal", "clear_terminal"},
      {"Terminal/Show Active Terminal", "show_active_terminal"},
      {"Help/Welcome", "show_welcome"},
      {"Help/Documentation", "show_documentation"},
      {"Help/Keyboard Shortcuts", "show_shortcuts"},
      {"Help/Check for Updates", "check_updates"},
      {"Help/Clear All Data", "clear_all_data"},
      {"Help/About", "show_about"},
  };
  for (const auto& [path, operation] : rows) {
    // Emptied for every row, so that the comparison below proves exactly one call: a second run,
    // or another operation set off as well, would lengthen the list.
    commands.calls.clear();
    QAction* action = entry_at(*bar, path);
    ASSERT_NE(action, nullptr) << path.toStdString();
    // Triggering the action runs it without opening the pop-up; a check entry also flips its mark,
    // which does not matter to this test.
    action->trigger();
    EXPECT_EQ(texts(commands.calls), texts(QStringList{operation})) << path.toStdString();
  }
}

TEST_F(MenuBarTest, WithNoRecentEntriesOpenRecentHoldsOnlyTheDisabledNoRecentItems) {
  config::RecentManager empty = recent_manager();
  // No manager at all and a manager with an empty list must look the same to the user. The manager
  // is declared outside the loop and so outlives the bar built on it.
  const std::vector<const config::RecentManager*> sources = {nullptr, &empty};
  for (const config::RecentManager* recent : sources) {
    auto bar = make_bar(recent);
    QMenu* open_recent = entry_at(*bar, QStringLiteral("File/Open Recent"))->menu();
    EXPECT_EQ(texts(shown(open_recent)), texts(QStringList{"No recent items (off)"}));
  }
}

TEST_F(MenuBarTest, FourteenRecentEntriesShowTheNewestTenThenTheThreeFixedEntries) {
  config::RecentManager recent = recent_manager();
  // "x = 1\n" is 6 bytes long, which gives the "6.0 B" below. f14.py is added last and is
  // therefore the newest.
  for (int i = 1; i <= 14; ++i) recent.add_recent(files.write(QStringLiteral("f%1.py").arg(i), "x = 1\n"));
  auto bar = make_bar(&recent);
  QMenu* open_recent = entry_at(*bar, QStringLiteral("File/Open Recent"))->menu();
  QStringList expected;
  // Counting from 14 down to 5 gives ten names, so f4.py to f1.py are left out. The test does not
  // advance the clock, hence "Just now" on every entry.
  for (int i = 14; i >= 5; --i) expected << QStringLiteral("f%1.py (6.0 B) - Just now").arg(i);
  expected << "—"
           << "Reopen Closed Editor\tCtrl+Shift+T"
           << "More...\tCtrl+R"
           << "—"
           << "Clear Recently Opened...";
  EXPECT_EQ(texts(shown(open_recent)), texts(expected));

  // Each entry opens its own path as a file; the fixed entries run theirs.
  open_recent->actions().at(1)->trigger();
  // The label is enough to find the entry although "\tCtrl+Shift+T" follows it in the menu. The
  // recent entries have no such short label, so the second one was picked by its index, which is
  // f13.py.
  entry(open_recent, QStringLiteral("Reopen Closed Editor"))->trigger();
  entry(open_recent, QStringLiteral("More..."))->trigger();
  entry(open_recent, QStringLiteral("Clear Recently Opened..."))->trigger();
  // The calls are checked together and in order. The recent entry passes its full path, though the
  // menu shows the bare name, and the kind "file" although add_recent was given none.
  EXPECT_EQ(texts(commands.calls),
            texts(QStringList({QStringLiteral("open_recent_item %1 file").arg(files.file("f13.py")),
                               "reopen_closed_editor", "show_more_recent", "clear_recent_items"})));
}

TEST_F(MenuBarTest, RecentFoldersAndEmptyFilesShowNoSize) {
  config::RecentManager recent = recent_manager();
  // 1536 / 1024 = 1.5, so the size is shown as "1.5 KB", one unit up from the bytes of the smaller
  // files.
  recent.add_recent(files.write(QStringLiteral("big.py"), QByteArray(1536, 'x')));
  // A size of zero is left out altogether instead of being shown as "0.0 B".
  recent.add_recent(files.write(QStringLiteral("empty.py"), QByteArray()));
  QDir(files.path()).mkpath(QStringLiteral("proj"));
  recent.add_recent(files.file(QStringLiteral("proj")), QStringLiteral("folder"));
  // The test advances the clock once, after the last addition, so the three entries share one age
  // while the latest added still comes first.
  clock.advance(std::chrono::hours(3));
  auto bar = make_bar(&recent);
  QMenu* open_recent = entry_at(*bar, QStringLiteral("File/Open Recent"))->menu();
  // The first three lines are the recent entries; the separator and the fixed entries after them
  // are cut off.
  EXPECT_EQ(texts(shown(open_recent).mid(0, 3)),
            texts({"proj - 3 hours ago", "empty.py - 3 hours ago", "big.py (1.5 KB) - 3 hours ago"}));
  // The folder was added last and so sits at index 0. Its call must end in "folder", which shows
  // that the entry keeps its kind along with its path.
  open_recent->actions().at(0)->trigger();
  EXPECT_EQ(texts(commands.calls),
            texts(QStringList{QStringLiteral("open_recent_item %1 folder").arg(files.file("proj"))}));
}

TEST_F(MenuBarTest, OpenRecentKeepsTheListAsItWasWhenTheBarWasBuilt) {
  config::RecentManager recent = recent_manager();
  recent.add_recent(files.write(QStringLiteral("old.py"), "x"));
  auto bar = make_bar(&recent);
  // Two later changes that would show differently: the addition would put new.py on top, and the
  // clearing would leave "No recent items (off)". Seeing old.py first rules out both.
  recent.add_recent(files.write(QStringLiteral("new.py"), "y"));
  recent.clear_all();
  QMenu* open_recent = entry_at(*bar, QStringLiteral("File/Open Recent"))->menu();
  EXPECT_EQ(text(shown(open_recent).front()), "old.py (1.0 B) - Just now");
}

// The recording commands only note the call and change no state, so the marks seen here come from
// the action itself: each trigger flips its mark and also runs the operation.
TEST_F(MenuBarTest, CheckEntriesKeepTheirOwnMarksFromTheTable) {
  auto bar = make_bar();
  QAction* explorer = entry_at(*bar, QStringLiteral("View/Panels/Explorer"));
  QAction* word_wrap = entry_at(*bar, QStringLiteral("Edit/Word Wrap"));
  EXPECT_TRUE(explorer->isChecked());
  EXPECT_FALSE(word_wrap->isChecked());

  word_wrap->trigger();
  EXPECT_TRUE(word_wrap->isChecked());
  word_wrap->trigger();
  EXPECT_FALSE(word_wrap->isChecked());
  explorer->trigger();
  EXPECT_FALSE(explorer->isChecked());
  EXPECT_EQ(texts(commands.calls), texts(QStringList({"toggle_word_wrap", "toggle_word_wrap", "toggle_explorer"})));
}

TEST_F(MenuBarTest, TitleIsTheToolbarTitleOrTheDefaultAndFollowsSetTitle) {
  // A null title at construction selects the default text.
  EXPECT_EQ(text(make_bar()->title()), text(QStringLiteral("Zelo AI Agent - v2.0 (Beta)")));
  auto bar = make_bar(nullptr, QStringLiteral("demo - Zelo"));
  EXPECT_EQ(text(bar->title()), text(QStringLiteral("demo - Zelo")));
  bar->set_title(QStringLiteral("Other"));
  EXPECT_EQ(text(bar->title_label()->text()), text(QStringLiteral("Other")));
  // Unlike the constructor, set_title takes an empty text as it is and does not fall back to the
  // default.
  bar->set_title(QString());
  EXPECT_EQ(text(bar->title()), "");
}

TEST_F(MenuBarTest, TitleStaysCentredButClearOfTheButtons) {
  auto bar = make_bar();
  host.resize(1600, 100);
  // Qt holds back resize events for hidden widgets, so without showing the host the title would
  // not be laid out for the geometry set below.
  host.show();
  bar->setGeometry(0, 0, 1600, 26);
  // Layout requests are posted events; they have to run before the label's geometry is read.
  QCoreApplication::processEvents();
  const QRect title = bar->title_label()->geometry();
  // Half of 1600 is 800. The tolerance of one pixel covers the rounding of QRect's whole-number
  // centre.
  EXPECT_NEAR(title.center().x(), 800, 1);
  bar->setGeometry(0, 0, 420, 26);
  QCoreApplication::processEvents();
  // At a width of 420 the middle is 210, in the region of the buttons, so centring gives way: the
  // label must start to the right of Help, the last button.
  EXPECT_GT(bar->title_label()->x(), bar->category_button(QStringLiteral("Help"))->geometry().right());
}

// A failing operation is logged; the menu's event handling goes on.
class ThrowingCommands final : public ui::window::WindowCommands {
 public:
// ZELO_WINDOW_COMMANDS applies this macro to each operation name in its list, giving an override
// that throws a runtime_error carrying that name. The operations that take arguments do not fit
// the pattern and are written out below it.
#define ZELO_THROW_WINDOW_COMMAND(name) \
  void name() override { throw std::runtime_error(#name); }
  ZELO_WINDOW_COMMANDS(ZELO_THROW_WINDOW_COMMAND)
#undef ZELO_THROW_WINDOW_COMMAND
  void split_editor(const QString&) override { throw 42; }
  void focus_editor(const QString&) override {}
  void open_recent_item(const QString&, const QString&) override {}
};

// Both kinds of exception are tried: Find throws a std::runtime_error, and Split Up throws an int,
// which a handler for std::exception alone would let through. Qt does not support exceptions
// leaving a slot into its event loop.
TEST_F(MenuBarTest, AnOperationThatThrowsDoesNotEscapeTheMenu) {
  ThrowingCommands throwing;
  // Built directly because make_bar passes the recording commands. The commands are declared
  // first, so they outlive the bar.
  MenuBar bar(&host, throwing);
  EXPECT_NO_THROW(entry_at(bar, QStringLiteral("Edit/Find"))->trigger());
  EXPECT_NO_THROW(entry_at(bar, QStringLiteral("View/Editor Layout/Split Up"))->trigger());
}

}  // namespace
}  // namespace zelo::test
