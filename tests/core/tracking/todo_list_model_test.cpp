// The todo list record, its stored form and the model that owns it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tracking/todo_list_model.h"
#include "support/fake_clock.h"

namespace zelo::tracking {
namespace {

std::vector<TodoTaskEntry> open_tasks(std::initializer_list<const char*> texts) {
  std::vector<TodoTaskEntry> out;
  for (const char* t : texts) out.push_back(TodoTaskEntry{QString::fromUtf8(t), false});
  return out;
}

TEST(TodoListTest, BuildsIdsByPositionAndDropsBlankTasks) {
  test::FakeClock clock;
  const TodoList list = build_todo_list(QStringLiteral("Plan"), open_tasks({"a", "  ", "b"}), clock);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_TRUE(list.id.startsWith(QStringLiteral("list_")));
  EXPECT_EQ(list.items[0].id, QStringLiteral("item_%1_0").arg(list.id));
  // The suffix is the position in the input, counted before blank entries are dropped: "b" keeps 2
  // although it is now second in the list. It must not be used as an index into items.
  EXPECT_EQ(list.items[1].id, QStringLiteral("item_%1_2").arg(list.id));
  EXPECT_FALSE(list.items[0].completed_at);
  const TodoList done = build_todo_list(QStringLiteral("Plan"), {{QStringLiteral(" x "), true}}, clock);
  EXPECT_EQ(done.items[0].content, QStringLiteral("x"));
  // A task that arrives already completed has no completion time of its own and gets the creation
  // time of the list.
  EXPECT_EQ(done.items[0].completed_at, done.created_at);
}

TEST(TodoListTest, StoredFormRoundTripsAndReadsLeniently) {
  test::FakeClock clock;
  TodoList list = build_todo_list(QStringLiteral("Plan"), open_tasks({"a", "b"}), clock);
  list.items[1].completed = true;
  list.items[1].completed_at = QStringLiteral("2026-01-01T00:00:00.000001");
  const auto json = todo_list_to_json(list);
  // ordered_json keeps keys in the order they were inserted, so the first key of the stored form
  // is predictable.
  EXPECT_EQ(json.begin().key(), "id");
  EXPECT_EQ(todo_list_from_json(json), list);

  // Entries that are not objects are skipped, and missing fields get defaults. The one key the
  // record cannot do without is items: with it alone this text is accepted, while "{}" below is
  // refused.
  const auto lenient = todo_list_from_json(nlohmann::ordered_json::parse(R"({"items": [{"content": "x"}, 7, null]})"));
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->display_title(), QStringLiteral("Task List"));
  ASSERT_EQ(lenient->items.size(), 1u);
  EXPECT_FALSE(lenient->items[0].completed);
  for (const char* text : {"{}", "[]", "null", "3", "\"list\""}) {
    EXPECT_FALSE(todo_list_from_json(nlohmann::ordered_json::parse(text))) << text;
  }
}

TEST(TodoListModelTest, MarksClearsAndTellsItsListener) {
  TodoListModel model;
  int changes = 0;
  // The three refused marks below must not reach the listener, which is told of real changes only.
  model.set_listener([&] { ++changes; });
  EXPECT_FALSE(model.mark_task_completed(QStringLiteral("item_x")));  // no list
  const TodoList list = model.install(QStringLiteral("P"), open_tasks({"a", "b"}));
  EXPECT_FALSE(model.mark_task_completed(QStringLiteral("unknown")));
  EXPECT_TRUE(model.mark_task_completed(list.items[0].id));
  EXPECT_FALSE(model.mark_task_completed(list.items[0].id));  // already done
  EXPECT_TRUE(model.snapshot()->items[0].completed_at);
  EXPECT_FALSE(model.all_completed());
  // The result counts newly completed items, here 1 because the first was already done. Passing
  // false leaves their completion time unset, as the check on the second item shows.
  EXPECT_EQ(model.complete_all(false), 1);
  EXPECT_TRUE(model.all_completed());
  EXPECT_FALSE(model.snapshot()->items[1].completed_at);
  model.clear();
  EXPECT_TRUE(model.todo_data().is_null());
  EXPECT_EQ(changes, 4);  // install, mark, complete_all, clear
}

TEST(TodoListModelTest, ARestoredRecordIsSavedAsGivenUntilItChanges) {
  TodoListModel model;
  const auto data = nlohmann::ordered_json::parse(
      R"({"title": "T", "extra": 1, "items": [{"id": "i0", "content": "a", "completed": false}, 5]})");
  EXPECT_TRUE(model.restore(data));
  // The text is compared, so the unknown key and the stray 5 among the items must both still be
  // there.
  EXPECT_EQ(model.todo_data().dump(), data.dump());
  EXPECT_TRUE(model.mark_task_completed(QStringLiteral("i0")));
  // After a change the stored form is rebuilt from the parsed record, so anything the record does
  // not model, such as "extra", is lost.
  const auto saved = model.todo_data();
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_TRUE(saved["items"][0]["completed"].get<bool>());
}

TEST(TodoListModelTest, ConcurrentMarksAndReadsSeeWholeLists) {
  TodoListModel model;
  std::vector<TodoTaskEntry> tasks;
  for (int i = 0; i < 200; ++i) tasks.push_back({QStringLiteral("t%1").arg(i), false});
  const TodoList list = model.install(QStringLiteral("P"), tasks);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // Both checks use this one snapshot, which has to hold a complete list however many marks
      // are made meanwhile.
      const auto snapshot = model.snapshot();
      ASSERT_TRUE(snapshot);
      ASSERT_EQ(snapshot->items.size(), 200u);
      (void)model.todo_data().dump();
    }
  });
  // Loops over the local list returned by install, so the loop itself does not walk the model's
  // items while they are being changed.
  for (const TodoItem& item : list.items) model.mark_task_completed(item.id);
  stop = true;
  reader.join();
  EXPECT_TRUE(model.all_completed());
}

}  // namespace
}  // namespace zelo::tracking
