// The agent turn over the window's engine with a hosted provider on the
// loopback: a refusal that quotes the key, and a connection cut after part
// of the reply. What the transcript, the stored history and the next request
// carry.
#include <gtest/gtest.h>

#include "../engine/providers/provider_fixture.h"
#include "core/agent/chat_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/engine_seams.h"
#include "core/engine/performance_monitor.h"
#include "recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/named_log_capture.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using nlohmann::ordered_json;

constexpr const char* kKey = "sk-kimi-TURN-3c71f0";

class ProviderTurnTest : public ::testing::Test {
 protected:
  ProviderTurnTest() {
    keys->saved_keys["kimi"] = kKey;
    auto router = std::make_shared<engine::providers::HostedProviderRouter>(keys);
    router->add_adapter(std::make_shared<engine::providers::KimiProvider>(
        engine::providers::ProviderServices{nullptr, keys, sleeper}, QString::fromStdString(kimi.base_url())));
    engine::EngineDependencies deps;
    deps.provider_router = router;
    deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                         QString::fromStdString(local.base_url()));
    deps.rate_limiter = std::make_shared<engine::AllowAllRateLimiter>();
    deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{16000, 2048}; };
    engine::OptimizedEngineOptions options;
    options.clock = &clock;
    options.monitor = monitor;
    options.batch_workers = 1;
    model = engine::create_optimized_engine(QStringLiteral("kimi-k2.5"), nullptr, nullptr, deps, options);
    chat = std::make_unique<AIEngineChat>(*model);
    h = std::make_unique<test::TurnHarness>(ui, scheduler, clock, std::chrono::milliseconds(90'000), chat.get());
    local.route("POST", "/api/chat",
                test::ScriptedReply::ndjson({R"({"message":{"content":"local answer"},"done":false})",
                                             R"({"done":true,"done_reason":"stop"})"}));
  }
  ~ProviderTurnTest() override { h->workers.stop_all(); }

  QString everything_shown() const { return ui.lines().join('\n'); }

  test::LoopbackHttpServer kimi;
  test::LoopbackHttpServer local;
  std::shared_ptr<test::FakeProviderSettings> keys = std::make_shared<test::FakeProviderSettings>();
  std::shared_ptr<test::RecordingSleeper> sleeper = std::make_shared<test::RecordingSleeper>();
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  test::RecordingAgentUi ui;
  std::shared_ptr<engine::PerformanceMonitor> monitor = std::make_shared<engine::PerformanceMonitor>(
      engine::PerformanceMonitorOptions{1000, &clock, nullptr});
  std::unique_ptr<engine::OptimizedAIEngine> model;
  std::unique_ptr<AIEngineChat> chat;
  std::unique_ptr<test::TurnHarness> h;
  test::NamedLogCapture root_log{spdlog::default_logger()};
  test::NamedLogCapture engine_log{"core.ai_engine"};
  test::NamedLogCapture optimized_log{"core.optimized_engine"};
};

