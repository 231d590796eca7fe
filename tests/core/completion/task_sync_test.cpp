// The sync of tasks already done on disk after a reply, the next open task
// and the progress blocks the follow-up prompts append.
#include <gtest/gtest.h>

#include "core/completion/todo_completion_services.h"
#include "core/completion/todo_completion.h"
#include "task_inference_fixture.h"

namespace zelo::completion {
namespace {

// Adds to the inference fixture a plan held in two places: the list model, whose items the sync
// marks, and the tracker, whose tasks the progress block prints. The tests then check that both
// agree after a sync.
class TaskSyncTest : public TaskInferenceTest {
 protected:
  // Both stores get the same texts in the same order, so a position in the model's list means the
  // same task in the tracker. A test that only reads the progress block can set the tracker alone.
  void plan(const QStringList& tasks) {
    std::vector<tracking::TodoTaskEntry> entries;
    for (const QString& t : tasks) entries.push_back({t, false});
    model.install(QStringLiteral("Plan"), entries);
    tracker->set_tasks(tasks);
  }
  // Without an installed list the result is an empty vector, so a comparison fails plainly instead
  // of reading an absent value.
  std::vector<bool> done_flags() const {
    std::vector<bool> out;
    for (const TodoItem& item : model.items().value_or(std::vector<TodoItem>{})) out.push_back(item.completed);
    return out;
  }
  // Recorded chat updates have the form "update|text|system"; filtering on the prefix keeps other
  // UI calls out of the counts.
  QStringList chat_lines() const { return ui.matching(QStringLiteral("update|")); }
  // Two pages share one script. With require_multi_page set, a task for app.js alone has to wait
  // while a page is missing from disk.
  void multi_page_spec() {
    requirements::RequestSpec spec;
    spec.required_files = QStringList{"index.html", "about.html", "app.js"};
    spec.required_html_files = QStringList{"index.html", "about.html"};
    spec.shared_js_files = QStringList{"app.js"};
    spec.require_multi_page = true;
    state.update_request(
        [&](turn::RequestScope& r) { r.active_request_spec = std::make_shared<requirements::RequestSpec>(spec); });
  }
};

TEST_F(TaskSyncTest, MarksOnlyTasksThatPointSomewhereAndAreDone) {
  // The first task names a file that exists, so it can be judged done. The second names neither
  // file nor surface, so nothing on disk can prove it and it stays open.
  project.write("index.html", "<html><h1>x</h1></html>");
  plan({"Create index.html", "Polish the design"});
  EXPECT_EQ(inference->_sync_effectively_ready_todo_tasks(), 1);
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(tracker->get_remaining_count(), 1);  // the tracker is told at once
  EXPECT_EQ(test::texts(chat_lines()),
            test::texts({"update|ℹ️ 1 görev doğrulanmış dosya durumundan otomatik tamamlandı: Create index.html\n|system"}));
  // A second sync finds nothing new and says nothing.
  EXPECT_EQ(inference->_sync_effectively_ready_todo_tasks(), 0);
  // The size is still 1 because the second sync posted no message.
  EXPECT_EQ(chat_lines().size(), 1);
}

TEST_F(TaskSyncTest, FiveMarksPreviewThree) {
  QStringList tasks;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    project.write(QStringLiteral("%1.html").arg(name), "<p>x</p>");
    // The blanks around the text are deliberate: the message expected below shows the tasks
    // trimmed.
    tasks << QStringLiteral("  Create %1.html ").arg(name);
  }
  plan(tasks);
  // The return value and the number in the message count all five marks; only the list of names
  // stops at three and ends in "...".
  EXPECT_EQ(inference->_sync_effectively_ready_todo_tasks(), 5);
  EXPECT_EQ(test::texts(chat_lines()),
            test::texts({"update|ℹ️ 5 görev doğrulanmış dosya durumundan otomatik tamamlandı: Create a.html, "
                         "Create b.html, Create c.html, ...\n|system"}));
}

// No plan is installed here, so the model has no list: the sync answers 0 and the next task is an
// empty optional.
TEST_F(TaskSyncTest, NoListNothingToDo) {
  EXPECT_EQ(inference->_sync_effectively_ready_todo_tasks(), 0);
  EXPECT_FALSE(inference->_get_next_incomplete_task_info(true));
  EXPECT_TRUE(chat_lines().isEmpty());
}

TEST_F(TaskSyncTest, SharedScriptWaitsForMissingPages) {
  multi_page_spec();
  project.write("index.html", "<html></html>");
  // app.js is on disk, so its create task would pass on file existence; the deferral alone keeps
  // it open while about.html is missing.
  project.write("app.js", "");
  plan({"app.js oluştur", "about.html oluştur"});
  EXPECT_TRUE(inference->_should_defer_shared_js_task(TodoItem{"i", "app.js oluştur"}));
  // Naming a page beside the script lifts the deferral, since the task is then not about the
  // shared script alone.
  EXPECT_FALSE(inference->_should_defer_shared_js_task(TodoItem{"i", "app.js ve index.html oluştur"}));
  EXPECT_FALSE(ready(QStringLiteral("app.js oluştur")));  // deferred: never ready

  const auto next = inference->_get_next_incomplete_task_info(true);
  ASSERT_TRUE(next);
  // Indexes count from 1. The last field tells whether the file is on disk, not whether the task
  // is ready: it is false here for the missing about.html, and true below for app.js, whose task
  // is deferred.
  EXPECT_EQ(*next, (turn::NextTaskInfo{2, "about.html oluştur", "about.html", false}));
  // Without skipping, the first open item.
  EXPECT_EQ(inference->_get_next_incomplete_task_info(false)->index, 1);

  // Nothing left but the deferred task: it is returned all the same.
  plan({"app.js oluştur"});
  const auto fallback = inference->_get_next_incomplete_task_info(true);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (turn::NextTaskInfo{1, "app.js oluştur", "app.js", true}));

