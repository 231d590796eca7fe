// Classifying requests on the send road: 10,000 mixed Turkish and English
// requests against a small project file list. Reports requests per second
// and a checksum of the primary intents so the work cannot be skipped.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <vector>

#include "bench_services.h"
#include "core/intent/request_manager.h"

namespace {

// Cycles through the 16 templates in order, so 10,000 requests use each one 625 times and the mix
// is the same on every run.
std::vector<QString> make_requests(int count) {
  const char* templates[] = {
      "index.html dosyasını düzelt",
      "testleri çalıştır ve hataları düzelt",
      "unit test yaz",
      "sence hangisi daha iyi",
      "app.js içindeki login_user fonksiyonunu güncelle",
      "Traceback (most recent call last): ValueError: bad value",
      "api nasıl çalışıyor",
      "sıfırdan yeni bir proje oluştur, backend ve frontend olsun",
      "Please refactor the UserService class and add unit tests",
      "why does the build fail with error: missing semicolon",
      "kodumu incele ve nasıl geliştirebilirim anlat",
      "run it",
      "devam et",
      "Save the summary to file notes.md",
      "oyuna çöl teması ekle, gece modu da olsun",
      "merhaba, bugün nasılsın?",
  };
  std::vector<QString> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* base = templates[static_cast<size_t>(i) % std::size(templates)];
    // The number makes every text distinct: request 17 is template 1 with " #17" added. The
    // literals hold Turkish letters as UTF-8, hence fromUtf8.
    out.push_back(QString::fromUtf8(base) + QStringLiteral(" #%1").arg(i));
  }
  return out;
}

void BM_ClassifyTenThousandRequests(benchmark::State& state) {
  // Built before the timed loop, so making the strings is not measured.
  const std::vector<QString> requests = make_requests(10000);
  const QStringList files{QStringLiteral("index.html"),       QStringLiteral("src/app.js"),
                          QStringLiteral("src/styles.css"),   QStringLiteral("api/server.py"),
                          QStringLiteral("tests/test_api.py"), QStringLiteral("README.md")};
  int64_t checksum = 0;
  for (auto _ : state) {
    // A new manager for each iteration: its construction is timed along with the 10,000 calls, and
    // nothing held in the object carries over to the next iteration.
    zelo::intent::RequestManager manager;
    for (const auto& text : requests) {
      const auto intent = manager.classify_intent(text, files);
      // Sums over all iterations without a reset, so the value grows with the iteration count.
      checksum += static_cast<size_t>(intent.primary_intent);
    }
    benchmark::DoNotOptimize(checksum);
  }
  // Three iterations give 30,000 requests.
  const auto total = static_cast<double>(state.iterations()) * static_cast<double>(requests.size());
  // kIsRate divides the total by the elapsed time, which is wall time because the benchmark is
  // registered with UseRealTime.
  state.counters["requests_per_second"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ClassifyTenThousandRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ZELO_BENCHMARK_MAIN()
