/*
 * Checks how a task list turns free-text announcements into completed marks. A text that reads as
 * a batch is split into parts, and each part is matched against the open tasks, by file name if it
 * contains one and otherwise by normalised wording; a 1-based index can mark a task directly. The
 * mark that closes the last open task makes the list inactive and fires the all-completed callback
 * once, and that callback may itself read the tracker. The concurrent tests let several threads
 * mark, read and replace the list of one tracker.
 */
#include "core/tracking/task_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/common/timestamps.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

using namespace zelo;
using tracking::TaskTracker;
using tracking::TodoItem;

namespace {

// Keeps the list order, so the result can be compared with an exact list of ids.
QStringList ids_of(const std::vector<TodoItem>& items, bool completed_only) {
  QStringList out;
  for (const TodoItem& item : items) {
    if (!completed_only || item.completed) out << item.id;
  }
  return out;
}

// Each entry names a different file, so an announcement with one of these names points to a single
// task.
const QStringList kWebTasks = {"Create index.html", "Create style.css", "Add app.js logic"};

}  // namespace

class TaskTrackerTest : public ::testing::Test {
 protected:
  // Must stay declared before the tracker: members are built in declaration order, and the tracker
  // receives this clock in its constructor.
  test::FakeClock clock;
  TaskTracker tracker{clock};
};

TEST_F(TaskTrackerTest, NewListHasPositionalIdsAndOpenStatus) {
  tracker.set_tasks({"Plan", "Build", "Test"});
  const auto tasks = tracker.active_tasks();
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(ids_of(tasks, false), QStringList({"task_0", "task_1", "task_2"}));
  // The clock has not moved since set_tasks, so its present time is also the expected creation
  // time.
  const QString created = QString::fromStdString(common::iso_timestamp(clock.system_now()));
  for (const TodoItem& task : tasks) {
    EXPECT_FALSE(task.completed);
    EXPECT_EQ(task.created_at, created);
    EXPECT_FALSE(task.completed_at.has_value());
  }
  // No id was passed to set_tasks, so the tracker builds one from the clock's time.
  EXPECT_EQ(tracker.todo_list_id(), QString("list_1767225600000"));
  EXPECT_EQ(tracker.todo_list_title(), QString("Görev Listesi"));

  const auto status = tracker.get_task_status();
  EXPECT_EQ(status.list_id, QString("list_1767225600000"));
  EXPECT_TRUE(status.is_active);
  EXPECT_EQ(status.total_tasks, 3);
  EXPECT_EQ(status.completed_tasks, 0);
  EXPECT_EQ(status.remaining_tasks, 3);
  EXPECT_DOUBLE_EQ(status.completion_percentage, 0.0);
  ASSERT_TRUE(status.current_task.has_value());
  EXPECT_EQ(status.current_task->content, QString("Plan"));
  EXPECT_FALSE(status.all_completed);
  EXPECT_TRUE(tracker.has_active_tasks());
}

TEST_F(TaskTrackerTest, GivenIdAndTitleAreKept) {
  tracker.set_tasks({"A task"}, "Task List", QString("list_42"));
  EXPECT_EQ(tracker.todo_list_id(), QString("list_42"));
  EXPECT_EQ(tracker.todo_list_title(), QString("Task List"));
}

