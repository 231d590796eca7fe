// Cost of reading settings: every component reads them (many times per
// turn, from several threads), so a read must stay a short lock and a copy
// of one value, without any file access. Also the cost of one change, which
// validates and rewrites the whole file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_services.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"

namespace {

std::shared_ptr<zelo::config::SettingsManager> make_manager(const QTemporaryDir& dir) {
  zelo::config::SettingsManagerOptions o;
  o.settings_file = dir.filePath("editor_settings.json");
  o.secret_store = std::make_shared<zelo::config::InMemorySecretStore>();
  o.notice = [](const QString&) {};
  o.performance_mode_applier = [](zelo::config::PerformanceMode) {};
  return std::make_shared<zelo::config::SettingsManager>(std::move(o));
}

void BM_GetSettingThroughAccessor(benchmark::State& state) {
  QTemporaryDir dir;
  auto manager = make_manager(dir);
  zelo::config::install_settings_source(manager);
  for (auto _ : state) benchmark::DoNotOptimize(zelo::config::get_setting_int("network_timeout", 30));
  zelo::config::install_settings_source(nullptr);
}
BENCHMARK(BM_GetSettingThroughAccessor)->Threads(1)->Threads(4);

void BM_TypedRecordRead(benchmark::State& state) {
  QTemporaryDir dir;
  auto manager = make_manager(dir);
  for (auto _ : state) benchmark::DoNotOptimize(manager->settings()->max_file_size_mb);
}
BENCHMARK(BM_TypedRecordRead);

void BM_SetSettingRewritesTheFile(benchmark::State& state) {
  QTemporaryDir dir;
  auto manager = make_manager(dir);
  int64_t size = 10;
  for (auto _ : state) manager->set_setting("font_size", size++ % 40 + 8);
}
BENCHMARK(BM_SetSettingRewritesTheFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zelo::bench::BenchServices services;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
