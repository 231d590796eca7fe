// Which todo item an announced completion marks, and when a mark is
// refused: blockers of the task's file, the last open task while the gate
// fails. The list is the real TodoListModel and the process-wide tracker.
#include <gtest/gtest.h>

#include <QMap>

#include "core/completion/todo_task_marker.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/agent/recording_agent_ui.h"

namespace zelo::completion {
namespace {

// Builds the marker over the real list model and a recording UI, with its other dependencies
// answered from the fixture's fields. The lambdas read those fields at call time, so a test can
// change gate_passes, blockers or run_results between two marks and the same marker sees it.
// gate_asked and asked_runs record which questions the marker put, which lets a test prove the
// order of its checks.
class TodoTaskMarkerTest : public ::testing::Test {
 protected:
  TodoTaskMarkerTest() {
    tracking::reset_task_tracker();
    TodoTaskMarkerDeps deps;
    deps.model = &model;
    deps.ui = &ui;
    deps.completion_gate_passes = [this] {
      ++gate_asked;
      return gate_passes;
    };
    // QMap::value gives an empty list for a file without an entry, so an unset file has no
    // blockers.
    deps.blocking_issues_for_file = [this](const QString& file) { return blockers.value(file); };
    // The task's file: the first word ending in a known extension.
    deps.extract_task_filename = [](const QString& text) {
      // Main.py ends in none of these extensions, so "Run main.py" yields a null name and its
      // refusal cannot come from file blockers.
      for (const QString& word : text.split(' ')) {
        if (word.endsWith(".html") || word.endsWith(".css") || word.endsWith(".js")) return word;
      }
      return QString();
    };
    deps.run_result_seen = [this](const QString& task) {
      asked_runs << task;
      return run_results.contains(task);
    };
    marker = std::make_unique<TodoTaskMarker>(std::move(deps));
  }
  // The tracker outlives the fixture, so it is reset on both sides of a test. The last test
  // registers a callback that refers to its own locals and to this model.
  ~TodoTaskMarkerTest() override { tracking::reset_task_tracker(); }

  // Installs the tasks; those in `done` (1-based) are marked done directly.
  void install(const QStringList& tasks, const QList<int>& done = {}) {
    std::vector<tracking::TodoTaskEntry> entries;
    for (const QString& task : tasks) entries.push_back({task, false});
    model.install(QStringLiteral("Plan"), entries);
    // Marks go straight to the model, past the marker, so gate_asked stays 0 after an install.
    // Positions start at 1: {3} marks the element at offset 2. The ids exist once the model holds
    // the list, hence the order.
    for (int index : done) model.mark_task_completed((*model.items())[static_cast<size_t>(index - 1)].id);
  }
  QList<bool> completed() const {
    QList<bool> out;
    // Without a list the result is empty instead of a dereferenced empty optional.
    for (const auto& item : model.items().value_or(std::vector<tracking::TodoItem>{})) out << item.completed;
    return out;
  }

