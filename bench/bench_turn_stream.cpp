// A long prose reply through the agent turn: 20,000 chunks making 1 MB (and
// 2 MB) of text, streamed through the whole turn (batching for the
// transcript, the live-write check, the smart cut-off test from 25,000
// characters on, the stored reply without thoughts, the question scan, the
// quality report) into a UI port that only counts, against draining the
// same stream into a string, in the same run.
//
// Goal: the turn within 2x of the drain at both sizes. The cut-off test
// runs on every piece once the reply is past 25,000 characters, so only
// counting the tags as the text arrives keeps the turn linear; counting the
// whole reply at each piece would make the 2 MB run four times the 1 MB one.
//
// BM_StopEndsAStalledStream: the Stop button during a reply that the local
// model server (a loopback stand-in) stalls after its first record, on the
// real engine and transport: the time from the stop to the input given
// back (`stop_to_input_s`), goal 1 s, judged on the median (the program
// ends with status 1 when it is missed).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bench_services.h"
#include "core/agent/chat_engine.h"
#include "core/engine/ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/turn/agent_ui_port.h"
#include "core/common/ui_scheduler.h"
#include "support/loopback_http_server.h"
#include "support/turn_harness.h"

namespace {

using namespace zelo;

constexpr int kChunks = 20'000;

// Prose with the odd "<" that is no tag, in pieces of `bytes / kChunks`.
std::vector<engine::ChatStreamChunk> prose_chunks(int bytes) {
  const int per_chunk = bytes / kChunks;
  const QString words = QStringLiteral(
      "The page keeps its header small, so that x < y holds on narrow screens, and the grid flows into one column "
      "below six hundred pixels; every card has a title, a short text and a link. ");
  std::vector<engine::ChatStreamChunk> chunks;
  chunks.reserve(kChunks + 1);
  qsizetype at = 0;
  for (int i = 0; i < kChunks; ++i) {
    QString piece;
    while (piece.size() < per_chunk) {
      const qsizetype take = std::min<qsizetype>(per_chunk - piece.size(), words.size() - at);
      piece += words.mid(at, take);
      at = (at + take) % words.size();
    }
    chunks.push_back(engine::ChatStreamChunk::text(piece));
  }
  chunks.push_back(engine::ChatStreamChunk::final_record(QStringLiteral("stop")));
  return chunks;
}

class CountingPort final : public turn::NullAgentUiPort {
 public:
  void append_to_chat(const QString& text, const QString&) override { shown += text.size(); }
  qsizetype shown = 0;
};

class NoTimers final : public common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
};

void BM_DrainIntoString(benchmark::State& state) {
  const auto chunks = prose_chunks(static_cast<int>(state.range(0)));
  common::StopEvent stop;
  for (auto _ : state) {
    test::ScriptedTurn turn;
    turn.chunks = chunks;
    test::ScriptedChatStream stream(std::move(turn), stop);
    QString reply;
    while (auto chunk = stream.next()) {
      if (chunk->content) reply += *chunk->content;
    }
    benchmark::DoNotOptimize(reply.size());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TurnStream(benchmark::State& state) {
  const auto chunks = prose_chunks(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    CountingPort port;
    NoTimers timers;
    auto harness = std::make_unique<test::TurnHarness>(port, timers);
    test::ScriptedTurn turn;
    turn.chunks = chunks;
    harness->engine.script(std::move(turn));
    harness->prepare(QStringLiteral("write the page's text"));
    state.ResumeTiming();
    harness->run(QStringLiteral("write the page's text"));
    state.PauseTiming();
    if (port.shown < state.range(0)) state.SkipWithError("the reply did not reach the port whole");
    harness.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A UI port that tells when the reply's first text arrived and when the
// input was given back.
class StopWatchPort final : public turn::NullAgentUiPort {
 public:
  void append_to_chat(const QString&, const QString& tag) override {
    if (tag != QStringLiteral("ai")) return;
    std::lock_guard lock(mutex_);
    text_arrived_ = true;
    changed_.notify_all();
  }
  void enable_chat_input() override {
    std::lock_guard lock(mutex_);
    input_back_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }
  bool wait_for_text() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return text_arrived_; });
  }
  std::optional<std::chrono::steady_clock::time_point> wait_for_input() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return input_back_.has_value(); });
    return input_back_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool text_arrived_ = false;
  std::optional<std::chrono::steady_clock::time_point> input_back_;
};

void BM_StopEndsAStalledStream(benchmark::State& state) {
  test::LoopbackHttpServer server;
  const auto record = [](const std::string& content, bool done) {
    nlohmann::ordered_json r = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
    if (done) r["done_reason"] = "stop";
    return r.dump() + "\n";
  };
  // The second record is ten minutes away: only the stop ends the reply.
  test::ScriptedReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = {{record("first part", false), 0}, {record(" never", false), 600'000}, {record("", true), 0}};
  server.route("POST", "/api/chat", reply);
  for (auto _ : state) {
    engine::EngineDependencies deps;
    deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                         QString::fromStdString(server.base_url()));
    deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{8192, 1024}; };
    engine::AIEngine model(QStringLiteral("qwen3.5:2b"), nullptr, nullptr, deps);
    agent::AIEngineChat chat(model);
    StopWatchPort port;
    NoTimers timers;
    test::TurnHarness harness(port, timers, common::system_clock(), std::chrono::milliseconds(90'000), &chat);
    harness.prepare(QStringLiteral("write a long story"));
    harness.turn->start_turn(agent::ChatTurnRequest{QStringLiteral("write a long story")});
    if (!port.wait_for_text()) {
      state.SkipWithError("the reply's first text never arrived");
      break;
    }
    // The Stop button: the latch, then the engine's stop event.
    const auto stopped = std::chrono::steady_clock::now();
    harness.state.on_stop();
    model.stop_event.set();
    const auto back = port.wait_for_input();
    harness.workers.stop_all();
    if (!back) {
      state.SkipWithError("the input never came back after Stop");
      break;
    }
    zelo::bench::report_goal(state, "Stop to input back, stalled stream", "stop_to_input_s",
                             std::chrono::duration<double>(*back - stopped).count(), 1.0);
  }
}
BENCHMARK(BM_StopEndsAStalledStream)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DrainIntoString)->Arg(1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnStream)->Arg(1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
