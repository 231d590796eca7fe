// Refused writes: what the user and the model are told (through the real
// reply executor), the recovery section, the required-file retries through
// the follow-up slot, and the search/replace miss counts of a repair.
#include <gtest/gtest.h>

#include "core/agent/atomic_reply_executor.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/search_replace_fallback.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/agent/turn_quality.h"
#include "core/session/chat_history.h"
#include "core/session/created_files_log.h"
#include "support/qt_text.h"
#include "validation_fixture.h"

namespace zelo::completion {
namespace {

using test::text;
using test::texts;

// Serves both as the refusal text expected in chat and tool results and as the reason half of the
// key for retry counts, so its wording has to equal what a refused page is given. A changed
// message makes the text comparisons fail and the count lookup miss.
const QString kNavReason = QStringLiteral("Missing navigation links to other pages");

// Replies go through a real executor, so a test sees a refusal from every side: the file on disk,
// the chat line, the tool result in the history, the quality count and the scheduled retry.
class BlockedWriteRecoveryTest : public test::ValidationFixture {
 protected:
  BlockedWriteRecoveryTest() { quality._reset_turn_quality_metrics(); }

  void run(const QString& reply) { executor.execute_atomic_file_operations(reply, false); }
  // The two-argument form of arg() fills both places in one pass, so a "%1" or "%2" inside the
  // content or path stays as it is. The content is not escaped either, which lets a test pass raw
  // markup or PHP.
  static QString write_call(const QString& path, const QString& content) {
    return QStringLiteral("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">%1</parameter>"
                          "<parameter name=\"content\">%2</parameter></call>")
        .arg(path, content);
  }
  QStringList tool_outputs() const {
    QStringList out;
    for (const auto& m : history.snapshot()) {
      if (m.is_tool_result()) out << m.content;
    }
    return out;
  }
  // A chat entry carries its kind after the text, as in "...\n|warning", so the expected strings
  // in the tests end with that suffix.
  QStringList lines_containing(const QString& part) const {
    QStringList out;
    for (const QString& line : chat()) {
      if (line.contains(part)) out << line;
    }
    return out;
  }
  // No metrics record at all also reads as 0, so a 0 from here does not tell whether a record was
  // started.
  int blocked_progress() const {
    auto record = quality.metrics();
    return record ? (*record)[agent::QualityMetric::system_blocked_progress] : 0;
  }
  // A retry scheduled by the last refusal starts and enters its turn.
  void let_retry_start(int expected_prompts) {
    // Exactly one timer may be due: a second scheduled retry fails here. The prompt count is a
    // running total over the test, so the second retry waits for 2. A failed ASSERT leaves this
    // helper, not the calling test.
    ASSERT_EQ(scheduler.advance(std::chrono::milliseconds(1000)), 1u);
    ASSERT_TRUE(turns.wait_for(expected_prompts));
  }

