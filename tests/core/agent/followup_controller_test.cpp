// The follow-up slot and the follow-up state: one follow-up per reply, at
// once or after its delay, given up on a stop or a newer request; the
// accepted-completion rule; the files a follow-up may touch; the mode
// label.
#include "core/agent/followup_controller.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/named_log_capture.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;

// Runs the controller on real worker threads but with a fake clock and scheduler. A test moves the
// delay with scheduler.advance, then waits for the body, which runs on another thread and reports
// through ran, guarded by mutex.
class FollowupControllerTest : public ::testing::Test {
 protected:
  // Bodies still running use mutex, done and ran, which are declared after workers and so
  // destroyed before it. Stopping the workers in the destructor's body comes before any member is
  // destroyed.
  ~FollowupControllerTest() override { workers.stop_all(); }

  // A body that records that it ran (and its thread's name).
  turn::FollowupBody body(const char* label) {
    // Captures the label as a bare pointer, so it must outlive the worker's run; the tests pass
    // string literals.
    return [this, label](const turn::FollowupLaunch& launch) {
      // Linux thread names hold at most 15 bytes and a terminating zero, so 16 bytes take the
      // longest one.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      ran << QStringLiteral("%1|%2|%3").arg(label, common::name_of(launch.source()), name);
      done.notify_all();
    };
  }
  // Waits in real time, not on the fake clock, and gives false after 20 seconds. It returns as
  // soon as count bodies have run, so it cannot show that no further one follows; tests that need
  // this stop the workers before they compare.
  bool wait_ran(int count) {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so a body that finished earlier is not
    // missed.
    return done.wait_for(lock, 20s, [&] { return ran.size() >= count; });
  }
  // Returns a copy taken under the lock, because a worker may append while the test compares.
  QStringList bodies() {
    std::lock_guard lock(mutex);
    return ran;
  }

  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  turn::AgentState state;
  test::FakeCompletionServices completion;
  turn::BasicRequestKeys keys;
  WorkerThreads workers;
  // Gets the addresses of members declared above it, so they exist when it is built and outlive it
  // on destruction.
  FollowupController followups{{&state, &completion, &keys, &workers, &scheduler}};
  std::mutex mutex;
  std::condition_variable done;
  QStringList ran;
  // Listens on the default logger, so a test can check why a follow-up was refused or dropped and
  // not just that nothing ran.
  test::NamedLogCapture log{spdlog::default_logger()};
};

TEST_F(FollowupControllerTest, OneFollowUpPerReplyTheSecondSchedulerIsRefused) {
  EXPECT_TRUE(followups.start_delayed_continuation(body("first"), turn::ContinuationSource::remaining_tasks, 1000));
  EXPECT_FALSE(followups.start_delayed_continuation(body("second"), turn::ContinuationSource::validation_repair, 1000));
  // The start without a delay goes through the same slot, so it is refused while the first
  // follow-up is still waiting for its timer.
  EXPECT_FALSE(followups.start_continuation_thread(body("third"), turn::ContinuationSource::terminal_failure_recovery));
  EXPECT_TRUE(log.contains("Continuation already scheduled, skipping delayed validation_repair"));
  EXPECT_TRUE(log.contains("Continuation already scheduled, skipping terminal_failure_recovery"));
  // 999 ms and then 1 ms make exactly the 1000 ms asked for: nothing may run one tick early, and
  // the body must run on the tick itself.
  scheduler.advance(999ms);
  EXPECT_TRUE(bodies().isEmpty());
  scheduler.advance(1ms);
  ASSERT_TRUE(wait_ran(1));
  // Stopping the workers before the comparison makes the list final, so a wrongly started second
  // body would show up in it.
  workers.stop_all();
  EXPECT_EQ(bodies(), QStringList{"first|remaining_tasks|continuation_re"}) << "thread names are cut to 15 bytes";
  EXPECT_TRUE(state.continuation_spawned()) << "held until the follow-up's turn starts";
}

