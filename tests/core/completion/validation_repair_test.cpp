// The validation repair loop: when a repair follow-up is scheduled, what it
// is locked to, when the loop gives up, the single-file rewrite (shown whole
// or not asked at all) and the repair after a failed verification; on a
// temporary project with the real follow-up slot and a fake clock.
#include <gtest/gtest.h>

#include "core/common/held_secrets.h"
#include "core/completion/validation_repair_texts.h"
#include "core/requirements/followup_prompts.h"
#include "repair_fixture.h"
#include "support/masked_cut_roads.h"

namespace zelo::completion {
namespace {

using test::RepairFixture;
namespace text = repair_text;

// A reply with the completion tag, which counts as a claim that the work is done. Most tests use
// it to get past the check for a completion attempt.
const QString kDone = QStringLiteral("Bitti.\n<ALL_TASKS_COMPLETED>done</ALL_TASKS_COMPLETED>");

// The path keeps its spelling, so a test can pass "About.html" and check that the lock is
// lower-cased while the prompt shows the name as given.
turn::NextTaskInfo task(const QString& file, bool exists = true) {
  return turn::NextTaskInfo{1, QStringLiteral("Create ") + file, file, exists};
}

tracking::TodoItem todo_item(const QString& content, bool completed) {
  tracking::TodoItem i;
  i.content = content;
  i.completed = completed;
  return i;
}

// Scheduling claims the one continuation slot and is refused while it is taken. A test that
// schedules more than once therefore has to free the slot between the calls.
class ValidationRepairTest : public RepairFixture {
 protected:
  // Lets the next scheduling find the slot free, as a new reply would.
  void free_slot() { state.release_continuation_slot(); }
};

TEST_F(ValidationRepairTest, ACompletionClaimWithThreeBlockersStartsARepairLockedToItsTargetAfterOneSecond) {
  sources.add_findings("about.html", 3);
  completion.next_task = task("About.html");
  // Set beforehand to show that the repair clears it: the last check of the test finds it unset
  // once the follow-up has entered.
  engine_stop.set();

  ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone));
  EXPECT_EQ(chat(), QStringList{"🔍 Validation repair mode: 3 blocker bulundu. İlk blocker: about.html: Problem 1\n|system"});
  // The slot is taken at scheduling time, before the delay has run, so a second follow-up cannot
  // slip in during that second.
  EXPECT_TRUE(state.continuation_spawned());

  // The fake clock pins the delay from both sides: nothing has entered at 999 ms, and the one
  // further millisecond makes the follow-up due.
  scheduler.advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(entry.entries().empty());
  scheduler.advance(std::chrono::milliseconds(1));
  // The follow-up has to be waited for before it is read; reading front() of an empty list would
  // be undefined.
  ASSERT_TRUE(entry.wait_for(1));
  const auto entered = entry.entries().front();
  EXPECT_EQ(entered.source, "validation_repair");
  EXPECT_EQ(entered.locked, "about.html");
  EXPECT_TRUE(entered.prompt.startsWith(requirements::FOLLOWUP_VALIDATION_BLOCKERS_REMAIN));
  EXPECT_TRUE(entered.prompt.contains("Önce 'About.html' dosyasındaki blocker'ları düzelt."));
  EXPECT_TRUE(entered.prompt.contains("Öncelikli blocker'lar:\n- about.html: Problem 1\n- about.html: Problem 2"));
  EXPECT_FALSE(engine_stop.is_set());
}

TEST_F(ValidationRepairTest, OnlyACompletionAttemptOrARunningRepairSchedulesARepair) {
  struct Row {
    const char* why;
    QString reply;
    std::optional<std::vector<tracking::TodoItem>> todo;
    bool in_repair;
    bool scheduled;
  };
  const std::vector<Row> rows = {
      {"plain progress reply", "index.html yazıldı.", std::nullopt, false, false},
      {"an open todo item is no claim", "ok", std::vector{todo_item("a", true), todo_item("b", false)}, false, false},
      {"an empty todo list is no claim", "ok", std::vector<tracking::TodoItem>{}, false, false},
      {"all todo items done is a claim", "ok", std::vector{todo_item("a", true), todo_item("b", true)}, false, true},
      {"the completion tag is a claim", kDone, std::nullopt, false, true},
      {"a running repair needs no claim", "patched", std::nullopt, true, true},
  };
  sources.add_findings("index.html", 2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A row that schedules keeps the slot, and the next row would then be refused for that reason
    // and not for its reply. The clock is not advanced in this test, so the scheduled repairs do
    // not run in between.
    free_slot();
    completion.todo_items = row.todo;
    // The running repair is marked by its flag together with its source, and both are taken back
    // for the rows without one.
    followups.set_followup_runtime_state(row.in_repair,
                                         row.in_repair ? std::optional<QString>("validation_repair") : std::nullopt);
    EXPECT_EQ(repair._schedule_validation_repair_followup(row.reply), row.scheduled);
  }
}

