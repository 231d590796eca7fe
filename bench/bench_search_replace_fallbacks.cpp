// The search/replace fallback chain on large files: a unit near the end of
// a file of about 1 MB replaced by name (script, CSS, Python, markup by id),
// a markup anchor that differs only in white space, and a miss that walks
// every strategy of its type. Reports the bytes of file handled per second.
#include <benchmark/benchmark.h>

#include <QString>

#include "core/agent/search_replace_fallbacks.h"

namespace {

using zelo::agent::apply_search_replace_fallbacks;
using zelo::agent::SearchReplaceFallbackRequest;

constexpr int kUnits = 8000;  // about 1 MB in each language

QString script_file() {
  QString out;
  for (int i = 0; i < kUnits; ++i) {
    out += QString("// helper %1\nfunction f%1(a, b) {\n  if (a) { return { k: '%1' }; }\n  return b * %1;\n}\n\n")
               .arg(i);
  }
  return out;
}

QString css_file() {
  QString out;
  for (int i = 0; i < kUnits; ++i) {
    out += QString(".card-%1 .title {\n  color: #%1;\n  margin: %1px 0;\n}\n@media (max-width: %1px) {\n"
                   "  .card-%1 { display: none; }\n}\n")
               .arg(i);
  }
  return out;
}

QString python_file() {
  QString out = "class Service:\n";
  for (int i = 0; i < kUnits; ++i) {
    out += QString("    def handle_%1(self, value):\n        \"\"\"Handle %1.\"\"\"\n        if value:\n"
                   "            return value * %1\n\n        return None\n\n")
               .arg(i);
  }
  return out;
}

QString markup_file() {
  QString out = "<html><body>\n";
  for (int i = 0; i < kUnits; ++i) {
    out += QString("<section id=\"s%1\" class=\"block\">\n  <div><h2>Title %1</h2><p>Text %1</p></div>\n</section>\n")
               .arg(i);
  }
  return out + "</body></html>\n";
}

void run(benchmark::State& state, const SearchReplaceFallbackRequest& request, bool expect_applied) {
  if (apply_search_replace_fallbacks(request).is_applied() != expect_applied) {
    state.SkipWithError("the chain did not answer as expected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(apply_search_replace_fallbacks(request));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * request.content.size() * 2);
  state.counters["file_kb"] = static_cast<double>(request.content.size() * 2) / 1024.0;
}

const int kLast = kUnits - 10;

void BM_ScriptNamedBlock(benchmark::State& state) {
  run(state,
      {"app.js", script_file(), "nope", QString("function f%1(a, b, c) {\n  return c;\n}").arg(kLast), false}, true);
}
BENCHMARK(BM_ScriptNamedBlock)->Unit(benchmark::kMillisecond);

void BM_CssSelectorBlock(benchmark::State& state) {
  run(state, {"site.css", css_file(), "nope", QString("@MEDIA (max-width: %1px) {\n  x { y: z }\n}").arg(kLast), false},
      true);
}
BENCHMARK(BM_CssSelectorBlock)->Unit(benchmark::kMillisecond);

void BM_PythonDefRange(benchmark::State& state) {
  run(state,
      {"service.py", python_file(), "nope", QString("    def handle_%1(self, value):\n        return 0\n").arg(kLast),
       false},
      true);
}
BENCHMARK(BM_PythonDefRange)->Unit(benchmark::kMillisecond);

void BM_MarkupElementById(benchmark::State& state) {
  run(state, {"index.html", markup_file(), "nope", QString("<section id=\"s%1\"><p>new</p></section>").arg(kLast), false},
      true);
}
BENCHMARK(BM_MarkupElementById)->Unit(benchmark::kMillisecond);

void BM_MarkupWhitespaceAnchor(benchmark::State& state) {
  run(state,
      {"index.html", markup_file(), QString("<h2>Title %1</h2><p>Text \n  %1</p>").arg(kLast),
       QString("<h2>Title %1</h2><p>New</p>").arg(kLast), false},
      true);
}
BENCHMARK(BM_MarkupWhitespaceAnchor)->Unit(benchmark::kMillisecond);

void BM_JsonMerge(benchmark::State& state) {
  QString json = "{\n";
  for (int i = 0; i < kUnits; ++i) json += QString("  \"key%1\": {\"v\": [%1, \"çay\", true]},\n").arg(i);
  json += "  \"last\": 0\n}\n";
  run(state, {"data.json", json, "nope", "{\"key7990\": 1}", false}, true);
}
BENCHMARK(BM_JsonMerge)->Unit(benchmark::kMillisecond);

void BM_MarkupMiss(benchmark::State& state) {
  run(state, {"index.html", markup_file(), "<p>absent</p>", "<p>no id, no section</p>", false}, false);
}
BENCHMARK(BM_MarkupMiss)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