  // The order matters: quality and executor hold pointers to the members above them. Members are
  // built from the top down and destroyed from the bottom up, so the executor goes first and what
  // it points to outlives it.
  session::ChatHistory history;
  agent::TurnQuality quality{{&state, services.get(), &keys, &history, &ui}};
  agent::NullSearchReplaceFallback fallback;
  agent::NullTerminalToolSteps terminal;
  agent::NullReadToolSteps reads;
  session::CreatedFilesLog created_files;
  agent::AtomicReplyExecutor executor{agent::ExecutorServices{&state, &history, &ui, &files, services.get(), &quality,
                                                             followups.get(), &keys, &fallback, &terminal, &reads,
                                                             &created_files}};
};

TEST_F(BlockedWriteRecoveryTest, ARefusedPageIsReportedWithItsCorrectionAndLeftUntouchedOnDisk) {
  multi_page_request({"index.html", "about.html"});
  project.write("index.html", "<p>original</p>\n");
  const QByteArray before = project.read("index.html");
  // The page links to itself and not to about.html, the other page of the request, which is what
  // earns the navigation reason.
  run(write_call("index.html", "<html><body><a href=\"index.html\">me</a></body></html>"));

  EXPECT_EQ(project.read("index.html"), before);
  EXPECT_EQ(texts(lines_containing("WRITE_FILE engellendi")),
            texts({"⛔ WRITE_FILE engellendi: index.html — " + kNavReason + "\n|warning"}));
  EXPECT_EQ(blocked_progress(), 1);
  ASSERT_EQ(tool_outputs().size(), 1);
  EXPECT_EQ(text(tool_outputs().front()),
            text("[SYSTEM TOOL FAILURE] WRITE_FILE for 'index.html' was BLOCKED. The file was NOT overwritten. "
                 "Reason: " + kNavReason + "\nRequired correction:\n"
                 "- Son engellenen dosya: index.html\n- Blok nedeni: " + kNavReason + "\n"
                 "- Sonraki denemede 'index.html' için yalnız kurala uygun, yerel ve minimal markup üret."));
  // The file exists: no retry.
  EXPECT_FALSE(state.continuation_spawned());
  // The service puts the three lines of the tool result under a heading and adds a line break
  // before and after them; the hint built by blocked() itself has no final line break.
  EXPECT_EQ(text(services->build_blocked_write_recovery_hint()),
            text("\nBLOCKED WRITE RECOVERY:\n- Son engellenen dosya: index.html\n- Blok nedeni: " + kNavReason +
                 "\n- Sonraki denemede 'index.html' için yalnız kurala uygun, yerel ve minimal markup üret.\n"));
}

TEST_F(BlockedWriteRecoveryTest, TwoRefusalsInOneReplyTheRecordNamesTheSecond) {
  multi_page_request({"index.html", "about.html"});
  // The first call carries JSON cut off after the colon, the second a PHP file that defines a()
  // twice. Both get a tool result, but the record has room for one refusal, so app.php replaces
  // data.json.
  run(write_call("data.json", "{\"a\": ") + write_call("app.php", "<?php function a(){} function a(){} ?>"));
  ASSERT_EQ(tool_outputs().size(), 2);
  EXPECT_EQ(blocked().last_blocked_write().file, "app.php");
  EXPECT_EQ(blocked().last_blocked_write().reason, "Duplicate PHP function definitions: a");
  const QString hint = services->build_blocked_write_recovery_hint();
  EXPECT_TRUE(hint.contains("- Aynı fonksiyonu birden fazla kez tanımlama; her function adı dosyada tekil olmalı.\n"
                            "- functions.php'yi tek seferde kısa ve modüler yaz; tekrar eden blokları kaldır.\n"));
  // The PHP reason is skipped with its line, though app.php is not required.
  EXPECT_EQ(texts(lines_containing("auto-retry atlandı")),
            texts({"⏭️ Required-file auto-retry atlandı: app.php (reason-aware skip). Tek dosyada kompakt "
                   "manuel/followup rewrite bekleniyor.\n|system"}));
  // Neither refusal leads to a retry: the PHP one is skipped for its reason, and data.json is not
  // one of the two pages requested.
  EXPECT_FALSE(state.continuation_spawned());
  // A new request forgets the record.
  request("yeni");
  EXPECT_TRUE(services->build_blocked_write_recovery_hint().isEmpty());
}

TEST_F(BlockedWriteRecoveryTest, AMissingRequiredPageIsRetriedTwicePerReasonAcrossRequests) {
  multi_page_request({"index.html", "about.html"});
  const QString self_link = "<html><body><a href=\"about.html\">me</a></body></html>";
  // about.html is required, refused and still missing on disk. These three together make the
  // refusal schedule a retry.
  run(write_call("about.html", self_link));
  EXPECT_EQ(texts(lines_containing("Required-file recovery")),
            texts({"🔁 Required-file recovery followup scheduled: about.html\n|system"}));
  EXPECT_TRUE(state.continuation_spawned());
  EXPECT_FALSE(project.exists("about.html"));
  // A stop left over from before the retry. The check after the prompt has arrived shows that the
  // flag is down again by then; left up, it would still be set during the follow-up turn.
  engine_stop.set();
  let_retry_start(1);
  const QString prompt = turns.prompts().front();
  EXPECT_TRUE(prompt.startsWith("Continue."));
  EXPECT_TRUE(prompt.contains("'about.html' icin onceki WRITE_FILE denemesi engellendi ve dosya hala yok. Blok nedeni: " +
                              kNavReason + ". Ayni retry kalibina saplanma."));
  EXPECT_EQ(state.turn_state()._followup_locked_target_file(), "about.html");
  EXPECT_FALSE(engine_stop.is_set());

  state.on_turn_start();  // the retry's turn frees the slot
  run(write_call("about.html", self_link));
  let_retry_start(2);
  state.on_turn_start();
  run(write_call("about.html", self_link));  // third time: nothing
  EXPECT_FALSE(state.continuation_spawned());
  // Asked under another spelling, the count is the same, so letter case does not give a file a
  // fresh pair of retries. The refusal that was turned down is not counted: three refusals, two
  // attempts.
  EXPECT_EQ(blocked().retry_attempts("About.html", kNavReason), 2);

  multi_page_request({"index.html", "about.html"});  // a later request
  run(write_call("about.html", self_link));
  EXPECT_FALSE(state.continuation_spawned());
  // Four refusals in all, two announcements: the later request did not start the count again.
  EXPECT_EQ(lines_containing("Required-file recovery").size(), 2);
}

// Each obstacle is set up alone and removed before the next one. The one accepted case near the
// end shows that the earlier refusals came from their obstacles and not from the setup.
TEST_F(BlockedWriteRecoveryTest, NoRetryWhenTheSlotIsTakenTheFileExistsOrUnblocked) {
  multi_page_request({"index.html", "about.html"});
  ASSERT_TRUE(state.try_claim_continuation_slot());
  EXPECT_FALSE(blocked()._schedule_blocked_required_file_retry("about.html", kNavReason));
  state.release_continuation_slot();

  project.write("About.html", "<p>there</p>");  // found under another case
  EXPECT_FALSE(blocked()._should_retry_blocked_required_file("about.html", kNavReason));
  QFile::remove(project.file("About.html"));

  EXPECT_FALSE(blocked()._should_retry_blocked_required_file("extra.html", kNavReason));  // not required
  EXPECT_TRUE(blocked()._should_retry_blocked_required_file("about.html", kNavReason));
  unblocked = true;
  EXPECT_FALSE(blocked()._schedule_blocked_required_file_retry("about.html", kNavReason));
  // The two scheduling calls that were turned down left no timer behind.
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(BlockedWriteRecoveryTest, AStoppedRetryDoesNotRun) {
  multi_page_request({"index.html", "about.html"});
  ASSERT_TRUE(blocked()._schedule_blocked_required_file_retry("about.html", kNavReason));
  // The stop comes after the retry was scheduled and before its timer is due, so the pending retry
  // itself has to notice it.
  state.set_continuation_stop_requested(true);
  scheduler.advance(std::chrono::milliseconds(1000));
  workers.stop_all();
  EXPECT_TRUE(turns.prompts().isEmpty());
}

TEST(BlockedWriteReasons, SkipReasonsAndNormalisation) {
  EXPECT_EQ(BlockedWriteRecovery::_normalize_retry_block_reason("  Missing   NAV\tlinks \n"), "missing nav links");
  struct Row {
    const char* reason;
    bool skip;
  };
  // The third row differs from the plain wording in case and spacing, so matching has to happen on
  // the normalised reason. An empty reason is no ground for skipping.
  const Row rows[] = {{"Duplicate PHP function definitions: a", true},
                      {"Partial PHP recovery disabled: truncated PHP must be rewritten", true},
                      {"undefined   PHP function call: getUser", true},
                      {"Missing navigation links to other pages", false},
                      {"", false}};
  for (const Row& row : rows) EXPECT_EQ(BlockedWriteRecovery::_should_skip_required_retry_for_reason(row.reason), row.skip);
}

TEST_F(BlockedWriteRecoveryTest, PartialPhpHintAndRefusedSearchReplaceKeepsNoRecord) {
  request("x");
  // Empty arguments still leave a usable record: "?" stands for the file and a general sentence
  // for the reason. The next call shows that spaces around a path are trimmed.
  blocked().remember_blocked_write("", "");
  EXPECT_EQ(blocked().last_blocked_write(), (BlockedWriteRecord{"?", "WRITE_FILE blocked."}));
  blocked().remember_blocked_write(" shop/cart.php ",
                                   "Partial PHP recovery disabled: truncated PHP must be rewritten in a focused turn");
  EXPECT_TRUE(blocked()._build_blocked_write_recovery_hint(false).startsWith("- Son engellenen dosya: shop/cart.php\n"));
  EXPECT_TRUE(blocked()._build_blocked_write_recovery_hint(false).contains(
      "- Tek turda tek dosya yaz ve içeriği kompakt tut (yaklaşık 6-8k karakter üstüne çıkma).\n"));
  EXPECT_FALSE(blocked()._build_blocked_write_recovery_hint(false).endsWith("\n"));
  // A refused search/replace must not displace the refused write: the hint would then give
  // corrections for the wrong file.
  services->after_blocked_search_replace_request("x.bak", "backup-like path");
  EXPECT_EQ(blocked().last_blocked_write().file, "shop/cart.php");
}

TEST_F(BlockedWriteRecoveryTest, SecondMissInARepairMakesTheRewriteTargetAndAWriteClearsIt) {
  multi_page_request({"index.html", "about.html"}, {}, true);
  project.write("about.html", "<html><body><p>x</p></body></html>");
  services->run_request_spec_validation();
  // Outside a repair follow-up a miss returns 0 and is not stored, which is why the first miss
  // inside one below returns 1 and not 2.
  EXPECT_EQ(services->record_validation_search_replace_failure("about.html"), 0);  // no repair follow-up
  in_repair_followup();
  EXPECT_EQ(services->record_validation_search_replace_failure("nothing.css"), 0);  // no blockers
  // Both spellings share one count: "About.html" makes 1, "about.html" makes 2, and at 2 the file
  // becomes the rewrite target.
  EXPECT_EQ(services->record_validation_search_replace_failure("About.html"), 1);
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  EXPECT_EQ(services->record_validation_search_replace_failure("about.html"), 2);
  EXPECT_EQ(repair_state().rewrite_target, "about.html");
  // A successful write of the file through the executor clears both.
  run(write_call("about.html", "<html><body><main><a href=\"index.html\">i</a></main></body></html>"));
  EXPECT_TRUE(project.read("about.html").contains("<main>"));
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  EXPECT_TRUE(repair_state().search_replace_failure_counts.empty());
  unblocked = true;
  EXPECT_EQ(services->record_validation_search_replace_failure("about.html"), 0);
}

TEST_F(BlockedWriteRecoveryTest, TheRewriteTargetGetsASingleFileRewriteInARepair) {
  multi_page_request({"index.html", "about.html"}, {}, true);
  project.write("about.html", "<html><body><p>x</p></body></html>");
  services->run_request_spec_validation();
  in_repair_followup();
  // Set directly instead of through two misses, so the test covers just what a refused write does
  // with a target. The refusal names "About.html" and still matches; the rewrite is recorded as
  // "about.html".
  repair_->rewrite_target = "about.html";
  services->after_blocked_write_request("About.html", "Partial web recovery blocked: x");
  EXPECT_EQ(texts(repair_->rewrites), texts({"about.html|Partial web recovery blocked: x"}));
}

}  // namespace
}  // namespace zelo::completion
