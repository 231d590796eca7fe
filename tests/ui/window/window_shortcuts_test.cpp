// The window's key chords against a recording window, pressed as real key
// presses (through the shortcut map): which operation each chord runs, and
// which keys stay with the field that has the focus.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/qt_text.h"
#include "support/recording_window_commands.h"
#include "ui/editor/code_editor.h"
#include "ui/window/menu_bar.h"

namespace zelo::test {
namespace {

// A window with what the real one has where keys matter: the menu bar, the
// editor, the chat input, an entry and the explorer tree.
class ShortcutTest : public ::testing::Test {
 protected:
  ShortcutTest() {
    auto* layout = new QVBoxLayout(&window);
    bar = new ui::window::MenuBar(&window, commands);
    editor = new ui::editor::CodeEditor(&window);
    chat = new QPlainTextEdit(&window);
    entry = new QLineEdit(&window);
    explorer = new QTreeWidget(&window);
    explorer->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("main.py")}));
    for (QWidget* w : std::initializer_list<QWidget*>{bar, editor, chat, entry, explorer}) layout->addWidget(w);
    window.resize(600, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(
        QTest::qWaitForWindowActive(&window, static_cast<int>(std::chrono::milliseconds(test::kHangGuard).count())));
  }

  // Gives `target` the focus and presses the chord there.
  void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    target->setFocus();
    QTest::keyClick(target, key, modifiers);
  }

  QWidget window;
  RecordingWindowCommands commands;
  ui::window::MenuBar* bar = nullptr;
  ui::editor::CodeEditor* editor = nullptr;
  QPlainTextEdit* chat = nullptr;
  QLineEdit* entry = nullptr;
  QTreeWidget* explorer = nullptr;
};

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;

struct Chord {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* operation;
};

// The whole chord table, pressed with the explorer focused (a widget that
// keeps no key for itself): each chord runs its operation once.
TEST_F(ShortcutTest, EachChordRunsItsOperationOnce) {
  const std::vector<Chord> chords = {
      {Qt::Key_N, Ctrl, "new_file"},
      {Qt::Key_O, Ctrl, "open_file"},
      {Qt::Key_S, Ctrl, "save_file"},
      {Qt::Key_S, Ctrl | Shift, "save_file_as"},
      {Qt::Key_Z, Ctrl, "undo"},
      {Qt::Key_Y, Ctrl, "redo"},
      {Qt::Key_X, Ctrl, "cut"},
      {Qt::Key_C, Ctrl, "copy"},
      {Qt::Key_V, Ctrl, "paste"},
      {Qt::Key_F, Ctrl, "find"},
      {Qt::Key_H, Ctrl, "replace"},
      {Qt::Key_Z, Alt, "toggle_word_wrap"},
      // Shown beside Toggle Theme in View > Appearance.
      {Qt::Key_T, Alt, "toggle_light_theme"},
      {Qt::Key_P, Ctrl | Shift, "show_command_palette"},
      // Ctrl+P is also the accelerator text of Go to File...; the chord opens
      // Open View.
      {Qt::Key_P, Ctrl, "show_open_view"},
      {Qt::Key_E, Ctrl | Shift, "toggle_explorer"},
      {Qt::Key_J, Ctrl | Shift, "toggle_chat"},
      {Qt::Key_M, Ctrl | Shift, "toggle_problems"},
      {Qt::Key_U, Ctrl | Shift, "toggle_output"},
      {Qt::Key_Y, Ctrl | Shift, "toggle_debug_console"},
      {Qt::Key_QuoteLeft, Ctrl, "toggle_terminal"},
      {Qt::Key_T, Ctrl | Shift, "reopen_closed_editor"},
      {Qt::Key_R, Ctrl, "show_more_recent"},
      {Qt::Key_F5, Qt::NoModifier, "start_debugging"},
      {Qt::Key_F5, Ctrl, "run_no_debug"},
      {Qt::Key_F5, Shift, "stop_debugging"},
      {Qt::Key_F1, Qt::NoModifier, "show_documentation"},
      {Qt::Key_Delete, Ctrl | Shift, "clear_all_data"},
  };
  for (const Chord& chord : chords) {
    commands.calls.clear();
    press(explorer, chord.key, chord.modifiers);
    EXPECT_EQ(texts(commands.calls), std::vector<std::string>{chord.operation});
  }
}

