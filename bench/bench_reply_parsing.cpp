// Reading the tool calls of a 1 MB reply holding 500 calls, two ways in the
// same run:
//  - streaming: the reply grows by 4 KB chunks as a provider stream delivers
//    it, and the streaming extractor is asked for new complete calls after
//    every chunk;
//  - batch: one parse of the whole finished reply.
// Reports both costs, their ratio (goal: streaming within 3x of the batch
// parse, i.e. the extractor must not rescan the whole reply per chunk), the
// batch throughput in MB/s, and whether both roads found the same calls.
#include <benchmark/benchmark.h>

#include <QString>
#include <chrono>

#include "core/protocol/streaming_call_extractor.h"
#include "core/protocol/tool_call_format.h"

using namespace zelo::protocol;

namespace {

QString make_reply(int calls, int target_chars) {
  const int per_call = target_chars / calls;
  QString reply;
  reply.reserve(target_chars + 4096);
  for (int i = 0; i < calls; ++i) {
    reply += QStringLiteral("Step %1: writing the next page of the site.\n").arg(i);
    const QString head = QStringLiteral("<call name=\"WRITE_FILE\">\n<parameter name=\"file_path\">pages/page_%1.html</parameter>\n"
                                        "<parameter name=\"content\"><![CDATA[")
                             .arg(i);
    const QString tail = QStringLiteral("]]></parameter>\n</call>\n");
    QString body = QStringLiteral("<!DOCTYPE html>\n<html>\n<body>\n");
    int line = 0;
    while (reply.size() + head.size() + body.size() + tail.size() < (i + 1) * per_call) {
      body += QStringLiteral("<div class=\"row\"><p>Paragraph %1 of page %2 — çalışma ş</p></div>\n").arg(line++).arg(i);
    }
    body += QStringLiteral("</body>\n</html>");
    reply += head + body + tail;
  }
  return reply;
}

void BM_StreamingVersusBatch(benchmark::State& state) {
  const QString reply = make_reply(500, 1 << 20);
  constexpr int kChunk = 4096;
  double stream_ns = 0, batch_ns = 0;
  bool same = true;
  std::size_t found = 0;
  for (auto _ : state) {
    // Only the extractor's calls are timed; growing the reply is the
    // stream's own cost.
    StreamingCallExtractor extractor;
    std::vector<StreamedToolCall> streamed;
    QString so_far;
    so_far.reserve(reply.size());
    for (int pos = 0; pos < reply.size(); pos += kChunk) {
      so_far.append(QStringView(reply).mid(pos, kChunk));
      const auto t0 = std::chrono::steady_clock::now();
      auto calls = extractor.extract_new_complete_calls(so_far);
      stream_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      for (auto& call : calls) streamed.push_back(std::move(call));
    }
    const auto t1 = std::chrono::steady_clock::now();
    const auto batch = parse_reply_tool_calls(reply);
    batch_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count();

    found = batch.size();
    same = same && streamed.size() == batch.size() && batch.size() == 500;
    for (std::size_t i = 0; same && i < batch.size(); ++i) {
      same = streamed[i].tool_name == batch[i].tool_name && streamed[i].params == batch[i].params;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(reply.toUtf8().size()) / (1024.0 * 1024.0);
  state.counters["stream_ms"] = stream_ns / iterations / 1e6;
  state.counters["batch_ms"] = batch_ns / iterations / 1e6;
  state.counters["stream_over_batch"] = stream_ns / batch_ns;
  state.counters["batch_MB_per_s"] = mb / (batch_ns / iterations / 1e9);
  state.counters["calls"] = static_cast<double>(found);
  state.counters["same_results"] = same ? 1.0 : 0.0;
}
BENCHMARK(BM_StreamingVersusBatch)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
