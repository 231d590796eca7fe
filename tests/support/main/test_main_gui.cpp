// Test entry for widget tests: a QApplication exists for the whole run
// (offscreen platform in CI).
#include <QApplication>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/engine/http/http_transport.h"
#include "support/temp_app_home.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // No test may reach a service off this machine.
  zelo::engine::http::restrict_to_loopback(true);
  // The language servers and checkers the tests start inherit this: the
  // TypeScript server's type acquisition runs npm, which then stays offline.
  qputenv("npm_config_offline", "true");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zelo::test::TempAppHome);
  return RUN_ALL_TESTS();
}