// The four obstacles are put up one at a time and removed again, with a blocker and a completion
// claim in place for the first three. Each refusal thus has one cause.
TEST_F(ValidationRepairTest, NothingIsScheduledInTheUnblockedModeAfterAStopWithTheSlotTakenOrWithoutBlockers) {
  sources.add_findings("index.html", 1);
  completion.unblocked = true;
  EXPECT_FALSE(repair._schedule_validation_repair_followup(kDone));
  completion.unblocked = false;
  state.set_continuation_stop_requested(true);
  EXPECT_FALSE(repair._schedule_validation_repair_followup(kDone));
  state.set_continuation_stop_requested(false);
  ASSERT_TRUE(state.try_claim_continuation_slot());
  EXPECT_FALSE(repair._schedule_validation_repair_followup(kDone));
  free_slot();
  sources.findings.clear();
  EXPECT_FALSE(repair._schedule_validation_repair_followup(kDone));
  // A refusal must leave no trace: no job waiting on the clock and no message in the chat.
  EXPECT_EQ(scheduler.pending(), 0u);
  EXPECT_TRUE(chat().isEmpty());
}

TEST_F(ValidationRepairTest, PendingHtmlIssuesAreTheBlockersWhenNoFindingBlocks) {
  // The empty entry is neither counted nor named: the message says one blocker and quotes the
  // second string as the first blocker.
  sources.pending = QStringList() << "" << "index.html: Unfilled placeholders remain: HERO_PLACEHOLDER";
  ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone));
  EXPECT_EQ(chat().value(0),
            "🔍 Validation repair mode: 1 blocker bulundu. İlk blocker: index.html: Unfilled placeholders remain: "
            "HERO_PLACEHOLDER\n|system");
}

TEST_F(ValidationRepairTest, MissingRequiredFilesComeFirstAndLockTheFirstOneLowerCased) {
  sources.add_findings("index.html", 2);
  // The missing files win over the next task, which is index.html here. They take the place of the
  // first blocker in the message but do not raise its count, which stays at the two findings.
  completion.missing = QStringList() << "Contact.html" << "faq.html";
  completion.next_task = task("index.html");
  ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone));
  EXPECT_EQ(chat().value(0),
            "🔍 Validation repair mode: 2 blocker bulundu. İlk blocker: Contact.html: Required file is missing\n|system");
  ASSERT_TRUE(fire_and_wait());
  const auto entered = entry.entries().front();
  // The lock is lower-cased while the prompt keeps "Contact.html", the spelling the file has to be
  // created with.
  EXPECT_EQ(entered.locked, "contact.html");
  EXPECT_TRUE(entered.prompt.contains("Önce eksik zorunlu dosyaları tamamla: Contact.html, faq.html. İLK hedef yalnız "
                                      "'Contact.html' olsun."));
  EXPECT_TRUE(entered.prompt.contains("MISSING REQUIRED FILES FIRST:\n- Eksik zorunlu dosyalar: Contact.html, faq.html\n"
                                      "- Önce yalnız [Contact.html] dosyasını WRITE_FILE ile oluştur.\n"));
}

