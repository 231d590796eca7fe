/*
 * These tests drive RefactoringKeys through a fake editor, popup, progress counter, chat and
 * scheduler. A test loads a text, calls the method behind a key, and then lets the scheduler
 * deliver the worker's result, after which it checks the text, the chat lines and the progress.
 * Nothing reaches the editor until the scheduler advances, so a test can change the editor, or
 * destroy the keys, between analysis and delivery. Suggestions come from the real engine unless a
 * test passes its own source to make_keys, while changes go through a real SmartRefactoring with
 * the real Python parser.
 */
#include <gtest/gtest.h>

#include "core/assist/quality/refactoring_keys.h"
#include "quality_fixtures.h"
#include "support/completion_fakes.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"

using namespace zelo::assist::quality;
using namespace std::chrono_literals;

namespace {

// Keeps the list and the callback it was opened with, so that a test can play the user's choice by
// calling apply with an index.
class RecordingPopup final : public RefactoringPopupView {
 public:
  void open(const std::vector<RefactoringSuggestion>& items, std::function<void(int)> on_apply) override {
    shown = items;
    apply = std::move(on_apply);
    ++opened;
    is_open = true;
  }
  // Only the flag drops; shown, apply and opened keep their last values, so a test can still
  // inspect them after the window has closed.
  void close() override { is_open = false; }
  std::vector<RefactoringSuggestion> shown;
  std::function<void(int)> apply;
  int opened = 0;
  bool is_open = false;
};

class RefactoringKeysTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so the scheduler that make_keys hands over
  // already exists. The empty source selects the real engine.
  RefactoringKeysTest() { make_keys({}); }

  void make_keys(SuggestionSource source) {
    // The old object goes first, so that two RefactoringKeys are not attached to the same editor
    // and popup while the new one is being built.
    keys.reset();
    RefactoringKeysParts parts;
    parts.editor = &editor;
    parts.popup = &popup;
    parts.progress = &progress;
    // Puts the tag in front, so a message tagged "system" is expected below as "system: ...".
    parts.chat = [this](const QString& text, const QString& tag) { chat << tag + ": " + text; };
    parts.scheduler = scheduler;
    parts.suggest = std::move(source);
    if (!parts.suggest) {
      parts.suggest = [](const QString& code, const QString& path) {
        // Built by the first call and reused by later ones, also across tests. The language makes
        // this initialisation thread-safe, which matters when the source runs on a worker.
        static const RefactoringEngine engine = test::real_engine();
        return engine.suggest_refactorings(code, path);
      };
    }
    parts.applier = std::make_shared<SmartRefactoring>(test::real_parse());
    keys = std::make_unique<RefactoringKeys>(std::move(parts));
  }

  // Lets the worker finish and runs what it posted.
  void settle() {
    // A failed ASSERT here returns from settle only; the calling test goes on and reports its own
    // failures too.
    ASSERT_TRUE(scheduler->wait_for_pending(1));
    scheduler->advance(0ms);
  }

  zelo::test::FakeEditorPort editor;
  RecordingPopup popup;
  zelo::test::RecordingProgress progress;
  QStringList chat;
  zelo::test::FakeClock clock;
  std::shared_ptr<zelo::test::FakeScheduler> scheduler = std::make_shared<zelo::test::FakeScheduler>(clock);
  // Declared last and so destroyed first, while the editor, popup and progress it holds raw
  // pointers to are still alive.
  std::unique_ptr<RefactoringKeys> keys;
};

// Fifteen applicable suggestions, one per line "x{i} = 1".
std::vector<RefactoringSuggestion> fifteen(const QString&, const QString&) {
  std::vector<RefactoringSuggestion> out;
  for (int i = 1; i <= 15; ++i) {
    RefactoringSuggestion s;
    s.suggestion_id = QStringLiteral("s%1").arg(i);
    s.suggestion_type = "improve_style";
    s.title = QStringLiteral("Style %1").arg(i);
    s.before_code = QStringLiteral("x%1 = 1").arg(i);
    s.after_code = QStringLiteral("x%1 = 2").arg(i);
    s.line_numbers = {i};
    out.push_back(s);
  }
  return out;
}

