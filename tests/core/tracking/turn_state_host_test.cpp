/*
 * Checks that a TurnStateHost agrees with the records it holds for the turn, the follow-up and the
 * validation repair. Changes go in through free functions (ensure, sync, update, reset and small
 * setters) or the host's own methods, and are read back through the underscore accessors. A record
 * taken from the host is edited as a copy and counts only after a sync. The completion record is
 * different: it is held by shared pointer, so its address is compared as well as its flags. The
 * last test makes such writes from two threads while a third reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tracking/finalize_result.h"
#include "core/tracking/turn_state_host.h"

using namespace zelo::tracking;

namespace {

// Every mirror of the host against the fields of its records.
void expect_mirrors_match(const TurnStateHost& host) {
  // Without a record the mirrors must read like a default-constructed one, so a missing record is
  // replaced by defaults here and the helper works on an empty host too.
  const auto turn = host._turn_runtime_state().value_or(TurnRuntimeState{});
  EXPECT_EQ(host._last_verification_generation(), turn.verification_generation);
  EXPECT_EQ(host._last_verification_status(), turn.verification_status);
  EXPECT_EQ(host._last_verification_command(), turn.verification_command);
  EXPECT_EQ(host._accepted_no_change_task_completions(), turn.accepted_no_change_task_completions);
  EXPECT_EQ(host._completion_signal_presync_active(), turn.completion_signal_presync_active);
  // Compares addresses, not contents: host and turn record must hold the same completion object.
  // The check waits for a stored record because a host can be given its completion record before
  // it has a turn record.
  if (host._turn_runtime_state()) {
    EXPECT_EQ(host._completion_turn_state(), turn.completion_state);
  }

  const auto followup = host._followup_state().value_or(FollowupState{});
  EXPECT_EQ(host._current_is_system_followup(), followup.is_system);
  EXPECT_EQ(host._current_followup_type(), followup.followup_type);
  EXPECT_EQ(host._followup_locked_target_file(), followup.locked_target_file);

  const auto repair = host._validation_repair_state().value_or(ValidationRepairState{});
  EXPECT_EQ(host._validation_repair_attempts(), repair.repair_attempts);
  EXPECT_EQ(host._last_validation_issue_signature(), repair.last_issue_signature);
  EXPECT_EQ(host._last_validation_blocker_count(), repair.last_blocker_count);
  EXPECT_EQ(host._last_validation_completed_generation(), repair.last_completed_generation);
  EXPECT_EQ(host._validation_sr_failure_counts(), repair.search_replace_failure_counts);
  EXPECT_EQ(host._last_validation_rewrite_target(), repair.rewrite_target);
  EXPECT_EQ(host._last_validation_repair_combo(), repair.repair_combo_key);
  EXPECT_EQ(host._validation_repair_combo_repeats(), repair.repair_combo_repeats);
  EXPECT_EQ(host._validation_read_only_turns(), repair.read_only_turns);
  EXPECT_EQ(host._validation_read_files_seen(), repair.read_files_seen);
  EXPECT_EQ(host._last_validation_read_block_reason(), repair.last_read_block_reason);
  EXPECT_EQ(host._validation_read_block_recovery_attempts(), repair.read_block_recovery_attempts);
}

}  // namespace

// Finding the turn finalized already is still an acceptance, so a caller can test the result as a
// bool without telling the two apart; BLOCKED alone is false.
TEST(FinalizeResultTest, TruthMeansAccepted) {
  struct Case {
    FinalizeResult result;
    const char* value;
    bool accepted;
  } cases[] = {
      {FinalizeResult::FINALIZED, "finalized", true},
      {FinalizeResult::ALREADY_FINALIZED, "already", true},
      {FinalizeResult::BLOCKED, "blocked", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(c.result), c.accepted) << c.value;
    EXPECT_EQ(c.result.is_accepted(), c.accepted);
    EXPECT_EQ(c.result.is_blocked(), !c.accepted);
    EXPECT_EQ(c.result.value(), c.value);
  }
}

TEST(CompletionTurnStateTest, BlockedIsOneShotAndFinalizedIsSticky) {
  CompletionTurnState state;
  state.mark_blocked();
  EXPECT_TRUE(state.consume_blocked_signal());
  EXPECT_FALSE(state.consume_blocked_signal());

  // Accepting drops a blocked signal that nobody has consumed yet; otherwise a stale refusal would
  // surface after the turn was finalized.
  state.mark_blocked();
  state.mark_finalized();
  EXPECT_TRUE(state.finalized());
  EXPECT_FALSE(state.consume_blocked_signal());

  state.mark_blocked();  // a later refusal keeps the acceptance
  EXPECT_TRUE(state.finalized());
  // The refusal is recorded beside the acceptance, so both flags can be true at once and neither
  // can be derived from the other.
  EXPECT_TRUE(state.blocked_remaining_tasks());

  state.reset_for_new_user_turn();
  EXPECT_FALSE(state.finalized());
  EXPECT_FALSE(state.blocked_remaining_tasks());
}

TEST(TurnStateHostTest, EmptyHostReadsDefaultsAndTheFirstEnsureBuildsBothRecords) {
  TurnStateHost host;
  EXPECT_FALSE(host._turn_runtime_state().has_value());
  EXPECT_FALSE(host._followup_state().has_value());
  EXPECT_FALSE(host._validation_repair_state().has_value());
  expect_mirrors_match(host);

  // The local is a copy of the host's record, but its completion_state still points to the host's
  // object, which is why the address comparison below holds.
  const TurnRuntimeState turn = ensure_turn_runtime_state(host);
  ASSERT_TRUE(host._turn_runtime_state().has_value());
  ASSERT_TRUE(turn.completion_state);
  EXPECT_EQ(turn.completion_state, host._completion_turn_state());
  EXPECT_FALSE(turn.completion_state->finalized());
  EXPECT_EQ(turn.verification_generation, 0);
  EXPECT_EQ(turn.verification_status, QString());
  expect_mirrors_match(host);

  // An ensure that finds the record keeps it (and its completion record).
  EXPECT_EQ(ensure_turn_runtime_state(host).completion_state, turn.completion_state);
  EXPECT_FALSE(ensure_followup_state(host).is_system);
  EXPECT_EQ(ensure_validation_repair_state(host).repair_attempts, 0);
  expect_mirrors_match(host);
}

TEST(TurnStateHostTest, CompletionRecordIsSharedAndAReplacementIsAdopted) {
  TurnStateHost host;
  // Window construction: a new completion record first, then the turn record around it.
  auto first = std::make_shared<CompletionTurnState>();
  host.set_completion_turn_state(first);
  EXPECT_EQ(ensure_turn_runtime_state(host).completion_state, first);

  // A change through either path is seen by both.
  host._completion_turn_state()->mark_finalized();
  EXPECT_TRUE(host._turn_runtime_state()->completion_state->finalized());
  // The flag true extends the reset to the completion record, which is cleared in place: first, a
  // pointer taken before the reset, sees the change.
  reset_turn_runtime_state(host, true);
  EXPECT_FALSE(first->finalized());

  auto replacement = std::make_shared<CompletionTurnState>(true, false);
  // A turn record built around first exists already. After this set, ensure must hand back a
  // record around the replacement, or the two paths would report different completion flags.
  host.set_completion_turn_state(replacement);
  EXPECT_EQ(ensure_turn_runtime_state(host).completion_state, replacement);
  EXPECT_EQ(host._completion_turn_state(), replacement);

  // Syncing a record that carries another completion record makes that one the host's.
  TurnRuntimeState record = ensure_turn_runtime_state(host);
  record.completion_state = std::make_shared<CompletionTurnState>();
  record.verification_status = "passed";
  // Here the adoption runs the other way: the pointer in the record passed in wins over the
  // replacement the host held.
  sync_turn_runtime_state(host, record);
  EXPECT_EQ(host._completion_turn_state(), record.completion_state);
  expect_mirrors_match(host);
}

TEST(TurnStateHostTest, TurnRuntimeOperations) {
  TurnStateHost host;
  EXPECT_EQ(add_accepted_no_change_task_completions(host, 2), 2);
  EXPECT_EQ(add_accepted_no_change_task_completions(host, -5), 0);  // never below 0
  EXPECT_EQ(host._accepted_no_change_task_completions(), 0);
  // Counts on from the clamped value: 2 - 5 was stored as 0, not -3, so adding 3 gives 3.
  EXPECT_EQ(add_accepted_no_change_task_completions(host, 3), 3);
  EXPECT_TRUE(set_completion_signal_presync_active(host, true));
  EXPECT_TRUE(host._completion_signal_presync_active());

  set_verification_state(host, QString("running"), QString("npm test"), 7);
  expect_mirrors_match(host);
  // Only a status: command and generation stay.
  set_verification_state(host, QString("failed"));
  EXPECT_EQ(host._last_verification_status(), QString("failed"));
  EXPECT_EQ(host._last_verification_command(), QString("npm test"));
  EXPECT_EQ(host._last_verification_generation(), 7);
  // A missing status is written as an empty string, unlike an omitted command or generation, which
  // leaves the old value in place.
  set_verification_state(host, std::nullopt);
  EXPECT_EQ(host._last_verification_status(), QString());

  // Narrower than reset_turn_runtime_state: the counter and the presync flag go back to their
  // start, while the verification command survives.
  reset_turn_completion_tracking(host);
  EXPECT_EQ(host._accepted_no_change_task_completions(), 0);
  EXPECT_FALSE(host._completion_signal_presync_active());
  EXPECT_EQ(host._last_verification_command(), QString("npm test"));

  host._completion_turn_state()->mark_finalized();
  reset_turn_runtime_state(host);  // without the completion reset
  EXPECT_EQ(host._last_verification_command(), QString());
  EXPECT_EQ(host._last_verification_generation(), 0);
  EXPECT_TRUE(host._completion_turn_state()->finalized());
  reset_turn_runtime_state(host, true);
  EXPECT_FALSE(host._completion_turn_state()->finalized());
  expect_mirrors_match(host);
}

TEST(TurnStateHostTest, FollowupStateThroughSyncAndUpdate) {
  TurnStateHost host;
  FollowupState record = ensure_followup_state(host);
  record.is_system = true;
  record.followup_type = "validation_repair";
  record.locked_target_file = "css/style.css";
  record.carried_read_files = QStringList{"index.html"};
  record.carried_read_ranges = {{{"file_path", "index.html"}, {"start_line", 1}, {"end_line", 40}, {"total_lines", 90}}};
  // The host sees nothing until the sync.
  EXPECT_FALSE(host._current_is_system_followup());
  sync_followup_state(host, record);
  EXPECT_TRUE(host._current_is_system_followup());
  EXPECT_EQ(host._current_followup_type(), QString("validation_repair"));
  EXPECT_EQ(host._followup_locked_target_file(), QString("css/style.css"));
  EXPECT_EQ(host._followup_state()->carried_read_ranges.size(), 1u);

  update_followup_state(host, [](FollowupState& s) { s.clear(); });
  EXPECT_FALSE(host._current_is_system_followup());
  // clear() leaves the type without a value rather than as an empty string, so a caller has to
  // test for presence.
  EXPECT_FALSE(host._current_followup_type().has_value());
  EXPECT_TRUE(host._followup_state()->carried_read_files.isEmpty());
  expect_mirrors_match(host);
}

TEST(TurnStateHostTest, ValidationRepairOperations) {
  TurnStateHost host;
  // Returns the form that is stored: white space trimmed at both ends and letters lowered. A path
  // compared with the stored target has to be in that form.
  EXPECT_EQ(set_validation_rewrite_target(host, "  Src/Index.HTML \n"), QString("src/index.html"));
  EXPECT_EQ(host._last_validation_rewrite_target(), QString("src/index.html"));
  EXPECT_EQ(increment_validation_read_only_turns(host), 1);
  EXPECT_EQ(increment_validation_read_only_turns(host), 2);
  EXPECT_EQ(increment_validation_read_block_recovery_attempts(host), 1);
  EXPECT_EQ(set_validation_read_block_reason(host, "already read"), QString("already read"));
  update_validation_repair_state(host, [](ValidationRepairState& s) {
    s.read_files_seen = {"index.html", "style.css"};
    s.search_replace_failure_counts["index.html"] = 2;
    s.repair_attempts = 3;
    s.repair_combo_key = "sig|index.html";
  });
  expect_mirrors_match(host);

  // The mirrors of the map and the set are copies.
  auto counts = host._validation_sr_failure_counts();
  counts["index.html"] = 99;
  auto seen = host._validation_read_files_seen();
  seen.clear();
  EXPECT_EQ(host._validation_repair_state()->search_replace_failure_counts.at("index.html"), 2);
  EXPECT_EQ(host._validation_read_files_seen().size(), 2);

  // With true as the last argument, the recovery attempts counted above stay at 1 while the turns
  // and the seen files are cleared.
  reset_validation_read_state(host, QString(), true);
  EXPECT_EQ(host._validation_read_only_turns(), 0);
  EXPECT_TRUE(host._validation_read_files_seen().isEmpty());
  EXPECT_EQ(host._validation_read_block_recovery_attempts(), 1);
  EXPECT_EQ(host._validation_repair_attempts(), 3);  // outside the read state

  // Without the flag the attempts drop to 0 as well, and the text given becomes the stored block
  // reason.
  reset_validation_read_state(host, "blocked again");
  EXPECT_EQ(host._validation_read_block_recovery_attempts(), 0);
  EXPECT_EQ(host._last_validation_read_block_reason(), QString("blocked again"));

  // The generation passed in is stored as the completed one; attempts, failure counts and rewrite
  // target fall back to their defaults.
  reset_validation_repair_state(host, 12);
  EXPECT_EQ(host._last_validation_completed_generation(), 12);
  EXPECT_EQ(host._validation_repair_attempts(), 0);
  EXPECT_TRUE(host._validation_sr_failure_counts().empty());
  EXPECT_EQ(host._last_validation_rewrite_target(), QString());
  expect_mirrors_match(host);
}

TEST(TurnStateHostTest, FileChangeGeneration) {
  TurnStateHost host;
  EXPECT_EQ(host._file_change_generation(), 0);
  EXPECT_EQ(host.raise_file_change_generation(), 1);
  EXPECT_EQ(host.raise_file_change_generation(0), 2);  // always by at least 1
  EXPECT_EQ(host.raise_file_change_generation(3), 5);
  host.reset_file_change_generation();
  EXPECT_EQ(host._file_change_generation(), 0);
}

// Two threads write different fields of the same turn record. If an operation copied the record,
// changed it and stored it in separate unguarded steps, it could overwrite the other thread's
// write, and a total would end below kRounds.
TEST(TurnStateHostConcurrent, UiAndWorkerWritersLoseNoUpdate) {
  TurnStateHost host;
  // Set before the threads start, because both writers dereference _completion_turn_state() from
  // their first round on.
  host.set_completion_turn_state(std::make_shared<CompletionTurnState>());
  ensure_turn_runtime_state(host);
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};

  // The UI thread: verification status from terminal output, completion reads.
  std::thread ui([&] {
    for (int i = 0; i < kRounds; ++i) {
      set_verification_state(host, QString(i % 2 ? "passed" : "failed"), std::nullopt, i);
      (void)host._completion_turn_state()->finalized();
      (void)host._validation_read_files_seen();
    }
  });
  // A reader of the mirrors, as the window's completion gate does.
  std::thread reader([&] {
    while (!stop) {
      (void)host._last_validation_completed_generation();
      (void)host._turn_runtime_state();
      (void)host._validation_sr_failure_counts();
    }
  });
  // The worker thread: the turn's bookkeeping.
  for (int i = 0; i < kRounds; ++i) {
    add_accepted_no_change_task_completions(host, 1);
    increment_validation_read_only_turns(host);
    update_validation_repair_state(host, [i](ValidationRepairState& s) {
      s.read_files_seen.insert(QString("f%1").arg(i % 10));
      s.search_replace_failure_counts["x"] += 1;
    });
    host._completion_turn_state()->mark_blocked();
    (void)host._completion_turn_state()->consume_blocked_signal();
    host.raise_file_change_generation();
  }
  // The order matters: the reader ends only once stop is set, so joining it earlier would wait
  // forever. After both joins no other thread touches the host, and the totals are final.
  ui.join();
  stop = true;
  reader.join();

  EXPECT_EQ(host._accepted_no_change_task_completions(), kRounds);
  EXPECT_EQ(host._validation_read_only_turns(), kRounds);
  EXPECT_EQ(host._validation_sr_failure_counts().at("x"), kRounds);
  // The UI thread is the sole writer of this value and its last round writes 1999. A lower number
  // would mean that the worker had put back an older copy of the record.
  EXPECT_EQ(host._last_verification_generation(), kRounds - 1);
  EXPECT_EQ(host._file_change_generation(), kRounds);
  expect_mirrors_match(host);
}
