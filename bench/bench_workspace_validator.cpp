// Validating a generated 200-page PHP site against a request that switches
// every page rule on. Each page includes a shared header (with the nav) and
// footer and links the shared stylesheet and script; reads come from memory,
// so the figure is the validator's own cost. Reports the time per page.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QString>
#include <optional>

#include "bench_services.h"
#include "core/requirements/requested_work_compiler.h"
#include "core/requirements/workspace_validator.h"

namespace {

using namespace zelo::requirements;

constexpr int kPages = 200;

// Keys of `files` are paths from the site's root, written exactly as the request lists them; a
// lookup by any other spelling finds nothing.
struct Site {
  QString request;
  QHash<QString, QString> files;
};

// Builds the same site on every call, with no randomness, so both benchmarks below work on
// identical input. The first loop gathers the links and the file list, which the header and the
// request need whole; the second writes the pages.
Site make_site() {
  Site site;
  QString nav = "<nav>";
  QString listing;
  for (int i = 0; i < kPages; ++i) {
    const QString name = QString("pages/page%1.php").arg(i);
    nav += QString("<a href=\"%1\">Page %2</a>").arg(name).arg(i);
    listing += QString("- %1\n").arg(name);
  }
  nav += "</nav>";
  site.files.insert("includes/header.php",
                    "<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"width=device-width\">"
                    "<link rel=\"stylesheet\" href=\"../css/style.css\"><script src=\"../js/app.js\"></script>"
                    "</head><body><header>" +
                        nav + "</header>");
  site.files.insert("includes/footer.php", "<footer>© site</footer></body></html>");
  site.files.insert("css/style.css", "body { margin: 0 }");
  site.files.insert("js/app.js", "document.body.classList.add('ready');");
  for (int i = 0; i < kPages; ++i) {
    QString body;
    // Each arg() fills every place of the lowest marker left, so p goes into both %1 and then i
    // into %2: p = 3, i = 7 gives class "text t3" and "Paragraph 3 of page 7."
    for (int p = 0; p < 20; ++p) body += QString("<p class=\"text t%1\">Paragraph %1 of page %2.</p>\n").arg(p).arg(i);
    site.files.insert(QString("pages/page%1.php").arg(i),
                      QString("<?php $title = 'Page %1'; include '../includes/header.php'; ?>\n"
                              "<title>Page %1</title><meta name=\"description\" content=\"Page %1\">\n"
                              "<main><h1>Page %1</h1>\n%2</main>\n<?php include '../includes/footer.php'; ?>\n")
                          .arg(i)
                          .arg(body));
  }
  site.request = "Çok sayfalı PHP sitesi. Dosyalar:\n" + listing +
                 "- includes/header.php\n- includes/footer.php\n- css/style.css\n- js/app.js\n"
                 "unique title, meta description, semantic html, viewport meta, tek h1, shared css, "
                 "navigasyon menüsü tüm sayfalarda aynı olmalı.";
  return site;
}

void BM_ValidateSite(benchmark::State& state) {
  const Site site = make_site();
  const RequestSpec spec = RequestSpecCompiler().compile(site.request);
  // Without this check a request understood only in part would give a shorter time for less work,
  // and it would pass for a faster validator.
  if (spec.required_html_files.size() != kPages) {
    state.SkipWithError("the request did not name every page");
    return;
  }
  // Holds `site` by reference, so it must not outlive it. An unknown path gives nullopt, which
  // keeps a missing file apart from an empty one.
  const ReadFileFn read = [&](const QString& path) -> std::optional<QString> {
    auto it = site.files.constFind(path);
    if (it == site.files.constEnd()) return std::nullopt;
    return it.value();
  };
  WorkspaceSpecValidator validator;
  std::size_t findings = 0;
  for (auto _ : state) {
    const WorkspaceValidationReport report = validator.validate(spec, read);
    findings = report.issues.size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
  // An inverted rate is seconds per page: 10 iterations in 2 s are 2,000 pages, 1,000 a second,
  // shown as 0.001 s.
  state.counters["per_page"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValidateSite)->Unit(benchmark::kMillisecond);

// Times the step that BM_ValidateSite does once before its loop, turning the request's text into a
// spec. The site is built outside the loop and one compiler serves all iterations, so neither is
// counted.
void BM_CompileSiteRequest(benchmark::State& state) {
  const Site site = make_site();
  RequestSpecCompiler compiler;
  for (auto _ : state) benchmark::DoNotOptimize(compiler.compile(site.request));
}
BENCHMARK(BM_CompileSiteRequest)->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
