/*
 * Drives progress reporters on a hand-advanced clock, so percentages, time estimates, durations
 * and clean-up ages come out as exact numbers. A reporter turns a stage and a percentage within it
 * into one overall percentage, stores the state and passes it to its callback. The formatting
 * tests then turn such states into a JSON record or a chat line, and the tracker tests keep
 * reporters under string ids and forward their states to one global callback. Starting, updating
 * and then completing or cancelling is the usual order, and the tests also step outside it. The
 * concurrency test leaves the fake clock aside and checks a minimum count instead.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <thread>

#include "core/tracking/ai_operation_tracker.h"
#include "core/tracking/progress_format.h"
#include "core/tracking/progress_reporter.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

using namespace zelo;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tracking::ProgressReporter;
using tracking::ProgressStage;
using tracking::ProgressState;

// Member order matters here: the reporter is given the clock and a callback that writes to the
// vector, so both are declared before it and are destroyed after it.
class ProgressReporterTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  std::vector<ProgressState> seen;
  ProgressReporter reporter{"op", [this](const ProgressState& s) { seen.push_back(s); }, 100, clock};
};

// Each base is the sum of the weights before it: 5 + 15 + 10 gives 30 for the fourth stage, and
// its weight of 60 puts the next base at 90. The loop casts the index to the enum, so both tables
// follow the enum's order and FAILED has to stay the last stage; a changed weight moves all later
// bases.
TEST(ProgressStageTable, WeightsAndBases) {
  const double weights[] = {5, 15, 10, 60, 10, 0, 0};
  const double bases[] = {0, 5, 20, 30, 90, 100, 100};
  for (int i = 0; i <= static_cast<int>(ProgressStage::FAILED); ++i) {
    EXPECT_EQ(tracking::progress_stage_weight(static_cast<ProgressStage>(i)), weights[i]);
    EXPECT_EQ(tracking::progress_stage_base(static_cast<ProgressStage>(i)), bases[i]);
  }
  EXPECT_STREQ(tracking::progress_stage_value(ProgressStage::VERIFYING), "verifying");
}

TEST_F(ProgressReporterTest, OverallPercentagesAndTheCap) {
  const ProgressState initial = reporter.get_state();
  EXPECT_EQ(initial.stage, ProgressStage::INITIALIZING);
  EXPECT_EQ(initial.message, QString("Initializing..."));
  EXPECT_TRUE(seen.empty());

  // The overall percentage is base + weight * percent / 100: EXECUTING at 50 gives 30 + 60 * 0.5 =
  // 60. VERIFYING at 100 would reach 90 + 10 = 100 but is held at 99, so an update alone does not
  // show a finished operation. The percentage within the stage is not clamped: ANALYZING at 500
  // gives 5 + 15 * 5 = 80. Starting COMPLETED is not held back and reports 100.
  struct Case {
    std::function<void()> act;
    ProgressStage stage;
    double percent;
  } cases[] = {
      {[&] { reporter.start_stage(ProgressStage::EXECUTING, "AI processing..."); }, ProgressStage::EXECUTING, 30.0},
      {[&] { reporter.update_progress(ProgressStage::EXECUTING, 50, "half"); }, ProgressStage::EXECUTING, 60.0},
      {[&] { reporter.update_progress(ProgressStage::PLANNING, 50, "plan"); }, ProgressStage::PLANNING, 25.0},
      {[&] { reporter.update_progress(ProgressStage::VERIFYING, 100, "check"); }, ProgressStage::VERIFYING, 99.0},
      {[&] { reporter.update_progress(ProgressStage::ANALYZING, 500, "past"); }, ProgressStage::ANALYZING, 80.0},
      {[&] { reporter.start_stage(ProgressStage::COMPLETED, "done"); }, ProgressStage::COMPLETED, 100.0},
  };
  // All cases act on the same reporter, in order, so they also show that progress may go
  // backwards: 60 drops to 25 when an earlier stage is reported.
  for (const auto& c : cases) {
    c.act();
    const ProgressState state = reporter.get_state();
    EXPECT_EQ(state.stage, c.stage);
    EXPECT_DOUBLE_EQ(state.percent, c.percent);
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back().percent, c.percent);
    EXPECT_TRUE(state.details.is_object());
  }
}

// The estimate is elapsed * (100 - percent) / percent, so 25 % after 10 s leaves 10 * 75 / 25 = 30
// s. The same 25 % after half a second gives no estimate.
TEST_F(ProgressReporterTest, EstimateFromElapsedTime) {
  clock.advance(500ms);
  reporter.update_progress(ProgressStage::PLANNING, 50, "early");  // 25 % within the first second
  EXPECT_FALSE(reporter.get_state().eta_seconds.has_value());

  clock.advance(9500ms);
  reporter.update_progress(ProgressStage::PLANNING, 50, "later");  // 25 % after 10 s
  ASSERT_TRUE(reporter.get_state().eta_seconds.has_value());
  EXPECT_DOUBLE_EQ(*reporter.get_state().eta_seconds, 30.0);

  // The estimate of a capped update is taken from the uncapped 100 %: none.
  reporter.update_progress(ProgressStage::VERIFYING, 100, "check");
  // Taken from the capped 99 % it would have been 10 * 1 / 99, about 0.1 s, instead of nothing.
  // The next step covers the other end, where 0 % would mean dividing by zero.
  EXPECT_FALSE(reporter.get_state().eta_seconds.has_value());
  reporter.start_stage(ProgressStage::INITIALIZING, "zero");
  EXPECT_FALSE(reporter.get_state().eta_seconds.has_value());
}

TEST_F(ProgressReporterTest, CancelIgnoresUpdatesButNotCompletion) {
  test::LogCapture log("progress_reporter");
  reporter.start_stage(ProgressStage::EXECUTING, "working");
  EXPECT_TRUE(reporter.cancel());
  EXPECT_TRUE(reporter.is_cancelled());
  ProgressState state = reporter.get_state();
  EXPECT_EQ(state.stage, ProgressStage::FAILED);
  // Cancelling keeps the percentage reached, here the base of EXECUTING, although the stage
  // becomes FAILED with a base of 100.
  EXPECT_DOUBLE_EQ(state.percent, 30.0);
  EXPECT_EQ(state.message, QString("Cancelled by user"));
  EXPECT_EQ(state.details, (ordered_json{{"cancelled", true}}));
  EXPECT_TRUE(log.contains("info|[SECURITY] Operation cancelled: op"));

  // The count is taken after the cancel, so an unchanged size shows that the ignored calls do not
  // reach the callback either.
  const size_t notified = seen.size();
  EXPECT_FALSE(reporter.cancel());
  reporter.start_stage(ProgressStage::VERIFYING, "ignored");
  reporter.update_progress(ProgressStage::VERIFYING, 10, "ignored");
  EXPECT_EQ(seen.size(), notified);
  EXPECT_EQ(reporter.get_state().message, QString("Cancelled by user"));

  clock.advance(2500ms);
  reporter.complete(true);
  state = reporter.get_state();
  EXPECT_EQ(state.stage, ProgressStage::COMPLETED);
  EXPECT_DOUBLE_EQ(state.percent, 100.0);
  EXPECT_EQ(state.message, QString("Completed successfully"));
  // An ordered_json object compares its keys in order, so result, success and duration have to be
  // written in this sequence. The result is null because none was passed, and the duration is the
  // 2.5 s the clock moved since the reporter was built.
  EXPECT_EQ(state.details, (ordered_json{{"result", nullptr}, {"success", true}, {"duration", 2.5}}));
  EXPECT_FALSE(state.eta_seconds.has_value());
}

// A finished reporter can be completed again, and the later outcome replaces the earlier one. An
// exception from the callback stays inside the reporter: the new state is kept and the error goes
// to the debug log, so a failing display does not stop the operation.
TEST_F(ProgressReporterTest, CompletionMessagesAndContainedCallbackFailure) {
  reporter.complete(false);
  EXPECT_EQ(reporter.get_state().stage, ProgressStage::FAILED);
  EXPECT_EQ(reporter.get_state().message, QString("Failed"));
  reporter.complete(true, QString("Response processed successfully"), ordered_json{{"files", 2}});
  EXPECT_EQ(reporter.get_state().message, QString("Response processed successfully"));
  EXPECT_EQ(reporter.get_state().details["result"], (ordered_json{{"files", 2}}));

  test::LogCapture log("progress_reporter");
  reporter.set_callback([](const ProgressState&) { throw std::runtime_error("widget gone"); });
  reporter.start_stage(ProgressStage::ANALYZING, "Building context...");
  EXPECT_EQ(reporter.get_state().message, QString("Building context..."));
  EXPECT_TRUE(log.contains("debug|[SECURITY] Progress callback error: widget gone"));
}

TEST(ProgressFormat, UiRecordAndEta) {
  ProgressState state;
  state.stage = ProgressStage::EXECUTING;
  state.percent = 33.333;
  state.message = "Receiving response... (50 chunks)";
  state.eta_seconds = 75.5;
  EXPECT_EQ(tracking::format_progress_for_ui(state),
            (ordered_json{{"stage", "executing"},
                          {"percent", 33.3},
                          {"message", "Receiving response... (50 chunks)"},
                          {"eta", "1m 15s"},
                          {"details", ordered_json::object()}}));
  // Seconds are cut, not rounded, so 59.99 stays "59s" and does not become "60s". Minutes are not
  // carried into hours: 3725 = 62 * 60 + 5. Zero counts as no estimate and gives null in the
  // record, just like a missing value.
  struct Case {
    std::optional<double> eta;
    std::optional<QString> text;
  } cases[] = {{std::nullopt, std::nullopt}, {0.0, std::nullopt}, {42.7, "42s"}, {59.99, "59s"},
               {60.0, "1m 0s"},              {75.5, "1m 15s"},  {3725.0, "62m 5s"}};
  for (const auto& c : cases) {
    EXPECT_EQ(tracking::format_eta(c.eta), c.text);
    state.eta_seconds = c.eta;
    EXPECT_EQ(tracking::format_progress_for_ui(state)["eta"].is_null(), !c.text.has_value());
  }
}

// The percentage is shown without decimals, and the estimate is appended only when it yields text,
// so the 0.0 of the last case leaves no suffix.
TEST(ProgressFormat, SimpleChatLine) {
  QStringList lines;
  auto callback = tracking::create_simple_progress_callback([&](const QString& line) { lines << line; });
  ProgressState state;
  const struct {
    ProgressStage stage;
    double percent;
    const char* message;
    std::optional<double> eta;
  } cases[] = {
      {ProgressStage::EXECUTING, 42.4, "AI processing...", std::nullopt},
      {ProgressStage::ANALYZING, 5.0, "Building context...", 42.7},
      {ProgressStage::COMPLETED, 100.0, "Completed successfully", std::nullopt},
      {ProgressStage::FAILED, 30.0, "Cancelled by user", 0.0},
  };
  for (const auto& c : cases) callback(ProgressState{c.stage, c.percent, c.message, ordered_json::object(), c.eta, 0});
  EXPECT_EQ(lines, QStringList({"⚙️ AI processing... (42%)\n", "⏳ Building context... (5%) - ETA: 42s\n",
                                "✅ Completed successfully (100%)\n", "❌ Cancelled by user (30%)\n"}));
}

TEST(AIOperationTrackerTest, OperationsAndTheGlobalCallback) {
  test::FakeClock clock;
  tracking::AIOperationTracker tracker(clock);
  std::vector<std::pair<QString, ProgressState>> forwarded;
  tracker.set_global_callback([&](const QString& id, const ProgressState& s) { forwarded.emplace_back(id, s); });

  auto chat = tracker.start_operation("chat_1", 100, ProgressStage::INITIALIZING, "Initializing AI chat...");
  ASSERT_EQ(forwarded.size(), 1u);  // the first state is notified at once
  EXPECT_EQ(forwarded[0].first, QString("chat_1"));
  EXPECT_EQ(forwarded[0].second.message, QString("Initializing AI chat..."));
  EXPECT_EQ(tracker.get_operation("chat_1"), chat);
  EXPECT_EQ(tracker.get_operation("nope"), nullptr);

  chat->start_stage(ProgressStage::ANALYZING, "Building context...");
  EXPECT_EQ(forwarded.back().second.stage, ProgressStage::ANALYZING);

  // A second start under the same id replaces the reporter.
  auto again = tracker.start_operation("chat_1");
  EXPECT_NE(again, chat);
  EXPECT_EQ(tracker.get_operation("chat_1"), again);
  EXPECT_EQ(again->get_state().message, QString("Starting..."));

  // An unknown id is accepted without effect: completing it creates no entry, as the count of two
  // states below confirms, and cancelling it returns false, the same answer as for an operation
  // already cancelled.
  tracker.complete_operation("nope");
  EXPECT_FALSE(tracker.cancel_operation("nope"));
  EXPECT_TRUE(tracker.cancel_operation("chat_1"));
  EXPECT_FALSE(tracker.cancel_operation("chat_1"));
  tracker.start_operation("chat_2", 100, ProgressStage::EXECUTING, "AI processing...");
  tracker.complete_operation("chat_2", false, QString("Stream error: boom"));

  const auto states = tracker.get_all_states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.at("chat_1").message, QString("Cancelled by user"));
  EXPECT_EQ(states.at("chat_2").stage, ProgressStage::FAILED);
  EXPECT_EQ(states.at("chat_2").message, QString("Stream error: boom"));

  tracker.set_global_callback({});
  const size_t count = forwarded.size();
  tracker.start_operation("chat_3");
  EXPECT_EQ(forwarded.size(), count);
}

// Age counts from the finish, and the default limit lies between the 299 s and 301 s tried here.
// Cancelled operations count as finished.
TEST(AIOperationTrackerTest, CleanupRemovesOnlyOldFinishedOperations) {
  test::LogCapture log("progress_reporter");
  test::FakeClock clock;
  tracking::AIOperationTracker tracker(clock);
  tracker.start_operation("running");
  tracker.start_operation("old");
  tracker.start_operation("cancelled");
  tracker.complete_operation("old");
  tracker.cancel_operation("cancelled");
  clock.advance(2s);
  tracker.start_operation("recent");
  tracker.complete_operation("recent");

  clock.advance(299s);  // "old" and "cancelled" finished 301 s ago, "recent" 299 s ago
  tracker.cleanup_completed();
  QStringList left;
  for (const auto& [id, state] : tracker.get_all_states()) left << id;
  // The ids come back in alphabetical order, not in the order they were started.
  EXPECT_EQ(left, QStringList({"recent", "running"}));
  EXPECT_TRUE(log.contains("debug|[SECURITY] Cleaned up operation: old"));

  clock.advance(1h);
  tracker.cleanup_completed();
  EXPECT_EQ(tracker.get_all_states().size(), 1u);  // a running one stays however old
  // Even a negative age limit leaves the unfinished operation in place; the next line relies on
  // that when it dereferences the lookup.
  tracker.cleanup_completed(-1.0);
  EXPECT_EQ(tracker.get_operation("running")->get_state().stage, ProgressStage::INITIALIZING);
}

TEST(AIOperationTrackerConcurrent, ReportersUpdatedWhileTheTrackerIsRead) {
  tracking::AIOperationTracker tracker;
  // Atomic because the callback runs on the worker threads, several of them at once.
  std::atomic<int> notified{0};
  tracker.set_global_callback([&](const QString&, const ProgressState&) { ++notified; });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      (void)tracker.get_all_states();
      // With an age limit of zero, an operation cancelled by a worker may be removed before that
      // worker completes it; the completion then meets an unknown id, which has to be harmless.
      tracker.cleanup_completed(0.0);
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        const QString id = QString("op_%1_%2").arg(w).arg(i);
        auto reporter = tracker.start_operation(id);
        reporter->update_progress(ProgressStage::EXECUTING, i, "work");
        if (i % 3 == 0) tracker.cancel_operation(id);
        tracker.complete_operation(id);
      }
    });
  }
  // The workers are joined first so that the reader keeps going for as long as they run; stopping
  // it earlier would remove the overlap under test.
  for (auto& t : workers) t.join();
  stop = true;
  reader.join();
  // The bound counts a start, an update and an ending for each of the 300 operations, 900 in all.
  // It is a minimum because a cancelled operation may also be completed.
  EXPECT_GE(notified.load(), 3 * 100 * 3);
}

TEST(AIOperationTrackerGlobal, OneProcessWideTracker) { EXPECT_EQ(&tracking::get_ai_tracker(), &tracking::get_ai_tracker()); }