  // Once the pages exist the script is no longer deferred.
  project.write("about.html", "<html></html>");
  EXPECT_FALSE(inference->_should_defer_shared_js_task(TodoItem{"i", "app.js oluştur"}));
}

TEST_F(TaskSyncTest, NextTaskSkipsWhatIsDoneOnDisk) {
  project.write("index.html", "<html></html>");
  plan({"Create index.html", "Create contact.html"});
  // With true, item 1 is passed over because index.html already satisfies it; with false, the
  // first unmarked item comes back whatever the disk says.
  EXPECT_EQ(*inference->_get_next_incomplete_task_info(true),
            (turn::NextTaskInfo{2, "Create contact.html", "contact.html", false}));
  EXPECT_EQ(*inference->_get_next_incomplete_task_info(false),
            (turn::NextTaskInfo{1, "Create index.html", "index.html", true}));
}

TEST_F(TaskSyncTest, TaskProgressBlock) {
  // Only the tracker is filled, which shows that this block is built from it and not from the list
  // model.
  tracker->set_tasks({"Create index.html", "Create style.css", "Add the footer"});
  // Index 2 is style.css, counting from 1. That gives 1/3 completed, and NEXT falls on the first
  // open task, #1.
  tracker->mark_completed_by_index(2);
  EXPECT_EQ(inference->_get_task_progress_info().toStdString(),
            "\n\n📋 TASK PROGRESS (from your TODO_LIST):\n"
            "  1. [⏳ TODO] Create index.html\n"
            "  2. [✅ DONE] Create style.css\n"
            "  3. [⏳ TODO] Add the footer\n"
            "\nProgress: 1/3 completed.\n"
            "👉 NEXT: Task #1 — Create index.html\n"
            "Focus on this task first. If a newly discovered required file/blocker is needed, handle it as part of "
            "this task. Do NOT redo completed tasks.");

  // Unblocked mode silences the block even though the tracker still has open tasks.
  unblocked = true;
  EXPECT_TRUE(inference->_get_task_progress_info().isEmpty());
  unblocked = false;
  // A tracker whose list is done (inactive) or empty gives no block.
  tracker->mark_all_completed();
  EXPECT_TRUE(inference->_get_task_progress_info().isEmpty());
  tracker->reset();
  EXPECT_TRUE(inference->_get_task_progress_info().isEmpty());
}

