#include "bench_services.h"

#include <benchmark/benchmark.h>

#include "core/services/app_services.h"
#include "support/test_services.h"

namespace zelo::bench {

BenchServices::BenchServices() {
  qputenv("ZELO_HOME", dir_.path().toUtf8());
  services::AppServicesOptions options;
  options.app_dir = dir_.path();
  options.notice = [](const QString&) {};
  services_ = std::make_unique<services::AppServices>(std::move(options));
  test::compose_test_services(*services_);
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
