// The continuation bodies after a cut reply: the no-progress warning, the
// redirects to the next task, the continuation prompt and its sections,
// the stop and staleness checks; and, through the turn on virtual time, the
// continuation limit, a cut write saved in part before its continuation,
// and a stopped continuation that never reaches the model.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/agent/cutoff_texts.h"
#include "core/agent/truncation_recovery.h"
#include "core/engine/masked_chat_stream.h"
#include "core/workspace/file_manager.h"
#include "recording_agent_ui.h"
#include "recording_turn_entry.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/named_log_capture.h"
#include "support/temp_dir.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using test::ScriptedTurn;
using namespace std::chrono_literals;


// Runs continuation bodies directly on the test's thread, with no stream and no delay. Each test
// sets the request state and the completion answers in the harness, describes a cut in a capture,
// and checks the prompt the body hands to the recording entry. The follow-up ticket ties a body to
// the current request, so the constructor sends one first.
class CutoffBodyTest : public ::testing::Test {
 protected:
  CutoffBodyTest() {
    turn::GuardedPathSet failed;
    h.state.on_send(QStringLiteral("build"), requirements::RequestSpec{}, failed);
  }
  // The workers are stopped while the members are still alive; `entry` and `shutdown` are declared
  // after the harness and would otherwise be destroyed before it.
  ~CutoffBodyTest() override { h.workers.stop_all(); }

  // Runs one body of `capture` on this thread; answers the prompt it
  // entered its turn with, or "" when it entered none.
  QString run_body(const CutoffCapture& capture) {
    // Counting first tells a new prompt from an older one. Without it, a cancelled body would
    // return the prompt of the body before it.
    const qsizetype before = entry.prompts().size();
    turn::FollowupTicket ticket;
    // The ticket carries the current generation, so a body run through here is never stale. The
    // test of a stale body has to build its own launch.
    ticket.generation = h.state.request_generation();
    const turn::FollowupLaunch launch(ticket, shutdown, &entry);
    h.cutoffs->continuation_body(capture)(launch);
    const QStringList prompts = entry.prompts();
    return prompts.size() > before ? prompts.back() : QString();
  }
  // Only the kind and the tail are set. The file names, notes and hints stay at their defaults,
  // and a test adds those it needs.
  static CutoffCapture capture(CutoffKind kind) {
    CutoffCapture c;
    c.kind = kind;
    c.response_tail = QStringLiteral("...the end of the cut output");
    return c;
  }

  // The harness takes the clock, the scheduler and the UI by reference, so they must be declared
  // before it.
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  test::RecordingAgentUi ui;
  test::TurnHarness h{ui, scheduler, clock};
  test::RecordingTurnEntry entry;
  common::StopEvent shutdown;
};

TEST_F(CutoffBodyTest, TheNoProgressWarningComesAtTheSecondSmartOrTheFifthLengthBody) {
  struct Case {
    CutoffKind kind;
    int first_warning;
  };
  for (const Case& c : {Case{CutoffKind::smart_cutoff, 2}, Case{CutoffKind::length_limit, 5}}) {
    SCOPED_TRACE(c.first_warning);
    // Both kinds share one counter, so it goes back to zero before each case; otherwise the second
    // case would start from the first one's count.
    h.state.update_request([](turn::RequestScope& r) { r.continuation_no_progress = 0; });
    // No body here finds a new file, so each adds one to the count. For a smart cutoff, body 1 is
    // silent and body 2 warns with the number 2; for a length limit, bodies 1 to 4 are silent and
    // body 5 warns.
    for (int n = 1; n <= c.first_warning; ++n) {
      const QString prompt = run_body(capture(c.kind));
      EXPECT_EQ(prompt.contains(QStringLiteral("🚨 UYARI: Son %1 denemede HİÇ dosya yazılamadı!").arg(n)),
                n == c.first_warning)
          << n;
    }
  }
  // A body that finds a new file since its cut resets the count for both.
  h.state.update_request([](turn::RequestScope& r) { r.task_written_files.insert("a.js"); });
  // The length case left the count at 5, far above the smart limit of two, so a missing warning
  // here means the count was reset before it was checked.
  EXPECT_FALSE(run_body(capture(CutoffKind::smart_cutoff)).contains("🚨"));
  EXPECT_EQ(h.state.continuation_no_progress(), 0);
}

