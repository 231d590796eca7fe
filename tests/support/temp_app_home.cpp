#include "support/temp_app_home.h"

#include "core/config/settings_manager.h"

namespace zelo::test {

void TempAppHome::SetUp() {
  dir_ = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(dir_->isValid());
  qputenv("ZELO_HOME", dir_->path().toUtf8());
  qputenv("ZELOAIEDITOR_USER_DIR", (dir_->path() + QStringLiteral("/user")).toUtf8());
  config::get_settings_manager();
}

}  // namespace zelo::test