TEST_F(ValidationRepairTest, TheSixteenthAttemptOnOneBlockerSetStopsWithAWarning) {
  sources.add_findings("", 2);  // nothing to lock to, so only the attempt limit applies
  for (int attempt = 1; attempt <= 15; ++attempt) {
    free_slot();
    ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone)) << attempt;
  }
  free_slot();
  // Drops the messages of the fifteen rounds, so the comparison below sees just what the refused
  // call writes.
  ui.clear();
  EXPECT_FALSE(repair._schedule_validation_repair_followup(kDone));
  EXPECT_EQ(chat(), QStringList{text::kAttemptLimitWarning.toString() + "|warning"});
  // The refused call is counted too: the attempt is added first and then compared with the limit,
  // so the state holds 16 and not 15.
  EXPECT_EQ(repair_state().repair_attempts, 16);
}

TEST_F(ValidationRepairTest, ARewriteTargetLiftsTheAttemptLimit) {
  // Both passes stand right before the limit and differ just in the target: without one the call
  // is refused, with one it goes through.
  for (const bool with_target : {false, true}) {
    SCOPED_TRACE(with_target);
    free_slot();
    tracking::reset_validation_repair_state(state.turn_state());
    sources = {};
    sources.add_findings("page.html", 2);
    // The target must exist and be small enough to be shown whole, because scheduling clears a
    // target that does not fit and the limit would then apply again.
    write("page.html", "<html><body>short</body></html>");
    // Takes the signature from the repair itself, so the state set below belongs to the current
    // blockers. With another signature the next call would start a new count at 1 and not reach
    // the limit. The sync writes the state as well, which is why the update has to come after it.
    const QString signature = repair._sync_validation_repair_attempt_state(repair._get_validation_repair_blocker_strings()).first;
    tracking::update_validation_repair_state(state.turn_state(), [&](tracking::ValidationRepairState& s) {
      s.last_issue_signature = signature;
      // With fifteen attempts stored, the call under test is the sixteenth.
      s.repair_attempts = 15;
      s.rewrite_target = with_target ? "page.html" : "";
    });
    EXPECT_EQ(repair._schedule_validation_repair_followup(kDone), with_target);
  }
}

TEST_F(ValidationRepairTest, TheSameBlockersAndTargetAFourthTimeInARowStop) {
  sources.add_findings("about.html", 2);
  completion.next_task = task("about.html");
  // Three rounds with the same blockers and the same locked file pass. The fourth is refused by
  // the repeat rule, long before the limit of fifteen attempts is reached.
  for (int round = 1; round <= 3; ++round) {
    free_slot();
    ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone)) << round;
  }
  free_slot();
  ui.clear();
  EXPECT_FALSE(repair._schedule_validation_repair_followup(kDone));
  EXPECT_EQ(chat(), QStringList{"⚠️ Validation repair aynı blocker setiyle sürekli 'about.html' dosyasına dönüyor. "
                                "Döngüyü önlemek için otomatik followup durduruldu.\n|warning"});
  // Like the attempts, the repeats are raised before the check, so the refused round is included.
  EXPECT_EQ(repair_state().repair_combo_repeats, 4);
}

TEST_F(ValidationRepairTest, ProgressOnTheBlockersRelievesTheFollowupCount) {
  const auto blockers = [](int count, const QString& stem) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << QStringLiteral("%1 %2").arg(stem).arg(i);
    return out;
  };
  // Each row starts from five blockers named "a" and twenty follow-ups. Fewer blockers count as
  // progress and clear the follow-ups; a different set of the same size gives 20 - 8 = 12; more
  // blockers, or the same set, leave 20. The attempts start over at 1 with a changed set, even a
  // larger one, and rise to 2 when the set stays the same.
  struct Row {
    const char* why;
    QStringList next;
    int followups_after;
    int attempts_after;
  };
  const std::vector<Row> rows = {
      {"fewer blockers: the count starts over", blockers(3, "a"), 0, 1},
      {"another set of as many: lowered by 8", blockers(5, "b"), 12, 1},
      {"more blockers: left as it is", blockers(6, "c"), 20, 1},
      {"the same set: one more attempt", blockers(5, "a"), 20, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    tracking::reset_validation_repair_state(state.turn_state());
    state.reset_consecutive_followups();
    // The first sync sets the baseline that the second is compared with. The follow-ups are
    // counted after it, so that just the second sync can change them.
    repair._sync_validation_repair_attempt_state(blockers(5, "a"));
    for (int i = 0; i < 20; ++i) state.count_followup_turn(true);
    repair._sync_validation_repair_attempt_state(row.next);
    EXPECT_EQ(state.consecutive_followups(), row.followups_after);
    EXPECT_EQ(repair_state().repair_attempts, row.attempts_after);
    EXPECT_EQ(repair_state().last_blocker_count, row.next.size());
  }
}

