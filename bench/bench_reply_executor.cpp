// The reply executor writing a model's files. A reply of about 1 MB with
// 200 WRITE_FILE calls (5 KB each) is streamed in 4 KB pieces: each call is
// written as its closing tag arrives (the turn's streaming writes), then the
// whole reply goes through the executor run (which finds every file already
// written). Measured in the same run against atomic_write_file of the same
// 200 files into the same kind of folder. Goal: within 2x of the plain
// writes. first_file_ms is how long after the first piece the first file is
// on disk.
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

#include "bench_services.h"
#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/agent/atomic_reply_executor.h"
#include "core/turn/completion_services.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/search_replace_fallback.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/agent/turn_quality.h"
#include "core/common/atomic_file.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"

namespace {

using namespace zelo;
using Clock = std::chrono::steady_clock;

// Sizes count characters, and the generated text is plain ASCII, so 5 * 1024 characters are also
// 5,120 bytes on disk. A call with its tags takes a little over 5,120 characters, more than one
// piece of 4,096, so some pieces hold no closing tag.
constexpr int kFiles = 200;
constexpr int kFileBytes = 5 * 1024;
constexpr int kPiece = 4096;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whole lines are added until the size is reached, then the last one is cut. For file 0 a line has
// 65 characters: 79 lines give 5,135, cut to 5,120. Both halves of the benchmark take their text
// from here, so they write equal contents.
QString file_content(int i) {
  QString line = QStringLiteral("// file %1: const value = 'abcdefghijklmnopqrstuvwxyz0123456789';\n").arg(i);
  QString out;
  while (out.size() < kFileBytes) out += line;
  return out.left(kFileBytes);
}

QString build_reply() {
  QString reply = QStringLiteral("I will write the project files now.\n");
  for (int i = 0; i < kFiles; ++i) {
    // The content goes in last, so a percent sign with a digit inside it could not be taken for a
    // place marker.
    reply += QStringLiteral("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">src/module_%1.js</parameter>"
                            "<parameter name=\"content\">%2</parameter></call>\nNext file.\n")
                 .arg(i)
                 .arg(file_content(i));
  }
  return reply + QStringLiteral("<ALL_TASKS_COMPLETED>done</ALL_TASKS_COMPLETED>");
}

// The parts hold pointers to each other's members, so an Executor must stay where it was built.
// Declaration order matters too: the three owned objects come last and are destroyed first, while
// what they point to still exists.
struct Executor {
  explicit Executor(const QString& root) : files(root) {
    keys = std::make_unique<turn::PathKeys>(turn::PathKeysDeps{&state, &files, &history, {}});
    quality = std::make_unique<agent::TurnQuality>(agent::TurnQualityDeps{&state, &completion, keys.get(), &history, &ui});
    executor = std::make_unique<agent::AtomicReplyExecutor>(agent::ExecutorServices{
        &state, &history, &ui, &files, &completion, quality.get(), nullptr, keys.get(), &fallback, &terminal, &reads});
  }
  workspace::FileManager files;
  turn::AgentState state;
  session::ChatHistory history;
  turn::NullAgentUiPort ui;
  turn::NullCompletionServices completion;
  agent::NullSearchReplaceFallback fallback;
  agent::NullTerminalToolSteps terminal;
  agent::NullReadToolSteps reads;
  std::unique_ptr<turn::PathKeys> keys;
  std::unique_ptr<agent::TurnQuality> quality;
  std::unique_ptr<agent::AtomicReplyExecutor> executor;
};

void BM_StreamedRepliesVersusPlainWrites(benchmark::State& bench) {
  const QString reply = build_reply();
  double executor_ms = 0;
  double plain_ms = 0;
  double first_file_ms = 0;
  int runs = 0;
  for (auto _ : bench) {
    {
      // Each half gets a new folder, so no file exists beforehand. The folder is removed at the
      // end of the block, after the time was read.
      QTemporaryDir dir;
      Executor e(dir.path());
      protocol::StreamingCallExtractor extractor;
      const QString first = dir.path() + QStringLiteral("/src/module_0.js");
      const Clock::time_point start = Clock::now();
      bool first_seen = false;
      QString so_far;
      for (qsizetype at = 0; at < reply.size(); at += kPiece) {
        const QString piece = reply.mid(at, kPiece);
        so_far += piece;
        // A closing tag split by a piece border shows in neither piece. The extractor is given all
        // the text so far, so such a call can still be found at a later piece with a whole tag.
        if (piece.contains(QLatin1String("</call>"))) {
          for (const auto& call : extractor.extract_new_complete_calls(so_far)) {
            if (call.tool_name == QLatin1String("WRITE_FILE")) e.executor->execute_streaming_write_file(call);
          }
        }
        // Once the file was seen, the flag spares the disk lookup for the remaining pieces.
        if (!first_seen && QFile::exists(first)) {
          first_seen = true;
          first_file_ms += ms_since(start);
        }
      }
      e.executor->execute_atomic_file_operations(so_far, false);
      executor_ms += ms_since(start);
      // Checked after the time is taken. The name is the last index, kFiles - 1, written by hand,
      // so it must change with kFiles.
      if (!QFile::exists(dir.path() + QStringLiteral("/src/module_199.js"))) std::abort();
    }
    {
      QTemporaryDir dir;
      std::vector<QByteArray> contents;
      // Texts are built and encoded before the clock starts, leaving only the writes in the plain
      // figure.
      for (int i = 0; i < kFiles; ++i) contents.push_back(file_content(i).toUtf8());
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < kFiles; ++i) {
        if (!common::atomic_write_file(dir.path() + QStringLiteral("/src/module_%1.js").arg(i), contents[i])) std::abort();
      }
      plain_ms += ms_since(start);
    }
    ++runs;
  }
  bench.counters["reply_chars"] = static_cast<double>(reply.size());
  bench.counters["executor_ms"] = executor_ms / runs;
  bench.counters["plain_writes_ms"] = plain_ms / runs;
  // Both totals cover the same runs, so the count cancels out: 300 ms against 200 ms gives 1.5.
  bench.counters["ratio_executor_to_plain"] = executor_ms / plain_ms;
  bench.counters["first_file_ms"] = first_file_ms / runs;
}
// The benchmark's own time spans both halves and their setup; the counters carry the comparison.
BENCHMARK(BM_StreamedRepliesVersusPlainWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

ZELO_BENCHMARK_MAIN()
