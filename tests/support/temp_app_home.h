#pragma once
// The process-wide services of a test executable, registered by the test
// mains for every run: the application folder ($ZELO_HOME) and the per-user
// folder are a temporary folder, provider keys live in memory, and an
// `AppServices` built on them (composed as in test_services.h) is installed
// for the whole run, so nothing is written into the user's own folders. A
// test that needs fresh services builds its own `AppServices` and installs
// it with `AppServicesScope`.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace zelo::services {
class AppServices;
}

namespace zelo::test {

class TempAppHome final : public ::testing::Environment {
 public:
  TempAppHome();
  ~TempAppHome() override;
  void SetUp() override;
  void TearDown() override;

  // The temporary application folder.
  QString path() const;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<services::AppServices> services_;
};

}  // namespace zelo::test
