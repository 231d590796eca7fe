// A long streamed reply reaching the chat transcript: 20,000 chunks (about
// 2 MB, with thought sections and line breaks) through the agent turn's
// 0.1 s batching into the transcript, against the same batches appended to
// a plain QPlainTextEdit, in the same run; and a 2 MB reply without a line
// break. The model is taken to send 200 chunks a second (the turn's clock
// moves 5 ms per chunk), so about 1,000 batches reach the UI. After every
// UI call pending events run (layout, painting offscreen), as the UI
// thread would; the longest such call is reported as max_stall_ms. Two
// more arms place the cost: the same batches appended straight to the
// transcript (no turn), and to a bare QTextBrowser. Every arm runs with the
// hover captions' application event filter installed, as the application
// does, so its cost on every event is in the figures; one more arm runs the
// turn without it for comparison.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <benchmark/benchmark.h>

#include "bench_services.h"
#include "core/turn/agent_ui_port.h"
#include "core/agent/reply_batcher.h"
#include "core/common/ui_scheduler.h"
#include "support/turn_harness.h"
#include "ui/chat/chat_transcript.h"
#include "ui/window/tooltip_manager.h"

namespace {

using namespace zelo;

constexpr int kChunks = 20'000;

std::vector<engine::ChatStreamChunk> make_chunks(bool line_breaks) {
  std::vector<engine::ChatStreamChunk> chunks;
  chunks.reserve(kChunks + 1);
  for (int i = 0; i < kChunks; ++i) {
    QString text = QStringLiteral("token%1 of a long reply about building the page and its styles, ").arg(i, 5);
    while (text.size() < 96) text += QLatin1Char('x');
    if (line_breaks && i % 50 == 0) text.prepend(QStringLiteral("<thought>"));
    if (line_breaks && i % 50 == 10) text += QStringLiteral("</thought>");
    if (line_breaks && i % 8 == 7) text += QLatin1Char('\n');
    chunks.push_back(engine::ChatStreamChunk::text(text));
  }
  chunks.push_back(engine::ChatStreamChunk::final_record(QStringLiteral("stop")));
  return chunks;
}

class SteppingClock final : public common::Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override { return {}; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(5) * ++reads_;
  }

 private:
  mutable int64_t reads_ = 0;
};

// Runs each UI call at once on this (the UI) thread, then the pending
// events, and keeps the longest.
class DirectTranscriptPort final : public turn::NullAgentUiPort {
 public:
  explicit DirectTranscriptPort(ui::chat::ChatTranscript& t) : t_(t) {}
  void update_chat(const QString& text, const QString& tag, const std::optional<QString>& key) override {
    timed([&] { t_.update_chat(text, tag, key); });
  }
  void append_to_chat(const QString& text, const QString& tag) override {
    timed([&] { t_.append_to_chat(text, tag); });
  }
  void show_thinking_line() override {
    timed([&] { t_.show_thinking_line(QString::fromUtf8(turn::kThinkingLine)); });
  }
  void remove_thinking_line() override {
    timed([&] { t_.remove_thinking_line(); });
  }

  double max_stall_ms = 0;

 private:
  template <class Call>
  void timed(Call&& call) {
    QElapsedTimer timer;
    timer.start();
    call();
    QCoreApplication::processEvents();
    max_stall_ms = std::max(max_stall_ms, timer.nsecsElapsed() / 1e6);
  }
  ui::chat::ChatTranscript& t_;
};

// Timers never fire here (the reply is not cut, so none is scheduled).
class NoTimers final : public common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
};

void run_turn(benchmark::State& state, bool line_breaks) {
  const auto chunks = make_chunks(line_breaks);
  double worst = 0;
  for (auto _ : state) {
    ui::chat::ChatTranscript transcript;
    transcript.resize(500, 900);
    transcript.show();
    DirectTranscriptPort port(transcript);
    NoTimers timers;
    SteppingClock clock;
    test::TurnHarness harness(port, timers, clock);
    test::ScriptedTurn turn;
    turn.chunks = chunks;
    harness.engine.script(std::move(turn));
    harness.send(QStringLiteral("write a long page"));
    worst = std::max(worst, port.max_stall_ms);
    benchmark::DoNotOptimize(transcript.document()->characterCount());
  }
  state.counters["max_stall_ms"] = worst;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunks) * 96);
}

// The application's hover captions; the benchmark's pointer never enters a
// widget, so only the filter's cost on every event shows.
std::unique_ptr<ui::window::TooltipManager> g_captions;

void BM_TurnIntoTranscript(benchmark::State& state) { run_turn(state, true); }
void BM_TurnIntoTranscript_NoCaptionFilter(benchmark::State& state) {
  g_captions->stop();
  run_turn(state, true);
  g_captions->start();
}
void BM_TurnIntoTranscript_NoLineBreaks(benchmark::State& state) { run_turn(state, false); }

// The baselines: the same stream, batched the same way, appended as plain
// text at the end of a text widget (or through the transcript's writer).
template <class Edit>
void batches_into(benchmark::State& state) {
  const auto chunks = make_chunks(true);
  double worst = 0;
  for (auto _ : state) {
    Edit edit;
    edit.setReadOnly(true);
    edit.setUndoRedoEnabled(false);
    edit.resize(500, 900);
    edit.show();
    SteppingClock clock;
    agent::ReplyBatcher batcher;
    const auto append = [&](const QString& text) {
      QElapsedTimer timer;
      timer.start();
      if constexpr (std::is_same_v<Edit, ui::chat::ChatTranscript>) {
        edit.append_to_chat(text, QStringLiteral("ai"));
      } else {
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
      }
      QCoreApplication::processEvents();
      worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    };
    for (const auto& chunk : chunks) {
      if (!chunk.content) continue;
      if (auto batch = batcher.add(*chunk.content, clock.steady_now())) append(*batch);
    }
    for (const QString& piece : batcher.flush()) append(piece);
    benchmark::DoNotOptimize(edit.document()->characterCount());
  }
  state.counters["max_stall_ms"] = worst;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunks) * 96);
}

void BM_BatchesIntoPlainTextEdit(benchmark::State& state) { batches_into<QPlainTextEdit>(state); }
void BM_BatchesIntoTextBrowser(benchmark::State& state) { batches_into<QTextBrowser>(state); }
void BM_BatchesIntoTranscript(benchmark::State& state) { batches_into<ui::chat::ChatTranscript>(state); }
BENCHMARK(BM_BatchesIntoTranscript)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_BatchesIntoTextBrowser)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurnIntoTranscript)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchesIntoPlainTextEdit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurnIntoTranscript_NoLineBreaks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurnIntoTranscript_NoCaptionFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelo::bench::BenchServices services;
  g_captions = std::make_unique<ui::window::TooltipManager>(std::make_shared<NoTimers>());
  g_captions->start();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_captions.reset();
  return 0;
}