// The provider refuses with a body that quotes the Authorization header: the
// refusal is told, the key is in no transcript line, no stored message, no
// log line, and not in the history the next request (to the local model
// server, after the user switched models) carries.
TEST_F(ProviderTurnTest, AKeyQuotedByTheRefusalReachesNoLineNoMessageAndNoLaterRequest) {
  kimi.route("POST", "/v1/chat/completions", [](const test::RecordedRequest& r) {
    const ordered_json body = {
        {"error", {{"message", "Invalid Authentication: " + r.header("Authorization")}, {"type", "invalid_request"}}}};
    return test::ScriptedReply::json(body.dump(), 401);
  });
  h->send(QStringLiteral("Merhaba"));
  ASSERT_EQ(kimi.requests().size(), 1u);
  EXPECT_EQ(kimi.requests()[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_TRUE(everything_shown().contains("Kimi API error (401)")) << everything_shown().toStdString();
  EXPECT_FALSE(everything_shown().contains(kKey)) << everything_shown().toStdString();

  model->set_model_name(QStringLiteral("qwen3.5:2b"));
  h->send(QStringLiteral("again"));
  EXPECT_TRUE(everything_shown().contains("local answer"));
  ASSERT_EQ(local.request_count("/api/chat"), 1u);
  const std::string later = local.requests().back().body;
  EXPECT_NE(later.find("Kimi API error (401)"), std::string::npos) << "the history went with it";
  EXPECT_EQ(later.find(kKey), std::string::npos) << later;
  for (const auto& m : h->history.snapshot()) EXPECT_FALSE(m.content.contains(kKey)) << m.content.toStdString();
  for (const auto* log : {&root_log, &engine_log, &optimized_log}) {
    for (const std::string& line : log->lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  }
}

// The connection drops after two pieces of the reply: they stay the reply
// (stored, and executed as cut), and the transfer's failure is a line of
// its own naming Kimi, never part of the model's words.
TEST_F(ProviderTurnTest, AConnectionCutAfterPartOfTheReplyIsALineOfItsOwnNamingKimi) {
  test::ScriptedReply cut = test::ScriptedReply::sse(
      {test::openai_delta("Here is the plan, "), test::openai_delta("step one")}, 0, /*done_marker=*/false);
  cut.drop_after_chunks = true;
  kimi.route("POST", "/v1/chat/completions", cut);
  h->send(QStringLiteral("plan it"));
  const QStringList lines = ui.lines();
  qsizetype broken = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].startsWith("update|\n[System: The Kimi reply broke off: ")) broken = i;
  }
  ASSERT_GE(broken, 0) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[broken].endsWith("]\n|error")) << lines[broken].toStdString();
  QString shown_reply;
  for (qsizetype i = 0; i < broken; ++i) {
    if (lines[i].startsWith("append|") && lines[i].endsWith("|ai")) shown_reply += lines[i].mid(7).chopped(3);
  }
  EXPECT_EQ(shown_reply, QStringLiteral("Here is the plan, step one")) << "the reply's text, all of it, first";
  for (const QString& line : lines) {
    EXPECT_FALSE(line.startsWith("append|") && line.contains("Error")) << line.toStdString();
  }
  EXPECT_EQ(h->history.last_assistant_response_text(), QStringLiteral("Here is the plan, step one"));
  ASSERT_EQ(h->executor.executed.size(), 1u);
  EXPECT_TRUE(h->executor.executed[0].second) << "executed as a cut reply";
}

// Kimi reports a failure inside its stream, after part of the reply, with
// an error event that quotes the key: the part stays the reply, the failure
// is a line of its own naming Kimi, and the key is in no line, no stored
// message and no log line. An error event before any text is the turn's
// engine failure like a refusal: told as the reply's text, masked.
TEST_F(ProviderTurnTest, AnErrorEventInTheStreamIsALineOfItsOwnWithTheKeyMasked) {
  const auto stream_with = [](std::vector<std::string> before) {
    return [before](const test::RecordedRequest& r) {
      std::vector<std::string> events = before;
      events.push_back(ordered_json{{"error",
                                     {{"message", "Invalid Authentication: " + r.header("Authorization")},
                                      {"type", "invalid_request_error"},
                                      {"code", "invalid_api_key"}}}}
                           .dump());
      events.push_back(test::openai_delta("never read"));
      return test::ScriptedReply::sse(events);
    };
  };
  kimi.route("POST", "/v1/chat/completions", stream_with({test::openai_delta("Here is the plan.")}));
  h->send(QStringLiteral("plan it"));
  const QStringList lines = ui.lines();
  const QString broken = QStringLiteral(
      "update|\n[System: The Kimi reply broke off: Kimi API error (invalid_api_key): Invalid Authentication: ");
  qsizetype at = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) at = lines[i].startsWith(broken) ? i : at;
  ASSERT_GE(at, 0) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[at].endsWith("]\n|error")) << lines[at].toStdString();
  EXPECT_EQ(h->history.last_assistant_response_text(), QStringLiteral("Here is the plan."));
  for (const QString& line : lines) {
    EXPECT_FALSE(line.startsWith("append|") && line.contains("API error"))
        << "not the model's words: " << line.toStdString();
  }

  kimi.route("POST", "/v1/chat/completions", stream_with({}));
  h->send(QStringLiteral("again"));
  EXPECT_TRUE(everything_shown().contains("Kimi API error (invalid_api_key): Invalid Authentication: "))
      << everything_shown().toStdString();
  EXPECT_FALSE(everything_shown().contains("never read"));

  ASSERT_EQ(kimi.requests().size(), 2u);
  for (const auto& r : kimi.requests()) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_FALSE(everything_shown().contains(kKey)) << everything_shown().toStdString();
  for (const auto& m : h->history.snapshot()) EXPECT_FALSE(m.content.contains(kKey)) << m.content.toStdString();
  for (const auto* log : {&root_log, &engine_log, &optimized_log}) {
    for (const std::string& line : log->lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zelo::agent