TEST_F(ValidationRepairTest, TheSignatureSortsByCodePoint) {
  // U+1F600 sorts after U+FF5E by code point but before it in UTF-16 units.
  const auto [signature, count] = repair._sync_validation_repair_attempt_state({"😀 b", "～ a"});
  // The blockers are joined by "||" in sorted order. In UTF-16 the emoji begins with the unit
  // D83D, which is below FF5E, so a plain QString comparison would put it first and give another
  // signature. The second value is the number of blockers.
  EXPECT_EQ(signature, "～ a||😀 b");
  EXPECT_EQ(count, 2);
}

TEST_F(ValidationRepairTest, TheNoOpRulesDecideInOrder) {
  // The rows give what one reply left behind: the changes it made, the files it tried to write
  // again unchanged, the completions accepted without a change, and the next open task. An empty
  // next_file means that no task is open.
  struct Row {
    const char* why;
    bool in_repair;
    int changes;
    std::set<QString> duplicates;
    QString rewrite_target;
    int accepted;
    QString next_file;
    bool stop;
    QString reason;
  };
  // The reason for a duplicate when no rewrite target is set. With a target, the text names both
  // files and asks for one clean rewrite of the target.
  const QString dup_stop = fill_text(text::kNoopDuplicates, {"index.html"});
  // A running repair and a reply without changes are needed before anything can stop. Then the
  // duplicates are judged: one on a blocker file stops the loop unless a completion was accepted
  // or a task on another file is open. The name comparison ignores case, so INDEX.html is the same
  // file as index.html. Without duplicates, accepted completions alone stop it, but not while a
  // file task is open.
  const std::vector<Row> rows = {
      {"no repair running", false, 0, {"index.html"}, "", 0, "", false, ""},
      {"the reply changed a file", true, 1, {"index.html"}, "", 0, "", false, ""},
      {"a duplicate write beside the rewrite target",
       true, 0, {"index.html"}, "about.html", 0, "",
       true, "Validation repair bu tur gerçek değişiklik üretmedi ve aynı blocker dosyası tekrar yazılmaya çalışıldı: "
             "index.html. Yalnız 'about.html' için tek temiz tam rewrite dene; başka dosyaya geçme."},
      {"accepted completion makes a duplicate recoverable", true, 0, {"index.html"}, "", 1, "", false, ""},
      {"an open task elsewhere makes it recoverable", true, 0, {"index.html"}, "", 0, "Contact.html", false, ""},
      {"the open task is the duplicate itself", true, 0, {"index.html"}, "", 0, "INDEX.html", true, dup_stop},
      {"a duplicate without blockers is recoverable", true, 0, {"clean.html"}, "", 0, "", false, ""},
      {"accepted completion with an open file task goes on", true, 0, {}, "", 2, "contact.html", false, ""},
      {"accepted completion alone stops", true, 0, {}, "", 2, "", true, fill_text(text::kNoopAcceptedOnly, {"2"})},
      {"nothing at all", true, 0, {}, "", 0, "", false, ""},
  };
  // index.html is the one file with a blocker, which is what makes a repeated write of clean.html
  // harmless in its row.
  sources.add_findings("index.html", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    followups.set_followup_runtime_state(row.in_repair,
                                         row.in_repair ? std::optional<QString>("validation_repair") : std::nullopt);
    // Starts a new reply before the changes and duplicates of the row are entered, so they
    // describe this reply and not the one of the row before.
    state.on_reply_start();
    state.add_actual_changes(row.changes);
    state.update_turn([&](turn::TurnScope& t) { t.duplicate_write_skips_this_turn = row.duplicates; });
    // Has to come before the accepted completions are added, because they add up: two rows in a
    // row accept 2 each, and the second must report 2 and not 4.
    tracking::reset_turn_runtime_state(state.turn_state());
    tracking::add_accepted_no_change_task_completions(state.turn_state(), row.accepted);
    tracking::update_validation_repair_state(state.turn_state(),
                                             [&](tracking::ValidationRepairState& s) { s.rewrite_target = row.rewrite_target; });
    completion.next_task = row.next_file.isEmpty() ? std::nullopt : std::optional(task(row.next_file));
    const auto [stop, reason] = repair._should_stop_validation_noop_followup();
    EXPECT_EQ(stop, row.stop);
    EXPECT_EQ(reason, row.reason);
  }
}

