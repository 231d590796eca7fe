// Test entry for widget tests: a QApplication exists for the whole run
// (offscreen platform in CI).
#include <QApplication>
#include <csignal>
#include <gtest/gtest.h>

#include "support/temp_app_home.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zelo::test::TempAppHome);
  return RUN_ALL_TESTS();
}