TEST_F(CutoffBodyTest, AStaleDuplicateRedirectsToTheNextTaskEvenWithATarget) {
  // Puts the state inside a continuation; together with the skipped duplicate write below, this is
  // what the body takes as stale.
  h.followups->set_followup_runtime_state(true, QStringLiteral("continuation"));
  h.state.update_turn([](turn::TurnScope& t) { t.duplicate_write_skips_this_turn.insert("index.html"); });
  CutoffCapture c = capture(CutoffKind::smart_cutoff);
  // A named target normally leads to a prompt that continues the file. It is set here to show that
  // the stale redirect is chosen first.
  c.incomplete_file = QStringLiteral("style.css");
  const QString prompt = run_body(c);
  EXPECT_TRUE(prompt.startsWith("Proceed to the next task.")) << prompt.toStdString();
  EXPECT_TRUE(prompt.contains(cutoff_texts::kSmartStaleGuidance.toString()));
  // A redirect starts new work, so the tail of the cut output must not be quoted.
  EXPECT_FALSE(prompt.contains("---LAST_OUTPUT_TAIL---"));
}

TEST_F(CutoffBodyTest, ACutWithoutAReliableTargetGoesToTheNextTask) {
  // A next task is supplied because the redirect needs one to point to; its file is not among
  // those already completed.
  h.completion.next_task = turn::NextTaskInfo{2, "style.css yaz", "style.css", false};
  CutoffCapture c = capture(CutoffKind::length_limit);
  c.completed_files = QStringList{"index.html"};
  const QString prompt = run_body(c);
  EXPECT_TRUE(prompt.startsWith("Proceed to the next task."));
  EXPECT_TRUE(prompt.contains(cutoff_texts::kLengthTargetGuidance.toString()));

  // The same capture with only the cut file added, so the different prompt can come from nothing
  // else.
  c.incomplete_file = QStringLiteral("style.css");
  EXPECT_TRUE(run_body(c).startsWith(cutoff_texts::kLengthFirstLine.toString())) << "a named cut file is continued";
}

TEST_F(CutoffBodyTest, TheContinuationPromptQuotesTheTailThenTheSectionsThenTheRules) {
  // Each completion answer is a short unique marker, so the test checks where a section goes and
  // not how it is worded.
  h.completion.progress = QStringLiteral("\n\n[progress]");
  h.completion.original_request = QStringLiteral("one page, no framework");
  h.completion.constraints = QStringLiteral("\n\n[constraints]");
  h.completion.blocked_write = QStringLiteral("\n\n[blocked]");
  h.completion.phase = QStringLiteral("\n\n[phase]");
  CutoffCapture c = capture(CutoffKind::smart_cutoff);
  c.completed_files_note = QStringLiteral("\n\n[captured note]");
  c.next_hint = QStringLiteral("\n\n[hint]");
  c.incomplete_file = QStringLiteral("app.js");
  const QString prompt = run_body(c);

  // Four newlines follow the tail: two close the quoted block and two belong to the captured note
  // itself.
  EXPECT_TRUE(prompt.startsWith(
      "Your previous response was cut off (smart cutoff to prevent broken output). Here is the END of your last "
      "output:\n\n---LAST_OUTPUT_TAIL---\n...the end of the cut output\n---END_TAIL---\n\n\n\n[captured note]"))
      << prompt.toStdString();
  const QStringList order = {"[captured note]", "[progress]", "🎯 ORIGINAL USER REQUEST (follow this exactly):\none "
                                                              "page, no framework\n",
                             "[constraints]",   "[blocked]",  "[phase]", "CONTINUATION PLAN:", "[hint]",
                             "\n\nCRITICAL RULES FOR CONTINUATION:\n1. Dosya diskte YOKSA"};
  qsizetype at = 0;
  // Each search starts where the last match began, so a part that comes too early is not found and
  // gives -1. Keeping the larger position after a failure lets the remaining parts still be
  // checked.
  for (const QString& part : order) {
    const qsizetype found = prompt.indexOf(part, at);
    EXPECT_GE(found, at) << part.toStdString();
    at = std::max(at, found);
  }
  // The third rule depends on the kind of cut, while the fourth follows it in both. The last check
  // runs a plain length capture to see the other wording.
  EXPECT_TRUE(prompt.contains(cutoff_texts::kSmartRule3.toString() + "\n4. CSS/JS yazarken"));
  EXPECT_TRUE(prompt.endsWith("sığmıyorsa sonraki turda devam et"));
  EXPECT_TRUE(run_body(capture(CutoffKind::length_limit)).contains(cutoff_texts::kLengthRule3.toString() + "\n4. "));
}

