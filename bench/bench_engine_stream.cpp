// Streaming throughput of the chat engine against the local model server's
// wire format, and how quickly a stop ends a stalled stream.
//
// The loopback server streams 20,000 NDJSON records. BM_RawCurlRead reads
// the same stream with a bare libcurl easy handle (bytes only);
// BM_EngineStream pulls it through the engine (transport, line reader, JSON
// records); BM_OptimizedEngineStream through the engine the window builds
// (reply cache in front: every iteration a miss, the whole text collected
// and stored). BM_StopLatency measures, for a stream whose server has gone
// silent, the time from setting the engine's stop event to next() returning.
// BM_IdleEngineThreads reports the processor time the optimised engine's
// idle threads (the monitor's sampler, the batch worker) use in 10 s.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "bench_services.h"
#include "core/config/prompt_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/logging/log.h"
#include "stream_bench.h"
#include "support/loopback_http_server.h"

using namespace zelo;
using nlohmann::ordered_json;

namespace {

constexpr int kChunks = 20000;

test::ScriptedReply long_stream() {
  std::vector<std::string> lines;
  lines.reserve(kChunks + 1);
  for (int i = 0; i < kChunks; ++i) {
    lines.push_back(ordered_json{{"model", "qwen3.5:2b"},
                                 {"created_at", "2026-01-01T00:00:00Z"},
                                 {"message", {{"role", "assistant"}, {"content", "token" + std::to_string(i) + " "}}},
                                 {"done", false}}
                        .dump());
  }
  lines.push_back(R"({"model":"qwen3.5:2b","done":true,"done_reason":"stop"})");
  return test::ScriptedReply::ndjson(lines);
}

struct Fixture {
  Fixture() {
    // Keep the report free of the engine's per-call log lines.
    spdlog::set_level(spdlog::level::warn);
    logging::get_logger("core.ai_engine")->set_level(spdlog::level::warn);
    server.route("POST", "/api/chat", long_stream());
    test::ScriptedReply stalled;
    stalled.content_type = "application/x-ndjson";
    stalled.chunks = {{R"({"message":{"content":"a"},"done":false})"
                       "\n",
                       0},
                      {"{}\n", 600000}};
    server.route("POST", "/api/stall/api/chat", stalled);
    engine::EngineDependencies deps;
    deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                         QString::fromStdString(server.base_url()));
    deps.model_limits = [](const QString&, int64_t c, int64_t m) { return std::pair<int64_t, int64_t>{c, m}; };
    // No call limit: the iterations would otherwise reach the shared one.
    deps.rate_limiter = std::make_shared<engine::AllowAllRateLimiter>();
    auto prompts = std::make_shared<config::PromptManager>(dir.filePath("prompt_overrides.json"), false,
                                                           dir.filePath("prompt_config.json"));
    engine = std::make_unique<engine::AIEngine>("qwen3.5:2b", nullptr, prompts, deps);
    optimized = engine::create_optimized_engine("qwen3.5:2b", nullptr, prompts, deps);
    engine::EngineDependencies stall_deps = deps;
    stall_deps.ollama = std::make_shared<engine::OllamaClient>(
        engine::http::default_http_transport(), QString::fromStdString(server.base_url() + "/api/stall"));
    stall_engine = std::make_unique<engine::AIEngine>("qwen3.5:2b", nullptr, prompts, stall_deps);
  }
  QTemporaryDir dir;
  test::LoopbackHttpServer server;
  std::unique_ptr<engine::AIEngine> engine;
  std::unique_ptr<engine::OptimizedAIEngine> optimized;
  std::unique_ptr<engine::AIEngine> stall_engine;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RawCurlRead(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = f.server.base_url() + "/api/chat";
  const std::string body = engine::OllamaClient::chat_body("qwen3.5:2b", {}, ordered_json::object(), true);
  for (auto _ : state) {
    size_t lines = 0;
    bench::raw_curl_post(url, body, [&](const char* data, size_t n) {
      for (size_t i = 0; i < n; ++i) lines += data[i] == '\n';
    });
    if (lines != kChunks + 1) state.SkipWithError("short read");
  }
  bench::report_rate(state, "chunks/s", kChunks);
}
BENCHMARK(BM_RawCurlRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineStream(benchmark::State& state) {
  bench::pull_engine_streams(state, *fixture().engine, kChunks + 1);
  bench::report_rate(state, "chunks/s", kChunks);
}
BENCHMARK(BM_EngineStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OptimizedEngineStream(benchmark::State& state) {
  bench::pull_engine_streams(state, *fixture().optimized, kChunks + 1);
  bench::report_rate(state, "chunks/s", kChunks);
}
BENCHMARK(BM_OptimizedEngineStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nanoseconds on a processor per thread name (the kernel's 15-character
// names), from /proc/self/task/<tid>/schedstat.
std::map<QString, int64_t> thread_cpu_ns() {
  std::map<QString, int64_t> out;
  for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    out[name] += QString::fromLatin1(stat.readAll()).split(' ').value(0).toLongLong();
  }
  return out;
}

void BM_IdleEngineThreads(benchmark::State& state) {
  fixture();  // the optimised engine exists: its batch worker and the monitor run
  for (auto _ : state) {
    const auto before = thread_cpu_ns();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto after = thread_cpu_ns();
    const auto spent_ms = [&](const char* name) {
      const QString key = QString::fromLatin1(name);
      return double(after.count(key) ? after.at(key) : 0) / 1e6 - double(before.count(key) ? before.at(key) : 0) / 1e6;
    };
    state.counters["sampler_cpu_ms"] = spent_ms("performance_mon");
    state.counters["batch_worker_cpu_ms"] = spent_ms("batch_processor");
    if (!after.count(QStringLiteral("performance_mon")) || !after.count(QStringLiteral("batch_processor"))) {
      state.SkipWithError("engine threads not found");
    }
    state.SetIterationTime(10.0);
  }
}
BENCHMARK(BM_IdleEngineThreads)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_StopLatency(benchmark::State& state) {
  auto& f = fixture();
  const engine::ModelMessages messages = {engine::ModelMessage::user("hi")};
  for (auto _ : state) {
    f.stall_engine->stop_event.clear();
    auto stream = f.stall_engine->chat_stream(messages);
    if (!stream->next()) state.SkipWithError("no first record");
    std::atomic<int64_t> set_at{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      set_at = std::chrono::steady_clock::now().time_since_epoch().count();
      f.stall_engine->stop_event.set();
    });
    const bool more = stream->next().has_value();
    const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
    stopper.join();
    if (more) state.SkipWithError("stream did not end");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::duration(returned - set_at)).count());
  }
}
BENCHMARK(BM_StopLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

ZELO_BENCHMARK_MAIN()
