// The editor's refactoring keys in the real window: Ctrl+Alt+R changes the
// text as one undo step and reports in the chat; Ctrl+R opens the
// suggestions window, whose keys choose and apply; a change that would
// break a JavaScript file is refused and leaves it as it was, one that
// would break a Python text is not offered, and the list building is
// offered only where it keeps what the program does.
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

// A rewrite whose result does not compile is not offered, and the quick
// refactoring applies the next: here the list building of a two-argument
// append (its one-line form does not parse) gives way to the type hint.
// An unsaved buffer without an import line is Python all the same, and is
// checked as Python.
TEST_F(RefactoringKeysWindowTest, AnUncompilableRewriteGivesWayToTheNext) {
  const QString text =
      "def pairs_of(table):\n    pairs = []\n    for key in table:\n"
      "        pairs.append(key, table[key])\n    print(pairs)\n";
  QString hinted = text;
  hinted.replace("def pairs_of(table):", "def pairs_of(table) -> None:");
  auto& w = ready_window();
  for (const bool saved : {false, true}) {
    w.chat_history->clear_transcript();
    if (saved) {
      open_project_file(QStringLiteral("p.py"), text.toUtf8());
    } else {
      ASSERT_EQ(w._get_active_file_path(), "untitled.txt");
      w.editor_text->setPlainText(text);
    }
    QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(run_until([&] { return transcript().contains(QStringLiteral("🔧 Applied refactoring")); })) << saved;
    EXPECT_TRUE(transcript().contains(QStringLiteral("🔧 Applied refactoring: Add type hints"))) << saved;
    EXPECT_FALSE(transcript().contains(QStringLiteral("❌"))) << transcript().toStdString();
    EXPECT_EQ(editor_text(), hinted) << saved;
  }
}

// The list building in the real window, at module level as in a function:
// applied where the one-line form prints the same, not offered where an
// exception caught in the same scope would leave a partial list behind.
TEST_F(RefactoringKeysWindowTest, ListBuildingOnlyWhereItKeepsWhatTheProgramDoes) {
  struct Case {
    const char* why;
    QString text;
    QString expected;  // empty: nothing is applied
  } cases[] = {
      // The unchanged text first: the next file then opens over a clean editor.
      {"inside a try body",
       "def f(items):\n    try:\n        out = []\n        for x in items:\n            out.append(10 // x)\n"
       "    except ZeroDivisionError:\n        pass\n    return out\n",
       ""},
      {"module level", "items = [1, 2]\nresult = []\nfor x in items:\n    result.append(x * 2)\nprint(result)\n",
       "items = [1, 2]\nresult = [x * 2 for x in items]\nprint(result)\n"},
  };
  auto& w = ready_window();
  for (const auto& c : cases) {
    w.chat_history->clear_transcript();
    open_project_file(QStringLiteral("%1.py").arg(QString(c.why).replace(' ', '_')), c.text.toUtf8());
    QTest::keyClick(w.editor_text, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(run_until([&] { return transcript().contains(QStringLiteral("🔧")); })) << c.why;
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(transcript().contains(QStringLiteral("🔧 No quick refactoring suggestions available"))) << c.why;
      EXPECT_EQ(editor_text(), c.text) << c.why;
    } else {
      EXPECT_TRUE(transcript().contains(QStringLiteral("🔧 Applied refactoring: Use list comprehension"))) << c.why;
      EXPECT_EQ(editor_text(), c.expected) << c.why;
    }
  }
}

}  // namespace
}  // namespace zelo::test::window
