#include "bench_services.h"

#include <benchmark/benchmark.h>

#include "core/config/in_memory_secret_store.h"
#include "core/services/app_services.h"

namespace zelo::bench {

BenchServices::BenchServices() {
  qputenv("ZELO_HOME", dir_.path().toUtf8());
  services::AppServicesOptions options;
  options.app_dir = dir_.path();
  options.secret_store = std::make_shared<config::InMemorySecretStore>();
  options.notice = [](const QString&) {};
  services_ = std::make_unique<services::AppServices>(std::move(options));
  services::AppServices::install(services_.get());
}

BenchServices::~BenchServices() {
  services_->shutdown();
  services::AppServices::install(nullptr);
}

int run_registered_benchmarks(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

int run_benchmarks(int argc, char** argv) {
  BenchServices services;
  return run_registered_benchmarks(argc, argv);
}

}  // namespace zelo::bench
