// The agent's shared state: every reset point against every field of the
// register (which it must change and which it must leave alone), the slot's
// claims, and the counters.
#include "core/turn/agent_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/turn/guarded_path_set.h"
#include "core/intent/intent_violation_tracker.h"

namespace zelo::turn {
namespace {

using json = nlohmann::ordered_json;

// One field of the register: how to make it differ from its start value,
// and a text that changes whenever the field does.
struct Field {
  // Also the key that ResetPoint::changes is matched with, so a renamed field has to be renamed in
  // those sets too.
  const char* name;
  // Must move the value off its start; EveryFieldStartsClearAndTheDirtyStepChangesIt checks that
  // for each field.
  std::function<void(AgentState&)> dirty;
  // Takes the state non-const because some of these reads go through the ensure functions, which
  // build a missing record.
  std::function<QString(AgentState&)> value;
};

// A std::set iterates in sorted order, so equal sets give equal text whatever the order of
// insertion; an empty set gives an empty string.
QString join(const std::set<QString>& set) { return QStringList(set.begin(), set.end()).join(','); }

// A row is a unit of reset, not always a single member: members may share a row, and members of
// one scope are split where a reset point treats them differently. truncation_recovered_files is
// in no changes set, so none of the reset points may touch it.
std::vector<Field> register_fields() {
  using tracking::FollowupState;
  // Flags turn into text as 0 or 1, and a chat index without a value as -1, so that unset differs
  // from index 4.
  return {
      {"current_chat_index", [](AgentState& s) { s.set_current_chat_index(4); },
       [](AgentState& s) { return QString::number(s.current_chat_index().value_or(-1)); }},
      {"truncation_recovered_files",
       [](AgentState& s) { s.update_window([](WindowScope& w) { w.truncation_recovered_files = {"a.html"}; }); },
       [](AgentState& s) { return join(s.window().truncation_recovered_files); }},
      {"consecutive_stall_turns",
       [](AgentState& s) { s.update_window([](WindowScope& w) { w.consecutive_stall_turns = 2; }); },
       [](AgentState& s) { return QString::number(s.window().consecutive_stall_turns); }},
      {"file_change_generation", [](AgentState& s) { s.turn_state().raise_file_change_generation(3); },
       [](AgentState& s) { return QString::number(s.turn_state()._file_change_generation()); }},
      {"continuation_spawned", [](AgentState& s) { (void)s.try_claim_continuation_slot(); },
       [](AgentState& s) { return QString::number(s.continuation_spawned()); }},
      {"continuation_stop_requested", [](AgentState& s) { s.set_continuation_stop_requested(true); },
       [](AgentState& s) { return QString::number(s.continuation_stop_requested()); }},
      {"manual_stop_latched", [](AgentState& s) { s.on_stop(); },
       [](AgentState& s) { return QString::number(s.manual_stop_latched()); }},
      {"consecutive_followups", [](AgentState& s) { s.count_followup_turn(true); },
       [](AgentState& s) { return QString::number(s.consecutive_followups()); }},
      {"followup_flags",
       [](AgentState& s) {
         // Kept apart from carried_read_memory although both live in FollowupState: the end of a
         // turn clears these flags but leaves the carried files.
         tracking::update_followup_state(s.turn_state(), [](FollowupState& f) {
           f.is_system = true;
           f.followup_type = QStringLiteral("validation_repair");
           f.locked_target_file = QStringLiteral("a.css");
         });
       },
       [](AgentState& s) {
         const FollowupState f = tracking::ensure_followup_state(s.turn_state());
         // Reads 1|validation_repair|a.css after the dirty step. A missing type shows as -, and a
         // change in one of the three parts is enough to change the text.
         return QStringLiteral("%1|%2|%3").arg(f.is_system).arg(f.followup_type.value_or("-"), f.locked_target_file);
       }},
      {"carried_read_memory",
       [](AgentState& s) {
         tracking::update_followup_state(s.turn_state(),
                                         [](FollowupState& f) { f.carried_read_files = QStringList{"a.js"}; });
       },
       [](AgentState& s) { return tracking::ensure_followup_state(s.turn_state()).carried_read_files.join(','); }},
      {"original_user_request",
       [](AgentState& s) { s.update_request([](RequestScope& r) { r.original_user_request = "old"; }); },
       [](AgentState& s) { return s.original_user_request(); }},
      {"last_detected_intent",
       [](AgentState& s) {
         s.set_last_detected_intent({{"primary_intent", "edit"}});
       },
       [](AgentState& s) { return QString::fromStdString(s.last_detected_intent().dump()); }},
      {"task_written_files",
       [](AgentState& s) { s.update_request([](RequestScope& r) { r.task_written_files = {"a.html"}; }); },
       [](AgentState& s) { return join(s.task_written_files()); }},
      {"read_backed_search_replace_files",
       [](AgentState& s) { s.read_memory().add_read_backed_search_replace_file("a.js"); },
       [](AgentState& s) { return join(s.read_memory().read_backed_search_replace_files()); }},
      {"last_read_memory",
       [](AgentState& s) { s.read_memory().remember_read("x/a.js", normalize_read_memory_entry("x/a.js", 1, 9), 2); },
       [](AgentState& s) {
         // Joins the size of the map and the turn found for a.js, so both a dropped entry and a
         // changed turn alter the text.
         return QStringLiteral("%1/%2").arg(s.read_memory().last_read_turn_by_file().size()).arg(
             s.read_memory().last_read_turn_for_file("a.js"));
       }},
      {"orchestration_turn_index",
       [](AgentState& s) { s.update_request([](RequestScope& r) { r.orchestration_turn_index = 5; }); },
       [](AgentState& s) { return QString::number(s.request().orchestration_turn_index); }},
      {"recent_read_ranges_and_history",
       [](AgentState& s) { s.read_memory().record_reading_reply({*normalize_read_memory_entry("a.js")}, {{"a.js"}, 0}); },
       [](AgentState& s) {
         return QStringLiteral("%1/%2").arg(s.read_memory().recent_read_ranges().size()).arg(
             s.read_memory().recent_read_history().size());
       }},
      {"continuation_count", [](AgentState& s) { s.count_continuation(); },
       [](AgentState& s) { return QString::number(s.request().continuation_count); }},
      {"continuation_no_progress",
       [](AgentState& s) { s.update_request([](RequestScope& r) { r.continuation_no_progress = 2; }); },
       [](AgentState& s) { return QString::number(s.continuation_no_progress()); }},
      {"truncated_file_attempts", [](AgentState& s) { s.count_truncated_file_attempt("a.html"); },
       [](AgentState& s) { return QString::number(s.truncated_file_attempts().size()); }},
      {"turn_sets",
       [](AgentState& s) {
         s.update_turn([](TurnScope& t) {
           t.duplicate_write_skips_this_turn = {"a"};
           t.no_op_skip_files_this_turn = {"b"};
           t.search_replace_miss_files_this_turn = {"c"};
         });
       },
       [](AgentState& s) {
         const TurnScope t = s.turn();
         // Gives abc after the dirty step and an empty text once the three sets are cleared.
         return join(t.duplicate_write_skips_this_turn) + join(t.no_op_skip_files_this_turn) +
                join(t.search_replace_miss_files_this_turn);
       }},
      {"turn_reads",
       [](AgentState& s) { s.read_memory().seed_turn({"d"}, {*normalize_read_memory_entry("e", 1, 2)}); },
       [](AgentState& s) {
         return join(s.read_memory().read_files_this_turn()) +
                QString::number(s.read_memory().read_ranges_this_turn().size());
       }},
      {"search_replace_miss_anchor_texts",
       [](AgentState& s) {
         // Has a row of its own because a send clears the sets of turn_sets and leaves these
         // texts, while a turn start clears both.
         s.update_turn([](TurnScope& t) { t.search_replace_miss_anchor_texts["c"] = QStringList{"anchor"}; });
       },
       [](AgentState& s) { return QString::number(s.turn().search_replace_miss_anchor_texts.size()); }},
      {"gap4_actual_changes", [](AgentState& s) { s.add_actual_changes(2); },
       [](AgentState& s) { return QString::number(s.gap4_actual_changes()); }},
      {"consecutive_intent_blocked_terminal",
       [](AgentState& s) { s.update_reply([](ReplyScope& r) { r.consecutive_intent_blocked_terminal = 1; }); },
       [](AgentState& s) { return QString::number(s.reply().consecutive_intent_blocked_terminal); }},
      {"validation_repair_state",
       [](AgentState& s) {
         tracking::update_validation_repair_state(s.turn_state(),
                                                  [](tracking::ValidationRepairState& v) { v.repair_attempts = 2; });
       },
       [](AgentState& s) { return QString::number(s.turn_state()._validation_repair_attempts()); }},
      {"verification_state",
       [](AgentState& s) {
         tracking::set_verification_state(s.turn_state(), QStringLiteral("passed"), QStringLiteral("pytest"), 2);
       },
       [](AgentState& s) { return s.turn_state()._last_verification_status(); }},
      {"turn_completion_tracking",
       [](AgentState& s) { tracking::add_accepted_no_change_task_completions(s.turn_state(), 2); },
       [](AgentState& s) { return QString::number(s.turn_state()._accepted_no_change_task_completions()); }},
      {"completion_record", [](AgentState& s) { s.turn_state()._completion_turn_state()->mark_finalized(); },
       [](AgentState& s) { return QString::number(s.turn_state()._completion_turn_state()->finalized()); }},
  };
}

struct ResetPoint {
  const char* name;
  // Clearing shows from a dirty state, setting shows from a clean one: on_stop turns two flags on,
  // and after the dirty steps both are on already.
  bool from_dirty;  // start with every field changed (else from the start values)
  std::function<void(AgentState&)> apply;
  std::set<std::string> changes;
};

// A new reset point needs a row here and a new field a row in register_fields. Each field is then
// checked against each point, so an unlisted side effect fails just as a missed reset does.
TEST(AgentStateResetMatrix, EachResetPointChangesItsFieldsAndNoOther) {
  // The lambda of the send row captures this by reference, so it has to stay alive for as long as
  // points is used.
  turn::GuardedPathSet failed;
  // file_change_generation is reset by clearing all data alone; a send keeps it, so the generation
  // goes on counting across requests. In the second stop row the dirty steps have latched the stop
  // already, so on_stop returns false and no field moves.
  const std::vector<ResetPoint> points = {
      // The send of any input (also "/context" or a bare mode command).
      {"send",
       true,
       [&](AgentState& s) { s.on_send(QStringLiteral("new request"), requirements::RequestSpec{}, failed); },
       {"current_chat_index", "consecutive_stall_turns", "consecutive_followups", "followup_flags",
        "carried_read_memory", "original_user_request", "task_written_files", "read_backed_search_replace_files",
        "last_read_memory", "orchestration_turn_index", "recent_read_ranges_and_history",
        "continuation_count", "continuation_no_progress", "truncated_file_attempts",
        "turn_sets", "turn_reads", "validation_repair_state", "verification_state", "turn_completion_tracking"}},
      // A send that carries a prompt adds these two.
      {"send prompt", true, [](AgentState& s) { s.on_send_prompt(); }, {"manual_stop_latched", "last_detected_intent"}},
      {"new-request completion reset",
       true,
       [](AgentState& s) { s.on_new_request_completion_reset(); },
       {"continuation_spawned", "continuation_stop_requested", "manual_stop_latched", "consecutive_followups",
        "followup_flags", "carried_read_memory", "completion_record"}},
      {"request turn start", true, [](AgentState& s) { s.on_request_turn_start(); }, {"continuation_stop_requested"}},
      {"turn start",
       true,
       [](AgentState& s) { s.on_turn_start(); },
       {"continuation_spawned", "turn_sets", "turn_reads", "search_replace_miss_anchor_texts",
        "turn_completion_tracking"}},
      {"reply start",
       true,
       [](AgentState& s) { s.on_reply_start(); },
       {"gap4_actual_changes", "consecutive_intent_blocked_terminal"}},
      // The carried read memory outlives the turn for the follow-up that takes it.
      {"turn end", true, [](AgentState& s) { s.on_turn_end(); }, {"followup_flags"}},
      {"failed turn",
       true,
       [](AgentState& s) { s.on_turn_failed(); },
       {"continuation_spawned", "continuation_stop_requested", "manual_stop_latched"}},
      {"stop",
       false,
       [](AgentState& s) { EXPECT_TRUE(s.on_stop()); },
       {"continuation_stop_requested", "manual_stop_latched"}},
      {"second stop", true, [](AgentState& s) { EXPECT_FALSE(s.on_stop()); }, {}},
      {"clear all data",
       true,
       [](AgentState& s) { s.on_clear_all_data(); },
       {"current_chat_index", "consecutive_stall_turns", "file_change_generation", "continuation_spawned",
        "continuation_stop_requested", "consecutive_followups", "followup_flags", "carried_read_memory",
        "original_user_request", "last_detected_intent", "task_written_files", "read_backed_search_replace_files",
        "last_read_memory", "recent_read_ranges_and_history", "turn_reads", "continuation_count",
        "continuation_no_progress", "truncated_file_attempts", "validation_repair_state", "verification_state",
        "turn_completion_tracking", "completion_record"}},
      {"shutdown", false, [](AgentState& s) { s.on_shutdown(); }, {"continuation_stop_requested"}},
  };
  const std::vector<Field> fields = register_fields();
  for (const ResetPoint& point : points) {
    SCOPED_TRACE(point.name);
    // A new state for each point, so one reset cannot hide what the next one does.
    AgentState state;
    if (point.from_dirty) {
      // All steps run in register order on one state, so a later step acts on what earlier ones
      // changed. A new dirty step must not undo another field's.
      for (const Field& f : fields) f.dirty(state);
    }
    // Taken after the dirty steps and before the call, because the comparison is between these two
    // moments and not with the start value. On a send, original_user_request goes from "old" to
    // "new request", which is a change but not a clear.
    std::map<std::string, QString> before;
    for (const Field& f : fields) before[f.name] = f.value(state);
    point.apply(state);
    for (const Field& f : fields) {
      const bool changed = f.value(state) != before[f.name];
      // Compares two bools, so it fails both ways: when a listed field stays and when an unlisted
      // one moves.
      EXPECT_EQ(changed, point.changes.count(f.name) == 1) << f.name;
    }
  }
}

TEST(AgentStateResetMatrix, EveryFieldStartsClearAndTheDirtyStepChangesIt) {
  // The window's creation is the constructor: the matrix above only means
  // something when each field's dirty step really moves it off its start.
  AgentState fresh;
  for (const Field& f : register_fields()) {
    // One state per field, so that a dirty step is judged alone, without help from the steps
    // before it.
    AgentState state;
    const QString start = f.value(state);
    // Two separately built states must agree, and fresh is never dirtied, so a start value that
    // leaked from one state into another would show.
    EXPECT_EQ(start, f.value(fresh)) << f.name;
    f.dirty(state);
    EXPECT_NE(f.value(state), start) << f.name;
  }
  EXPECT_TRUE(fresh.last_detected_intent().empty());
  EXPECT_EQ(fresh.current_orchestration_mode(), QStringLiteral("build"));
  // The completion_record row marks this object without a null check, so it must exist from
  // construction on.
  EXPECT_NE(fresh.turn_state()._completion_turn_state(), nullptr);
}

TEST(AgentState, ASendStartsTheRequestOverWithItsOwnTrackersAndGeneration) {
  AgentState state;
  turn::GuardedPathSet failed;
  // Put in so that the emptiness check after the send proves something: on_send works on the
  // caller's set and clears it.
  failed.add(QStringLiteral("gone.py"));
  const uint64_t generation = state.request_generation();
  requirements::RequestSpec spec;
  spec.original_request = QStringLiteral("make a page");
  state.on_send(QStringLiteral("@builder make a page"), spec, failed);
  EXPECT_EQ(state.request_generation(), generation + 1);
  // The raw text keeps the @builder prefix, while the spec keeps its own original_request without
  // it; the two are not interchangeable.
  EXPECT_EQ(state.original_user_request(), QStringLiteral("@builder make a page"));
  EXPECT_EQ(state.active_request_spec()->original_request, QStringLiteral("make a page"));
  ASSERT_NE(state.intent_violation_tracker(), nullptr);
  EXPECT_EQ(state.intent_violation_tracker()->threshold(), 3);
  const auto extractor = state.streaming_call_extractor();
  EXPECT_NE(extractor, nullptr);
  EXPECT_TRUE(failed.empty());
  state.on_send(QStringLiteral("/context"), requirements::RequestSpec{}, failed);
  EXPECT_NE(state.streaming_call_extractor(), extractor) << "a new one per request";
  EXPECT_EQ(state.request_generation(), generation + 2) << "also for input that starts no turn";
}

// A claim returns a number that names it, or nothing when the slot is taken. The number matters
// for a late release: after a turn start the holder of the first claim may still call release, and
// its old number must not free the slot that the second claim holds.
TEST(AgentState, TheSlotIsOneClaimAndOnlyItsOwnClaimReleasesIt) {
  AgentState state;
  const std::optional<uint64_t> first = state.try_claim_continuation_slot();
  ASSERT_TRUE(first);
  EXPECT_FALSE(state.try_claim_continuation_slot()) << "claimed already";
  state.on_turn_start();  // a turn start frees the slot for its own reply
  const std::optional<uint64_t> second = state.try_claim_continuation_slot();
  ASSERT_TRUE(second);
  EXPECT_FALSE(state.release_continuation_slot(*first)) << "an older claim cannot free a newer one";
  EXPECT_TRUE(state.continuation_spawned());
  EXPECT_TRUE(state.release_continuation_slot(*second));
  EXPECT_FALSE(state.continuation_spawned());
}

TEST(AgentState, CountersOfTheRequest) {
  AgentState state;
  EXPECT_EQ(state.count_followup_turn(true), 1);
  EXPECT_EQ(state.count_followup_turn(true), 2);
  // The argument tells a follow-up from a user's turn: true adds one, false sets the count to 0
  // and returns that.
  EXPECT_EQ(state.count_followup_turn(false), 0) << "a user prompt starts the count again";
  EXPECT_EQ(state.count_continuation(), 1);
  EXPECT_EQ(state.add_actual_changes(), 1);
  // 1 - 5 would be -4; the counter stops at 0 instead.
  EXPECT_EQ(state.add_actual_changes(-5), 0) << "never below 0";
}

}  // namespace
}  // namespace zelo::turn
