// Reading the tool calls of model replies.
//
// BM_ReplyOf1MB: a 1 MB reply holding 500 calls, three ways in the same run
// (each road repeated in a row, so that each runs with warm caches):
//  - batch: one parse of the whole finished reply (the linear scanner);
//  - regex: the same parse with the documented regular expressions, as the
//    replies were read before the scanner (goal: batch at least 10x faster);
//  - streaming: the reply grows by 4 KB chunks as a provider stream delivers
//    it, and the streaming extractor is asked for new complete calls after
//    every chunk (goal: within 2x of one batch parse, i.e. the extractor
//    never reads the reply again per chunk).
// BM_ReplyOf50MB: a 50 MB reply of 1,000 calls, batch and streaming; its
// throughput next to the 1 MB one shows the parse is linear in the size.
// Every road must find the same calls ("same_results").
#include <benchmark/benchmark.h>

#include <QString>
#include <chrono>

#include "bench_services.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/protocol/tool_call_format.h"
#include "support/pattern_call_grammar.h"

using namespace zelo::protocol;

namespace {

QString make_reply(int calls, qsizetype target_chars) {
  const qsizetype per_call = target_chars / calls;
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

double utf8_megabytes(const QString& text) { return static_cast<double>(text.toUtf8().size()) / (1024.0 * 1024.0); }

template <class F>
double timed_ns(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// The streaming road: only the extractor's calls are timed; growing the
// reply is the stream's own cost.
double stream_ns(const QString& reply, std::vector<StreamedToolCall>& streamed) {
  constexpr int kChunk = 4096;
  StreamingCallExtractor extractor;
  QString so_far;
  so_far.reserve(reply.size());
  double ns = 0;
  for (qsizetype pos = 0; pos < reply.size(); pos += kChunk) {
    so_far.append(QStringView(reply).mid(pos, kChunk));
    ns += timed_ns([&] {
      for (auto& call : extractor.extract_new_complete_calls(so_far)) streamed.push_back(std::move(call));
    });
  }
  return ns;
}

// The same tools with the same parameters, in the same order.
template <class Call>
bool same_calls(const std::vector<Call>& a, const std::vector<ParsedToolCall>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].tool_name != b[i].tool_name || a[i].params != b[i].params) return false;
  }
  return true;
}

// Each road runs `runs` times in a row (warm caches, no other road in
// between); the figures are means per run.
void BM_ReplyOf1MB(benchmark::State& state) {
  constexpr int kRuns = 20;
  const QString reply = make_reply(500, 1 << 20);
  double batch_total = 0, regex_total = 0, stream_total = 0;
  bool same = true;
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<ParsedToolCall> batch, by_regex;
    for (int run = 0; run < kRuns; ++run) batch_total += timed_ns([&] { batch = parse_reply_tool_calls(reply); });
    for (int run = 0; run < kRuns; ++run) {
      regex_total += timed_ns([&] { by_regex = zelo::test::pattern_parse_reply_tool_calls(reply); });
    }
    for (int run = 0; run < kRuns; ++run) {
      std::vector<StreamedToolCall> streamed;
      stream_total += stream_ns(reply, streamed);
      same = same && same_calls(streamed, batch);
    }
    found = batch.size();
    same = same && batch.size() == 500 && same_calls(by_regex, batch);
  }
  const double n = static_cast<double>(state.iterations()) * kRuns;
  const double mb = utf8_megabytes(reply);
  state.counters["batch_ms"] = batch_total / n / 1e6;
  state.counters["batch_MB_per_s"] = mb / (batch_total / n / 1e9);
  state.counters["regex_MB_per_s"] = mb / (regex_total / n / 1e9);
  state.counters["batch_over_regex_speed"] = regex_total / batch_total;
  state.counters["stream_ms"] = stream_total / n / 1e6;
  state.counters["stream_over_batch"] = stream_total / batch_total;
  state.counters["calls"] = static_cast<double>(found);
  state.counters["same_results"] = same ? 1.0 : 0.0;
}
BENCHMARK(BM_ReplyOf1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReplyOf50MB(benchmark::State& state) {
  const QString reply = make_reply(1000, 50 << 20);
  const QString small = make_reply(500, 1 << 20);
  double batch_total = 0, small_total = 0, stream_total = 0;
  bool same = true;
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<ParsedToolCall> batch, small_batch;
    std::vector<StreamedToolCall> streamed;
    stream_total += stream_ns(reply, streamed);
    batch_total += timed_ns([&] { batch = parse_reply_tool_calls(reply); });
    small_total += timed_ns([&] { small_batch = parse_reply_tool_calls(small); });
    found = batch.size();
    same = same && batch.size() == 1000 && same_calls(streamed, batch);
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = utf8_megabytes(reply);
  const double batch_rate = mb / (batch_total / n / 1e9);
  const double small_rate = utf8_megabytes(small) / (small_total / n / 1e9);
  state.counters["MB"] = mb;
  state.counters["batch_ms"] = batch_total / n / 1e6;
  state.counters["batch_MB_per_s"] = batch_rate;
  // 1.0 for a parse whose cost grows exactly with the size.
  state.counters["rate_1MB_over_50MB"] = small_rate / batch_rate;
  state.counters["stream_over_batch"] = stream_total / batch_total;
  state.counters["calls"] = static_cast<double>(found);
  state.counters["same_results"] = same ? 1.0 : 0.0;
}
BENCHMARK(BM_ReplyOf50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

ZELO_BENCHMARK_MAIN()