TEST(TaskBatchSplit, PartsOfAnnouncements) {
  // A text is split only if it has both a completion cue, such as "tamamlandı" or "done", and a
  // separator: a comma, "ve" or "and". Otherwise it comes back whole, apart from trimming. In
  // "Done: abc, Header, header, footer" the leading cue goes, "abc" is too short and the second
  // "header" is a repeat, which leaves "Header" and "footer". A cue at the end stays in the last
  // part.
  struct Case {
    QString text;
    QStringList parts;
  } cases[] = {
      {"index.html ve style.css tamamlandı", {"index.html", "style.css tamamlandı"}},
      // The piece between the comma and "ve" is empty and dropped.
      {"Tamamlandı: giriş sayfası, stil dosyası, ve iletişim formu.", {"giriş sayfası", "stil dosyası", "iletişim formu"}},
      // A separator without a cue is no batch.
      {"Created index.html and app.js", {"Created index.html and app.js"}},
      {"  index.html, style.css  ", {"index.html, style.css"}},
      // A cue without a separator is no batch either.
      {"Done: header", {"Done: header"}},
      // Short pieces and repeats (ignoring case) are dropped.
      {"Done: abc, Header, header, footer", {"Header", "footer"}},
      {"header AND footer FINISHED", {"header", "footer FINISHED"}},
      // "and" inside a word is no separator.
      {"Sandbox done", {"Sandbox done"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tracking::split_completion_batch(c.text), c.parts) << c.text.toStdString();
}

TEST(TaskTextRules, NormalisationAndFileNames) {
  // Punctuation is deleted, not replaced by a blank, so "App.js," becomes "appjs". File names can
  // therefore no longer be found in normalised text and have to be taken from the raw one.
  EXPECT_EQ(tracking::normalize_task_text("  Add   App.js,  Logic! "), QString("add appjs logic"));
  // Punctuation removed after the white-space step can leave two blanks.
  EXPECT_EQ(tracking::normalize_task_text("a - b"), QString("a  b"));
  EXPECT_EQ(tracking::normalize_task_text("🎉!!"), QString());
  // Names are lower-cased and lose their folder, so "css/Style.css" yields only "style.css". The
  // full stop that ends the sentence does not become part of "notes.md".
  EXPECT_EQ(tracking::extract_task_filenames("See css/Style.css, APP.JS and notes.md."),
            QSet<QString>({"style.css", "app.js", "notes.md"}));
  // Extensions outside the tracker's seven, and longer extensions, are no file names.
  EXPECT_TRUE(tracking::extract_task_filenames("main.cpp, page.htmlx, data.jsonl").isEmpty());
}

TEST_F(TaskTrackerTest, AnnouncementsMarkTheTasksTheyMean) {
  // The empty text and the symbol-only text both normalise to nothing, yet only the second marks a
  // task: an empty announcement does not get the benefit of the containment rule.
  struct Case {
    QString text;
    QStringList marked;
  } cases[] = {
      // A batch: each part marks its own task by file name.
      {"index.html ve style.css tamamlandı", {"task_0", "task_1"}},
      // No cue: one part; no task names exactly {index.html, app.js}, so the
      // first task sharing a file wins with 0.98.
      {"Created index.html and app.js", {"task_0"}},
      // A file no task names marks nothing, however close the wording.
      {"Done with style.min.css", {}},
      {"Create style.css done", {"task_1"}},
      // Wording: equal after normalisation.
      {"ADD app.js LOGIC!", {"task_2"}},
      // Text of only symbols normalises to empty, which every task contains.
      {"🎉", {"task_0"}},
      {"Refactor the database layer", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // A fresh list for each case keeps marks from carrying over. The call must return true exactly
    // when the case expects at least one mark.
    tracker.set_tasks(kWebTasks);
    EXPECT_EQ(tracker.mark_completed(c.text), !c.marked.isEmpty()) << c.text.toStdString();
    EXPECT_EQ(ids_of(tracker.active_tasks(), true), c.marked) << c.text.toStdString();
  }
}

TEST_F(TaskTrackerTest, WordingNeedsContainmentOrARatioOfAtLeastPointSix) {
  // The ratio is twice the number of matched characters divided by the sum of both lengths.
  // "abcde" and "abcxy" share 3 characters, so 6 / 10 = 0.6 just passes; "abcd" and "abxy" give 4
  // / 8 = 0.5 and fail. In the batch case "headr" against "header footer" gives 10 / 18 = 0.56,
  // while the whole normalised text gives 22 / 29 = 0.76.
  struct Case {
    QStringList tasks;
    QString text;
    QStringList marked;
  } cases[] = {
      {{"Giriş sayfasını oluştur", "İletişim formu ekle"}, "giriş sayfası oluşturuldu", {"task_0"}},  // ratio 0.875
      {{"Menüler", "Footer"}, "menü", {"task_0"}},                                                       // contained
      {{"abcde"}, "abcxy", {"task_0"}},                                                                  // exactly 0.6
      {{"abcd"}, "abxy", {}},                                                                            // 0.5
      // A batch whose parts match nothing (0.56 each) falls back to the whole text (0.76).
      {{"Header footer"}, "Done: headr, footr", {"task_0"}},
  };
  for (const auto& c : cases) {
    tracker.set_tasks(c.tasks);
    tracker.mark_completed(c.text);
    EXPECT_EQ(ids_of(tracker.active_tasks(), true), c.marked) << c.text.toStdString();
  }
}

TEST_F(TaskTrackerTest, BatchPartMarksAtMostOneTaskAndFirstOfEqualsWins) {
  // The first two tasks score the same for the first part. The earlier one is marked and its twin
  // stays open, so one announced part cannot close both.
  tracker.set_tasks({"Header bileşeni", "Header bileşeni", "Footer bileşeni"});
  EXPECT_TRUE(tracker.mark_completed("Tamamlandı: header bileşeni, footer bileşeni"));
  EXPECT_EQ(ids_of(tracker.active_tasks(), true), QStringList({"task_0", "task_2"}));
  const auto done = tracker.completed_tasks();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].id, "task_0");
  EXPECT_EQ(done[1].id, "task_2");
}

TEST_F(TaskTrackerTest, CompletingTheListFiresTheCallbackExactlyOnce) {
  int fired = 0;
  tracker.on_all_completed([&] { ++fired; });
  tracker.set_tasks(kWebTasks);
  // Moves the time on from the creation of the list, so the completed_at check further down cannot
  // pass with the creation stamp.
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(tracker.mark_completed("index.html"));
  EXPECT_TRUE(tracker.mark_completed("style.css"));
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(tracker.mark_completed("app.js"));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(tracker.is_active());
  EXPECT_FALSE(tracker.has_active_tasks());
  // A finished list becomes inactive but is not emptied; its tasks stay readable until it is reset
  // or replaced.
  EXPECT_EQ(tracker.active_tasks().size(), 3u);
  // Despite its name the value is a fraction from 0 to 1, so a finished list reads 1.0 and not
  // 100.
  EXPECT_DOUBLE_EQ(tracker.get_completion_percentage(), 1.0);
  EXPECT_EQ(tracker.get_remaining_count(), 0);
  EXPECT_FALSE(tracker.get_current_task().has_value());
  EXPECT_TRUE(tracker.get_task_status().all_completed);
  EXPECT_EQ(tracker.active_tasks()[0].completed_at,
            QString::fromStdString(common::iso_timestamp(clock.system_now())));

  // Nothing is open any more: no mark, no second call.
  EXPECT_FALSE(tracker.mark_completed("🎉"));
  EXPECT_FALSE(tracker.mark_completed_by_index(1));
  EXPECT_EQ(fired, 1);
}

TEST_F(TaskTrackerTest, CallbackMayReadTheTrackerAndItsFailureIsContained) {
  test::LogCapture log("task_tracker");
  std::optional<tracking::TaskStatusRecord> seen;
  // The tracker has to call back without holding a lock that get_task_status needs, and with the
  // list already closed, since the status seen here must be complete and inactive. The exception
  // must end up in the log: mark_completed still returns true to its caller.
  tracker.on_all_completed([&] {
    seen = tracker.get_task_status();
    throw std::runtime_error("gate exploded");
  });
  tracker.set_tasks({"Only task"});
  EXPECT_TRUE(tracker.mark_completed("only task"));
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->all_completed);
  EXPECT_FALSE(seen->is_active);
  EXPECT_TRUE(log.contains("error|Error in all_completed_callback: gate exploded"));
  EXPECT_TRUE(log.contains("info|All tasks completed - triggering stop callback"));
}

