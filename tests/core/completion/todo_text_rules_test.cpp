// The text rules of todo lists: task markers, the parse of a list body, the
// task key and the merge that keeps done marks.
#include <gtest/gtest.h>

#include "core/common/text_utils.h"
#include "core/completion/todo_text_rules.h"

namespace zelo::completion {
namespace {

using tracking::TodoItem;

// The id is derived from the content, so rows with equal text share an id, as the three "Test"
// rows of the merge test do. Those cases are told apart by position and done flag.
TodoItem item(const QString& content, bool done) {
  TodoItem out;
  out.id = QStringLiteral("item_") + content;
  out.content = content;
  out.completed = done;
  return out;
}

// Turns literal rows into entries. The texts go through fromUtf8 because rows may hold letters
// outside ASCII.
std::vector<TodoTaskEntry> entries(std::initializer_list<std::pair<const char*, bool>> rows) {
  std::vector<TodoTaskEntry> out;
  for (const auto& [text, done] : rows) out.push_back(TodoTaskEntry{QString::fromUtf8(text), done});
  return out;
}

// The function returns the cleaned text and a done flag. False stands both for a stripped open
// marker and for no marker, so the text has to be compared too: "[ ] Build" becomes "Build", while
// "Done: Build" stays whole.
TEST(TodoMarkerTest, StripsLeadingAndTrailingMarkersExactlyAsSpelled) {
  struct Case {
    const char* in;
    const char* clean;
    bool done;
  };
  // Spelling is exact, including case: a trailing "[x]" or "(done)" counts, "[Done]" and "(Done)"
  // stay in the text. The limit of six bracketed symbols is in code points; six astral ones take
  // twelve UTF-16 units and must still match.
  const Case cases[] = {
      {"", "", false},
      {"[x] Build", "Build", true},
      {"[DONE] Build", "Build", true},
      {"[DONE]: Build", ": Build", true},  // the colon is not part of the marker
      {"DONE: Build", "Build", true},
      {"tamam: Build", "Build", true},
      {"[ ✅ ] - Build", "Build", true},  // bracketed symbol, then one dash
      {"✔ — Build", "Build", true},
      {"**done** Build", "Build", true},
      {"[ ] Build", "Build", false},
      {"[] Build", "Build", false},
      {"[WIP] Build", "Build", false},
      {"⏳ Build", "Build", false},
      {"[🔄] Build", "Build", false},  // astral symbol inside brackets
      {"🔄 Build", "Build", false},
      {"[→] Build", "Build", false},  // symbol bracket
      {"[→→→→→→] Build", "Build", false},  // six symbols still count
      {"[→→→→→→→] Build", "[→→→→→→→] Build", false},  // seven do not
      {"[🗸🗸🗸🗸🗸🗸] Build", "Build", false},  // six astral code points
      {"[a] Build", "[a] Build", false},  // a letter is not a symbol
      {"Build (done)", "Build", true},
      {"Build ✅ ✅ [x]", "Build", true},  // a run of trailing markers
      {"Build 🗸", "Build", true},
      {"Build [Done]", "Build [Done]", false},  // other spellings are text
      {"Build (Done)", "Build (Done)", false},
      {"Done: Build", "Done: Build", false},
  };
  for (const Case& c : cases) {
    const auto [clean, done] = _strip_completion_marker(QString::fromUtf8(c.in));
    EXPECT_EQ(clean, QString::fromUtf8(c.clean)) << c.in;
    EXPECT_EQ(done, c.done) << c.in;
  }
}

TEST(TodoMarkerTest, LongLinesOfBlanksAndMarkersStayLinear) {
  // A pattern with a repeated optional blank before the end anchor would
  // backtrack over every blank; the hand-read trailing run does not.
  const QString blanks = QStringLiteral("Build") + QString(200'000, QLatin1Char(' ')) + QStringLiteral("x");
  // The final x means there is no trailing marker, the worst case for a retrying pattern: starting
  // again at every one of 200,000 blanks would cost about 20 billion steps.
  EXPECT_EQ(_strip_completion_marker(blanks).second, false);
  QString markers = QStringLiteral("Build");
  // All 50,000 markers form one trailing run, so the whole run must go and leave just "Build".
  for (int i = 0; i < 50'000; ++i) markers += QStringLiteral(" ✅");
  const auto [clean, done] = _strip_completion_marker(markers);
  EXPECT_EQ(clean, QStringLiteral("Build"));
  EXPECT_TRUE(done);
}

TEST(TodoParseTest, TitlesAndTaskForms) {
  struct Case {
    const char* body;
    const char* title;
    std::vector<std::pair<const char*, bool>> tasks;
  };
  // The title is the heading text or the part of the first line before a colon, otherwise the
  // default. A marker may stand before a number, as in "[x] 2. Write app.js". In the "# Title"
  // case the star and "1)" forms are no tasks, and "- [x]" is dropped because no text remains
  // after the marker.
  const Case cases[] = {
      {"## Plan\n- [ ] Create index.html\n- [x] Create style.css ✅", "Plan",
       {{"Create index.html", false}, {"Create style.css", true}}},
      {"Tasks: three steps\n1. Create index.html", "Tasks", {{"Create index.html", false}}},
      {"1. Setup: create the page", "1. Setup", {}},  // a title line, never a task
      {"[x] 2. Write app.js\n[ ] 3. Test", "Görev Listesi", {{"Write app.js", true}, {"Test", false}}},
      {"- DONE: Build\n- [DONE] Ship\n- [DONE]: Deploy", "Görev Listesi",
       {{"Build", true}, {"Ship", true}, {": Deploy", true}}},
      {"- ⏳ Build\n- [→] Lint\n- Test (done)\n- Ship [Done]", "Görev Listesi",
       {{"Build", false}, {"Lint", false}, {"Test", true}, {"Ship [Done]", false}}},
      {"# Title\n* starred\n1) paren\n•  bullet\n-   \n- [x]", "Title", {{"bullet", false}}},
      {"\r\n  - a  \r\n\r\n", "Görev Listesi", {{"a", false}}},
      // A plan sent as broken JSON is no list: its first line reads as a title.
      {"{\"tasks\": [\"a\", \"b\"", "{\"tasks\"", {}},
  };
  for (const Case& c : cases) {
    // The flags are unblocked mode, a list already exists, and system follow-up, in that order.
    // The first two are set here so that neither the cap nor the downgrade interferes; otherwise
    // the case with Build, Ship and Deploy, all done, would come back open as a first list.
    const ParsedTodoList parsed = _parse_todo_content_to_title_and_tasks(QString::fromUtf8(c.body), {true, true, false});
    EXPECT_EQ(parsed.title, QString::fromUtf8(c.title)) << c.body;
    std::vector<TodoTaskEntry> expected;
    for (const auto& [text, done] : c.tasks) expected.push_back({QString::fromUtf8(text), done});
    EXPECT_EQ(parsed.tasks, expected) << c.body;
  }
}

TEST(TodoParseTest, TitleLengthCountsCodePoints) {
  // 48 letters and an astral emoji: 49 code points (50 UTF-16 units) is
  // still "shorter than 50"; one more letter is not.
  const QString fits = QString(48, QLatin1Char('a')) + QStringLiteral("🔄");
  EXPECT_EQ(_parse_todo_content_to_title_and_tasks(fits + QStringLiteral(": x\n- a")).title, fits);
  const QString longer = QString(49, QLatin1Char('a')) + QStringLiteral("🔄");
  // With 50 code points the line is no title any more, so the default is used, and the task below
  // it does not change that.
  EXPECT_EQ(_parse_todo_content_to_title_and_tasks(longer + QStringLiteral(": x\n- a")).title, kDefaultTodoTitle);
}

TEST(TodoParseTest, CapsAtFifteenOutsideTheUnblockedMode) {
  QString body;
  // Sixteen tasks are one more than the cap, the smallest body that triggers it.
  for (int i = 1; i <= 16; ++i) body += QStringLiteral("- task %1\n").arg(i);
  const ParsedTodoList capped = _parse_todo_content_to_title_and_tasks(body, {false, false, false});
  EXPECT_EQ(capped.tasks.size(), 15u);
  // Keeps the count before the cut, here 16, which the warning text needs; 0 means nothing was
  // cut. The cut takes the tail, so "task 16" is the one that goes.
  EXPECT_EQ(capped.capped_from, 16);
  EXPECT_EQ(capped.tasks.back().content, QStringLiteral("task 15"));
  EXPECT_EQ(todo_task_cap_warning(16),
            QStringLiteral("⚠️ Warning: TODO_LIST has 16 tasks (max 15). AI should keep TODO_LIST focused."));

  const ParsedTodoList unblocked = _parse_todo_content_to_title_and_tasks(body, {true, false, false});
  EXPECT_EQ(unblocked.tasks.size(), 16u);
  EXPECT_EQ(unblocked.capped_from, 0);
}

// Several tasks that are all done in the very first list are reopened. An existing list, a system
// follow-up, a single task or one open task each prevent this, and each case changes one of these
// conditions.
TEST(TodoParseTest, AFirstListArrivingAllDoneIsDowngraded) {
  const QString three = QStringLiteral("- [x] a\n- [x] b\n- [x] c");
  struct Case {
    const char* why;
    QString body;
    TodoParseContext context;
    bool downgraded;
  };
  const Case cases[] = {
      {"first list, several tasks", three, {false, false, false}, true},
      {"a single done task stays done", QStringLiteral("- [x] a"), {false, false, false}, false},
      {"a list that replaces one keeps its marks", three, {false, true, false}, false},
      {"a system follow-up keeps its marks", three, {false, false, true}, false},
      {"one open task: nothing to downgrade", QStringLiteral("- [x] a\n- b"), {false, false, false}, false},
  };
  for (const Case& c : cases) {
    const ParsedTodoList parsed = _parse_todo_content_to_title_and_tasks(c.body, c.context);
    EXPECT_EQ(parsed.downgraded, c.downgraded) << c.why;
    // The other cases contain done marks that must survive, so any_done is checked just for the
    // downgraded one.
    if (c.downgraded) {
      EXPECT_FALSE(parsed.any_done()) << c.why;
    }
  }
}

TEST(TodoParseTest, AMegabyteBodyParsesWithinTheCap) {
  QString body = QStringLiteral("## Big\n");
  while (body.size() < 1'000'000) body += QStringLiteral("- [x] write page number %1.html ✅\n").arg(body.size());
  // Has no line break, colon or list marker, so the parser must get past 200,000 characters
  // without finding a form.
  body += QString(200'000, QLatin1Char('z'));  // one long line without a form
  // The existing-list flag rules out the downgrade, while unblocked mode is off, so the cap
  // applies to the roughly 26,000 tasks.
  const ParsedTodoList parsed = _parse_todo_content_to_title_and_tasks(body, {false, true, false});
  EXPECT_EQ(parsed.title, QStringLiteral("Big"));
  EXPECT_EQ(parsed.tasks.size(), 15u);
  EXPECT_GT(parsed.capped_from, 15);
}

// Plain lower-casing would leave ß and the fi ligature as they are. Full folding turns them into
// "ss" and "fi", so "Straße" and "STRASSE" share the key "strasse".
TEST(TodoTaskKeyTest, TrimsCollapsesAndFoldsFully) {
  EXPECT_EQ(_normalize_todo_task_key(QStringLiteral("  Create  Index.HTML \t")), QStringLiteral("create index.html"));
  EXPECT_EQ(_normalize_todo_task_key(QStringLiteral("Straße")), _normalize_todo_task_key(QStringLiteral("STRASSE")));
  EXPECT_EQ(_normalize_todo_task_key(QStringLiteral("ﬁle")), QStringLiteral("file"));
  // A text of blanks has an empty key, which the merge treats as no task.
  EXPECT_EQ(_normalize_todo_task_key(QStringLiteral("   ")), QString());
}

TEST(TodoMergeTest, KeepsDoneMarksWhenTheListsOverlapEnough) {
  const std::vector<TodoItem> abc{item("A", true), item("B", true), item("C", false)};
  struct Case {
    const char* why;
    std::vector<TodoItem> existing;
    std::vector<TodoTaskEntry> incoming;
    bool followup;
    std::vector<bool> done;
  };
  std::vector<TodoItem> six;
  for (const char* t : {"one", "two", "three", "four", "five", "six"}) six.push_back(item(t, false));
  // Of the two overlapping texts just "one" is done, so keeping the marks shows as a single true
  // in first place.
  six[0].completed = true;
  const std::vector<TodoTaskEntry> two_matching = entries({{"one", false}, {"two", false}, {"x", false},
                                                           {"y", false}, {"z", false}, {"w", false}});
  // With abc, A and B bring their marks, C was open and D is new, giving true, true, false, false.
  // The six-item list overlaps in "one" and "two": too few for an ordinary list, enough for a
  // system follow-up. For the repeated key two done items exist, so the first two "Test" rows use
  // them up and the third stays open.
  const Case cases[] = {
      {"overlap 3 reaches threshold 1", abc, entries({{"A", false}, {"B", false}, {"C", false}, {"D", false}}), false,
       {true, true, false, false}},
      {"overlap 2 under threshold 3", six, two_matching, false, {false, false, false, false, false, false}},
      {"a system follow-up keeps any overlap", six, two_matching, true, {true, false, false, false, false, false}},
      {"repeated keys use up the done count",
       {item("Test", true), item("Test", true), item("Test", false)},
       entries({{"Test", false}, {"Test", false}, {"Test", false}}), false, {true, true, false}},
      {"keys ignore case, blanks and ß", {item("Straße  bauen", true)}, entries({{"STRASSE bauen", false}}), false, {true}},
      {"no existing list", {}, entries({{"A", false}}), false, {false}},
  };
  for (const Case& c : cases) {
    const auto merged = _merge_preserved_todo_completion_state(c.incoming, c.existing, c.followup);
    // Has to be fatal, because the loop below indexes c.done by the merged size.
    ASSERT_EQ(merged.size(), c.done.size()) << c.why;
    for (size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i].completed, c.done[i]) << c.why << " #" << i;
  }
}

TEST(TodoMergeTest, DropsEmptyEntriesAndKeepsIncomingTexts) {
  // The blank entry goes although it is marked done. "B" matches the open item "b" but keeps its
  // own mark and spelling, so an open old item does not clear an incoming done mark.
  const auto merged = _merge_preserved_todo_completion_state(entries({{"  a ", false}, {"   ", true}, {"B", true}}),
                                                             {item("b", false)}, false);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], (TodoTaskEntry{QStringLiteral("a"), false}));
  EXPECT_EQ(merged[1], (TodoTaskEntry{QStringLiteral("B"), true}));
}

}  // namespace
}  // namespace zelo::completion
