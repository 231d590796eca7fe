// Test entry for headless tests: a QCoreApplication exists for the whole run.
#include <QCoreApplication>
#include <csignal>
#include <gtest/gtest.h>

#include "core/engine/http/http_transport.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // No test may reach a service off this machine.
  zelo::engine::http::restrict_to_loopback(true);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