TEST_F(ShortcutTest, CommandPaletteChordWorksFromTheEditor) {
  press(editor, Qt::Key_P, Ctrl | Shift);
  EXPECT_EQ(texts(commands.calls), texts(QStringList{"show_command_palette"}));
}

// Accelerator texts without a chord are shown only.
TEST_F(ShortcutTest, KeysShownOnlyInTheMenusDoNothing) {
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> shown_only = {
      {Qt::Key_W, Ctrl | Shift},          // Close Folder
      {Qt::Key_K, Ctrl},                  // the first key of Ctrl+K Ctrl+O
      {Qt::Key_QuoteLeft, Ctrl | Shift},  // New Terminal
      {Qt::Key_B, Ctrl | Shift},          // Run Build Task
      {Qt::Key_F5, Ctrl | Shift},         // Restart Debugging
      {Qt::Key_1, Alt},                   // Single
  };
  for (const auto& [key, modifiers] : shown_only) {
    press(explorer, key, modifiers);
    press(editor, key, modifiers);
  }
  EXPECT_EQ(texts(commands.calls), texts(QStringList()));
}

// In the editor a chord types nothing: a bound one runs its operation once,
// an unbound one does nothing at all (the platform would type Alt's letter,
// and Ctrl+K would delete to the end of the line). Plain keys, Shift and
// AltGr still type; the editing keys keep working.
TEST_F(ShortcutTest, ChordsInTheEditorTypeNothing) {
  editor->setFocus();
  QTest::keyClicks(editor, QStringLiteral("hello"));
  editor->moveCursor(QTextCursor::StartOfLine);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QStringList operations;
  };
  const Case cases[] = {
      {Qt::Key_T, Alt, {"toggle_light_theme"}},
      {Qt::Key_Z, Alt, {"toggle_word_wrap"}},
      {Qt::Key_Q, Alt, {}},
      {Qt::Key_1, Alt, {}},
      {Qt::Key_K, Alt | Shift, {}},
      {Qt::Key_K, Ctrl, {}},
      {Qt::Key_E, Ctrl, {}},
      {Qt::Key_W, Ctrl | Shift, {}},
      {Qt::Key_G, Qt::MetaModifier, {}},
  };
  for (const Case& c : cases) {
    commands.calls.clear();
    press(editor, c.key, c.modifiers);
    EXPECT_EQ(text(editor->toPlainText()), "hello") << QKeySequence(static_cast<int>(c.key) | static_cast<int>(c.modifiers)).toString().toStdString();
    EXPECT_EQ(texts(commands.calls), texts(c.operations));
  }
  // AltGr on a Turkish keyboard under Windows arrives as Ctrl+Alt.
  QKeyEvent alt_gr(QEvent::KeyPress, Qt::Key_Q, Ctrl | Alt, QStringLiteral("@"));
  QApplication::sendEvent(editor, &alt_gr);
  QTest::keyClicks(editor, QStringLiteral("X"));  // with Shift
  press(editor, Qt::Key_A, Ctrl);
  EXPECT_EQ(text(editor->toPlainText()), "@Xhello");
  EXPECT_EQ(text(editor->textCursor().selectedText()), "@Xhello") << "Ctrl+A selects all";
}

TEST_F(ShortcutTest, CtrlVInTheChatInputPastesThereOnly) {
  QApplication::clipboard()->setText(QStringLiteral("pasted text"));
  press(chat, Qt::Key_V, Ctrl);
  EXPECT_EQ(text(chat->toPlainText()), "pasted text");
  EXPECT_EQ(text(editor->toPlainText()), "");
  EXPECT_EQ(texts(commands.calls), texts(QStringList()));
}