TEST_F(FollowupControllerTest, ADelayOfZeroStartsAtOnceAndAPreclaimedStartSkipsTheTest) {
  EXPECT_TRUE(followups.start_delayed_continuation(body("now"), turn::ContinuationSource::read_file_followup, 0));
  // With a delay of 0 no timer is queued, so the body runs without any advance of the clock.
  EXPECT_EQ(scheduler.pending(), 0u);
  ASSERT_TRUE(wait_ran(1));
  // A caller that claimed the slot itself starts on it.
  state.on_turn_start();
  // The first follow-up still holds the slot after its body ran; on_turn_start is what frees it,
  // and without that call this claim would fail.
  ASSERT_TRUE(state.try_claim_continuation_slot());
  // The slot is already taken here, so an ordinary start would be refused as a second follow-up.
  // The flag says that the caller's own claim is the one to start on.
  EXPECT_TRUE(followups.start_continuation_thread_claimed(body("claimed"),
                                                          turn::ContinuationSource::terminal_loop_recovery,
                                                          /*preclaimed=*/true));
  // The list still holds the entry of the first body, so the claimed one makes two.
  ASSERT_TRUE(wait_ran(2));
  // The delay depends on the source: 1500 ms, 1000 ms, or 0, which means a start at once.
  EXPECT_EQ(turn::continuation_delay_ms(turn::ContinuationSource::length_limit), 1500);
  EXPECT_EQ(turn::continuation_delay_ms(turn::ContinuationSource::blocked_required_file_retry), 1000);
  EXPECT_EQ(turn::continuation_delay_ms(turn::ContinuationSource::analyze_intent_terminal_block_recovery), 0);
}

TEST_F(FollowupControllerTest, StopDuringTheDelayFreesTheSlotAndStartsNothing) {
  ASSERT_TRUE(followups.start_delayed_continuation(body("late"), turn::ContinuationSource::remaining_tasks, 1000));
  EXPECT_TRUE(state.on_stop());
  // The whole delay is let pass after the stop, so an empty list means the follow-up was given up
  // and not that its time had not come.
  scheduler.advance(1000ms);
  workers.stop_all();
  EXPECT_TRUE(bodies().isEmpty());
  // No turn will start to free the slot, so the cancelled follow-up must release it; otherwise
  // later follow-ups would be refused.
  EXPECT_FALSE(state.continuation_spawned());
  EXPECT_TRUE(log.contains("Delayed continuation cancelled - explicit stop requested (remaining_tasks)"));
}

TEST_F(FollowupControllerTest, StopThenANewRequestDropsTheOldFollowUpAtItsLaunch) {
  ASSERT_TRUE(followups.start_delayed_continuation(body("old"), turn::ContinuationSource::length_limit, 1500));
  EXPECT_TRUE(state.on_stop());
  // The send road of the next request, inside the delay: the stale state is
  // reset (the stop request too) before the old timer fires.
  turn::GuardedPathSet failed;
  state.on_send(QStringLiteral("something else"), requirements::RequestSpec{}, failed);
  state.on_send_prompt();
  state.on_new_request_completion_reset();
  state.on_request_turn_start();
  // With the stop request cleared, a check of that flag alone would let the old timer launch.
  ASSERT_FALSE(state.continuation_stop_requested());
  // The new request holds the slot when the old timer fires. The old launch must therefore notice
  // that the claim is no longer its own, neither running its body nor releasing the newer claim.
  const std::optional<uint64_t> new_claim = state.try_claim_continuation_slot();
  ASSERT_TRUE(new_claim) << "the reset freed the slot for the new request";
  scheduler.advance(1500ms);
  workers.stop_all();
  EXPECT_TRUE(bodies().isEmpty());
  EXPECT_TRUE(log.contains("Stale follow-up dropped at launch (length_limit)"));
  EXPECT_TRUE(state.continuation_spawned()) << "the new request's claim stays";
}

