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
#include <benchmark/benchmark.h>

#include "bench_services.h"
#include "core/turn/agent_ui_port.h"
#include "core/common/ui_scheduler.h"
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

BENCHMARK(BM_DrainIntoString)->Arg(1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnStream)->Arg(1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
