// Linked into every benchmark program: process-wide services on a temporary
// application folder with keys in memory, installed before main runs, so
// benchmarks that reach a `get_...` accessor never touch the user's folders.
#include <QTemporaryDir>
#include <memory>

#include "core/config/in_memory_secret_store.h"
#include "core/services/app_services.h"

namespace {

struct BenchServices {
  QTemporaryDir dir;
  std::unique_ptr<zelo::services::AppServices> services;

  BenchServices() {
    qputenv("ZELO_HOME", dir.path().toUtf8());
    zelo::services::AppServicesOptions options;
    options.app_dir = dir.path();
    options.secret_store = std::make_shared<zelo::config::InMemorySecretStore>();
    options.notice = [](const QString&) {};
    services = std::make_unique<zelo::services::AppServices>(std::move(options));
    zelo::services::AppServices::install(services.get());
  }
  ~BenchServices() {
    services->shutdown();
    zelo::services::AppServices::install(nullptr);
  }
};

const BenchServices g_bench_services;

}  // namespace