// A follow-up with a gate (the remaining-task follow-up waiting for the
// terminal's results) launches when the gate lets it, not when its delay
// ends; a stop asked while it waits still ends it, freeing the slot.
TEST_F(FollowupControllerTest, AGatedFollowUpLaunchesWhenItsGateLetsIt) {
  std::function<void()> held;
  // The gate runs nothing; it just stores the launch in held, so the test decides when the launch
  // happens.
  const FollowupController::LaunchGate gate = [&](std::function<void()> launch) { held = std::move(launch); };
  ASSERT_TRUE(
      followups.start_delayed_continuation(body("gated"), turn::ContinuationSource::remaining_tasks, 1000, gate));
  scheduler.advance(1000ms);
  ASSERT_TRUE(held) << "the delay handed the launch to the gate";
  EXPECT_TRUE(bodies().isEmpty());
  EXPECT_TRUE(state.continuation_spawned()) << "the slot stays claimed while it waits";
  held();
  ASSERT_TRUE(wait_ran(1));
  EXPECT_EQ(bodies(), QStringList{"gated|remaining_tasks|continuation_re"});

  workers.stop_all();
  // Frees the slot that the first gated follow-up still holds; otherwise the second start would be
  // refused.
  state.on_turn_start();
  // Cleared so that the later check on held proves the gate was called again and does not see the
  // first launch.
  held = nullptr;
  ASSERT_TRUE(
      followups.start_delayed_continuation(body("stopped"), turn::ContinuationSource::remaining_tasks, 1000, gate));
  scheduler.advance(1000ms);
  ASSERT_TRUE(held);
  // The stop comes after the delay has ended and before the launch, so the launch itself has to
  // check for it.
  EXPECT_TRUE(state.on_stop());
  held();
  workers.stop_all();
  // The one entry is the earlier gated body; the stopped one added nothing.
  EXPECT_EQ(bodies().size(), 1);
  EXPECT_FALSE(state.continuation_spawned());
}

