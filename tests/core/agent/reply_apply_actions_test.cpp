// Applying a reply's code by hand and a traceback as a problem: the pure
// rules, the editor's search/replace and automatic application with their
// button bars, the save and append bars on real files, Smart Apply through
// the executor's applier under the turn lock, and the traceback report.
#include "core/agent/reply_apply_actions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <map>
#include <random>

#include "core/agent/turn_engine.h"
#include "core/common/sequence_matcher.h"
#include "core/common/text_utils.h"
#include "support/completion_fakes.h"
#include "support/file_gateway_fakes.h"
#include "support/temp_dir.h"
#include "turn_services_rig.h"

namespace zelo::agent {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// ButtonLook. Inside the unnamed namespace below it would not be found, and a failed comparison
// would lose this readable form.
void PrintTo(const ButtonLook& look, std::ostream* os) {
  *os << "{" << look.label.toStdString() << ", " << look.colour.toStdString() << ", " << look.enabled << "}";
}

namespace {

// The window as the actions see it: the editor is a fake text, every call
// is a line, and each bar's buttons can be pressed.
class RecordingApplyWindow final : public ReplyApplyWindow {
 public:
  assist::EditorPort* editor() override { return has_editor ? &text_editor : nullptr; }
  void recolour_editor() override { calls << "recolour"; }
  void highlight_editor_lines(int first, int last, bool focus) override {
    // The bool goes through arg as a number, so a call without focus ends in "|0".
    calls << QStringLiteral("highlight|%1|%2|%3").arg(first).arg(last).arg(focus);
  }
  bool auto_apply_enabled() const override { return auto_apply; }
  void write_chat(const QString& text, const QString& tag) override { calls << "chat|" + text + "|" + tag; }
  // Ids are handed out one after the other in the order the buttons are added, across all bars.
  // Tests that press 1, 2, 3 by number depend on that order.
  std::vector<int> add_button_bar(const QString& background, std::vector<BarButton> bar, bool scroll) override {
    std::vector<int> ids;
    QStringList labels;
    for (BarButton& button : bar) {
      labels << button.look.label;
      looks[next_id] = button.look;
      // The label is kept twice: set_button overwrites the one in looks, while this copy stays, so
      // button() still finds "Insert" once it reads "Inserted!".
      first_labels[next_id] = button.look.label;
      handlers[next_id] = std::move(button.on_press);
      ids.push_back(next_id++);
    }
    // The last field tells the two scroll modes apart: "end" for true, "follow" for false.
    calls << QStringLiteral("bar|%1|%2|%3").arg(background, labels.join(','), scroll ? "end" : "follow");
    return ids;
  }
  void set_button(int id, const ButtonLook& look) override { looks[id] = look; }
  void refresh_sidebar() override { calls << "sidebar"; }
  // Only the file name is recorded, so expectations do not depend on where the temporary project
  // lies.
  void open_file(const QString& path) override { calls << "open|" + QFileInfo(path).fileName(); }
  void save_session() override { calls << "save"; }
  // The request is logged even when the owner refuses it; a test has to look at the chat lines to
  // learn whether the step really went.
  bool drop_last_exchange() override {
    calls << "drop last exchange";
    return owner_drops;
  }
  bool add_problem(const QString& severity, const QString& message, const QString& file, int line) override {
    // With the panels off nothing is logged and false goes back, which is what sends the caller on
    // to add_problem_message.
    if (!panels) return false;
    calls << QStringLiteral("problem|%1|%2|%3|%4").arg(severity, message, file).arg(line);
    return true;
  }
  void add_debug_message(const QString& message, const QString& level) override {
    calls << "debug|" + level + "|" + message;
  }
  void add_problem_message(const QString& text, const QString& severity) override {
    calls << "problem_message|" + text + "|" + severity;
  }

  // The button first written with `label` (the `nth` such, from 0).
  int button(const QString& label, int nth = 0) const {
    // The map runs in id order, so nth counts buttons in the order they were added. The decrement
    // happens only on a matching label: with nth 1 the first match takes it to 0 and the second is
    // returned.
    for (const auto& [id, first] : first_labels) {
      if (first == label && nth-- == 0) return id;
    }
    ADD_FAILURE() << "no button " << label.toStdString();
    // No button ever gets id 0, so pressing this result throws in handlers.at instead of running
    // some other button's handler.
    return 0;
  }
  // The handler receives the id of its own button, which lets it change that button's look through
  // set_button.
  void press(int id) { handlers.at(id)(id); }
  QStringList chat_lines() const {
    QStringList out;
    for (const QString& call : calls) {
      // Cutting the five characters of "chat|" leaves "text|tag", the form the expectations are
      // written in.
      if (call.startsWith("chat|")) out << call.mid(5);
    }
    return out;
  }