// The default 0 matches no line, since i starts at 1. With 15, the last line becomes "x15 = 2" and
// the others keep their 1.
QString fifteen_lines(int changed = 0) {
  QString out;
  for (int i = 1; i <= 15; ++i) out += QStringLiteral("x%1 = %2\n").arg(i).arg(i == changed ? 2 : 1);
  return out;
}

}  // namespace

TEST_F(RefactoringKeysTest, QuickRefactoringAppliesTheBestAutomaticOne) {
  struct Case {
    const char* why;
    QString text;
    QString expected;
    QString title;
    double progress;
  } cases[] = {
      {"a type hint alone", "def f(a):\n    print(a)", "def f(a) -> None:\n    print(a)", "Add type hints", 32},
      {"list building ranks above the type hint",
       "def f(items):\n    out = []\n    for it in items:\n        out.append(it)\n    print(out)",
       "def f(items):\n    out = [it for it in items]\n    print(out)", "Use list comprehension", 34},
  };
  for (const auto& c : cases) {
    editor.load(c.text, "/p/m.py");
    chat.clear();
    progress.pushes.clear();
    keys->_apply_quick_refactoring();
    settle();
    EXPECT_EQ(editor.text, c.expected) << c.why;
    EXPECT_EQ(editor.replacements, 1) << c.why;
    // The count adds up over the loop, so it goes back to zero for the next case to expect exactly
    // one replacement again.
    editor.replacements = 0;
    EXPECT_EQ(chat, QStringList{"system: 🔧 Applied refactoring: " + c.title}) << c.why;
    ASSERT_EQ(progress.pushes.size(), 1u) << c.why;
    EXPECT_EQ(progress.pushes[0], std::make_pair(QString("refactoring"), c.progress)) << c.why;
  }
}

// A function that returns a value is not offered "-> None"; an untitled
// buffer that reads as Python is checked as Python, so a list building
// whose one-line form does not parse (a two-argument append, the
// original's own slip) is passed over and the type hint, the next one,
// applied.
TEST_F(RefactoringKeysTest, QuickRefactoringNeverWritesAnUnsoundResult) {
  editor.load("def total(items):\n    return sum(items)", "/p/m.py");
  keys->_apply_quick_refactoring();
  settle();
  EXPECT_EQ(editor.text, "def total(items):\n    return sum(items)");
  EXPECT_EQ(chat, QStringList{"system: 🔧 No quick refactoring suggestions available"});

  const QString untitled =
      "import os\n\n\ndef pairs_of(table):\n    pairs = []\n    for key in table:\n"
      "        pairs.append(key, table[key])\n    print(pairs)";
  editor.load(untitled, "");
  chat.clear();
  keys->_apply_quick_refactoring();
  settle();
  // Only the def line may differ. The append loop staying as it was shows that the list building
  // was passed over, and the single replacement below shows that the refused result did not reach
  // the editor first.
  QString hinted = untitled;
  hinted.replace("def pairs_of(table):", "def pairs_of(table) -> None:");
  EXPECT_EQ(editor.text, hinted);
  EXPECT_EQ(editor.replacements, 1);
  EXPECT_EQ(chat, QStringList{"system: 🔧 Applied refactoring: Add type hints"});
}

