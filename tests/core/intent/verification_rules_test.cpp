/*
 * Pins the rules that decide whether a turn's work counts as verified. The first tests feed
 * command lines to a recogniser and output lines to a classifier, whose answer for one line is the
 * previous status for the next. The later tests combine such a status with an intent record in
 * JSON and with generation numbers, and check which blockers, repair follow-ups, stops and
 * clarification requests come out. The functions under test get their whole input as arguments, so
 * the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "core/intent/verification_rules.h"

#include <nlohmann/json.hpp>
#include "support/qt_text.h"

using namespace zelo::intent;
using nlohmann::ordered_json;

namespace {

using zelo::test::u;

// Builds the record the rules read. The secondary array is created before the loop, so an empty
// list still gives `[]` and not a missing key. No confidence is written, which is why the
// escalation test spells out its own records.
ordered_json intent(const char* primary, std::initializer_list<const char*> secondary, bool validate = false) {
  ordered_json out{{"primary_intent", primary}, {"secondary_intents", ordered_json::array()}};
  for (const char* s : secondary) out["secondary_intents"].push_back(s);
  out["should_validate"] = validate;
  return out;
}

}  // namespace

// Case and extra blanks do not matter, and `pytest` counts as a whole word anywhere in the
// command, so `pip install pytest` is accepted and `pytests` is not. For a Python interpreter the
// module decides: `-m unittest` counts, `-m pip` does not. `make test` is rejected although it
// contains the word that makes `cargo test` match, so the runner matters as well.
TEST(VerificationCommand, Recognised) {
  const std::pair<const char*, bool> cases[] = {
      {"pytest -q", true},
      {"pip install pytest", true},  // the word alone suffices
      {"python -m pytest tests/", true},
      {"python -m unittest discover", true},
      {"python3 -m unittest", true},
      // Versioned interpreters, also by their full path.
      {"python3.11 -m unittest", true},
      {"python3.12 -m pytest -q", true},
      {"/usr/bin/python3.11 -m unittest discover -s tests", true},
      {"python3.11 -m pip install requests", false},
      {"  NPM   RUN   TEST ", true},
      {"npm test", true},
      {"npm test-e2e", true},  // the word "test" ends at the hyphen
      {"yarn test --watch=false", true},
      {"pnpm test", true},
      {"go test ./...", true},
      {"cargo test", true},
      {"dotnet test", true},
      {"mvn test", true},
      {"gradle test", true},
      {"./verify.sh", true},
      {"mvn verify", true},
      {"npm install", false},
      {"make test", false},
      {"npm run build", false},
      {"cargo testing", false},
      {"pytests", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [command, expected] : cases) {
    // The command goes into the message because all rows share this one assertion; without it a
    // failure would not tell which row broke.
    EXPECT_EQ(command_looks_like_verification(u(command)), expected) << command;
  }
}

// The rows fix an order of precedence. An earlier failure outlasts a success line, a failure in
// the line beats a success in the same line (`1 failed, 2 passed` gives failed), then a success
// counts, and a line that says neither keeps the previous status, with an empty one becoming
// running.
TEST(VerificationOutput, LinesOfARun) {
  // The previous status is held as text so that the table also covers its parsing: `FAILED ` with
  // capitals and a trailing blank must still act as a failure.
  struct Case {
    const char* line;
    const char* tag;
    const char* previous;
    const char* expected;
  };
  // Counts are judged one by one: in `0 failed, 1 failed` the second one decides, and the 0 in `10
  // failed` is part of ten, not a count of zero. A zero count is no success either: `0 errors`
  // leaves the status at running, while `3 passed, 0 errors` passes because of its first half.
  const Case cases[] = {
      {"5 passed in 0.12s", "output", "", "passed"},
      {"test result: ok. 3 passed; 0 failed; 0 ignored", "output", "running", "passed"},
      {"1 failed, 2 passed", "output", "", "failed"},
      {"0 failed, 1 failed", "output", "", "failed"},
      {"10 failed", "output", "", "failed"},
      {"FAILED tests/test_x.py::test_a - AssertionError", "output", "running", "failed"},
      {"Traceback (most recent call last):", "output", "running", "failed"},
      {"BUILD FAILED in 2s", "output", "running", "failed"},
      {"error: could not compile `demo`", "output", "running", "failed"},
      // A zero next to a failure word in a message is no count of zero.
      {"Error: 0 is not a valid port number", "output", "running", "failed"},
      {"error: 0 tests collected", "output", "", "failed"},
      {"ERROR 0x80070005: access denied", "output", "running", "failed"},
      {"Failed: 0.5s spent in setup", "output", "running", "failed"},
      {"step 3: 0 failed to start", "output", "running", "failed"},
      // Summaries counting zero failures or errors are no failure.
      {"0 errors", "output", "running", "running"},
      {"Found 0 errors. Watching for file changes.", "output", "", "running"},
      {"Tests run: 5, Failures: 0, Errors: 0, Skipped: 0", "output", "running", "running"},
      {"Passed!  - Failed:     0, Passed:     5", "output", "running", "passed"},
      {"Tests run: 5, Failures: 1, Errors: 0", "output", "running", "failed"},
      {"Build succeeded. 0 Warning(s) 0 Error(s)", "output", "running", "passed"},
      {"    0 Error(s)", "output", "running", "running"},
      {"== 3 passed, 0 errors in 0.12s ==", "output", "running", "passed"},
      {"errors=0 failures=0", "output", "running", "running"},
      {"[INFO] BUILD SUCCESS", "output", "running", "passed"},
      {"Build succeeded.", "output", "", "passed"},
      {"ok", "output", "running", "passed"},
      // Once failed, success lines do not turn it back.
      {"ok", "output", "failed", "failed"},
      {"5 passed", "output", "FAILED ", "failed"},
      // Empty lines keep the status.
      {"   ", "output", "passed", "passed"},
      {"", "output", "", "running"},
      {"collecting ...", "output", "", "running"},
      {"collecting ...", "output", "passed", "passed"},
      // Names that merely contain a failure word are not failures.
      {"tests/test_errors_module.py::test_exception_path PASSED", "output", "running", "passed"},
      // Standard error is judged by what it says: build tools report progress there.
      {"   Compiling demo v0.1.0 (/tmp/demo)", "stderr", "running", "running"},
      {"    Finished test [unoptimized + debuginfo] target(s) in 0.52s", "stderr", "running", "running"},
      {"npm WARN deprecated inflight@1.0.6", "error", "running", "running"},
      {"thread 'main' panicked: assertion failed", "stderr", "running", "failed"},
  };
  for (const auto& c : cases) {
    // The command is fixed to one the recogniser accepts; with another command the line would not
    // be judged and every row would just return its previous status.
    const auto status = classify_verification_output(QStringLiteral("cargo test"), u(c.line), u(c.tag),
                                                     verification_status_from_text(u(c.previous)));
    // The message names all three inputs because a line can occur with different previous
    // statuses: `ok` gives passed after running but failed after failed.
    EXPECT_EQ(zelo::common::name_of(status), c.expected) << c.line << " / " << c.tag << " / " << c.previous;
  }
}

// Single rows cannot show how lines act on each other, so this passes one status through a whole
// run. One progress line wrongly read as a failure would stick until the end, since later success
// lines do not turn it back.
TEST(VerificationOutput, WholeCargoRunPassesDespiteStderrProgress) {
  // Lines in the order a passing run prints them, with their streams.
  const std::pair<const char*, const char*> run[] = {
      {"   Compiling demo v0.1.0 (/tmp/demo)", "stderr"},
      {"warning: unused variable: `x`", "stderr"},
      {"    Finished test [unoptimized + debuginfo] target(s) in 0.52s", "stderr"},
      {"     Running unittests src/lib.rs (target/debug/deps/demo-1234)", "stderr"},
      {"running 3 tests", "output"},
      {"test tests::it_adds ... ok", "output"},
      {"", "output"},
      {"test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s", "output"},
  };
  auto status = VerificationStatus::RUNNING;
  for (const auto& [line, tag] : run) {
    // The answer overwrites the status that the next line is judged with; it is the only memory
    // carried between lines.
    status = classify_verification_output(QStringLiteral("cargo test"), u(line), u(tag), status);
  }
  EXPECT_EQ(status, VerificationStatus::PASSED);
}

// The output of a command that is no verification is not read for results: `1 failed` from `npm
// install` leaves the earlier pass in place. The blanks and the capital in ` Passed ` also check
// that parsing ignores both.
TEST(VerificationOutput, OtherCommandsKeepThePreviousStatus) {
  EXPECT_EQ(classify_verification_output(QStringLiteral("npm install"), QStringLiteral("1 failed"),
                                         QStringLiteral("output"), verification_status_from_text(" Passed ")),
            VerificationStatus::PASSED);
  // With the fourth argument left out the previous status is NONE, and it comes back unchanged
  // even for an error on standard error.
  EXPECT_EQ(classify_verification_output(QStringLiteral("ls"), QStringLiteral("error"), QStringLiteral("stderr")),
            VerificationStatus::NONE);
  // Unknown text reads as NONE, not as a failure.
  EXPECT_EQ(verification_status_from_text(QStringLiteral("weird")), VerificationStatus::NONE);
}

// Two separate checks fill one list. If the intent asks for validation, a validated generation
// behind the changed one blocks (2 against 3). For a hybrid of testing and fixing, a verified
// generation behind the changed one blocks as not re-verified, and a failed status blocks as
// failing only when it is current (3 against 3). A stale failure therefore yields the first of
// these two, not both.
TEST(CompletionBlockers, ByGeneration) {
  const QString unvalidated = kBlockerUnvalidatedChanges.toString();
  const QString not_reverified = kBlockerFixNotReverified.toString();
  const QString fails = kBlockerVerificationFails.toString();
  struct Case {
    ordered_json intent;
    // Generations, not amounts: a validated or verified number equal to the changed one is up to
    // date, a lower one is stale.
    int changed, validated, verified;
    const char* status;
    // Compared as a list, so the order counts too: the validation blocker comes before the
    // verification one.
    QStringList expected;
  };
  const Case cases[] = {
      {intent("edit", {}, true), 3, 2, 0, "", {unvalidated}},
      {intent("edit", {}, true), 3, 3, 0, "failed", {}},
      {intent("test_run", {"debug_fix"}), 3, 0, 3, " FAILED", {fails}},
      {intent("test_run", {"debug_fix"}), 3, 0, 2, "failed", {not_reverified}},
      {intent("debug_fix", {"test_run"}, true), 3, 1, 1, "passed", {unvalidated, not_reverified}},
      {intent("debug_fix", {"test_run"}), 2, 0, 2, "passed", {}},
      // Negative generations count as 0.
      {intent("test_run", {"debug_fix"}), -4, 0, -1, "running", {}},
      // Not a hybrid: edit with both secondaries.
      {intent("edit", {"test_run", "debug_fix"}), 5, 0, 0, "failed", {}},
      {ordered_json::object(), 5, 0, 0, "failed", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_intent_completion_blockers(c.intent, c.changed, c.validated, c.verified,
                                               verification_status_from_text(u(c.status))),
              c.expected)
        << c.intent.dump() << " " << c.changed << "/" << c.validated << "/" << c.verified;
  }
}

// A hybrid has `test_run` or `debug_fix` as primary and the other as secondary, whichever way
// round, ignoring case and outer blanks.
TEST(CompletionBlockers, HybridRepairAndContinuationStop) {
  EXPECT_TRUE(is_test_fix_hybrid(intent(" Debug_Fix ", {"TEST_RUN"})));
  EXPECT_TRUE(is_test_fix_hybrid(intent("test_run", {"debug_fix"})));
  EXPECT_FALSE(is_test_fix_hybrid(intent("edit", {"test_run", "debug_fix"})));
  EXPECT_FALSE(is_test_fix_hybrid(intent("test_run", {"edit"})));
  // nullptr becomes a JSON null here, so a record that is not an object must give false and not
  // throw.
  EXPECT_FALSE(is_test_fix_hybrid(nullptr));

  const auto hybrid = intent("test_run", {"debug_fix"});
  // The last two arguments are the verified and then the changed generation, the reverse of the
  // order in build_intent_completion_blockers. Swapping them would go unnoticed in the 5, 5 rows.
  EXPECT_TRUE(should_auto_trigger_repair_followup(hybrid, VerificationStatus::FAILED, 5, 5));
  EXPECT_TRUE(should_auto_trigger_repair_followup(hybrid, VerificationStatus::FAILED, 6, 5));
  EXPECT_FALSE(should_auto_trigger_repair_followup(hybrid, VerificationStatus::FAILED, 4, 5));  // fix is newer
  EXPECT_FALSE(should_auto_trigger_repair_followup(hybrid, VerificationStatus::PASSED, 5, 5));
  EXPECT_FALSE(should_auto_trigger_repair_followup(intent("test_run", {}), VerificationStatus::FAILED, 5, 5));
  EXPECT_FALSE(should_auto_trigger_repair_followup(nullptr, VerificationStatus::FAILED, 5, 5));

  // A pass stops further work only if it covers the latest change: 2 of 2 does, 1 of 2 does not.
  EXPECT_TRUE(should_block_continuation_on_passed_verification(hybrid, VerificationStatus::PASSED, 2, 2));
  EXPECT_FALSE(should_block_continuation_on_passed_verification(hybrid, VerificationStatus::PASSED, 1, 2));
  EXPECT_FALSE(should_block_continuation_on_passed_verification(hybrid, VerificationStatus::FAILED, 2, 2));

  EXPECT_FALSE(should_require_verification_before_edit(hybrid, VerificationStatus::FAILED));
}

// The second argument is held against a limit that falls with confidence: at 0.9 it takes 3, at
// 0.5 it takes 2, and at 0.45 a 1 is enough.
TEST(CompletionBlockers, EscalationToClarification) {
  const auto confident = ordered_json{{"primary_intent", "edit"}, {"confidence", 0.9}};
  const auto unsure = ordered_json{{"primary_intent", "edit"}, {"confidence", 0.45}};
  const auto middling = ordered_json{{"primary_intent", "edit"}, {"confidence", 0.0}};  // reads as 0.5
  EXPECT_FALSE(should_escalate_to_clarification(nullptr, 5, 0, 1));
  // The 5 is well over the limit, so only the two equal generations hold the question back.
  EXPECT_FALSE(should_escalate_to_clarification(confident, 5, 2, 2));  // already asked at this generation
  EXPECT_TRUE(should_escalate_to_clarification(confident, 3, 0, 1));
  EXPECT_FALSE(should_escalate_to_clarification(confident, 2, 0, 1));
  EXPECT_TRUE(should_escalate_to_clarification(unsure, 1, 0, 1));
  EXPECT_FALSE(should_escalate_to_clarification(middling, 1, 0, 1));
  EXPECT_TRUE(should_escalate_to_clarification(middling, 2, 0, 1));
}