  test::FakeEditorPort text_editor;
  bool has_editor = true, auto_apply = true, panels = true;
  // What the chat's owner makes of the drop of the last exchange.
  bool owner_drops = true;
  // One log for all kinds of call, in the order they came. Tests clear it between steps, since
  // contains() would otherwise also find lines of an earlier step.
  QStringList calls;
  // The look as it is now; it changes with each set_button on that id.
  std::map<int, ButtonLook> looks;
  std::map<int, std::function<void(int)>> handlers;

 private:
  // Starts at 1 because 0 is what button() returns when it finds nothing.
  int next_id = 1;
  std::map<int, QString> first_labels;
};

// ---------------------------------------------------------------------------
// Pure rules

TEST(ReplyApplyRules, CodeKindsAndTheirFileNames) {
  // Makes the PHP, Python and script samples long enough to count as whole files: "<?php" with
  // this tail is classified as PHP, while the 13 characters of "<?php echo 1;" stay a snippet.
  const QString long_tail(220, QLatin1Char('x'));
  struct Case {
    const char* why;
    QString code;
    CodeKind kind;
    QString file;
  };
  // The style sheet cases lie on both sides of the limit: six opening braces make a .css file,
  // five leave the text a .txt snippet. The page case also shows that the closing html tag is
  // found in any letter case.
  const std::vector<Case> cases = {
      {"a page", "<!DOCTYPE html><html><body></body></HTML>", {".html", true}, "index.html"},
      {"an opening html tag without its end is no page", "<html><body>", {".txt", false}, "script.txt"},
      {"PHP long enough", "<?php\n" + long_tail, {".php", true}, "script.php"},
      {"short PHP is a snippet", "<?php echo 1;", {".txt", false}, "script.txt"},
      {"a Python module", "import os\n" + long_tail, {".py", true}, "main.py"},
      {"from ... import is Python", "from x import y\n" + long_tail, {".py", true}, "main.py"},
      {"an import naming its module in quotes is a script", "import React from 'react';\n" + long_tail,
       {".js", true}, "app.js"},
      {"a style sheet", "body { a: 1 }\nh1 { }\nh2 { }\nh3 { }\nh4 { }\np { }", {".css", true}, "style.css"},
      {"five braces are not enough", "body { }\nh1 { }\nh2 { }\nh3 { }\nh4 { }", {".txt", false}, "script.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(classify_reply_code(c.code), c.kind);
    // The name is asked for the expected extension, not the classified one, so a wrong
    // classification does not also fail this check.
    EXPECT_EQ(file_name_for_code(c.kind.extension), c.file);
  }
}

// The tag is found whatever its case and keeps its spelling in the text, but is reported in lower
// case. The offset is where the tag stood before the insertion: "<html>", "<BODY>" and "x" make 6
// + 6 + 1 = 13.
TEST(ReplyApplyRules, BlocksGoBeforeTheFirstClosingTagOrAtTheEnd) {
  const auto body = insert_before_closing_tag("<html><BODY>x</Body></html>", "<p>y</p>");
  EXPECT_EQ(body.text, "<html><BODY>x\n<p>y</p>\n</Body></html>");
  EXPECT_EQ(body.before_tag, "</body>");
  EXPECT_EQ(body.offset, 13);
  // Without a closing body tag the closing html tag is the next choice.
  EXPECT_EQ(insert_before_closing_tag("<html>x</html>", "y").text, "<html>x\ny\n</html>");
  // With neither tag the block goes to the end: no tag is named and the offset is the length of
  // the old text, here 1.
  const auto end = insert_before_closing_tag("a", "b");
  EXPECT_EQ(end.text, "a\nb\n");
  EXPECT_TRUE(end.before_tag.isEmpty());
  EXPECT_EQ(end.offset, 1);
}

TEST(ReplyApplyRules, TracebacksAreCutAtTheirErrorLine) {
  const QString traceback =
      "Traceback (most recent call last):\n"
      "  File \"/p/app.py\", line 3, in <module>\n"
      "    main()\n"
      "  File \"/p/app.py\", line 2, in main\n"
      "    raise ValueError(\"bad\")\n"
      "ValueError: bad";
  struct Case {
    const char* why;
    QString text;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"nothing", "", ""},
      {"no traceback", "all fine\n", ""},
      // The source line names an Error too; the error line stands at the margin.
      {"output around it", "started\n" + traceback + "\nmore output\n", traceback},
      {"the header without its colon", "Traceback (most recent call last)\nKeyError: 'k'\nafter",
       "Traceback (most recent call last)\nKeyError: 'k'"},
      {"no error line: to the end", "Traceback (most recent call last):\n  File \"a.py\", line 1\n",
       "Traceback (most recent call last):\n  File \"a.py\", line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(extract_python_traceback(c.text), c.expected);
  }
  EXPECT_EQ(traceback_problem(traceback), (TracebackProblem{"ValueError: bad", "/p/app.py", 2}));
  EXPECT_EQ(traceback_problem("Traceback (most recent call last):\nOSError"), (TracebackProblem{"OSError", "", 0}));
}

TEST(ReplyApplyRules, FuzzyReplaceIsTheExactMatchThenTheBestLineWindow) {
  struct Case {
    const char* why;
    QString content, search, replace;
    QString result;  // the content as it is afterwards
    // The expected similarity: the mean over the lines of a window, each line stripped and scored
    // as twice the matching characters over the length of both.
    double ratio;
  };
  const QString cart =
      "class Cart:\n"
      "    def total(self):\n"
      "        return self.items[0]\n"
      "\n"
      "    def count(self):\n"
      "        return len(self.items)\n";
  const QString prices = "def cost(price, qty):\n    cost = price * qty\n    return cost\n";
  // Two ratios traced. In the 0.84 case 4 of 25 characters differ, so 2 * 21 / 50 = 0.84 and the
  // content stays. In the case of two equal windows the lines score 1.0 and 0.8 (4 of 5
  // characters), so 0.9 is applied, and only to the first window.
  const std::vector<Case> cases = {
      {"an empty search text changes nothing", "abc", "  \n", "x", "abc", 0.0},
      {"an exact match, every occurrence, both texts stripped", "x = 1\ny = 1\n", " 1\n", "2", "x = 2\ny = 2\n", 1.0},
      {"an exact match with an empty replacement removes the text", "keep\ndrop\n", "drop\n", "", "keep\n\n", 1.0},
      // One character of 18 differs (0.944): the line is replaced where it
      // stands, never added at the end beside the old one.
      {"a near miss of one line", prices, "cost = price * qtx", "cost = price * qty * 2",
       "def cost(price, qty):\n    cost = price * qty * 2\n    return cost\n", 2.0 * 17 / 36},
      // First line equal apart from its indentation, one character of 20
      // different in the second: (1.0 + 0.95) / 2.
      {"a near miss of two lines takes the window's indentation", cart,
       "def total(self):\n    return self.itens[0]", "def total(self):\n    return self.items[-1]",
       QString(cart).replace("self.items[0]", "self.items[-1]"), 0.975},
      {"a flat replacement under a flat search: every line at the window's indentation",
       "if ready:\n    first = load(a)\n    second = load(b)\nend\n", "first = load(a)\nsecond = lood(b)",
       "first = load(x)\nsecond = load(y)", "if ready:\n    first = load(x)\n    second = load(y)\nend\n",
       (1.0 + 2.0 * 15 / 32) / 2},
      {"a nested replacement keeps its shape", "def run():\n    if ok:\n        go()\n",
       "if ok:\n    go(1)", "if ok and ready:\n    go()\n    stop()",
       "def run():\n    if ok and ready:\n        go()\n        stop()\n", (1.0 + 2.0 * 4 / 9) / 2},
      {"0.84 is not found", "values = load_items(path)\n", "vaxues = xoad_ixems(paxh)", "x",
       "values = load_items(path)\n", 0.84},
      {"more search lines than content lines", "one line", "a\nb\nc", "x", "one line", 0.0},
      {"of two equally good windows the first is replaced", "a = 1\nb = 2\na = 1\nb = 2", "a = 1\nb = 3",
       "c = 0", "c = 0\na = 1\nb = 2", 0.9},
      {"a search text with CR LF line ends reads as LF", "one\ntwo\n", "one\r\ntwo\r\n", "three", "three\n", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FuzzyReplace result = ReplyApplyActions::_perform_fuzzy_replace(c.content, c.search, c.replace);
    EXPECT_EQ(result.content, c.result);
    // The expected ratios are sums and quotients of doubles, so the last bits may differ from the
    // result's.
    EXPECT_NEAR(result.ratio, c.ratio, 1e-12);
    // The limit itself is excluded: a ratio equal to kFuzzyApplyRatio must not count as applied.
    EXPECT_EQ(result.applied(), c.ratio > kFuzzyApplyRatio);
  }
  // The ratio as the buttons write it.
  EXPECT_EQ(ratio_percent(0.84), "84.0%");
  // One decimal place is kept: 34 / 36 = 0.9444... is written as 94.4%.
  EXPECT_EQ(ratio_percent(2.0 * 17 / 36), "94.4%");
  EXPECT_EQ(ratio_percent(0.975), "97.5%");
  EXPECT_EQ(ratio_percent(1.0), "100.0%");
  EXPECT_EQ(ratio_percent(0.0), "0.0%");
}

// The window search cuts windows short; its answer must be that of the plain
// definition (every window scored in full, the first highest kept) on texts
// full of near ties, blank lines and repeats.
TEST(ReplyApplyRules, TheWindowSearchAnswersAsScoringEveryWindow) {
  // Short pieces that contain one another ("a", "ab", "bar", "foo(bar)") give close scores, the
  // indented one needs stripping, and the empty one puts blank lines into the windows.
  const QStringList pieces = {"a", "b = 1", "return x", "}", "", "  if (y) {", "foo(bar)", "x = y + 1", "bar", "ab"};
  // The fixed seed draws the same texts at every run of a build, so a failure can be repeated.
  std::mt19937 random(7);
  const auto pick = [&](const QString& suffix) {
    // About one line in three gets the suffix. Content uses "z" and search "q", letters no piece
    // contains, so a suffixed line can come near a line of the other side but never equal it.
    return pieces.at(static_cast<int>(random() % pieces.size())) + (random() % 3 == 0 ? suffix : QString());
  };
  int compared = 0;
  for (int round = 0; round < 2000; ++round) {
    QStringList content, search;
    // One to twelve content lines against one to four search lines, so a search longer than the
    // content also comes up.
    for (int i = 1 + static_cast<int>(random() % 12); i > 0; --i) content << pick("z");
    for (int i = 1 + static_cast<int>(random() % 4); i > 0; --i) search << pick("q");
    const QString text = content.join('\n');
    const QString wanted = common::py_strip(search.join('\n'));
    // Rounds the window search does not decide are left out: an empty search, and an exact match,
    // which is replaced directly. If stripping removed blank lines at the ends, the line count no
    // longer fits search and the reference below would score other windows.
    if (wanted.isEmpty() || text.contains(wanted) || wanted.count('\n') + 1 != search.size()) continue;
    if (text.endsWith('\n')) content.removeLast();  // a final line break starts no line

    double best = 0.0;
    int at = -1;
    // When the search has more lines than the content, the loop never runs, and the expected ratio
    // stays 0.0.
    for (int start = 0; start + search.size() <= content.size(); ++start) {
      double sum = 0.0;
      for (int j = 0; j < search.size(); ++j) {
        sum += common::similarity_ratio(common::py_strip(content[start + j]), common::py_strip(search[j]));
      }
      // The first window is taken even at a score of 0. After that only a strictly higher mean
      // wins, so the earliest of equal windows is kept.
      if (at < 0 || sum / search.size() > best) best = sum / search.size(), at = start;
    }
    const FuzzyReplace result = perform_fuzzy_replace(text, wanted, "R");
    // Stops at the first mismatch and prints both texts; going on would only repeat the failure
    // for other draws.
    ASSERT_DOUBLE_EQ(result.ratio, best) << text.toStdString() << "\n--\n" << wanted.toStdString();
    if (result.applied()) {
      // The replacement is a single line, so the whole window shrinks to line "at" of the result.
      // Only the end is compared because the window's indentation may stand before the R.
      ASSERT_TRUE(result.content.split('\n').value(at).endsWith("R")) << result.content.toStdString();
    }
    ++compared;
  }
  // Guards against a test that passes because nearly every round was skipped.
  EXPECT_GT(compared, 1000);
}

// ---------------------------------------------------------------------------
// The actions

class ReplyApplyActionsTest : public test::TempProjectTest, public test::TurnServicesRig {
 protected:
  // Bases are built in the order they are declared, so project exists by the time the rig asks for
  // its path. With the two bases swapped, it would be read before its construction.
  ReplyApplyActionsTest() : TurnServicesRig(project.path()) {}

  // The dependencies are pointers into the fixture, and all actions made in one test share its
  // window, files and button ids. Without a turn the turn services, the workers and the scheduler
  // are not set.
  ReplyApplyActions make(bool with_turn = true) {
    ReplyApplyDeps deps;
    deps.window = &window;
    deps.files = &files;
    if (with_turn) {
      deps.turn = services.get();
      deps.workers = &workers;
      deps.scheduler = &scheduler;
    }
    return ReplyApplyActions(deps);
  }
  QString file_text(const QString& name) const {
    QFile file(project.file(name));
    // The marker keeps a file that does not exist apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
  }

  RecordingApplyWindow window;
};

TEST_F(ReplyApplyActionsTest, EditorSearchReplaceAppliesWithAnUndoButtonOrOffersTheBlock) {
  ReplyApplyActions actions = make();
  // The two final line breaks tell an edit from an undo: the applied text comes out without them,
  // and the undo brings back the text exactly as it was loaded.
  window.text_editor.load("a = 1\nb = 2\n\n");
  ASSERT_TRUE(actions._apply_search_replace("b = 2", "b = 3"));
  EXPECT_EQ(window.text_editor.text, "a = 1\nb = 3");
  // The history holds the whole text from before the edit, not a difference.
  EXPECT_EQ(actions.history_stack, std::vector<QString>{"a = 1\nb = 2\n\n"});
  EXPECT_TRUE(window.chat_lines().contains("\n[System: Perfect match applied.]\n|system"));

  // The undo button puts the text back and hands the drop of the last
  // exchange to the chat's owner (which saves); the line says so only when
  // it went.
  const QString reverted = "\n[System: Last AI action and conversation step reverted.]\n|system";
  // A refusal affects only the chat line: the text is restored, the button is disabled and the
  // history entry is used up all the same.
  window.owner_drops = false;
  const int undo = window.button("Undo Direct Edit & Message");
  window.press(undo);
  EXPECT_EQ(window.text_editor.text, "a = 1\nb = 2\n\n");
  EXPECT_EQ(window.looks[undo], (ButtonLook{"Changes Reverted", "#7f8c8d", false}));
  EXPECT_TRUE(window.calls.contains("drop last exchange"));
  EXPECT_FALSE(window.chat_lines().contains(reverted)) << "the owner refused: the chat kept its step";
  EXPECT_TRUE(actions.history_stack.empty());
  ASSERT_TRUE(actions._apply_search_replace("b = 2", "b = 3"));
  window.owner_drops = true;
  // The second edit added a bar of its own with the same first label, so index 1 picks its button
  // and not the one already used.
  window.press(window.button("Undo Direct Edit & Message", 1));
  EXPECT_EQ(window.text_editor.text, "a = 1\nb = 2\n\n");
  EXPECT_TRUE(window.chat_lines().contains(reverted));

  // Not found: the error line and a bar to apply the replacement by hand.
  window.calls.clear();
  EXPECT_FALSE(actions._apply_search_replace("c = 9", "c = 10"));
  EXPECT_EQ(window.text_editor.text, "a = 1\nb = 2\n\n");
  ASSERT_FALSE(window.chat_lines().isEmpty());
  EXPECT_TRUE(window.chat_lines().front().startsWith("\n[Error: Could not find code block reliably."));
  EXPECT_TRUE(window.calls.contains("bar|#2d2d2d|Replace All,Insert,Append to End|end"));
  const int replace_all = window.button("Replace All");
  window.press(replace_all);
  EXPECT_EQ(window.text_editor.text, "c = 10");
  EXPECT_EQ(window.looks[replace_all].label, "Undo All #Diff");
  // The same button works as a toggle: the first press replaces the whole editor text and turns it
  // into an undo, the second puts the old text back and restores the label.
  window.press(replace_all);
  EXPECT_EQ(window.text_editor.text, "a = 1\nb = 2\n\n");
  EXPECT_EQ(window.looks[replace_all].label, "Replace All");
}

TEST_F(ReplyApplyActionsTest, TheApplyBarInsertsAtTheCursorAndAppends) {
  ReplyApplyActions actions = make();
  // The bar character marks the cursor: it is gone from the result, and the inserted block stands
  // in its place on a line of its own.
  window.text_editor.load("one|two");
  actions._add_apply_button("X", "1");
  window.press(window.button("Insert"));
  EXPECT_EQ(window.text_editor.text, "one\nX\ntwo");
  EXPECT_EQ(window.looks[window.button("Insert")], (ButtonLook{"Inserted!", "#3498db", false}));
  window.press(window.button("Append to End"));
  // Both buttons work on the text as it is when they are pressed, so the appended block follows
  // the one inserted before.
  EXPECT_EQ(window.text_editor.text, "one\nX\ntwo\nX\n");
  EXPECT_EQ(window.looks[window.button("Append to End")].label, "Appended!");
}

TEST_F(ReplyApplyActionsTest, AutoApplyPutsEachKindOfCodeWhereItBelongs) {
  ReplyApplyActions actions = make();
  // A snippet goes into the page before </body>, marked from the line of
  // the insertion point.
  window.text_editor.load("<html>\n<body>\n</body>\n</html>", project.file("index.html"));
  actions._auto_apply_to_editor("<p>one</p>\n<p>two</p>");
  EXPECT_EQ(window.text_editor.text, "<html>\n<body>\n\n<p>one</p>\n<p>two</p>\n</body>\n</html>");
  EXPECT_TRUE(window.chat_lines().contains("\n[Auto-Applied: Snippet inserted before </body>]\n|system"));
  EXPECT_TRUE(window.calls.contains("highlight|3|4|0"));
  EXPECT_EQ(actions.last_change_line, 3);
  EXPECT_EQ(actions.history_stack.size(), 1u);

  // Template filler alone is nothing to apply.
  window.calls.clear();
  actions._auto_apply_to_editor("YENİ KODUN TAMAMI\n(buraya gerçek kodu yaz)");
  // An empty log means that not even a chat line, a bar or a highlight came of it.
  EXPECT_TRUE(window.calls.isEmpty());

  // A style sheet while a page is open becomes style.css of its own.
  const QString css = "body { a: 1 }\nh1 { }\nh2 { }\nh3 { }\nh4 { }\np { }";
  // Six rules are enough to be classified as a style sheet, and index.html is still the open file,
  // so the code is not put into the page.
  actions._auto_apply_to_editor(css);
  EXPECT_EQ(file_text("style.css"), css);
  EXPECT_TRUE(window.chat_lines().contains("\n[System: Detected a new .css file. Saved as 'style.css']\n|system"));
  EXPECT_TRUE(window.calls.contains("open|style.css"));
  EXPECT_EQ(actions.history_stack.size(), 1u) << "the editor is unchanged: nothing to undo";

  // ... but never over a style.css the project has: the bar lets the user decide.
  window.calls.clear();
  project.write("style.css", "kept");
  actions._auto_apply_to_editor(css + "\nem { }");
  EXPECT_EQ(file_text("style.css"), "kept");
  // The bar is offered although automatic application is on: a file that already exists turns the
  // direct save into a question.
  EXPECT_TRUE(window.calls.contains("bar|#1e272e|Save to style.css|end"));

  // Nothing is inserted into a file that is not text (NUL bytes shown).
  const QString binary = QStringLiteral("MZ") + QChar(0) + QStringLiteral("\x01<body></body>");
  window.text_editor.load(binary, project.file("b.bin"));
  // The text does contain a closing body tag, so it would offer a place for the snippet; the NUL
  // check has to come before any insertion.
  actions._auto_apply_to_editor("<p>one</p>\n<p>two</p>");
  EXPECT_EQ(window.text_editor.text, binary);
  EXPECT_TRUE(window.chat_lines().contains("\n[Auto-Apply skipped: b.bin is not text (it holds NUL bytes).]\n|warning"))
      << window.chat_lines().join("\n").toStdString();
}

TEST_F(ReplyApplyActionsTest, AutoApplyWithoutAnOpenFileSavesOrOffersTheFile) {
  ReplyApplyActions actions = make();
  const QString page = "<!doctype html><html><body>hi</body></html>";
  // The setting governs only the write to disk. With it off the editor still receives the page,
  // but the file is offered on a bar and not created.
  window.auto_apply = false;
  actions._auto_apply_to_editor(page);
  EXPECT_EQ(window.text_editor.text, page);
  EXPECT_TRUE(window.chat_lines().contains("\n[Auto-Applied: Full content updated.]\n|system"));
  EXPECT_TRUE(window.calls.contains("bar|#1e272e|Save to index.html|end"));
  EXPECT_EQ(file_text("index.html"), "<missing>");

  window.auto_apply = true;
  // The same page again: index.html does not exist yet, so this time it is saved directly.
  actions._auto_apply_to_editor(page);
  EXPECT_EQ(file_text("index.html"), page);
  EXPECT_TRUE(window.chat_lines().contains("\n[System: Automatically saved as 'index.html']\n|system"));
}

TEST_F(ReplyApplyActionsTest, SaveAndAppendBarsWriteInsideTheProjectOnly) {
  // All bars are added before any button is pressed. The path is judged and the file read on the
  // press, which is why a bar can be offered for page.html before it exists and for a path outside
  // the project.
  ReplyApplyActions actions = make();
  window.text_editor.load("", project.file("page.html"));
  actions._add_write_action_button("page.html", "<html><body></body></html>");
  actions._add_append_action_button("page.html", "<p>added</p>");
  actions._add_write_action_button("../outside.txt", "x");
  // The length is given because the bytes contain a NUL, at which a plain C string would end: 4
  // bytes and the 9 characters of " not text" make 13.
  project.write("data.bin", QByteArray("\xff\xfe\x00\x01 not text", 13));
  actions._add_append_action_button("data.bin", "more");

  const int save = window.button("Save to page.html");
  window.press(save);
  EXPECT_EQ(window.looks[save], (ButtonLook{"Saved: page.html", "#10ac84", false}));
  EXPECT_TRUE(window.calls.contains("open|page.html")) << "the open file is read again";
  const int append = window.button("Append to page.html");
  window.press(append);
  // The append follows the rule of the closing tag: the block lands before the closing body tag of
  // the file just saved, not after the last line.
  EXPECT_EQ(file_text("page.html"), "<html><body>\n<p>added</p>\n</body></html>");
  EXPECT_EQ(window.looks[append].label, "Appended: page.html");

  const int outside = window.button("Save to ../outside.txt");
  window.press(outside);
  EXPECT_EQ(window.looks[outside].label, "Error Saving!");
  EXPECT_FALSE(QFileInfo::exists(QDir(project.path()).filePath("../outside.txt")));

  // A file that cannot be read as text is never written over.
  const int binary = window.button("Append to data.bin");
  window.press(binary);
  EXPECT_EQ(window.looks[binary].label, "Error!");
  QFile data(project.file("data.bin"));
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  EXPECT_EQ(data.readAll(), QByteArray("\xff\xfe\x00\x01 not text", 13));
}

TEST_F(ReplyApplyActionsTest, SmartApplyMatchesUnderTheTurnLockAndWritesInPlace) {
  // Each of the four calls below adds a bar with one button, so the ids 1 to 4 used further down
  // follow the order of these calls.
  ReplyApplyActions actions = make();
  project.write("app.py", "def a():\n    return 1\n");
  window.text_editor.load("", project.file("app.py"));
  actions._add_smart_apply_button("app.py", "return 1", "return 2");
  // A near miss in a file with CR LF line ends: replaced where it stands,
  // each line with its own ending.
  project.write("prices.py", "def cost(price, qty):\r\n    cost = price * qty\r\n    return cost\r\n");
  actions._add_smart_apply_button("prices.py", "cost = price * qtx", "cost = price * qty * 2");
  project.write("notes.txt", "alpha\n");
  actions._add_smart_apply_button("notes.txt", "absent line", "x");
  actions._add_smart_apply_button("gone.py", "a", "b");
  const auto press_and_settle = [&](int id) {
    window.press(id);
    // The edit runs on a worker, and its outcome is queued on the scheduler. Waiting for the
    // queued entry and then advancing by zero runs it here, so the looks can be checked
    // afterwards. A failed ASSERT leaves only this lambda, not the test.
    ASSERT_TRUE(scheduler.wait_for_pending(1));
    scheduler.advance(std::chrono::milliseconds(0));
  };

  // A running turn holds the lock: the edit waits for it.
  std::unique_lock held(services->turn().turn_lock());
  window.press(1);
  // The look changes within the press itself, before the lock is free, and the button is disabled
  // while the edit is pending.
  EXPECT_EQ(window.looks[1], (ButtonLook{"Applying: app.py", "#95a5a6", false}));
  EXPECT_EQ(file_text("app.py"), "def a():\n    return 1\n");
  // The lock must go before the wait below; the edit cannot finish while this thread holds it.
  held.unlock();
  ASSERT_TRUE(scheduler.wait_for_pending(1));
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(file_text("app.py"), "def a():\n    return 2\n");
  EXPECT_EQ(window.looks[1], (ButtonLook{"Updated: app.py", "#10ac84", false}));
  EXPECT_TRUE(window.calls.contains("open|app.py"));

  press_and_settle(2);
  EXPECT_EQ(file_text("prices.py"), "def cost(price, qty):\r\n    cost = price * qty * 2\r\n    return cost\r\n");
  EXPECT_EQ(window.looks[2], (ButtonLook{"Updated: prices.py (Fuzzy)", "#10ac84", false}));

  press_and_settle(3);
  // "absent line" and "alpha" share two characters in order, a and l: 2 * 2 / (11 + 5) = 25%. The
  // button stays enabled, so another try is possible.
  EXPECT_EQ(window.looks[3], (ButtonLook{"Not Found! (25.0%)", "#ee5253", true}));
  EXPECT_EQ(file_text("notes.txt"), "alpha\n");

  // Pressed without settling: the file is read in the press itself, and a failure is shown at once
  // with nothing queued.
  window.press(4);
  EXPECT_EQ(window.looks[4], (ButtonLook{"File Read Error!", "#ee5253", true}));
}

TEST_F(ReplyApplyActionsTest, SmartApplySaysWhyNothingWasWritten) {
  project.write("app.py", "def a():\n    return 1\n");
  {
    // No room on the disk: the match is made, the write refused.
    ReplyApplyActions actions = make();
    // Asks for 2^40 MB to remain free, more than a disk has, so the write is refused after the
    // match succeeded.
    test::gateway::ScopedAdaptive no_room({{"disk_space_buffer_mb", int64_t{1} << 40}});
    actions._add_smart_apply_button("app.py", "return 1", "return 2");
    window.press(1);
    ASSERT_TRUE(scheduler.wait_for_pending(1));
    scheduler.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(window.looks[1], (ButtonLook{"Write Error!", "#ee5253", true}));
    EXPECT_EQ(file_text("app.py"), "def a():\n    return 1\n");
  }
  // Without the turn's services the edit cannot wait for a turn: not made.
  ReplyApplyActions idle = make(/*with_turn=*/false);
  idle._add_smart_apply_button("app.py", "return 1", "return 2");
  // The new actions share the window of the block above, so its first button gets id 2. There is
  // nothing to wait for, because no edit is queued.
  window.press(2);
  EXPECT_EQ(window.looks[2], (ButtonLook{"Not Applied: agent not ready", "#ee5253", true}));
  EXPECT_EQ(file_text("app.py"), "def a():\n    return 1\n");
}

TEST_F(ReplyApplyActionsTest, EditorSearchReplaceNamesTheSimilarity) {
  ReplyApplyActions actions = make();
  struct Case {
    const char* why;
    QString editor, search, replace;
    QString after;
    QString line;
  };
  const std::vector<Case> cases = {
      {"a near miss is replaced in place", "def cost(price, qty):\n    cost = price * qty\n    return cost\n",
       "cost = price * qtx", "cost = price * qty * 2",
       "def cost(price, qty):\n    cost = price * qty * 2\n    return cost",
       "\n[System: Fuzzy match applied (Similarity: 94.4%)]\n|system"},
      {"0.84 is not found", "values = load_items(path)\n", "vaxues = xoad_ixems(paxh)", "x",
       "values = load_items(path)\n",
       "\n[Error: Could not find code block reliably. Best match was 84.0%]\n|error"},
      {"an empty search text", "a = 1\n", " ", "x", "a = 1\n",
       "\n[Error: Could not find code block reliably. Best match was 0.0%]\n|error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // One actions object serves all cases; clearing the log makes front() below the first chat
    // line of the current case.
    window.calls.clear();
    window.text_editor.load(c.editor);
    actions._apply_search_replace(c.search, c.replace);
    // Only an applied edit drops the final line break; where nothing was found the editor keeps
    // its text unchanged.
    EXPECT_EQ(window.text_editor.text, c.after);
    ASSERT_FALSE(window.chat_lines().isEmpty());
    EXPECT_EQ(window.chat_lines().front(), c.line);
  }
}

TEST_F(ReplyApplyActionsTest, ATracebackBecomesAProblemRowOrTheChatsProblemMessage) {
  ReplyApplyActions actions = make();
  const QString traceback = "Traceback (most recent call last):\n  File \"/p/x.py\", line 4, in f\nNameError: y";
  actions._report_traceback_as_problems(traceback);
  // The whole log is compared, so the row and the debug message must be the only calls, in this
  // order.
  EXPECT_EQ(window.calls, (QStringList{"problem|ERROR|NameError: y|/p/x.py|4", "debug|TRACEBACK|" + traceback}));

  window.calls.clear();
  window.panels = false;
  actions._report_traceback_as_problems("  \n");
  // A blank traceback has no error line to show, so a general text takes its place. With the
  // panels off the debug message is left out too.
  EXPECT_EQ(window.calls, QStringList{"problem_message|Python error|ERROR"});

  EXPECT_TRUE(actions._process_full_response("<call name=\"WRITE_FILE\"></call>").isEmpty());
  actions._refresh_sidebar();
  EXPECT_EQ(window.calls.back(), "sidebar");
}

}  // namespace
}  // namespace zelo::agent