TEST_F(TaskTrackerTest, UnmatchedTextIsLoggedWithAPreview) {
  test::LogCapture log("task_tracker");
  tracker.set_tasks(kWebTasks);
  EXPECT_FALSE(tracker.mark_completed(QString(60, QChar('x')) + ".py"));
  // The announcement has 63 characters, of which the first 50 are logged, followed by three dots.
  // The line break in the expected text pins the end of the message.
  EXPECT_TRUE(log.contains("info|Task completion target not found: " + std::string(50, 'x') + "...\n"));
}

TEST_F(TaskTrackerTest, MarkByIndex) {
  int fired = 0;
  tracker.on_all_completed([&] { ++fired; });
  tracker.set_tasks({"One", "Two"});
  // Valid indexes run from 1 to the number of tasks, so 0 and 3 are refused for a list of two. An
  // index may also come as text, which is trimmed and parsed: " 2 " marks the second task and
  // "abc" is refused.
  EXPECT_FALSE(tracker.mark_completed_by_index(QString("abc")));
  EXPECT_FALSE(tracker.mark_completed_by_index(0));
  EXPECT_FALSE(tracker.mark_completed_by_index(3));
  EXPECT_TRUE(tracker.mark_completed_by_index(QString(" 2 ")));
  EXPECT_FALSE(tracker.mark_completed_by_index(2));  // already done
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(tracker.mark_completed_by_index(1));
  EXPECT_EQ(fired, 1);
}