TEST_F(ValidationRepairTest, AFailedVerificationSchedulesItsRepairOnlyWithAFreeSlot) {
  const QString command = QString("x").repeated(250);
  // The status is given with blanks and in capitals and must still be read as failed.
  tracking::set_verification_state(state.turn_state(), QStringLiteral(" FAILED "), command);
  state.update_request([](turn::RequestScope& r) {
    // Seven files, given unsorted. The prompt lists the last five in sorted order, c.css to g.js,
    // so a.html and b.html drop out.
    r.task_written_files = {"g.js", "a.html", "c.css", "b.html", "e.js", "d.css", "f.js"};
  });
  // With the slot taken the repair is refused although the verification has failed; the same call
  // goes through once the slot is free.
  ASSERT_TRUE(state.try_claim_continuation_slot());
  EXPECT_FALSE(repair._schedule_verification_failed_repair_followup("reply"));
  free_slot();
  ASSERT_TRUE(repair._schedule_verification_failed_repair_followup("reply"));
  ASSERT_TRUE(fire_and_wait());
  const auto entered = entry.entries().front();
  EXPECT_EQ(entered.source, "verification_failed_repair");
  EXPECT_EQ(entered.prompt,
            "Continue.\n⚠️ VERIFICATION FAILED: The test/verification command reported failures.\nCommand: " +
                QString("x").repeated(200) +
                "\nRecently modified files: c.css, d.css, e.js, f.js, g.js\n\nAnalyze the failures and fix the "
                "underlying issues. Focus on the files that were recently modified. After fixing, the verification "
                "should pass.\nDo NOT request task completion until verification passes.");
  // Unlike a validation repair, this one is locked to no file, since the failure may come from any
  // of the files listed.
  EXPECT_TRUE(entered.locked.isEmpty());

  // Frees the slot so that the refusals below come from the status or the blank command, not from
  // a slot still held.
  free_slot();
  for (const char* status : {"passed", ""}) {
    tracking::set_verification_state(state.turn_state(), QString(status), command);
    EXPECT_FALSE(repair._schedule_verification_failed_repair_followup("reply")) << status;
  }
  tracking::set_verification_state(state.turn_state(), QStringLiteral("failed"), QStringLiteral("   "));
  EXPECT_FALSE(repair._schedule_verification_failed_repair_followup("reply"));
}

// The failed command the repair quotes is cut from the command with every
// held key masked: a key the cut runs through leaves in no part.
TEST_F(ValidationRepairTest, AKeyAroundTheCutOfTheQuotedCommandNeverLeavesInPart) {
  common::HeldSecretShare held;
  // The key has to be held before the first command is quoted, because the masking knows just the
  // held keys.
  held.publish({test::kCutKey});
  // Counts the follow-ups over the calls of the lambda. Each call waits for one more entry than
  // the last and then reads the newest, so it cannot return the prompt of an earlier command.
  size_t entered = 0;
  // 200 is the length the quoted command is cut to. The lambda takes a command and returns the
  // full prompt that was entered for it, which is the text searched for parts of the key.
  test::expect_no_key_part_leaves({{"the failed verification's command (200)", 500, {200}, [&](const QString& command) {
                                      request(QStringLiteral("Run the tests"));
                                      free_slot();
                                      tracking::set_verification_state(state.turn_state(), QStringLiteral("failed"), command);
                                      if (!repair._schedule_verification_failed_repair_followup("reply") ||
                                          !fire_and_wait(++entered)) {
                                        // A lambda that returns a value cannot use ASSERT, which
                                        // needs a void function. It records the failure and
                                        // returns an empty text instead.
                                        ADD_FAILURE() << "no repair follow-up";
                                        return QString();
                                      }
                                      return entry.entries().back().prompt;
                                    }}});
}

