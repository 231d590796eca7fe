// The search/replace fallback chain on large files: a unit near the end of
// a file of about 1 MB replaced by name (script, CSS, Python, markup by id),
// a markup anchor that differs only in white space, and a miss that walks
// every strategy of its type. Reports the bytes of file handled per second.
#include <benchmark/benchmark.h>

#include <QString>

#include "bench_services.h"
#include "core/agent/search_replace_fallbacks.h"

namespace {

using zelo::agent::apply_search_replace_fallbacks;
using zelo::agent::SearchReplaceFallbackRequest;

constexpr int kUnits = 8000;  // about 1 MB in each language

// `head`, then `unit` with %1 set to each index, then `tail`.
QString units(const QString& head, const QString& unit, const QString& tail = {}) {
  QString out = head;
  for (int i = 0; i < kUnits; ++i) out += unit.arg(i);
  return out + tail;
}

QString script_file() {
  return units({}, "// helper %1\nfunction f%1(a, b) {\n  if (a) { return { k: '%1' }; }\n  return b * %1;\n}\n\n");
}

QString css_file() {
  return units({}, ".card-%1 .title {\n  color: #%1;\n  margin: %1px 0;\n}\n@media (max-width: %1px) {\n"
                   "  .card-%1 { display: none; }\n}\n");
}

QString python_file() {
  return units("class Service:\n",
               "    def handle_%1(self, value):\n        \"\"\"Handle %1.\"\"\"\n        if value:\n"
               "            return value * %1\n\n        return None\n\n");
}

QString markup_file() {
  return units("<html><body>\n",
               "<section id=\"s%1\" class=\"block\">\n  <div><h2>Title %1</h2><p>Text %1</p></div>\n</section>\n",
               "</body></html>\n");
}

QString json_file() { return units("{\n", "  \"key%1\": {\"v\": [%1, \"çay\", true]},\n", "  \"last\": 0\n}\n"); }

const int kLast = kUnits - 10;

void BM_Fallback(benchmark::State& state, const SearchReplaceFallbackRequest& request, bool applies) {
  if (apply_search_replace_fallbacks(request).is_applied() != applies) {
    state.SkipWithError("the chain did not answer as expected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(apply_search_replace_fallbacks(request));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * request.content.size() * 2);
  state.counters["file_kb"] = static_cast<double>(request.content.size() * 2) / 1024.0;
}

BENCHMARK_CAPTURE(BM_Fallback, script_named_block,
                  SearchReplaceFallbackRequest{"app.js", script_file(), "nope",
                                               QString("function f%1(a, b, c) {\n  return c;\n}").arg(kLast)},
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fallback, css_selector_block,
                  SearchReplaceFallbackRequest{"site.css", css_file(), "nope",
                                               QString("@MEDIA (max-width: %1px) {\n  x { y: z }\n}").arg(kLast)},
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fallback, python_def_range,
                  SearchReplaceFallbackRequest{"service.py", python_file(), "nope",
                                               QString("    def handle_%1(self, value):\n        return 0\n").arg(kLast)},
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fallback, markup_element_by_id,
                  SearchReplaceFallbackRequest{"index.html", markup_file(), "nope",
                                               QString("<section id=\"s%1\"><p>new</p></section>").arg(kLast)},
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fallback, markup_whitespace_anchor,
                  SearchReplaceFallbackRequest{"index.html", markup_file(),
                                               QString("<h2>Title %1</h2><p>Text \n  %1</p>").arg(kLast),
                                               QString("<h2>Title %1</h2><p>New</p>").arg(kLast)},
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fallback, json_merge,
                  SearchReplaceFallbackRequest{"data.json", json_file(), "nope", "{\"key7990\": 1}"}, true)
    ->Unit(benchmark::kMillisecond);
// A miss walks every markup strategy over the whole file.
BENCHMARK_CAPTURE(BM_Fallback, markup_miss,
                  SearchReplaceFallbackRequest{"index.html", markup_file(), "<p>absent</p>",
                                               "<p>no id, no section</p>"},
                  false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