// Two automatic suggestions, the better of which does not parse: each key
// press tries them in rank order, and a refused one is offered by neither
// key again while the text stays the same.
TEST_F(RefactoringKeysTest, ARefusedSuggestionIsPassedOverAndNotOfferedAgain) {
  const auto quick = [](const char* id, const char* title, const char* before, const char* after) {
    RefactoringSuggestion s;
    s.suggestion_id = id;
    s.suggestion_type = "optimize_performance";
    s.title = title;
    s.before_code = before;
    s.after_code = after;
    s.line_numbers = {1};
    s.auto_applicable = true;
    return s;
  };
  const RefactoringSuggestion broken = quick("broken", "Breaks the text", "x = 1", "x = (");
  const RefactoringSuggestion sound = quick("sound", "Keeps the text", "y = 1", "y = 2");
  // The source captures this list by reference, so assigning to it later changes what is offered
  // without a new make_keys, which would lose the memory of refused suggestions.
  std::vector<RefactoringSuggestion> offered{broken, sound};
  make_keys([&](const QString&, const QString&) { return offered; });
  const QString text = "x = 1\ny = 1";

  editor.load(text, "/p/m.py");
  keys->_apply_quick_refactoring();
  settle();
  EXPECT_EQ(editor.text, "x = 1\ny = 2");
  EXPECT_EQ(chat, QStringList{"system: 🔧 Applied refactoring: Keeps the text"});
  EXPECT_EQ(progress.pushes, (std::vector<std::pair<QString, double>>{{"refactoring", 34}}));

  // The same text again: the list no longer holds the refused one.
  editor.load(text, "/p/m.py");
  keys->_show_refactoring_suggestions();
  settle();
  ASSERT_EQ(popup.shown.size(), 1u);
  EXPECT_EQ(popup.shown[0].suggestion_id, "sound");
  keys->_close_refactoring_popup();

  // Only the broken one: its reason once, then nothing more to offer.
  offered = {broken};
  // A text not seen before, so the refusal remembered for "x = 1\ny = 1" does not apply and the
  // broken suggestion is tried once more. With no second suggestion to fall back on, its error is
  // now reported.
  editor.load("x = 1\nz = 1", "/p/m.py");
  chat.clear();
  keys->_apply_quick_refactoring();
  settle();
  ASSERT_EQ(chat.size(), 1);
  EXPECT_TRUE(chat[0].startsWith("error: ❌ Refactoring failed: Syntax error in refactored code: ")) << chat[0].toStdString();
  keys->_apply_quick_refactoring();
  settle();
  keys->_show_refactoring_suggestions();
  settle();
  // mid(1) skips the error from the first press; what remains is one line from the quick key and
  // one from the window key.
  EXPECT_EQ(chat.mid(1), (QStringList{"system: 🔧 No quick refactoring suggestions available",
                                      "system: 🔧 No refactoring suggestions available for current code"}));
  EXPECT_EQ(editor.text, "x = 1\nz = 1");

  // Another text: offered again.
  editor.load("x = 1\nz = 2", "/p/m.py");
  chat.clear();
  keys->_apply_quick_refactoring();
  settle();
  ASSERT_EQ(chat.size(), 1);
  EXPECT_TRUE(chat[0].startsWith("error: ❌ Refactoring failed: ")) << chat[0].toStdString();
}

TEST_F(RefactoringKeysTest, QuickRefactoringWithNothingApplicableChangesNothing) {
  editor.load("x = eval(y)", "/p/m.py");
  keys->_apply_quick_refactoring();
  settle();
  EXPECT_EQ(editor.text, "x = eval(y)");
  EXPECT_EQ(chat, QStringList{"system: 🔧 No quick refactoring suggestions available"});
  // Progress is pushed for an applied change, not for the key press itself.
  EXPECT_TRUE(progress.pushes.empty());
}

TEST_F(RefactoringKeysTest, SuggestionsWindowMovesOverTheWholeList) {
  make_keys(fifteen);
  editor.load(fifteen_lines(), "/p/m.py");
  keys->_show_refactoring_suggestions();
  settle();
  ASSERT_TRUE(popup.is_open);
  // The popup receives ten of the fifteen suggestions, yet the position below counts over all of
  // them, from 0 to 14.
  EXPECT_EQ(popup.shown.size(), 10u);
  keys->_refactoring_navigate_up();
  EXPECT_EQ(keys->refactoring_position(), 0);
  // Twenty steps are more than the fourteen there are, so the position has to stop at the last
  // index. Selecting there applies the fifteenth suggestion, which the first ten shown did not
  // contain.
  for (int i = 0; i < 20; ++i) keys->_refactoring_navigate_down();
  EXPECT_EQ(keys->refactoring_position(), 14);
  keys->_refactoring_select();
  settle();
  EXPECT_EQ(editor.text, fifteen_lines(15));
  EXPECT_FALSE(popup.is_open);
  EXPECT_EQ(chat, QStringList{"system: 🔧 Applied refactoring: Style 15"});
  EXPECT_EQ(progress.pushes, (std::vector<std::pair<QString, double>>{{"refactoring", 35}}));
}

