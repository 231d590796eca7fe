// The model's READ_FILE of 120 lines from the middle of a 40 MB,
// 1,000,000-line project file, through the read tool (path resolution,
// gateway checks, the scanner's line index, Python's line breaks, the cap),
// against a plain read() of the whole file into a byte buffer, in the same
// run. Goal: within 2x of the plain read, and a peak memory growth below
// half the file's size. Reported: the plain read, a first READ_FILE (the
// file opened and indexed), later READ_FILEs of other ranges (the index
// kept by the scanner cache), their ratios to the plain read, and the peak
// resident growth of the first READ_FILE.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "bench_services.h"
#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/completion_services.h"
#include "core/agent/followup_controller.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool.h"
#include "core/agent/worker_threads.h"
#include "core/turn/guarded_path_set.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/scanner_cache.h"
#include "plain_file_read.h"

namespace {

constexpr int kLines = 1'000'000;
constexpr int kLineBytes = 42;  // 40 MB in all
QString g_root;
QString g_path;

using zelo::bench::Clock;
using zelo::bench::ms_since;
using zelo::bench::plain_read;

void create_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  QByteArray block;
  for (int i = 0; i < kLines; ++i) {
    QByteArray line = "  total_" + QByteArray::number(i) + " = satır(" + QByteArray::number(i % 97) + ");";
    line = line.leftJustified(kLineBytes - 1, ' ', true) + '\n';
    block += line;
    if (block.size() > (1 << 20)) {
      f.write(block);
      block.clear();
    }
  }
  f.write(block);
}

int64_t file_size(const QString& path) { return QFileInfo(path).size(); }

// "VmHWM" or "VmRSS" of this process, in KiB.
int64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct ReadBench {
  zelo::workspace::FileManager files{g_root};
  zelo::turn::AgentState state;
  zelo::session::ChatHistory history;
  zelo::turn::NullAgentUiPort ui;
  zelo::turn::NullCompletionServices completion;
  zelo::turn::PathKeys keys{{&state, &files, &history, [] { return QString(); }}};
  zelo::agent::WorkerThreads workers;
  // No delayed follow-up is started here, so no scheduler is needed.
  zelo::agent::FollowupController followups{{&state, &completion, &keys, &workers, nullptr}};
  zelo::turn::GuardedPathSet failed;
  std::unique_ptr<zelo::agent::ReadTool> tool;

  ReadBench() {
    zelo::agent::ReadToolDeps deps;
    deps.state = &state;
    deps.history = &history;
    deps.ui = &ui;
    deps.files = &files;
    deps.completion = &completion;
    deps.followups = &followups;
    deps.keys = &keys;
    deps.failed_reads = &failed;
    deps.context_tokens = [] { return int64_t{16000}; };
    tool = std::make_unique<zelo::agent::ReadTool>(deps);
  }
  ~ReadBench() { workers.stop_all(); }

  // READ_FILE of lines start..start+119; the characters read.
  qsizetype read(int start) {
    zelo::agent::ReadRequest request;
    request.file_path = QStringLiteral("data/big.txt");
    request.start_line = start;
    request.end_line = start + 119;
    const auto results = tool->_execute_read_requests({request});
    if (results.size() != 1 || results[0].actual_start != start) std::abort();
    return results[0].text.size();
  }
};

void BM_ReadFileRangeVersusPlainRead(benchmark::State& state) {
  ReadBench bench;
  benchmark::DoNotOptimize(plain_read(g_path));  // the page cache is warm for both
  zelo::workspace::release_scanner(g_path);

  const int64_t rss_before = status_kib("VmRSS");
  reset_peak();
  const auto first_start = Clock::now();
  benchmark::DoNotOptimize(bench.read(kLines / 2));
  const double first_ms = ms_since(first_start);
  const int64_t peak_growth_kib = status_kib("VmHWM") - rss_before;

  double plain_ms = 0, cold_ms = 0, warm_ms = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      QByteArray bytes = plain_read(g_path);
      benchmark::DoNotOptimize(bytes.data());
    }
    plain_ms += ms_since(start);

    zelo::workspace::release_scanner(g_path);
    start = Clock::now();
    benchmark::DoNotOptimize(bench.read(kLines / 2 - 1000 + static_cast<int>(runs)));
    cold_ms += ms_since(start);

    start = Clock::now();
    benchmark::DoNotOptimize(bench.read(kLines / 2 + 1000 + static_cast<int>(runs)));
    warm_ms += ms_since(start);
    ++runs;
  }
  state.counters["plain_read_ms"] = plain_ms / runs;
  state.counters["read_file_first_ms"] = first_ms;
  state.counters["read_file_cold_ms"] = cold_ms / runs;
  state.counters["read_file_indexed_ms"] = warm_ms / runs;
  state.counters["ratio_cold_to_plain"] = cold_ms / plain_ms;
  state.counters["ratio_indexed_to_plain"] = warm_ms / plain_ms;
  state.counters["peak_growth_mb"] = static_cast<double>(peak_growth_kib) / 1024.0;
  state.counters["peak_growth_to_file"] =
      static_cast<double>(peak_growth_kib) * 1024.0 / static_cast<double>(file_size(g_path));
  zelo::workspace::release_scanner(g_path);
}
BENCHMARK(BM_ReadFileRangeVersusPlainRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zelo::bench::BenchServices services;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto dir = std::make_unique<QTemporaryDir>();
  g_root = dir->path();
  QDir(g_root).mkpath(QStringLiteral("data"));
  g_path = dir->filePath(QStringLiteral("data/big.txt"));
  create_file(g_path);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dir.reset();  // removes the 40 MB file
  return 0;
}
