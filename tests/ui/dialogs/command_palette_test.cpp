// The command palette against recording commands: the rows and what each
// one runs, the filter on the real rows, the keys, and when the palette
// closes. Operations run on a fake scheduler, so a test decides when the
// "next turn of the UI loop" comes.
#include "ui/dialogs/command_palette.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/qt_text.h"
#include "support/recording_window_commands.h"
#include "ui/window/window_commands.h"

namespace zelo::test {
namespace {

using ui::dialogs::Command;
using ui::dialogs::CommandPalette;

// Records what ran and whether a palette still existed when it started.
class ObservingCommands final : public ui::window::WindowCommands {
 public:
// The list macro applies this to each operation without arguments. Stringizing the name makes the
// log entry the method's own name, so expected lists can be written as method names.
#define ZELO_OBSERVE_WINDOW_COMMAND(name) \
  void name() override { record(QStringLiteral(#name)); }
  ZELO_WINDOW_COMMANDS(ZELO_OBSERVE_WINDOW_COMMAND)
#undef ZELO_OBSERVE_WINDOW_COMMAND
  void split_editor(const QString& d) override { record(QStringLiteral("split_editor ") + d); }
  // The argument is logged after a space, so a call with the wrong argument fails the comparison
  // as well as a call to the wrong method.
  void focus_editor(const QString& p) override { record(QStringLiteral("focus_editor ") + p); }
  void open_recent_item(const QString&, const QString&) override { record(QStringLiteral("open_recent_item")); }

  // Grows in step with palette_alive: entry i of both describes the same call.
  QStringList calls;
  // For each call: a CommandPalette still existed when it started.
  std::vector<bool> palette_alive;

 private:
  // allWidgets() also returns hidden widgets, so a palette that is closed but not yet deleted
  // still counts as alive. A test that expects false here therefore demands deletion, not just
  // hiding.
  void record(const QString& call) {
    calls << call;
    bool alive = false;
    for (QWidget* w : QApplication::allWidgets()) alive = alive || qobject_cast<CommandPalette*>(w);
    palette_alive.push_back(alive);
  }
};

// The filter yields indexes into the table rather than rows. Turning them into names, in the same
// order, lets one comparison check both which rows match and how they are ordered.
QStringList names_of(const std::vector<Command>& rows, const std::vector<int>& shown) {
  QStringList names;
  for (int i : shown) names << rows[static_cast<size_t>(i)].name;
  return names;
}

// Every row runs its own operation, in table order; the table's grouping
// is the category of each row.
TEST(PaletteCommands, EachRowRunsItsOperation) {
  RecordingWindowCommands commands;
  const std::vector<Command> rows = ui::dialogs::palette_commands(commands);
  QStringList categories;
  for (const Command& row : rows) {
    ui::window::run_window_command(row.name, row.command);
    // Adds a category only when it differs from the previous row's, so a block of File rows gives
    // one "File". If a category's rows were split by another category, its name would appear twice
    // and the comparison below would fail.
    if (categories.isEmpty() || categories.last() != row.category) categories << row.category;
  }
  // 45 entries, the same count the opening test expects in the list. A new row in the table needs
  // its entry here, at its place in the order. "_open_folder" keeps its underscore because the
  // entries are method names, not row names.
  const QStringList expected = {
      "new_file", "open_file", "save_file", "save_file_as", "_open_folder",
      "undo", "redo", "cut", "copy", "paste", "find", "replace", "toggle_word_wrap",
      "show_command_palette", "show_open_view", "toggle_explorer", "toggle_search", "toggle_source_control",
      "toggle_run", "toggle_extensions", "toggle_chat", "toggle_problems", "toggle_output", "toggle_debug_console",
      "toggle_terminal", "split_editor left", "split_editor right", "split_editor up", "split_editor down",
      "single_editor",
      "go_to_file", "go_to_symbol", "go_back", "go_forward",
      "start_debugging", "run_no_debug", "stop_debugging", "restart_debugging",
      "new_terminal", "split_terminal", "clear_terminal",
      "show_documentation", "show_shortcuts", "check_updates", "show_about"};
  EXPECT_EQ(texts(commands.calls), texts(expected));
  EXPECT_EQ(texts(categories), texts({"File", "Edit", "View", "Go", "Run", "Terminal", "Help"}));
}

TEST(PaletteCommands, FilterMatchesPlainLowerCasedTextOfNameDescriptionOrCategory) {
  RecordingWindowCommands commands;
  const std::vector<Command> rows = ui::dialogs::palette_commands(commands);
  // Each case gives the complete result, so an extra match fails too. For example, "file " with
  // its trailing space drops "New File", whose name ends at the "e", but keeps "Toggle Explorer",
  // whose name has no "file" and so matches through another text.
  const struct {
    const char* query;
    QStringList names;
    const char* why;
  } cases[] = {
      {"term", {"Toggle Terminal", "New Terminal", "Split Terminal", "Clear Terminal"},
       "name or category, in table order"},
      {"PANEL",
       {"Toggle Search", "Toggle Run", "Toggle Extensions", "Toggle Chat", "Toggle Problems", "Toggle Output"},
       "the query is lower-cased; descriptions are searched"},
      {"file",
       {"New File", "Open File", "Save", "Save As...", "Open Folder", "Find", "Replace", "Toggle Explorer",
        "Go to File...", "Go to Symbol in File..."},
       "names, descriptions and the File category"},
      {"file ", {"Save As...", "Toggle Explorer"}, "the query is not trimmed"},
      {"ctrl", {}, "shortcuts are not searched"},
      {"s.ve", {}, "a dot is a dot, not a pattern"},
      {"as...", {"Save As..."}, "dots match themselves"},
      {"(", {}, "no pattern to break"},
      {"ZELO", {"About"}, "About Zelo AI Agent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(names_of(rows, ui::dialogs::filter_commands(rows, QString::fromUtf8(c.query)))),
              texts(c.names))
        << c.why;
  }
  // A default-constructed QString is null as well as empty, so this also covers the null case.
  EXPECT_EQ(ui::dialogs::filter_commands(rows, QString()).size(), rows.size()) << "an empty query shows all";
}

TEST(PaletteCommands, ShortcutTextsAndSelectionWrap) {
  // Only the word "Backquote" becomes the character itself; the modifiers before it stay as they
  // are.
  EXPECT_EQ(text(ui::dialogs::palette_shortcut_text("Ctrl+Backquote")), "Ctrl+`");
  EXPECT_EQ(text(ui::dialogs::palette_shortcut_text("Ctrl+Shift+Backquote")), "Ctrl+Shift+`");
  // A two-step shortcut without that word comes back unchanged, including its space and its
  // backslash (one character, escaped in the source).
  EXPECT_EQ(text(ui::dialogs::palette_shortcut_text("Ctrl+K Ctrl+\\")), "Ctrl+K Ctrl+\\");
  // The expected index is index + step taken around count: (0 - 1 + 3) mod 3 = 2 and (2 + 1) mod 3
  // = 0. The row with count 0 needs an answer of its own, because a plain modulo would divide by
  // zero.
  const struct {
    int index, step, count, expected;
  } moves[] = {
      {0, -1, 3, 2},  // up from the first: the last
      {2, 1, 3, 0},   // down from the last: the first
      {0, 1, 3, 1},
      {1, -1, 3, 0},
      {0, 1, 1, 0},   // one row: stays
      {0, -1, 0, 0},  // no rows
  };
  for (const auto& m : moves)
    EXPECT_EQ(ui::dialogs::wrap_selection(m.index, m.step, m.count), m.expected)
        << m.index << " " << m.step << " of " << m.count;
}

// A host window with another field, and the palette over it.
class CommandPaletteTest : public ::testing::Test {
 protected:
  // The host is shown and made active before setFocus(), since a widget gets the keyboard focus
  // only in the active window. That gives the focus tests a real widget outside the palette to
  // move to.
  CommandPaletteTest() {
    auto* layout = new QVBoxLayout(&host);
    other = new QLineEdit(&host);
    layout->addWidget(other);
    host.resize(800, 600);
    host.show();
    QApplication::setActiveWindow(&host);
    other->setFocus();
  }
  // Members are destroyed in reverse order, so the scheduler, clock and commands would be gone
  // before the host. Deleting a palette that is still open here ends it while they all exist. If
  // the test already destroyed it, the QPointer is null and delete does nothing.
  ~CommandPaletteTest() override { delete palette.data(); }

  // Activating the palette and processing events lets the focus settle before a test sends keys.
  // Call it once per test: a second call would overwrite the pointer, and the destructor would
  // then delete only the newer palette. The reference is valid only until the palette is deleted.
  CommandPalette& open() {
    palette = new CommandPalette(&host, commands, scheduler);
    QApplication::setActiveWindow(palette);
    QCoreApplication::processEvents();
    return *palette;
  }

  // Keys go to the search field even when they are meant for the list, because that is where the
  // user's focus is. The palette must still exist.
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(palette->search_field(), k, modifiers);
  }
  // Sends one key click per character, so the text changes step by step as it does for a user, not
  // in a single assignment.
  void type(const QString& text) { QTest::keyClicks(palette->search_field(), text); }
  // The palette is closed and then deleted once pending deletions run.
  bool gone() {
    // deleteLater() only posts an event, and no event loop runs in these tests, so the deletion is
    // dispatched by hand. The null receiver means the events of every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return palette.isNull();
  }

  QWidget host;
  QLineEdit* other = nullptr;
  ObservingCommands commands;
  // Declared before the scheduler, which is constructed from it.
  FakeClock clock;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
  // Turns null by itself when the palette is destroyed, which is how the tests detect deletion
  // without touching a dangling pointer.
  QPointer<CommandPalette> palette;
};

TEST_F(CommandPaletteTest, OpensCentredOnTheScreenWithEveryRowAndTheFocusInTheSearch) {
  CommandPalette& p = open();
  EXPECT_TRUE(p.isVisible());
  EXPECT_EQ(text(p.windowTitle()), "Command Palette");
  EXPECT_EQ(p.size(), QSize(600, 400));
  EXPECT_EQ(p.windowModality(), Qt::ApplicationModal);
  const QRect screen = host.screen()->geometry();
  // 300 and 200 are half of the 600 by 400 window, so the window's centre lies on the screen's
  // centre.
  EXPECT_EQ(p.pos(), QPoint(screen.x() + screen.width() / 2 - 300, screen.y() + screen.height() / 2 - 200));
  // A screen that does not start at 0 shows that its origin is added: 1920 + 640 - 300 = 2260 and
  // 0 + 512 - 200 = 312.
  EXPECT_EQ(CommandPalette::screen_centre(QSize(600, 400), QRect(1920, 0, 1280, 1024)), QPoint(2260, 312));
  EXPECT_EQ(text(p.search_field()->placeholderText()), "Type a command or search...");
  EXPECT_TRUE(p.search_field()->hasFocus());
  EXPECT_EQ(p.filtered_commands().size(), 45);
  EXPECT_EQ(p.list()->count(), 45);
  EXPECT_EQ(p.selected_index(), 0);
  // The list must not take the focus: losing it from the search field closes the palette, so a
  // click on a row would otherwise do so.
  EXPECT_EQ(p.list()->focusPolicy(), Qt::NoFocus);
}

TEST_F(CommandPaletteTest, UpAndDownWrapAndOtherKeysLeaveTheSelection) {
  open();
  // None of the three names contains "show", so they match through their other texts. Three rows
  // give the indexes 0 to 2 used below.
  type("show");
  ASSERT_EQ(texts(palette->filtered_commands()), texts({"Command Palette", "Documentation", "Keyboard Shortcuts"}));
  key(Qt::Key_Up);
  EXPECT_EQ(palette->selected_index(), 2) << "up from the first: the third";
  key(Qt::Key_Down);
  EXPECT_EQ(palette->selected_index(), 0) << "down from the third: the first";
  // Moves to row 1, so that an unwanted reset to row 0 by the following keys would be seen.
  key(Qt::Key_Down);
  for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Home})
    key(k);
  EXPECT_EQ(palette->selected_index(), 1) << "keys that leave the text unchanged";
  EXPECT_EQ(text(palette->search_field()->text()), "show");
  EXPECT_EQ(palette->search_field()->cursorPosition(), 0) << "Home moved the cursor, Up/Down did not";
  // Home left the cursor at the start, so the text becomes "xshow".
  type("x");
  EXPECT_EQ(palette->selected_index(), 0) << "a change of the text selects the first row again";
}

TEST_F(CommandPaletteTest, DownDownEnterRunsTheThirdRowOnceAfterThePaletteIsGone) {
  open();
  type("show");
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  // Accepts both a deleted and a hidden palette; here it matters only that the user no longer sees
  // it.
  EXPECT_FALSE(palette && palette->isVisible()) << "closed at once";
  EXPECT_TRUE(commands.calls.isEmpty()) << "the operation waits for the next turn";
  // Advancing by zero runs what is due now without moving the clock.
  scheduler->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(texts(commands.calls), texts({"show_shortcuts"}));
  EXPECT_EQ(commands.palette_alive, std::vector<bool>{false});
  // Checked without gone(), so the deletion must have happened by the end of the scheduler's turn
  // and not through the test's own dispatch.
  EXPECT_TRUE(palette.isNull());
  // A second run that was scheduled with a delay would show up within this second.
  scheduler->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(commands.calls.size(), 1) << "once";
}

TEST_F(CommandPaletteTest, EnterWithNoRowsDoesNothing) {
  open();
  type("ctrl");
  EXPECT_EQ(palette->list()->count(), 0);
  // Key_Enter is the keypad key, Key_Return the main one used in the other tests. Both must cope
  // with an empty list.
  key(Qt::Key_Enter);
  key(Qt::Key_Down);
  scheduler->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(palette && palette->isVisible());
  EXPECT_TRUE(commands.calls.isEmpty());
  // An empty queue also rules out an operation that would run later.
  EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(CommandPaletteTest, EscapeClosesAndDeletes) {
  open();
  key(Qt::Key_Escape);
  EXPECT_TRUE(gone());
  // Runs whatever Escape might have scheduled, so the empty log proves that nothing was chosen.
  scheduler->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(commands.calls.isEmpty());
}

TEST_F(CommandPaletteTest, FocusLeavingForAnotherWidgetCloses) {
  open();
  // Losing the focus can be tested only if the field had it. Without this check, a failed
  // activation would look like a fault in closing.
  ASSERT_TRUE(palette->search_field()->hasFocus());
  QApplication::setActiveWindow(&host);
  other->setFocus();
  EXPECT_TRUE(gone());
  EXPECT_TRUE(commands.calls.isEmpty());
}

TEST_F(CommandPaletteTest, FocusLeavingTheApplicationCloses) {
  open();
  ASSERT_TRUE(palette->search_field()->hasFocus());
  // With no active window, no other widget of the application receives the focus, unlike in the
  // test above.
  QApplication::setActiveWindow(nullptr);
  EXPECT_TRUE(gone());
}

TEST_F(CommandPaletteTest, TheSearchFieldsContextMenuLeavesItOpen) {
  open();
  QLineEdit* field = palette->search_field();
  // Carries the same point twice, in the field's coordinates and in screen coordinates, since the
  // menu is placed on the screen.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &event);
  QCoreApplication::processEvents();
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(palette && palette->isVisible()) << "menu open";
  menu->close();
  QCoreApplication::processEvents();
  // gone() also dispatches pending deletions, so a close that was requested while the menu had the
  // focus would come out here.
  ASSERT_FALSE(gone());
  EXPECT_TRUE(palette->isVisible()) << "menu closed";
  type("term");
  EXPECT_EQ(palette->list()->count(), 4) << "still in use";
}

// The selected row is painted blue, and the mouse neither moves nor runs it.
TEST_F(CommandPaletteTest, TheSelectedRowIsPaintedAndTheMouseIsIgnored) {
  open();
  QListWidget* list = palette->list();
  // Renders the viewport at the moment of the call, so no paint event has to be awaited.
  // visualItemRect() is in viewport coordinates, which match the image's pixels at a device pixel
  // ratio of 1. The sample lies 3 pixels inside the row's right edge, at half its height.
  const auto row_colour = [&](int row) {
    const QRect box = list->visualItemRect(list->item(row));
    const QImage image = list->viewport()->grab().toImage();
    return image.pixelColor(box.right() - 3, box.center().y()).name();
  };
  EXPECT_EQ(text(row_colour(0)), "#004f9e");
  EXPECT_EQ(text(row_colour(1)), "#1e1e1e");
  key(Qt::Key_Down);
  EXPECT_EQ(text(row_colour(0)), "#1e1e1e");
  EXPECT_EQ(text(row_colour(1)), "#004f9e");

  // Row 2 is not the selected one (row 1), so a click that moved the selection would change both
  // the index and the colour.
  const QPoint third = list->visualItemRect(list->item(2)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, third);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, third);
  EXPECT_EQ(palette->selected_index(), 1);
  EXPECT_EQ(text(row_colour(2)), "#1e1e1e");
  scheduler->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(commands.calls.isEmpty());
}

// What an operation throws stays out of the event loop.
TEST_F(CommandPaletteTest, AnOperationThatThrowsIsLogged) {
  class Throwing final : public ui::window::WindowCommands {
   public:
#define ZELO_THROWING_COMMAND(name) \
  void name() override { throw std::runtime_error(#name); }
    ZELO_WINDOW_COMMANDS(ZELO_THROWING_COMMAND)
#undef ZELO_THROWING_COMMAND
    void split_editor(const QString&) override {}
    // The operations with arguments do nothing; they are overridden so that the class can be
    // instantiated.
    void focus_editor(const QString&) override {}
    void open_recent_item(const QString&, const QString&) override {}
  } throwing;
  palette = new CommandPalette(&host, throwing, scheduler);
  // Row 0 is selected from the start and runs new_file, one of the throwing operations. The key is
  // sent straight to the field, so the activation done by open() is not needed.
  key(Qt::Key_Return);
  EXPECT_NO_THROW(scheduler->advance(std::chrono::milliseconds(0)));
  // The palette is deleted even though the operation failed.
  EXPECT_TRUE(palette.isNull());
}

}  // namespace
}  // namespace zelo::test
