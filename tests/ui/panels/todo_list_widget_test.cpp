// The todo widget over the chat's todo list model, offscreen: what it draws
// per task state, its one render per burst, expanding and collapsing, and
// where the window's attacher puts it.
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <gtest/gtest.h>

#include "core/tracking/todo_list_model.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "ui/controllers/todo_widget_attacher.h"
#include "ui/panels/todo_list_widget.h"

namespace zelo::ui::panels {
namespace {

using tracking::TodoTaskEntry;

// Drives the widget without an event loop. A change of the list or a call of update_display()
// leaves a render pending on the fake scheduler, and idle() advances by zero milliseconds so that
// it runs. A test therefore changes the list, calls idle() and then reads the texts, rows and bar;
// without the idle() it would still see the old drawing.
class TodoListWidgetTest : public ::testing::Test {
 protected:
  // Runs the pending idle render(s).
  void idle() { scheduler.advance(std::chrono::milliseconds(0)); }

  // Joins symbol and colour into one string, so a current task reads "◉#ffa500" and a single
  // comparison checks both, along with the number and order of the rows.
  std::vector<QString> symbols() const {
    std::vector<QString> out;
    for (const auto& row : widget.rows()) out.push_back(row.symbol + row.symbol_color);
    return out;
  }

  // The order of these four members matters: each later one is built from a reference or pointer
  // to an earlier one, and destruction runs backwards, so the widget goes before the model and the
  // scheduler it uses.
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  tracking::TodoListModel model{clock};
  TodoListWidget widget{model, &scheduler};
};

TEST_F(TodoListWidgetTest, StartsCollapsedAndEmpty) {
  idle();
  EXPECT_FALSE(widget.is_expanded());
  EXPECT_EQ(widget.height(), TodoListWidget::kCollapsedHeight);
  EXPECT_EQ(widget.progress_text(), QStringLiteral("No tasks"));
  EXPECT_EQ(widget.title_text(), QStringLiteral("No Active Tasks"));
  EXPECT_FALSE(widget.auto_load);
}

TEST_F(TodoListWidgetTest, BuildsRowsWithIdsByPositionAndTheCurrentMarker) {
  // The blank entry gets no row, but ids count positions in the input, so "b" ends in _2 although
  // it is the second item kept.
  widget.update_todo_list_from_ai(QStringLiteral("Plan"), {{QStringLiteral("a"), false},
                                                           {QStringLiteral("  "), false},
                                                           {QStringLiteral("b"), false}});
  // The list can be read at once; the texts and rows below need the render first.
  const auto list = widget.current_list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_TRUE(list->items[0].id.endsWith(QStringLiteral("_0")));
  EXPECT_TRUE(list->items[1].id.endsWith(QStringLiteral("_2")));
  idle();
  EXPECT_EQ(widget.progress_text(), QStringLiteral("0/2 Tasks done"));
  EXPECT_EQ(widget.title_text(), QStringLiteral("Plan"));
  // The first open task is the current one and gets the filled orange mark; a later open task
  // stays hollow and grey.
  EXPECT_EQ(symbols(), (std::vector<QString>{QStringLiteral("◉#ffa500"), QStringLiteral("○#666666")}));
}

TEST_F(TodoListWidgetTest, SymbolsAndColoursFollowTheTaskStates) {
  struct Case {
    const char* why;
    std::vector<bool> done;
    std::vector<const char*> symbols;
    // The bar counts in thousandths: one of three done gives 333, one of two gives 500, and all
    // done gives 1000.
    int bar;
  };
  const Case cases[] = {
      {"done, open, open", {true, false, false}, {"✓#10a37f", "◉#ffa500", "○#666666"}, 333},
      {"open, done", {false, true}, {"◉#ffa500", "✓#10a37f"}, 500},
      {"all done: no current, full bar", {true, true}, {"✓#10a37f", "✓#10a37f"}, 1000},
  };
  // The same widget goes through the cases in turn, so they also check that a new list replaces
  // the old rows: three rows must become two.
  for (const Case& c : cases) {
    std::vector<TodoTaskEntry> tasks;
    for (size_t i = 0; i < c.done.size(); ++i) tasks.push_back({QStringLiteral("task %1").arg(i), c.done[i]});
    widget.update_todo_list_from_ai(QStringLiteral("T"), tasks);
    idle();
    std::vector<QString> expected;
    for (const char* s : c.symbols) expected.push_back(QString::fromUtf8(s));
    EXPECT_EQ(symbols(), expected) << c.why;
    EXPECT_EQ(widget.progress_value(), c.bar) << c.why;
    const auto rows = widget.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      // The text colour depends on done or open alone; the current task is white like the other
      // open ones.
      EXPECT_EQ(rows[i].text_color, c.done[i] ? QStringLiteral("#cccccc") : QStringLiteral("#ffffff")) << c.why;
    }
  }
  EXPECT_EQ(widget.progress_text(), QStringLiteral("2/2 Tasks done"));
}

TEST_F(TodoListWidgetTest, MarkingUnknownIdsOrNoListChangesNothing) {
  // With no list yet, the call must neither fail nor create one.
  widget.mark_task_completed(QStringLiteral("item_none"));
  EXPECT_FALSE(widget.current_list());
  widget.update_todo_list_from_ai(QStringLiteral("T"), {{QStringLiteral("a"), false}, {QStringLiteral("b"), false}});
  idle();
  const auto before = widget.current_list();
  widget.mark_task_completed(QStringLiteral("item_none"));
  EXPECT_EQ(widget.current_list(), before);
  // A known id taken from the list itself. Completing "a" stamps its completion time and moves the
  // current marker on to "b".
  widget.mark_task_completed(before->items[0].id);
  idle();
  EXPECT_EQ(symbols(), (std::vector<QString>{QStringLiteral("✓#10a37f"), QStringLiteral("◉#ffa500")}));
  EXPECT_TRUE(widget.current_list()->items[0].completed_at);
}

TEST_F(TodoListWidgetTest, TenUpdatesBeforeIdleRenderOnce) {
  // Runs a render that may still be pending from construction, so that it is not counted with the
  // burst.
  idle();
  const int before = widget.render_count();
  for (int i = 0; i < 10; ++i) widget.update_display();
  idle();
  EXPECT_EQ(widget.render_count(), before + 1);
  // A change of the model itself does not draw by itself: the window's
  // attacher turns the model's changes into update_display calls.
  EXPECT_FALSE(widget.render_pending());
}

TEST_F(TodoListWidgetTest, RestoredRecordsAndValuesThatAreNotRecords) {
  // A record with no items is still a list: it keeps its title and shows 0/0, and the bar stays at
  // 0 although there is no total to divide by.
  model.restore(nlohmann::ordered_json::parse(R"({"title": "Saved", "items": []})"));
  widget.update_display();
  idle();
  EXPECT_EQ(widget.progress_text(), QStringLiteral("0/0 Tasks done"));
  EXPECT_EQ(widget.title_text(), QStringLiteral("Saved"));
  EXPECT_EQ(widget.progress_value(), 0);
  // Valid JSON that holds no list falls back to the texts of an empty widget. The first pass also
  // shows that the "Saved" list from above is dropped.
  for (const char* text : {"{}", "[1, 2]", "\"text\"", "null"}) {
    model.restore(nlohmann::ordered_json::parse(text));
    widget.update_display();
    idle();
    EXPECT_EQ(widget.progress_text(), QStringLiteral("No tasks")) << text;
    EXPECT_EQ(widget.title_text(), QStringLiteral("No Active Tasks")) << text;
  }
}

TEST_F(TodoListWidgetTest, CollapsingKeepsTheRows) {
  widget.update_todo_list_from_ai(QStringLiteral("T"), {{QStringLiteral("a"), false}});
  idle();
  widget.toggle_expand();
  EXPECT_TRUE(widget.is_expanded());
  EXPECT_EQ(widget.height(), TodoListWidget::kExpandedHeight);
  // Counted after the first expansion, so the equal count at the end shows that folding and
  // unfolding change the height without drawing again.
  const int renders = widget.render_count();
  widget.toggle_expand();
  EXPECT_EQ(widget.height(), TodoListWidget::kCollapsedHeight);
  EXPECT_EQ(widget.rows().size(), 1u);
  widget.toggle_expand();
  EXPECT_EQ(widget.rows().size(), 1u);
  EXPECT_EQ(widget.render_count(), renders);
}

TEST(TodoWidgetAttacherTest, RetriesEveryHalfSecondAtMostTwelveTimes) {
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  tracking::TodoListModel model{clock};
  // The lambda below captures this pointer by reference, so the attacher sees the layout as soon
  // as the test assigns it.
  QGridLayout* grid = nullptr;
  controllers::TodoWidgetAttacher attacher(model, scheduler, [&] { return grid; });
  attacher._ensure_todo_widget();
  EXPECT_TRUE(attacher.retry_pending());
  // Twenty steps are ten seconds; the twelve retries are used up after six, and the other eight
  // steps must add none.
  for (int i = 0; i < 20; ++i) scheduler.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(attacher.retry_count(), 12);
  EXPECT_FALSE(attacher.retry_pending());
  EXPECT_EQ(attacher.widget(), nullptr);

  // Asked again once the column exists: the widget shows what the model
  // already holds, and redraws on its later changes.
  QFrame frame;
  grid = new QGridLayout(&frame);
  model.install(QStringLiteral("Early"), {{QStringLiteral("a"), false}});
  // A new call after the retries ran out starts over: it finds the layout at once and sets the
  // count back to 0.
  attacher._ensure_todo_widget();
  ASSERT_NE(attacher.widget(), nullptr);
  EXPECT_EQ(attacher.retry_count(), 0);
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(attacher.widget()->progress_text(), QStringLiteral("0/1 Tasks done"));
  EXPECT_EQ(grid->itemAtPosition(0, 0)->widget()->objectName(), QStringLiteral("todo_cell"));
  int row = 0, column = 0, row_span = 0, column_span = 0;
  grid->getItemPosition(grid->indexOf(grid->itemAtPosition(0, 0)->widget()), &row, &column, &row_span, &column_span);
  EXPECT_EQ(column_span, 2);
  model.mark_task_completed(model.snapshot()->items[0].id);
  // Two rounds, so that a render scheduled while the first one runs is run as well.
  scheduler.advance(std::chrono::milliseconds(0));
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(attacher.widget()->progress_text(), QStringLiteral("1/1 Tasks done"));
}

}  // namespace
}  // namespace zelo::ui::panels