TEST_F(ValidationRepairTest, ARepairLeftFromBeforeAStopOrANewRequestNeverRuns) {
  sources.add_findings("index.html", 1);
  ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone));
  // The stop comes after the scheduling but before the delay is over. The job then has to give up
  // when it is due and still release the slot; otherwise the scheduling further down would be
  // refused.
  state.set_continuation_stop_requested(true);
  scheduler.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(state.continuation_spawned());

  state.set_continuation_stop_requested(false);
  ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone));
  // The second repair is due after a new request has begun. It belongs to the old request and must
  // not enter the new one.
  request(QStringLiteral("a new request"));
  scheduler.advance(std::chrono::milliseconds(1000));
  // Stops the workers before the entries are read, so the check does not race with work that the
  // advance may have started.
  workers.stop_all();
  EXPECT_TRUE(entry.entries().empty());
}

// --- the single-file rewrite -------------------------------------------------

TEST_F(ValidationRepairTest, ASingleFileRewriteShowsTheWholeFileAndLocksTheTurnToIt) {
  // The page is well under the prompt budget, so the rewrite may be asked and the prompt must
  // carry it character for character.
  const QString page = "<html><body><nav></nav><main>" + QString("k").repeated(200) + "</main></body></html>";
  write("about.html", page);
  sources.add_finding("about.html", "Missing semantic <footer> element");
  EXPECT_FALSE(repair._schedule_validation_single_file_rewrite("About.html", "miss"));  // no repair running

  in_repair_turn();
  // The path comes with blanks and capitals and the trigger is blank. The target, the chat message
  // and the lock all use the trimmed, lower-cased path, and the prompt gets the default trigger.
  ASSERT_TRUE(repair._schedule_validation_single_file_rewrite(" About.html ", "  "));
  EXPECT_EQ(repair_state().rewrite_target, "about.html");
  EXPECT_EQ(chat(), QStringList{"♻️ Validation single-file rewrite scheduled: about.html\n|system"});
  // The target counts as active as soon as the rewrite is scheduled, before its turn has entered,
  // and the path is compared without regard to case.
  EXPECT_TRUE(repair._is_active_validation_rewrite_target("ABOUT.HTML"));
  EXPECT_FALSE(repair._is_active_validation_rewrite_target("index.html"));
  ASSERT_TRUE(fire_and_wait());
  const auto entered = entry.entries().front();
  EXPECT_EQ(entered.source, "validation_single_file_rewrite");
  EXPECT_EQ(entered.locked, "about.html");
  EXPECT_TRUE(entered.prompt.contains("📄 CURRENT CONTENT OF [about.html] (rewrite this entire file, fixing all "
                                      "blockers):\n```\n" + page + "\n```\n"));
  EXPECT_TRUE(entered.prompt.contains("- Rewrite trigger: Validation rewrite required.\n"));

  // Once the repair mode ends, the file is no longer an active target, so the rewrite rules do not
  // reach into ordinary turns.
  followups.set_followup_runtime_state(false);
  EXPECT_FALSE(repair._is_active_validation_rewrite_target("about.html"));
}

TEST_F(ValidationRepairTest, ARewriteNeedsBlockersAFreeSlotAndAPath) {
  // The repair mode is on from the start, so that each refusal below comes from the one condition
  // that is not met: no blockers, a blank path, a taken slot or the unblocked mode.
  in_repair_turn();
  write("a.html", "<html></html>");
  EXPECT_FALSE(repair._schedule_validation_single_file_rewrite("a.html", "r"));  // no blockers
  sources.add_findings("a.html", 1);
  EXPECT_FALSE(repair._schedule_validation_single_file_rewrite("  ", "r"));
  ASSERT_TRUE(state.try_claim_continuation_slot());
  EXPECT_FALSE(repair._schedule_validation_single_file_rewrite("a.html", "r"));
  free_slot();
  completion.unblocked = true;
  EXPECT_FALSE(repair._schedule_validation_single_file_rewrite("a.html", "r"));
  // A refused rewrite must not leave its file behind as the target, or later repairs would ask for
  // a rewrite that was not scheduled.
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
}

