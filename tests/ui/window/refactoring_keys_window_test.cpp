// The editor's refactoring keys in the real window: Ctrl+Alt+R changes the
// text as one undo step and reports in the chat; Ctrl+R opens the
// suggestions window, whose keys choose and apply; a change that would
// break a JavaScript file or an untitled Python buffer is refused and
// leaves it as it was.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "core/assist/quality/refactoring_keys.h"
#include "project_fixture.h"
#include "ui/controllers/editor_refactoring_controller.h"
#include "ui/dialogs/themed_toplevel.h"
#include "ui/editor/refactoring_popup.h"

namespace zelo::test::window {
namespace {

class RefactoringKeysWindowTest : public ProjectWindowTest {
 protected:
  QString editor_text() const { return window->editor_text->toPlainText(); }
  ui::editor::RefactoringPopup& popup() { return *window->editor_refactoring().popup(); }
};

TEST_F(RefactoringKeysWindowTest, QuickRefactoringIsOneUndoStep) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("app.py"), "def f(a):\n    print(a)\n");
  QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(run_until([&] { return transcript().contains(QStringLiteral("🔧 Applied refactoring")); }));
  EXPECT_EQ(editor_text(), "def f(a) -> None:\n    print(a)\n");
  EXPECT_TRUE(transcript().contains(QStringLiteral("🔧 Applied refactoring: Add type hints")));
  QTest::keyClick(w.editor_text, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor_text(), "def f(a):\n    print(a)\n");
}

TEST_F(RefactoringKeysWindowTest, SuggestionsWindowAppliesWithItsKeys) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("app.py"), "def f(a):\n    print(a)\n\n\ndef g(b):\n    print(b)\n");
  QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(run_until([&] { return popup().window() != nullptr; }));
  auto* dialog = popup().window();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->title(), "Refactoring Suggestions");
  EXPECT_EQ(dialog->findChildren<QPushButton*>(QStringLiteral("refactoring_apply")).size(), 2);
  // Down moves to the second hint; Return applies it.
  QTest::keyClick(dialog, Qt::Key_Down);
  QTest::keyClick(dialog, Qt::Key_Return);
  ASSERT_TRUE(run_until([&] { return popup().window() == nullptr; }));
  EXPECT_EQ(editor_text(), "def f(a):\n    print(a)\n\n\ndef g(b) -> None:\n    print(b)\n");

  // Escape closes a new window without applying anything.
  QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(run_until([&] { return popup().window() != nullptr; }));
  QTest::keyClick(popup().window(), Qt::Key_Escape);
  EXPECT_EQ(popup().window(), nullptr);
  EXPECT_FALSE(w.editor_refactoring().keys()->popup_open());
}

TEST_F(RefactoringKeysWindowTest, ASecuritySuggestionLeavesJavaScriptAlone) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("app.js"), "let x = eval(y);\n");
  QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(run_until([&] { return popup().window() != nullptr; }));
  auto buttons = popup().window()->findChildren<QPushButton*>(QStringLiteral("refactoring_apply"));
  ASSERT_FALSE(buttons.isEmpty());
  buttons.first()->click();
  ASSERT_TRUE(run_until([&] { return transcript().contains(QStringLiteral("❌ Refactoring failed")); }));
  EXPECT_TRUE(transcript().contains(
      QStringLiteral("❌ Refactoring failed: Refactoring not applicable to this file type")));
  EXPECT_EQ(editor_text(), "let x = eval(y);\n");
  EXPECT_NE(popup().window(), nullptr);
}

// An unsaved buffer that holds Python is checked as Python: the quick
// refactoring's result (the list building of a two-argument append) does
// not parse, so the text stays as it was and the chat says why.
TEST_F(RefactoringKeysWindowTest, AnUntitledPythonBufferIsNotBroken) {
  auto& w = ready_window();
  ASSERT_EQ(w._get_active_file_path(), "untitled.txt");
  const QString text =
      "import os\n\n\ndef pairs_of(table):\n    pairs = []\n    for key in table:\n"
      "        pairs.append(key, table[key])\n    print(pairs)\n";
  w.editor_text->setPlainText(text);
  QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(run_until([&] { return transcript().contains(QStringLiteral("❌ Refactoring failed")); }));
  EXPECT_TRUE(transcript().contains(QStringLiteral(
      "❌ Refactoring failed: Syntax error in refactored code: did you forget parentheses around the "
      "comprehension target? (line 5)")))
      << transcript().toStdString();
  EXPECT_FALSE(transcript().contains(QStringLiteral("🔧 Applied refactoring")));
  EXPECT_EQ(editor_text(), text);
}

}  // namespace
}  // namespace zelo::test::window
