#pragma once
// For test executables whose code reaches the process-wide settings
// manager (the chat engine does): the application folder ($ZELO_HOME) is a
// temporary folder for the whole run, so nothing is written into the
// user's own, and the manager is created before any test installs its own
// settings source (which then wins until it is removed).
//
// Register once per executable:
//   const auto* const kHome = ::testing::AddGlobalTestEnvironment(new zelo::test::TempAppHome);
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace zelo::test {

class TempAppHome final : public ::testing::Environment {
 public:
  void SetUp() override;

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace zelo::test