// A large page is shown whole when the model's context holds it, and is
// never made the rewrite target when it does not: a rewrite of a file seen
// in part would lose the rest.
TEST_F(ValidationRepairTest, AWholeRewriteIsAskedOnlyOfAFileThatFitsThePrompt) {
  in_repair_turn();
  // The tags take 12 and 14 characters, so 19974 + 26 gives exactly 20000. The assertion below
  // guards this sum against a change of the tags.
  const QString big = "<html><body>" + QString("b").repeated(19974) + "</body></html>";
  ASSERT_EQ(big.size(), 20000);
  write("big.html", big);
  sources.add_findings("big.html", 1);
  context_tokens = 16000;
  ASSERT_TRUE(repair._schedule_validation_single_file_rewrite("big.html", "miss"));
  ASSERT_TRUE(fire_and_wait());
  EXPECT_TRUE(entry.entries().front().prompt.contains("```\n" + big + "\n```"));

  // The first rewrite left a target and holds the slot. Both are cleared so that the refusal of
  // the second page can come just from its size.
  tracking::reset_validation_repair_state(state.turn_state());
  free_slot();
  context_tokens = 4096;
  // Shows the limit the page is measured against: its 9000 characters exceed the 7372 of this
  // context even before the instructions around it are added.
  EXPECT_EQ(engine::get_prompt_budget_chars("user_history", context_tokens), 7372);
  const QString page = "<html><body>" + QString("p").repeated(8974) + "</body></html>";
  ASSERT_EQ(page.size(), 9000);
  write("page.html", page);
  sources.add_findings("page.html", 1);
  EXPECT_FALSE(repair._schedule_validation_single_file_rewrite("page.html", "SEARCH_REPLACE search text not found 2 "
                                                                            "times during validation repair."));
  // The refusal leaves the file open to small patches: no target is set and nothing waits on the
  // clock.
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  EXPECT_FALSE(repair._is_active_validation_rewrite_target("page.html"));  // its reads are not refused
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(ValidationRepairTest, ATargetTooLargeWhenARepairIsScheduledIsClearedAndPatched) {
  context_tokens = 4096;
  // 8970 + 26 = 8996 characters, again more than the 7372 that a context of 4096 tokens allows.
  const QString page = "<html><body>" + QString("p").repeated(8970) + "</body></html>";
  write("page.html", page);
  sources.add_findings("page.html", 2);
  // Sets the target directly, as if it had been chosen earlier, because the rewrite scheduling
  // would refuse a file of this size.
  tracking::set_validation_rewrite_target(state.turn_state(), "page.html");
  completion.next_task = task("page.html");
  ASSERT_TRUE(repair._schedule_validation_repair_followup(kDone));
  // The target is cleared during the scheduling itself, before the follow-up fires, so the prompt
  // is already built without the rewrite guidance and asks for the blockers of the same file to be
  // fixed.
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  ASSERT_TRUE(fire_and_wait());
  const QString prompt = entry.entries().front().prompt;
  EXPECT_FALSE(prompt.contains(text::kRewriteGuidanceHeader));
  EXPECT_FALSE(prompt.contains("SEARCH_REPLACE döngüsü oluştu"));
  EXPECT_TRUE(prompt.contains("Önce 'page.html' dosyasındaki blocker'ları düzelt."));
  EXPECT_EQ(files.read_file("page.html").value(), page);  // nothing of it was dropped
}

TEST_F(ValidationRepairTest, AnHtmlPageCutOffTwiceBecomesTheRewriteTargetWhenItFits) {
  // The number of cuts, the kind of file and the size each decide alone: every row after the first
  // changes one or two of them and must give no target. The target is lower-cased, while the
  // record keeps the name as given.
  struct Row {
    const char* why;
    int cuts;
    const char* file;
    int64_t tokens;
    QString target;
  };
  const std::vector<Row> rows = {
      {"cut twice, fits", 2, "Cut.html", 16000, "cut.html"},
      {"cut once", 1, "Cut.html", 16000, ""},
      {"not a page", 3, "cut.css", 16000, ""},
      {"cut twice but too large to show", 2, "Cut.html", 4096, ""},
  };
  // 8996 characters: small enough for a context of 16000 tokens and too large for one of 4096, so
  // the same file serves the first and the last row.
  write("Cut.html", "<html><body>" + QString("c").repeated(8970) + "</body></html>");
  write("cut.css", "body{}");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    free_slot();
    tracking::reset_validation_repair_state(state.turn_state());
    sources = {};
    sources.add_findings(row.file, 1);
    // other.html was cut more often but has no blocker in this test, so it must not be picked in
    // place of the row's file.
    sources.truncated = {{"other.html", 5}, {row.file, row.cuts}};
    context_tokens = row.tokens;
    const RepairTargetChoice choice = repair._should_prioritize_validation_repair_for_next_task();
    EXPECT_EQ(repair_state().rewrite_target, row.target);
    // The repair goes before the next task exactly when a target was chosen. The record is read
    // just in that case, since it is optional and no task is set here.
    EXPECT_EQ(choice.prioritize, !row.target.isEmpty());
    if (!row.target.isEmpty()) {
      EXPECT_EQ(choice.record->content, QString(row.file) + " truncation repair");
    }
  }
}