TEST_F(TaskTrackerTest, ResetKeepsTheCallbackAndMarkAllCompletedCallsIt) {
  int fired = 0;
  tracker.on_all_completed([&] { ++fired; });
  tracker.set_tasks(kWebTasks);
  tracker.mark_completed("index.html");
  tracker.reset();
  EXPECT_TRUE(tracker.active_tasks().empty());
  EXPECT_TRUE(tracker.completed_tasks().empty());
  EXPECT_FALSE(tracker.todo_list_id().has_value());
  EXPECT_FALSE(tracker.is_active());
  // With no tasks the fraction is 0.0, not the result of a division by zero, and an empty list
  // does not count as completed although nothing in it is open.
  EXPECT_DOUBLE_EQ(tracker.get_completion_percentage(), 0.0);
  EXPECT_FALSE(tracker.get_task_status().all_completed);

  // The callback is not registered again, so the single call expected below shows that it survived
  // the reset.
  tracker.set_tasks({"One", "Two"});
  tracker.mark_all_completed();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(tracker.get_remaining_count(), 0);
  EXPECT_EQ(tracker.completed_tasks().size(), 2u);
  EXPECT_FALSE(tracker.has_active_tasks());
}

TEST(TaskTrackerGlobal, ResetTrackerDropsTheInstanceAndItsCallback) {
  auto first = tracking::get_task_tracker();
  EXPECT_EQ(first, tracking::get_task_tracker());
  int fired = 0;
  first->on_all_completed([&] { ++fired; });
  first->set_tasks({"One"});
  // This does two things: it empties the old instance, which `first` still refers to, and makes
  // the next get_task_tracker call return a new one.
  tracking::reset_task_tracker();
  EXPECT_TRUE(first->active_tasks().empty());  // the old one was reset

  auto fresh = tracking::get_task_tracker();
  EXPECT_NE(fresh, first);
  EXPECT_FALSE(fresh->todo_list_id().has_value());
  fresh->set_tasks({"One"});
  fresh->mark_completed("one");
  // The fresh tracker has just completed its list, so a count of 0 means that the callback stayed
  // with the old instance.
  EXPECT_EQ(fired, 0);
  // The global tracker is shared by the whole process, so the finished list is not left behind for
  // other tests.
  tracking::reset_task_tracker();
}

TEST(TaskTrackerConcurrent, RacingMarksCompleteOnceWhileTheListIsRead) {
  // The outcome depends on thread timing, so the race is repeated with a new tracker in each
  // round.
  for (int round = 0; round < 20; ++round) {
    TaskTracker tracker;
    std::atomic<int> fired{0};
    tracker.on_all_completed([&] {
      ++fired;
      (void)tracker.get_task_status();
    });
    QStringList tasks;
    for (int i = 0; i < 40; ++i) tasks << QString("Create page_%1.html").arg(i);
    tracker.set_tasks(tasks);

    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) {
        (void)tracker.get_task_status();
        (void)tracker.active_tasks();
        (void)tracker.has_active_tasks();
      }
    });
    // Each thread takes the indexes of one parity, so every task is marked by exactly one of them.
    // Within each group of four, the first two are marked by file name and the other two by index,
    // which is 1-based: i = 2 passes 3. Both threads thus use both ways, and what they race for is
    // the mark that completes the list.
    auto marker = [&](int parity) {
      for (int i = parity; i < 40; i += 2) {
        if (i % 4 < 2) {
          tracker.mark_completed(QString("page_%1.html").arg(i));
        } else {
          tracker.mark_completed_by_index(i + 1);
        }
      }
    };
    std::thread even(marker, 0);
    std::thread odd(marker, 1);
    even.join();
    odd.join();
    // Set only after both markers have finished, so the reader overlaps all of the marking.
    // Without it the reader would never leave its loop and the join below would hang.
    done = true;
    reader.join();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(tracker.get_remaining_count(), 0);
    EXPECT_EQ(tracker.completed_tasks().size(), 40u);
  }
}

TEST(TaskTrackerConcurrent, ListReplacedWhileMarking) {
  TaskTracker tracker;
  std::atomic<bool> done{false};
  std::thread ui([&] {
    for (int i = 0; i < 200; ++i) tracker.set_tasks({"Create index.html", "Create style.css"});
    done = true;
  });
  while (!done) {
    tracker.mark_completed("index.html ve style.css tamamlandı");
    (void)tracker.completed_tasks();
  }
  ui.join();
  // How many marks reach the last list depends on timing, so only the upper bound is fixed. More
  // than two would mean that marks of a replaced list had been kept.
  EXPECT_LE(tracker.completed_tasks().size(), 2u);
}
