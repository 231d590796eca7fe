// Streaming throughput of a hosted provider's reply through an adapter and
// the chat engine, against a bare libcurl read of the same bytes in the same
// run.
//
// The loopback server streams 20,000 text deltas as server-sent events, in
// the OpenAI chat completions form and in the Anthropic Messages form
// ("event:" and "data:" lines, with the message start, delta and stop events
// around them). BM_RawCurlRead reads them with a bare libcurl easy handle
// (bytes only); BM_ProviderStream pulls them through the engine
// ("openai:gpt-4o", "anthropic:claude-3-5-sonnet"): transport, event
// framing, JSON, text chunks. Goal: each engine pull within 1.5x of the raw
// read of the same bytes.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <QTemporaryDir>

#include "bench_services.h"
#include "core/config/prompt_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/providers/anthropic_provider.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/provider_settings_source.h"
#include "core/logging/log.h"
#include "stream_bench.h"
#include "support/loopback_http_server.h"

using namespace zelo;
using nlohmann::ordered_json;

namespace {

constexpr int kEvents = 20000;

// A key for OpenAI and nothing else.
class BenchSettings final : public engine::providers::ProviderSettingsSource {
 public:
  std::optional<QString> effective_api_key(const QString&) const override { return QStringLiteral("sk-bench"); }
  std::optional<QString> saved_api_key(const QString&) const override { return QStringLiteral("sk-bench"); }
  std::optional<int64_t> runtime_key_id(const QString&) const override { return std::nullopt; }
  ordered_json provider_config(const QString&) const override { return ordered_json::object(); }
  ordered_json setting(const QString&) const override { return nullptr; }
};

test::ScriptedReply long_stream() {
  std::vector<std::string> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    ordered_json choice = {{"index", 0}, {"delta", {{"content", "token" + std::to_string(i) + " "}}}};
    choice["finish_reason"] = i + 1 == kEvents ? ordered_json("stop") : ordered_json(nullptr);
    events.push_back(ordered_json{{"id", "chatcmpl-1"},
                                  {"object", "chat.completion.chunk"},
                                  {"created", 1767225600},
                                  {"model", "gpt-4o"},
                                  {"choices", ordered_json::array({choice})}}
                         .dump());
  }
  return test::ScriptedReply::sse(events);
}

// The Anthropic form: every event named on its own line before its data.
test::ScriptedReply long_anthropic_stream() {
  test::ScriptedReply reply;
  reply.content_type = "text/event-stream";
  // One chunk per event, as the OpenAI form is sent.
  auto add = [&reply](const ordered_json& event) {
    reply.chunks.push_back({"event: " + event["type"].get<std::string>() + "\ndata: " + event.dump() + "\n\n", 0});
  };
  add({{"type", "message_start"},
       {"message", {{"id", "msg_1"}, {"model", "claude-3-5-sonnet-20240620"}, {"usage", {{"input_tokens", 10}}}}}});
  add({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
  for (int i = 0; i < kEvents; ++i) {
    add({{"type", "content_block_delta"},
         {"index", 0},
         {"delta", {{"type", "text_delta"}, {"text", "token" + std::to_string(i) + " "}}}});
  }
  add({{"type", "content_block_stop"}, {"index", 0}});
  add({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", kEvents}}}});
  add({{"type", "message_stop"}});
  return reply;
}

// Blank lines (two line breaks in a row) in a raw read of `path`.
size_t raw_events(const std::string& url) {
  size_t events = 0;
  char last = 0;
  bench::raw_curl_post(url, R"({"model":"m","messages":[],"stream":true})", [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n' && last == '\n') ++events;
      last = data[i];
    }
  });
  return events;
}

struct Fixture {
  Fixture() {
    spdlog::set_level(spdlog::level::warn);
    logging::get_logger("core.ai_engine")->set_level(spdlog::level::warn);
    logging::get_logger("core.providers")->set_level(spdlog::level::warn);
    server.route("POST", "/v1/chat/completions", long_stream());
    server.route("POST", "/v1/messages", long_anthropic_stream());
    auto settings = std::make_shared<BenchSettings>();
    const engine::providers::ProviderServices services{nullptr, settings, nullptr};
    const QString address = QString::fromStdString(server.base_url());
    auto router = std::make_shared<engine::providers::HostedProviderRouter>(settings);
    router->add_adapter(std::make_shared<engine::providers::OpenAIProvider>(services, address));
    router->add_adapter(std::make_shared<engine::providers::AnthropicProvider>(services, address));
    engine::EngineDependencies deps;
    deps.provider_router = router;
    deps.model_limits = [](const QString&, int64_t c, int64_t m) { return std::pair<int64_t, int64_t>{c, m}; };
    auto prompts = std::make_shared<config::PromptManager>(dir.filePath("prompt_overrides.json"), false,
                                                           dir.filePath("prompt_config.json"));
    openai = std::make_unique<engine::AIEngine>("openai:gpt-4o", nullptr, prompts, deps);
    anthropic = std::make_unique<engine::AIEngine>("anthropic:claude-3-5-sonnet", nullptr, prompts, deps);
  }
  QTemporaryDir dir;
  test::LoopbackHttpServer server;
  std::unique_ptr<engine::AIEngine> openai;
  std::unique_ptr<engine::AIEngine> anthropic;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The raw read of `path`: `blank_lines` events (the text deltas and those
// around them).
void BM_RawCurlRead(benchmark::State& state, const char* path, size_t blank_lines) {
  const std::string url = fixture().server.base_url() + path;
  for (auto _ : state) {
    if (raw_events(url) != blank_lines) state.SkipWithError("short read");
  }
  bench::report_rate(state, "events/s", kEvents);
}

// The same bytes pulled through the engine: the text deltas and the final
// record.
void BM_ProviderStream(benchmark::State& state, std::unique_ptr<engine::AIEngine> Fixture::*engine) {
  bench::pull_engine_streams(state, *(fixture().*engine), kEvents + 1);
  bench::report_rate(state, "events/s", kEvents);
}

BENCHMARK_CAPTURE(BM_RawCurlRead, openai, "/v1/chat/completions", kEvents + 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ProviderStream, openai, &Fixture::openai)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawCurlRead, anthropic, "/v1/messages", kEvents + 5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProviderStream, anthropic, &Fixture::anthropic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ZELO_BENCHMARK_MAIN()