TEST_F(ValidationRepairTest, StructuralDamageOfTheNextTaskMakesItTheRewriteTarget) {
  write("About.html", "<html><body><p>x</p></body></html>");
  // A missing semantic element counts as structural damage. Together with a next task on the same
  // file it makes that file the target, without any cut-off or failed patch before it.
  sources.add_finding("About.html", "Missing semantic <header> element");
  completion.next_task = task("About.html");
  RepairTargetChoice choice = repair._should_prioritize_validation_repair_for_next_task();
  EXPECT_TRUE(choice.prioritize);
  EXPECT_EQ(choice.record->content, "About.html structural html repair");
  EXPECT_EQ(repair_state().rewrite_target, "about.html");

  // A task whose file is not there yet is only the record.
  tracking::reset_validation_repair_state(state.turn_state());
  // The finding on About.html still stands, but the next task is now another file that has to be
  // created first. The choice names that task, brings no blockers and does not put the repair
  // ahead.
  completion.next_task = task("new.html", false);
  choice = repair._should_prioritize_validation_repair_for_next_task();
  EXPECT_FALSE(choice.prioritize);
  EXPECT_EQ(choice.record->file_path, "new.html");
  EXPECT_TRUE(choice.blockers.isEmpty());
}

TEST_F(ValidationRepairTest, ABinaryOrUnreadableTargetGivesNoContentSection) {
  // The length is given because the data holds zero bytes: without it the array would end after
  // the eight bytes of the PNG signature. The last two bytes are not valid UTF-8 either.
  project.write("logo.html", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18));
  QDir(project.path()).mkpath("folder.html");  // a folder where the file should be
  sources.add_findings("logo.html", 1);
  sources.add_findings("folder.html", 1);
  // The third path has neither a file nor a blocker. The prompt is still built for all three, just
  // without the content section.
  for (const char* path : {"logo.html", "folder.html", "absent.html"}) {
    SCOPED_TRACE(path);
    const QString prompt = repair._build_validation_single_file_rewrite_prompt(path, "r");
    EXPECT_FALSE(prompt.contains("CURRENT CONTENT OF"));
    EXPECT_TRUE(prompt.contains("- Do NOT use READ_FILE — the current content is already shown above."));
  }
}

TEST_F(ValidationRepairTest, TheRequestExcerptUsesTheOriginalRequestBudget) {
  request(QString("r").repeated(5000));
  // The context is small enough for the budget to stop at its lower bound, so the expected cut
  // does not depend on how the budget is worked out from the tokens.
  context_tokens = 1024;  // the budget's floor, 2800
  const QString excerpt = repair._get_original_request_context();
  // The cut keeps both ends of the request: 1400 characters from the start, a marker of 5 and 1395
  // from the end, together exactly 2800. The marker is counted in the budget and shortens the
  // tail.
  EXPECT_EQ(excerpt, QString("r").repeated(1400) + "\n...\n" + QString("r").repeated(1395));
  // With a large enough value passed in, the request comes back whole and without a marker,
  // whatever the context size set above.
  EXPECT_EQ(repair._get_original_request_context(100000), QString("r").repeated(5000));
  // A request for a landing page in one HTML file, worded in Turkish, must be recognised as a
  // single-file request.
  request("Tek HTML dosyası olarak bir landing page yap");
  EXPECT_TRUE(repair._is_single_file_placeholder_request());
}

}  // namespace
}  // namespace zelo::completion