TEST_F(CutoffBodyTest, OnceAFileIsWrittenTheNoteListsTheRequestsWrittenFilesOnly) {
  CutoffCapture c = capture(CutoffKind::length_limit);
  c.completed_files_note = QStringLiteral("\n\n⚠️ FILES ALREADY WRITTEN (...): from-the-cut.js");
  // While the request has written no file, the note captured at the cut is used as it stands.
  EXPECT_TRUE(run_body(c).contains("from-the-cut.js"));
  // Inserted with b.js first, while the expected note names a.css first: the listing does not
  // follow the order of insertion.
  h.state.update_request([](turn::RequestScope& r) {
    r.task_written_files.insert("b.js");
    r.task_written_files.insert("a.css");
  });
  const QString prompt = run_body(c);
  EXPECT_FALSE(prompt.contains("from-the-cut.js"));
  EXPECT_TRUE(prompt.contains(
      "\n\n⚠️ FILES ALREADY WRITTEN (WRITE_FILE ile tekrar yazma, güncellemek için SEARCH_REPLACE kullan): a.css, b.js"));
}

TEST_F(CutoffBodyTest, ABodyEmptiesTheReadMemoryAndClearsTheStopEvent) {
  // This local hides the fixture's `entry` inside the test only; run_body still uses the member.
  turn::ReadRangeEntry entry;
  entry.file_path = QStringLiteral("a.js");
  h.state.read_memory().record_reading_reply({entry}, turn::ReadLoopSignature{{QStringLiteral("a.js")}, 1});
  // Makes sure there is something to empty, so the later checks can't pass on a memory that was
  // never filled.
  ASSERT_FALSE(h.state.read_memory().recent_read_ranges().empty());
  // Set without an explicit stop request, so the body treats the event as a leftover and clears
  // it. With the request flag set, as in the next test, the event is left alone.
  h.engine.stop_event().set();
  ASSERT_FALSE(run_body(capture(CutoffKind::length_limit)).isEmpty());
  EXPECT_TRUE(h.state.read_memory().recent_read_ranges().empty());
  EXPECT_TRUE(h.state.read_memory().recent_read_history().empty());
  EXPECT_FALSE(h.engine.stop_event().is_set());
}

TEST_F(CutoffBodyTest, AStopOrANewerRequestCancelsTheBody) {
  test::NamedLogCapture log{spdlog::default_logger()};
  // This flag is what cancels a body; the stop event is set as well to show that a cancelled body
  // leaves it untouched.
  h.state.set_continuation_stop_requested(true);
  h.engine.stop_event().set();
  // Each kind logs its own line when cancelled, so both are run before the log is checked.
  EXPECT_TRUE(run_body(capture(CutoffKind::length_limit)).isEmpty());
  EXPECT_TRUE(run_body(capture(CutoffKind::smart_cutoff)).isEmpty());
  EXPECT_TRUE(log.contains("info|Continuation cancelled - explicit stop requested"));
  EXPECT_TRUE(log.contains("info|Cutoff continuation cancelled - explicit stop requested"));
  EXPECT_TRUE(h.engine.stop_event().is_set()) << "the stop event stays as it is";
  EXPECT_EQ(h.state.continuation_no_progress(), 0) << "nothing was measured";

  // With the flag off, only the old generation is left as a reason to cancel.
  h.state.set_continuation_stop_requested(false);
  turn::FollowupTicket old;
  old.generation = h.state.request_generation() - 1;
  h.cutoffs->continuation_body(capture(CutoffKind::length_limit))(turn::FollowupLaunch(old, shutdown, &entry));
  // Covers all three attempts of this test: none of them entered a turn.
  EXPECT_TRUE(entry.prompts().isEmpty());
}

