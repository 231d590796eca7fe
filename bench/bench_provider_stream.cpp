// Streaming throughput of a hosted provider's reply through the OpenAI
// adapter and the chat engine, against a bare libcurl read of the same bytes
// in the same run.
//
// The loopback server streams 20,000 server-sent events in the OpenAI chat
// completions form. BM_RawCurlRead reads them with a bare libcurl easy handle
// (bytes only); BM_ProviderStream pulls them through the engine
// ("openai:gpt-4o"): transport, event framing, JSON, text chunks. Goal: the
// engine within 1.5x of the raw read.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <QTemporaryDir>

#include "core/config/prompt_manager.h"
#include "core/engine/ai_engine.h"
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

struct Fixture {
  Fixture() {
    spdlog::set_level(spdlog::level::warn);
    logging::get_logger("core.ai_engine")->set_level(spdlog::level::warn);
    logging::get_logger("core.providers")->set_level(spdlog::level::warn);
    server.route("POST", "/v1/chat/completions", long_stream());
    auto settings = std::make_shared<BenchSettings>();
    auto router = std::make_shared<engine::providers::HostedProviderRouter>(settings);
    router->add_adapter(std::make_shared<engine::providers::OpenAIProvider>(
        engine::providers::ProviderServices{nullptr, settings, nullptr}, QString::fromStdString(server.base_url())));
    engine::EngineDependencies deps;
    deps.provider_router = router;
    deps.model_limits = [](const QString&, int64_t c, int64_t m) { return std::pair<int64_t, int64_t>{c, m}; };
    auto prompts = std::make_shared<config::PromptManager>(dir.filePath("prompt_overrides.json"), false,
                                                           dir.filePath("prompt_config.json"));
    engine = std::make_unique<engine::AIEngine>("openai:gpt-4o", nullptr, prompts, deps);
  }
  QTemporaryDir dir;
  test::LoopbackHttpServer server;
  std::unique_ptr<engine::AIEngine> engine;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RawCurlRead(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = f.server.base_url() + "/v1/chat/completions";
  for (auto _ : state) {
    // An event ends at a blank line: two line breaks in a row.
    size_t events = 0;
    char last = 0;
    bench::raw_curl_post(url, R"({"model":"gpt-4o","messages":[],"stream":true})", [&](const char* data, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n' && last == '\n') ++events;
        last = data[i];
      }
    });
    if (events != kEvents + 1) state.SkipWithError("short read");
  }
  bench::report_rate(state, "events/s", kEvents);
}
BENCHMARK(BM_RawCurlRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProviderStream(benchmark::State& state) {
  bench::pull_engine_streams(state, *fixture().engine, kEvents + 1);
  bench::report_rate(state, "events/s", kEvents);
}
BENCHMARK(BM_ProviderStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