  tracking::TodoListModel model;
  test::RecordingAgentUi ui;
  bool gate_passes = true;
  int gate_asked = 0;
  QMap<QString, QStringList> blockers;
  QStringList run_results;  // run tasks whose result came back
  QStringList asked_runs;
  // Declared last and so destroyed first, because its dependencies point at the members above.
  std::unique_ptr<TodoTaskMarker> marker;
};

// A run task is done when its run reported back, not when the model says
// so before any result arrived; other tasks are not asked about runs.
TEST_F(TodoTaskMarkerTest, ARunTaskIsMarkedOnlyOnceItsResultCameBack) {
  install({"Write main.py", "Run main.py", "Check the output"});
  EXPECT_TRUE(marker->mark_todo_task_completed("Write main.py", std::nullopt));
  EXPECT_TRUE(asked_runs.isEmpty());
  EXPECT_FALSE(marker->mark_todo_task_completed("Run main.py", std::nullopt));
  EXPECT_EQ(completed(), (QList<bool>{true, false, false}));
  ASSERT_FALSE(ui.lines().isEmpty());
  EXPECT_TRUE(ui.lines().back().contains("çalıştırmanın sonucu gelmedi")) << ui.lines().back().toStdString();
  // The refusal is not remembered: the same call succeeds as soon as the result is there.
  run_results << "Run main.py";
  EXPECT_TRUE(marker->mark_todo_task_completed("Run main.py", std::nullopt));
  EXPECT_EQ(completed(), (QList<bool>{true, true, false}));
}

TEST_F(TodoTaskMarkerTest, TheIndexChoosesAnOpenItemOtherwiseTheTextDecides) {
  struct Case {
    const char* why;
    std::optional<int> index;
    QString text;
    QList<bool> after;
  };
  // Item 3 starts done. Index 2 therefore marks style.css although the text names index.html,
  // while index 3 is already done and the text picks item 1. The values 0, -1 and 9 lie outside 1
  // to 3, so the text picks item 2.
  const std::vector<Case> cases = {
      {"a valid open index wins over the text", 2, "index.html sayfasını yaz", {false, true, true}},
      {"a valid done index falls back to the text", 3, "index.html sayfasını yaz", {true, false, true}},
      {"zero is ignored", 0, "style.css dosyasını yaz", {false, true, true}},
      {"a negative index is ignored", -1, "style.css dosyasını yaz", {false, true, true}},
      {"an index beyond the list is ignored", 9, "style.css dosyasını yaz", {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh list per case keeps the previous case's mark from changing which items are open.
    install({"index.html sayfasını yaz", "style.css dosyasını yaz", "app.js dosyasını yaz"}, {3});
    EXPECT_TRUE(marker->mark_todo_task_completed(c.text, c.index));
    EXPECT_EQ(completed(), c.after);
  }
}

TEST_F(TodoTaskMarkerTest, TheLastOpenTaskWaitsForTheGateOthersDoNot) {
  gate_passes = false;
  install({"index.html yaz", "style.css yaz", "app.js yaz"});
  EXPECT_TRUE(marker->mark_todo_task_completed("index.html yaz", std::nullopt)) << "the first of three";
  EXPECT_TRUE(marker->mark_todo_task_completed("style.css yaz", std::nullopt));
  EXPECT_FALSE(marker->mark_todo_task_completed("app.js yaz", std::nullopt)) << "the last one";
  EXPECT_EQ(completed(), (QList<bool>{true, true, false}));
  // Two marks went through despite the failing answer, so the answer counts just for the last open
  // task, though it is asked for earlier.
  EXPECT_EQ(gate_asked, 3) << "the gate is asked on every mark";
  EXPECT_EQ(ui.matching("update|"),
            QStringList{"update|⚠️ Son görev tamamlanmadı sayıldı; placeholder'lar hâlâ duruyor.\n|warning"});
  gate_passes = true;
  EXPECT_TRUE(marker->mark_todo_task_completed("app.js yaz", std::nullopt));
}

TEST_F(TodoTaskMarkerTest, BlockersOfTheTasksFileRefuseTheMark) {
  install({"index.html yaz", "about.html yaz"});
  // The key must equal the name extract_task_filename returns. The second task stays open, so the
  // last-task rule plays no part here.
  blockers["index.html"] = QStringList{"index.html: nav missing"};
  EXPECT_FALSE(marker->mark_todo_task_completed("index.html yaz", 1));
  EXPECT_EQ(ui.matching("update|"),
            QStringList{"update|⚠️ index.html için validation blocker'ları duruyor; görev henüz tamamlanmış "
                        "sayılmadı.\n|warning"});
  EXPECT_EQ(gate_asked, 0) << "refused before the gate";
  // Blockers of the final stage only are not handed over: the mark goes on.
  blockers.clear();
  EXPECT_TRUE(marker->mark_todo_task_completed("index.html yaz", 1));
}

TEST_F(TodoTaskMarkerTest, AlreadyCompletedByIndexOrText) {
  install({"index.html yaz", "style.css yaz"}, {1});
  EXPECT_TRUE(marker->is_todo_task_already_completed("anything", 1)) << "a valid index decides alone";
  EXPECT_FALSE(marker->is_todo_task_already_completed("index.html yaz", 2)) << "even against the text";
  // Position 7 is outside a list of two, so the text finds item 1, which is done.
  EXPECT_TRUE(marker->is_todo_task_already_completed("index.html yaz", 7)) << "an invalid index: the text";
  EXPECT_FALSE(marker->is_todo_task_already_completed("style.css yaz", std::nullopt));
}

// No install call is made, so the model holds no list, and both calls must return before the gate
// is asked.
TEST_F(TodoTaskMarkerTest, WithoutAListBothAnswerFalse) {
  EXPECT_FALSE(marker->mark_todo_task_completed("index.html yaz", 1));
  EXPECT_FALSE(marker->is_todo_task_already_completed("index.html yaz", 1));
  EXPECT_EQ(gate_asked, 0);
}

TEST_F(TodoTaskMarkerTest, AMarkTellsTheTrackerAfterTheList) {
  install({"index.html yaz", "style.css yaz"});
  const auto tracker = tracking::get_task_tracker();
  // The tracker gets the same two texts as the list, so the second mark completes both of them.
  tracker->set_tasks({"index.html yaz", "style.css yaz"}, "Plan");
  // Starts false, so the final check also fails if the callback does not run at all.
  bool list_done_when_told = false;
  tracker->on_all_completed([&] { list_done_when_told = model.all_completed(); });
  EXPECT_TRUE(marker->mark_todo_task_completed("index.html yaz", std::nullopt));
  EXPECT_TRUE(marker->mark_todo_task_completed("style.css yaz", std::nullopt));
  EXPECT_TRUE(list_done_when_told) << "the tracker's callback sees the list already marked";
}

}  // namespace
}  // namespace zelo::completion