// --- through the turn ---

class CutoffTurnTest : public test::TempProjectTest {
 protected:
  // Workers use the UI, the files and the scheduler, so they are stopped before any member goes
  // away.
  ~CutoffTurnTest() override { h->workers.stop_all(); }

  // Leaves the content parameter and the call without closing tags, which is how a write looks
  // when the stream ends inside it.
  static QString cut_write(const QString& path, const QString& content) {
    return QStringLiteral("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">%1</parameter>"
                          "<parameter name=\"content\">%2")
        .arg(path, content);
  }

  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  test::RecordingAgentUi ui;
  workspace::FileManager files{project.path()};
  // Held by pointer so that a test can replace the harness with one that uses another engine. It
  // is declared last because it refers to the members above.
  std::unique_ptr<test::TurnHarness> h =
      std::make_unique<test::TurnHarness>(ui, scheduler, clock, std::chrono::milliseconds(90'000), nullptr, &files);
};

TEST_F(CutoffTurnTest, AStreamCutInsideAWriteIsSavedInPartAndContinued1500MillisecondsLater) {
  const QString content = QStringLiteral("function start() {\n  console.log('hazır');\n");
  // The content is split after 20 characters, so the saved file must join text from two pieces.
  // The finish reason "length" is what marks the reply as cut.
  h->engine.script(ScriptedTurn::reply({"Writing app.js\n", cut_write("app.js", content.left(20)), content.mid(20)},
                                       "length"));
  // The second scripted reply answers the continuation; "done" holds no write, so the first call
  // is the only one that touches the file.
  h->engine.script(ScriptedTurn::reply({"done"}));
  h->send(QStringLiteral("make the app"));
  EXPECT_TRUE(QFileInfo::exists(project.path() + "/app.js")) << "saved while the stream was cut";
  // Only the final newline is dropped from this content, and the notice counts the characters that
  // remain.
  const QString saved = content.chopped(1);  // the salvage ends at the last non-blank character
  EXPECT_EQ(QString::fromUtf8(project.read("app.js")), saved);
  EXPECT_TRUE(ui.lines().contains(QStringLiteral("update|💾 Partial file recovered: app.js (%1 chars)\n|system")
                                      .arg(saved.size())));

  // The continuation's turn ends with its diagnostics refresh, as every turn.
  scheduler.advance(1500ms);
  // Two refreshes are expected, one for each turn. Waiting for the second keeps the calls from
  // being read while the continuation is still running.
  ASSERT_TRUE(ui.wait_for("diagnostics|500", 2));
  h->workers.stop_all();
  ASSERT_EQ(h->engine.calls().size(), 2u);
  // The last message of the second call is the continuation prompt. It quotes the cut reply from
  // its beginning, since this reply is short.
  const QString prompt = h->engine.calls()[1].messages.back().content;
  EXPECT_TRUE(prompt.contains("---LAST_OUTPUT_TAIL---\nWriting app.js\n<call name=\"WRITE_FILE\">"));
  EXPECT_TRUE(prompt.contains("💾 'app.js' kısmen kaydedildi (truncation recovery)."));
}

// The engine's mask over a scripted model: a key the application holds is
// starred in what is shown and stored, the model's own text goes with it.
class MaskingChatEngine final : public ChatEngine {
 public:
  // The mask is filled before any stream is opened, so the first reply is already covered by it.
  explicit MaskingChatEngine(const QString& secret) { mask_.add(secret); }
  std::unique_ptr<engine::ChatStream> chat_stream(const engine::ModelMessages& messages,
                                                  const engine::ChatOptions& options) override {
    // Only the stream is wrapped. The stop event and the model name come straight from the
    // scripted engine, so stopping this engine stops the scripted one.
    return std::make_unique<engine::MaskedChatStream>(scripted.chat_stream(messages, options), mask_);
  }
  common::StopEvent& stop_event() override { return scripted.stop_event(); }
  QString model_name() const override { return scripted.model_name(); }

  test::ScriptedChatEngine scripted;

 private:
  common::SecretMask mask_;
};

// A file the user asked the model to fill with a key holds the key when its
// write is cut and saved in part, as it does when the write is whole.
TEST_F(CutoffTurnTest, AWriteCutAndSavedInPartHoldsWhatTheModelWroteNotTheMask) {
  const QString key = QStringLiteral("sk-proj-CUT-7f3a9e21");
  MaskingChatEngine model(key);
  // The old harness is destroyed by the assignment below, so its workers are stopped first.
  h->workers.stop_all();
  h = std::make_unique<test::TurnHarness>(ui, scheduler, clock, std::chrono::milliseconds(90'000), &model, &files);
  const QString content = QStringLiteral("OPENAI_API_KEY=%1\nDEBUG=1\n").arg(key);
  // The write holds its full content and lacks only the closing tags, so the saved file can be
  // compared with everything the model wrote.
  model.scripted.script(ScriptedTurn::reply({"Writing .env\n", cut_write("app.env", content)}, "length"));
  h->send(QStringLiteral("put my key in app.env"));
  h->workers.stop_all();
  ASSERT_TRUE(QFileInfo::exists(project.path() + "/app.env"));
  EXPECT_EQ(QString::fromUtf8(project.read("app.env")), content.trimmed()) << "the key, not its stars";
  // The other half of the rule: the file holds the key, but no line shown to the user may.
  for (const QString& line : ui.lines()) EXPECT_FALSE(line.contains(key)) << line.toStdString();
  // The harness outlives this engine: it gets one of its own again.
  h = std::make_unique<test::TurnHarness>(ui, scheduler, clock, std::chrono::milliseconds(90'000), nullptr, &files);
}

TEST_F(CutoffTurnTest, TheThirtyFirstContinuationIsRefusedWithTheLimitNotice) {
  h->engine.script(ScriptedTurn::reply({"text ", cut_write("a.js", "short")}, "length"));
  // Preparing and running are separate calls here so that the count can be changed between them,
  // after the request is set up and before its reply is handled.
  h->prepare(QStringLiteral("go on"));
  // Thirty continuations count as already made, so the cut in this reply asks for the
  // thirty-first.
  h->state.update_request([](turn::RequestScope& r) { r.continuation_count = 30; });
  h->run(QStringLiteral("go on"));
  EXPECT_TRUE(ui.lines().contains("update|\n🛑 Maksimum devam sayısına ulaşıldı. Durduruluyor.\n|system"));
  EXPECT_EQ(scheduler.pending(), 0u) << "no continuation is scheduled";
  EXPECT_FALSE(h->state.continuation_spawned());
}

TEST_F(CutoffTurnTest, StopThenANewRequestWithinTheDelayKeepsTheOldContinuationFromTheModel) {
  // The same kind of cut as in the limit test, but with a fresh count, so a continuation is
  // scheduled.
  h->engine.script(ScriptedTurn::reply({"text ", cut_write("a.js", "short")}, "length"));
  h->engine.script(ScriptedTurn::reply({"new answer"}));
  h->send(QStringLiteral("first"));
  // Proves that a continuation was really waiting; without this the test could pass because none
  // was ever scheduled.
  ASSERT_EQ(scheduler.pending(), 1u);
  EXPECT_TRUE(h->state.on_stop());
  // Virtual time has not moved, so the new request arrives while the old continuation is still
  // waiting for its delay.
  h->send(QStringLiteral("second"));
  // Brings the old continuation due. It must find that its request is no longer the current one
  // and give up.
  scheduler.advance(1500ms);
  h->workers.stop_all();
  const auto calls = h->engine.calls();
  ASSERT_EQ(calls.size(), 2u) << "the first request and the new one; no continuation";
  EXPECT_EQ(calls[1].messages.back().content, QStringLiteral("second"));
}

}  // namespace
}  // namespace zelo::agent
