// The turn on real threads (run under ThreadSanitizer too): the turn lock
// that stays taken, follow-ups of a stopped request waiting for the lock,
// turns one at a time, and Stop ending a reply that the model server
// stalls.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/agent/chat_turn_runner.h"
#include "core/engine/ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTurn;

// A follow-up body that enters the turn with `prompt` and says when its
// turn has returned.
struct FollowupProbe {
  turn::FollowupBody body(const QString& prompt) {
    return [this, prompt](const turn::FollowupLaunch& launch) {
      launch.enter_turn(prompt);
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    };
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

class TurnThreadTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  test::RecordingAgentUi ui;
  test::NamedLogCapture log{spdlog::default_logger()};
};

TEST_F(TurnThreadTest, ATurnLockThatStaysTakenGivesTheWarningAndTheInputBack) {
  test::TurnHarness h(ui, scheduler, clock, 50ms);
  h.engine.script(ScriptedTurn::reply({"never"}));
  {
    std::unique_lock held(h.turn->turn_lock());
    h.turn->start_turn(ChatTurnRequest{QStringLiteral("make a page")});
    ASSERT_TRUE(ui.wait_for("stop|0"));
    // A follow-up that cannot have the lock is dropped without a word.
    FollowupProbe probe;
    ASSERT_TRUE(h.followups->start_continuation_thread(probe.body(QStringLiteral("Continue.")),
                                                       turn::ContinuationSource::read_file_followup));
    ASSERT_TRUE(probe.wait());
  }
  EXPECT_EQ(ui.lines(),
            (QStringList{"update|" + QString::fromLatin1(kTurnLockTimeoutWarning) + "|warning", "enable", "stop|0"}));
  EXPECT_TRUE(log.contains("Follow-up dropped (read_file_followup): the turn lock stayed taken for 50 ms"));
  EXPECT_TRUE(h.engine.calls().empty());
}

TEST_F(TurnThreadTest, AFollowUpOfAStoppedRequestWaitingForTheLockNeverRuns) {
  test::TurnHarness h(ui, scheduler, clock);
  h.prepare(QStringLiteral("make a page"));
  FollowupProbe probe;
  {
    std::unique_lock held(h.turn->turn_lock());  // the scheduling turn is still finishing
    ASSERT_TRUE(h.followups->start_continuation_thread(probe.body(QStringLiteral("Proceed to the next task.")),
                                                       turn::ContinuationSource::terminal_failure_recovery));
    // Stop, then the next request, while the follow-up waits for the lock.
    EXPECT_TRUE(h.state.on_stop());
    h.prepare(QStringLiteral("something else"));
    h.state.on_new_request_completion_reset();
    ASSERT_FALSE(h.state.continuation_stop_requested());
  }
  ASSERT_TRUE(probe.wait());
  EXPECT_TRUE(log.contains("Stale follow-up dropped at turn entry (terminal_failure_recovery)"));
  EXPECT_TRUE(h.engine.calls().empty());
  for (const auto& m : h.history.snapshot()) EXPECT_NE(m.content, QStringLiteral("Proceed to the next task."));
  EXPECT_TRUE(ui.lines().isEmpty());
}

TEST_F(TurnThreadTest, TurnsRunOnWorkerThreadsOneAtATime) {
  test::TurnHarness h(ui, scheduler, clock);
  h.engine.script(ScriptedTurn::reply({"one"}));
  h.engine.script(ScriptedTurn::reply({"two"}));
  {
    std::unique_lock held(h.turn->turn_lock());
    h.history.append_numbered(session::ChatMessage::user_turn("first", "builder", "", {}, {}, 1));
    h.turn->start_turn(ChatTurnRequest{QStringLiteral("first")});
    h.history.append_numbered(session::ChatMessage::user_turn("second", "builder", "", {}, {}, 2));
    h.turn->start_turn(ChatTurnRequest{QStringLiteral("second")});
  }
  ASSERT_TRUE(ui.wait_for("diagnostics|500", 2));
  h.workers.stop_all();
  const QStringList lines = ui.lines();
  const QString thinking = QStringLiteral("update|AI is thinking...\n|system");
  EXPECT_EQ(lines.count(thinking), 2);
  EXPECT_GT(lines.lastIndexOf(thinking), lines.indexOf("diagnostics|500")) << "the second began after the first ended";
  EXPECT_EQ(h.history.size(), 4u);
}

TEST_F(TurnThreadTest, StopEndsAReplyTheServerStalls) {
  test::LoopbackHttpServer server;
  const auto record = [](const std::string& content, bool done) {
    nlohmann::ordered_json r = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
    if (done) r["done_reason"] = "stop";
    return r.dump() + "\n";
  };
  test::ScriptedReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = {{record("first part", false), 0}, {record(" never", false), 600'000}, {record("", true), 0}};
  server.route("POST", "/api/chat", reply);
  engine::EngineDependencies deps;
  deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                       QString::fromStdString(server.base_url()));
  deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{8192, 1024}; };
  engine::AIEngine model(QStringLiteral("qwen3.5:2b"), nullptr, nullptr, deps);
  AIEngineChat chat(model);
  test::TurnHarness h(ui, scheduler, clock, 90'000ms, &chat);

  h.prepare(QStringLiteral("write a long story"));
  h.turn->start_turn(ChatTurnRequest{QStringLiteral("write a long story")});
  ASSERT_TRUE(ui.wait_for("append|first part|ai"));
  // The Stop button: the latch, then the engine's stop event.
  EXPECT_TRUE(h.state.on_stop());
  model.stop_event.set();
  // The next record is ten minutes away: only the stop can end the stream
  // before the hang guard. How soon it does is bench_turn_stream's figure.
  EXPECT_TRUE(ui.wait_for("enable", 1)) << "the stalled stream never ended";
  h.workers.stop_all();
  ASSERT_EQ(h.executor.executed.size(), 1u);
  EXPECT_EQ(h.executor.executed[0], std::make_pair(QStringLiteral("first part"), true)) << "executed as cut";
  EXPECT_FALSE(ui.lines().contains("sound"));
  EXPECT_EQ(h.history.last_assistant_response_text(), QStringLiteral("first part"));
}

}  // namespace
}  // namespace zelo::agent