TEST_F(ShortcutTest, CtrlVWithTheExplorerFocusedRunsTheWindowsPaste) {
  QApplication::clipboard()->setText(QStringLiteral("pasted text"));
  press(explorer, Qt::Key_V, Ctrl);
  // The window's paste sends the paste to the editor.
  EXPECT_EQ(texts(commands.calls), texts(QStringList{"paste"}));
  EXPECT_EQ(text(chat->toPlainText()), "");
}

// Undo, redo, cut, copy and paste act on the focused field, never on the
// window, in every kind of field.
TEST_F(ShortcutTest, EditingKeysStayWithTheFocusedField) {
  QApplication::clipboard()->setText(QStringLiteral("!"));
  for (QWidget* field : std::initializer_list<QWidget*>{editor, chat, entry}) {
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ab"));
    for (Qt::Key key : {Qt::Key_Z, Qt::Key_Y, Qt::Key_X, Qt::Key_C, Qt::Key_V}) press(field, key, Ctrl);
  }
  EXPECT_EQ(texts(commands.calls), texts(QStringList()));
  // Undo then redo restored "ab"; nothing was selected to cut; paste added "!".
  EXPECT_EQ(text(editor->toPlainText()), "ab!");
  EXPECT_EQ(text(chat->toPlainText()), "ab!");
  EXPECT_EQ(text(entry->text()), "ab!");
}

// An entry under a key scheme without Ctrl+Y for redo (GNOME's): it neither
// claims the key nor handles it.
class EntryWithoutCtrlY final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  static bool is_ctrl_y(QEvent* e) {
    auto* key = static_cast<QKeyEvent*>(e);
    return key->key() == Qt::Key_Y && key->modifiers() == Qt::ControlModifier;
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ShortcutOverride && is_ctrl_y(e)) return false;
    return QLineEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (is_ctrl_y(e)) {
      e->ignore();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

TEST_F(ShortcutTest, CtrlYRedoesInAFieldWhoseKeySchemeLacksIt) {
  auto* field = new EntryWithoutCtrlY(&window);
  window.layout()->addWidget(field);
  field->show();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("ab"));
  press(field, Qt::Key_Z, Ctrl);
  EXPECT_EQ(text(field->text()), "");
  press(field, Qt::Key_Y, Ctrl);
  EXPECT_EQ(text(field->text()), "ab");
  EXPECT_EQ(texts(commands.calls), texts(QStringList()));
}

TEST_F(ShortcutTest, ReadOnlyTextLeavesUndoToTheWindow) {
  chat->setReadOnly(true);
  press(chat, Qt::Key_Z, Ctrl);
  EXPECT_EQ(texts(commands.calls), texts(QStringList{"undo"}));
}

TEST_F(ShortcutTest, CtrlRInTheEditorIsTheEditorsOwn) {
  press(editor, Qt::Key_R, Ctrl);
  press(editor, Qt::Key_R, Ctrl | Alt);
  EXPECT_EQ(texts(commands.calls), texts(QStringList()));
  // Elsewhere Ctrl+R is More...
  press(chat, Qt::Key_R, Ctrl);
  EXPECT_EQ(texts(commands.calls), texts(QStringList{"show_more_recent"}));
}

TEST_F(ShortcutTest, EditorReportsItsRefactoringKeys) {
  int refactor = 0, quick = 0;
  QObject::connect(editor, &ui::editor::CodeEditor::refactoring_requested, [&] { ++refactor; });
  QObject::connect(editor, &ui::editor::CodeEditor::quick_refactoring_requested, [&] { ++quick; });
  press(editor, Qt::Key_R, Ctrl);
  press(editor, Qt::Key_R, Ctrl | Alt);
  press(editor, Qt::Key_R, Qt::NoModifier);
  EXPECT_EQ(refactor, 1);
  EXPECT_EQ(quick, 1);
  EXPECT_EQ(text(editor->toPlainText()), "r");
}

}  // namespace
}  // namespace zelo::test
