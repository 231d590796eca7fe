#include "support/temp_app_home.h"

#include "core/config/settings_manager.h"
#include "core/services/app_services.h"
#include "support/test_services.h"

namespace zelo::test {

TempAppHome::TempAppHome() = default;
TempAppHome::~TempAppHome() = default;

void TempAppHome::SetUp() {
  dir_ = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(dir_->isValid());
  qputenv("ZELO_HOME", dir_->path().toUtf8());
  qputenv("ZELOAIEDITOR_USER_DIR", (dir_->path() + QStringLiteral("/user")).toUtf8());
  services::AppServicesOptions options;
  options.app_dir = dir_->path();
  options.notice = [](const QString&) {};
  services_ = std::make_unique<services::AppServices>(std::move(options));
  compose_test_services(*services_);
  services::AppServices::install(services_.get());
  // Built now, so a test that installs its own settings source afterwards
  // is not overridden by a manager built later on first use.
  config::get_settings_manager();
}

void TempAppHome::TearDown() {
  if (services_) services_->shutdown();
  services::AppServices::install(nullptr);
  services_.reset();
}

QString TempAppHome::path() const { return dir_ ? dir_->path() : QString(); }

}  // namespace zelo::test
