// The todo list in the real window: the widget at the top of the chat
// column draws what the turn's todo steps install and mark, and the send
// road's "finished list" check and the chat clearing use the same list.
#include <QGridLayout>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/temp_dir.h"

#include "core/agent/turn_services.h"
#include "core/completion/todo_completion.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "ui/panels/todo_list_widget.h"
#include "ui/window/main_window.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

TEST_F(WindowTest, TheTodoWidgetDrawsTheListTheTurnInstallsAndMarks) {
  auto& w = make_window();
  advance_to(700);
  ui::panels::TodoListWidget* widget = w.chat_todo_widget();
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(w.chat_middle_frame->isAncestorOf(widget));
  int row = -1, column = -1, row_span = 0, column_span = 0;
  w.chat_middle_grid->getItemPosition(w.chat_middle_grid->indexOf(widget->parentWidget()), &row, &column, &row_span,
                                      &column_span);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column_span, 2);
  EXPECT_EQ(widget->progress_text(), QStringLiteral("No tasks"));

  completion::TodoCompletion& todo = w.turn_services().todo();
  // The reply steps run on the turn's worker thread.
  std::thread worker([&] { todo._process_todo_lists_from_ai({QStringLiteral("## Site\n- index.html\n- style.css")}); });
  worker.join();
  ASSERT_TRUE(run_until([&] { return widget->progress_text() == QStringLiteral("0/2 Tasks done"); }));
  EXPECT_EQ(widget->title_text(), QStringLiteral("Site"));
  EXPECT_TRUE(transcript().contains(QStringLiteral("[AI Görev Planı]:")));
  EXPECT_TRUE(transcript().contains(QStringLiteral("✅ Todo list updated: Site with 2 tasks")));

  std::thread marks([&] {
    todo._process_task_completions_from_ai({{QStringLiteral("index.html"), std::nullopt},
                                            {QStringLiteral("style.css"), std::nullopt}});
  });
  marks.join();
  ASSERT_TRUE(run_until([&] { return widget->progress_text() == QStringLiteral("2/2 Tasks done"); }));
  EXPECT_TRUE(transcript().contains(QStringLiteral("🛑 AI generation stopped: All tasks completed successfully.")));
  EXPECT_EQ(widget->progress_value(), 1000);

  // The window's clearing empties the same list and the tracker.
  w.clear_todo_list();
  ASSERT_TRUE(run_until([&] { return widget->progress_text() == QStringLiteral("No tasks"); }));
  EXPECT_EQ(tracking::get_task_tracker()->get_task_status().total_tasks, 0);
}

// The list is the conversation's: New Chat, Close Folder and a switch to
// another project each leave "No tasks", and the task tracker with it, so a
// later question is never gated on a list it did not make.
TEST_F(WindowTest, TheTodoListEndsWithItsConversation) {
  TempDir first, second;
  auto& w = make_window();
  advance_to(700);
  ui::panels::TodoListWidget* widget = w.chat_todo_widget();
  ASSERT_NE(widget, nullptr);
  completion::TodoCompletion& todo = w.turn_services().todo();
  const struct {
    const char* road;
    std::function<void()> run;
  } roads[] = {
      {"New Chat", [&] { w._start_new_chat(); }},
      {"Close Folder", [&] { w._close_folder(); }},
      {"another project", [&] { ASSERT_TRUE(w._activate_project_root(second.path())); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    ASSERT_TRUE(w._activate_project_root(first.path()));
    std::thread worker([&] { todo._process_todo_lists_from_ai({QStringLiteral("## Plan\n- Run hello.py")}); });
    worker.join();
    ASSERT_TRUE(run_until([&] { return widget->progress_text() == QStringLiteral("0/1 Tasks done"); }));
    road.run();
    ASSERT_TRUE(run_until([&] { return widget->progress_text() == QStringLiteral("No tasks"); }));
    EXPECT_TRUE(todo.todo_data().is_null()) << todo.todo_data().dump();
    EXPECT_EQ(tracking::get_task_tracker()->get_task_status().total_tasks, 0);
  }
}

}  // namespace
}  // namespace zelo::test::window