TEST_F(TaskSyncTest, ValidationProgressBlockListsTwelveBlockers) {
  for (int i = 1; i <= 15; ++i) pending << QStringLiteral("issue %1").arg(i);
  pending << QString();  // empty ones are dropped
  tracker->set_tasks({"Create index.html"});
  repair_active = true;
  const QStringList lines = inference->_get_task_progress_info().split(u'\n');
  // The sum is two empty lines from the leading breaks, the heading with two steps, a separator
  // and the count line, twelve blockers and the closing sentence: 20 lines, indexes 0 to 19.
  ASSERT_EQ(lines.size(), 2 + 3 + 2 + 12 + 1);
  EXPECT_EQ(lines[2], QStringLiteral("📋 VALIDATION PROGRESS (repair mode):"));
  EXPECT_EQ(lines[3], QStringLiteral("  1. [⛔ HOLD] Yeni TODO görevlerine geçme"));
  EXPECT_EQ(lines[4], QStringLiteral("  2. [⏳ TODO] Aşağıdaki validation blocker'larını düzelt"));
  // The count gives the full 15, though 12 are listed. Blockers start at index 7, so the twelfth
  // is at 7 + 11 = 18.
  EXPECT_EQ(lines[6], QStringLiteral("Remaining blockers: 15"));
  EXPECT_EQ(lines[18], QStringLiteral("  - issue 12"));
  EXPECT_EQ(lines.last(), QStringLiteral("Ignore stale TODO items and fix only the blocker list."));

  // Single-file mode for a single-file placeholder request.
  repair_active = false;
  request(QStringLiteral("Tek HTML dosyası yap"));
  EXPECT_TRUE(inference->_get_task_progress_info().startsWith(
      QStringLiteral("\n\n📋 VALIDATION PROGRESS (single-file execution mode):\n  1. [✅ DONE] Tüm placeholder'lar")));
  // The placeholder progress comes first while placeholders remain.
  project.write("index.html", "<html><!-- CSS_PLACEHOLDER --></html>");
  // The file must be recorded as written, because the placeholder scan goes over written files.
  written(QStringLiteral("index.html"));
  EXPECT_TRUE(inference->_get_task_progress_info().startsWith(QStringLiteral("\n\n📋 PLACEHOLDER PROGRESS:")));

  pending.clear();
  EXPECT_TRUE(inference->_get_validation_progress_info(false).isEmpty());
}

// A failing validation answer is logged: the task stays open, the blocks
// are empty, nothing is thrown at the turn.
TEST_F(TaskSyncTest, FailingPortsAnswerNotDoneAndEmpty) {
  project.write("index.html", "<p>x</p>");
  plan({"Create index.html"});
  tracker->set_tasks({"Create index.html"});
  // From here the validation answers throw. The readiness, progress and next-task questions turn
  // that into "not done" or an empty text, while the sync lets the exception through to its
  // caller.
  ports_throw = true;
  repair_active = true;
  EXPECT_FALSE(ready(QStringLiteral("Create index.html")));
  EXPECT_TRUE(inference->_get_task_progress_info().isEmpty());
  const auto next = inference->_get_next_incomplete_task_info(true);
  ASSERT_TRUE(next);
  // index.html exists, but its check failed, so the task is not skipped as done.
  EXPECT_EQ(next->index, 1);
  EXPECT_THROW(inference->_sync_effectively_ready_todo_tasks(), std::runtime_error);  // the executor logs it
}

// The turn asks through TodoCompletionServices, which answers from the task
// inference.
TEST_F(TaskSyncTest, TheTurnsServicesAnswerFromTheInference) {
  // The task tracker is shared process state, so it is reset before and after to keep this plan
  // from reaching other tests.
  tracking::reset_task_tracker();
  TodoCompletion todo(TodoCompletionDeps{&model, &state, &ui});
  TodoCompletionServices services(todo, model, nullptr, inference.get());
  project.write("index.html", "<p>x</p>");
  plan({"Create index.html", "Create about.html"});
  services.sync_effectively_ready_todo_tasks();
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(services.get_next_incomplete_task_info()->index, 2);
  // 1/2 shows that the sync made through the services also reached the tracker.
  EXPECT_TRUE(services.get_task_progress_info().contains(QStringLiteral("Progress: 1/2 completed.")));
  EXPECT_EQ(services.get_preferred_inferred_task_candidate_files(QStringLiteral("Renkleri CSS ile güncelle"), {"A.css"}),
            QStringList{"a.css"});
  tracking::reset_task_tracker();
}

}  // namespace
}  // namespace zelo::completion