TEST_F(FollowupControllerTest, AllTasksCompletedIsAcceptedOnlyWhenNothingIsLeft) {
  using tracking::TodoItem;
  const QString marker = QStringLiteral("Done. <ALL_TASKS_COMPLETED>");
  struct Case {
    const char* name;
    QString text;
    bool unblocked;
    std::optional<std::vector<TodoItem>> todo;
    bool pending_issues;
    bool gate_ok;
    bool accepted;
  };
  const TodoItem open{"1", "style the page", false, "", std::nullopt};
  const TodoItem blank{"2", "   ", false, "", std::nullopt};
  const TodoItem done{"3", "write the page", true, "", QStringLiteral("now")};
  // Most refused rows differ from an accepted one in a single condition. The last row sets an open
  // item, pending issues and a refusing gate together, and the marker still counts because of
  // unblocked.
  const std::vector<Case> cases = {
      {"no marker", QStringLiteral("Done."), false, std::nullopt, false, true, false},
      {"marker, nothing open", marker, false, std::vector<TodoItem>{done}, false, true, true},
      {"an open item with text", marker, false, std::vector<TodoItem>{done, open}, false, true, false},
      {"an open item without text does not count", marker, false, std::vector<TodoItem>{done, blank}, false, true,
       true},
      {"validation issues pending", marker, false, std::nullopt, true, true, false},
      {"the gate refuses", marker, false, std::nullopt, false, false, false},
      {"unblocked mode: the marker alone", marker, true, std::vector<TodoItem>{open}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    completion.unblocked = c.unblocked;
    completion.todo_items = c.todo;
    completion.pending_validation_issues = c.pending_issues;
    completion.gate_ok = c.gate_ok;
    EXPECT_EQ(followups.has_accepted_completion_marker(c.text), c.accepted);
  }
  // Comes from the row with one finished and one open item: the finished one is not counted, which
  // leaves 1.
  EXPECT_TRUE(log.contains("ALL_TASKS_COMPLETED marker ignored because TODO_LIST has 1 remaining tasks"));
}

TEST_F(FollowupControllerTest, AFollowUpLockedToOneFileMayTouchItByItsBareName) {
  EXPECT_TRUE(followups.get_followup_allowed_target_files().empty()) << "no system follow-up runs";
  followups.set_followup_runtime_state(true);
  // The setter returns the form it compares with: outer blanks cut and letters lowered.
  EXPECT_EQ(followups.set_followup_locked_target_file(QStringLiteral("  Src/App/Main.JS ")),
            QStringLiteral("src/app/main.js"));
  EXPECT_EQ(followups.get_followup_allowed_target_files(), (std::set<QString>{"src/app/main.js"}));
  // With a single allowed file, its last path part is enough, in any letter case: MAIN.JS stands
  // for src/app/main.js.
  EXPECT_TRUE(followups.is_followup_file_in_allowed_scope(QStringLiteral("MAIN.JS")));
  EXPECT_FALSE(followups.is_followup_file_in_allowed_scope(QStringLiteral("other.js")));

  // A repair of a stylesheet may touch the request's pages too, and then a
  // bare name no longer decides.
  followups.set_followup_runtime_state(true, QStringLiteral("validation_repair"));
  followups.set_followup_locked_target_file(QStringLiteral("site/style.css"));
  requirements::RequestSpec spec;
  spec.required_files = QStringList{"index.html", "site/style.css"};
  spec.required_html_files = QStringList{"Index.html"};
  turn::GuardedPathSet failed;
  // on_send brings the specification into the state. The locked file is read before it and set
  // again after it, along with the follow-up state, so the checks do not depend on what on_send
  // leaves of them.
  const QString locked = followups.get_explicit_followup_locked_target_file();
  state.on_send(QStringLiteral("site"), spec, failed);  // the request's specification
  followups.set_followup_runtime_state(true, QStringLiteral("validation_repair"));
  followups.set_followup_locked_target_file(locked);
  EXPECT_EQ(followups.get_orchestration_mode_label(), QStringLiteral("repair"));
  // Index.html arrives in lower case from the required pages and joins the locked stylesheet.
  EXPECT_EQ(followups.get_followup_allowed_target_files(), (std::set<QString>{"index.html", "site/style.css"}));
  // Two files are allowed now, so STYLE.CSS is refused, while the full path still matches in
  // another letter case.
  EXPECT_FALSE(followups.is_followup_file_in_allowed_scope(QStringLiteral("STYLE.CSS")));
  EXPECT_TRUE(followups.is_followup_file_in_allowed_scope(QStringLiteral("Site/Style.css")));

  // Without a locked file, a system follow-up aims at the next open task.
  followups.clear_followup_locked_target_file();
  completion.next_task =
      turn::NextTaskInfo{2, QStringLiteral("write the script"), QStringLiteral(" JS/App.js "), false};
  // The next task's file is normalized like a locked one: " JS/App.js " becomes js/app.js.
  EXPECT_EQ(followups.get_primary_followup_target_file(), QStringLiteral("js/app.js"));
  followups.set_followup_runtime_state(false);
  EXPECT_EQ(followups.get_followup_locked_target_file(), QString()) << "not a system follow-up";
}

TEST_F(FollowupControllerTest, TheModeLabelIsBuildOutsideRepairs) {
  EXPECT_EQ(followups.get_orchestration_mode_label(), QStringLiteral("build"));
  state.update_request([](turn::RequestScope& r) { r.current_orchestration_mode.clear(); });
  EXPECT_EQ(followups.get_orchestration_mode_label(), QStringLiteral("build")) << "also when the field is empty";
  followups.set_followup_runtime_state(true);
  completion.pending_validation_issues = true;
  // No follow-up type was given here, so the label comes from the pending issues together with the
  // running system follow-up.
  EXPECT_EQ(followups.get_orchestration_mode_label(), QStringLiteral("repair"))
      << "a system follow-up while validation issues are pending";
  followups.set_followup_runtime_state(false, QStringLiteral("validation_repair"));
  EXPECT_FALSE(followups.is_validation_repair_followup_active()) << "the type is kept only for system follow-ups";
}

}  // namespace
}  // namespace zelo::agent