TEST_F(RefactoringKeysTest, FailedApplyKeepsTheWindowAndTheText) {
  editor.load("# TODO tidy\nx = 1", "/p/m.py");
  keys->_show_refactoring_suggestions();
  settle();
  ASSERT_TRUE(popup.is_open);
  // The index is looked up by id because the engine decides the order. If the id is absent, -1
  // remains and the ASSERT ends the test before apply is called with it.
  int todo = -1;
  for (size_t i = 0; i < popup.shown.size(); ++i) {
    if (popup.shown[i].suggestion_id == "extract_method_1") todo = static_cast<int>(i);
  }
  ASSERT_GE(todo, 0);
  popup.apply(todo);
  settle();
  EXPECT_TRUE(popup.is_open);
  EXPECT_EQ(editor.text, "# TODO tidy\nx = 1");
  EXPECT_EQ(chat, QStringList{"error: ❌ Refactoring failed: Cannot extract method from selected lines"});
  // The next list for the same text leaves it out: nothing is left.
  keys->_show_refactoring_suggestions();
  settle();
  // Still one opening, from the first request: an empty list gives a chat line instead of a
  // window.
  EXPECT_EQ(popup.opened, 1);
  EXPECT_EQ(chat.last(), "system: 🔧 No refactoring suggestions available for current code");
}

TEST_F(RefactoringKeysTest, APythonCommentIsNeverWrittenIntoJavaScript) {
  editor.load("let x = eval(y);", "/p/app.js");
  keys->_show_refactoring_suggestions();
  settle();
  ASSERT_TRUE(popup.is_open);
  // The suggestion is listed for a JavaScript file as well; it is refused only when it is applied.
  ASSERT_EQ(popup.shown[0].suggestion_type, "fix_security");
  popup.apply(0);
  settle();
  EXPECT_EQ(editor.text, "let x = eval(y);");
  EXPECT_EQ(chat, QStringList{"error: ❌ Refactoring failed: Refactoring not applicable to this file type"});
}

TEST_F(RefactoringKeysTest, NoSuggestionsOpensNoWindow) {
  make_keys([](const QString&, const QString&) { return std::vector<RefactoringSuggestion>{}; });
  editor.load("", "");
  keys->_show_refactoring_suggestions();
  settle();
  EXPECT_EQ(popup.opened, 0);
  EXPECT_EQ(chat, QStringList{"system: 🔧 No refactoring suggestions available for current code"});
}

TEST_F(RefactoringKeysTest, TextTypedDuringTheAnalysisSurvives) {
  editor.load("def f(a):\n    print(a)", "/p/m.py");
  keys->_apply_quick_refactoring();
  // The result is now posted but not delivered. Without the advance call it stays in the
  // scheduler, which leaves room to change the text in between.
  ASSERT_TRUE(scheduler->wait_for_pending(1));
  editor.text += "\n# typed meanwhile";
  scheduler->advance(0ms);
  EXPECT_EQ(editor.text, "def f(a):\n    print(a)\n# typed meanwhile");
  EXPECT_EQ(editor.replacements, 0);
  EXPECT_TRUE(chat.isEmpty());

  // Another file opened meanwhile drops the result as well.
  keys->_apply_quick_refactoring();
  ASSERT_TRUE(scheduler->wait_for_pending(1));
  // The text is the same as when the analysis started and only the path differs, so comparing
  // texts alone would let this result through.
  editor.file = "/p/other.py";
  scheduler->advance(0ms);
  EXPECT_EQ(editor.replacements, 0);
}

TEST_F(RefactoringKeysTest, NothingArrivesAfterDestroy) {
  editor.load("def f(a):\n    print(a)", "/p/m.py");
  keys->_apply_quick_refactoring();
  keys->destroy();
  // No worker may be left once destroy returns. The advance that follows then runs whatever had
  // already been posted, and that must not touch the editor either.
  EXPECT_EQ(keys->live_workers(), 0u);
  scheduler->advance(0ms);
  EXPECT_EQ(editor.replacements, 0);
}
