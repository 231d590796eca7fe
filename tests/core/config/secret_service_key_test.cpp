// A provider key saved through a real Secret Service: a keyring daemon on a
// private session bus (never the user's own), with its keyrings in a
// temporary home. The test runs itself again inside that bus; without the
// daemon or the bus tools it is skipped, saying so.
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/common/child_process.h"
#include "core/config/keychain_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::config {
namespace {

const char* const kInsideBus = "ZELO_TEST_INSIDE_PRIVATE_BUS";

std::unique_ptr<SettingsManager> manager_on(const QString& file, std::shared_ptr<SecretStore> store) {
  SettingsManagerOptions options;
  options.settings_file = file;
  options.secret_store = std::move(store);
  options.notice = [](const QString&) {};
  return std::make_unique<SettingsManager>(std::move(options));
}

// Inside the private bus: save, build a new manager, read the key back.
void key_survives_a_new_manager() {
  auto store = std::make_shared<KeychainSecretStore>(QStringLiteral("Zelo AI Agent test"), std::chrono::seconds(10));
  if (!store->is_available()) GTEST_SKIP() << "the keyring daemon did not answer on the private bus";
  test::TempDir dir;
  const QString file = dir.file("editor_settings.json");
  {
    auto manager = manager_on(file, store);
    const common::Result<void> saved = ProviderSettings(*manager).set_provider_api_key("openai", "sk-keyring-1");
    ASSERT_TRUE(saved) << saved.error().toStdString();
    EXPECT_TRUE(manager->secret_store_persistent());
  }
  EXPECT_FALSE(dir.read("editor_settings.json").contains("sk-keyring-1"));
  // The same store object (QtKeychain serves one thread of jobs per
  // process); it keeps nothing itself, so the key is read from the daemon.
  auto again = manager_on(file, store);
  EXPECT_EQ(ProviderSettings(*again).get_provider_api_key("openai"), "sk-keyring-1");
  EXPECT_TRUE(again->remove_stored_secrets());
}

// Runs the named test again inside a private bus with an unlocked keyring
// daemon; skips when no Secret Service can run here.
void run_inside_private_bus(const std::string& test_name) {
  const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
  if (session.isEmpty() || daemon.isEmpty()) {
    GTEST_SKIP() << "no Secret Service can run here: dbus-run-session or gnome-keyring-daemon is missing";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The daemon unlocks a new login keyring (password from standard input)
  // in the temporary home, then this test runs again on the same bus.
  const std::string script =
      "printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3\n"
      "exec \"$0\" --gtest_filter=" + test_name;
  common::ChildProcess child;
  common::ChildProcessOptions options;
  options.argv = {session.toStdString(), "--", "/bin/sh", "-c", script,
                  QCoreApplication::applicationFilePath().toStdString()};
  const std::string dir = home.path().toStdString();
  options.env_overrides = {{kInsideBus, "1"},
                           {"HOME", dir},
                           {"XDG_DATA_HOME", dir + "/data"},
                           {"XDG_CONFIG_HOME", dir + "/config"},
                           {"XDG_RUNTIME_DIR", dir},
                           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  options.merge_stderr = true;
  ASSERT_TRUE(child.start(options));
  const auto output = child.read_all(common::ChildProcess::Stream::Stdout, std::chrono::seconds(120));
  const std::optional<int> code = child.wait(std::chrono::seconds(30));
  if (code == 3) GTEST_SKIP() << "the keyring daemon could not start on a private bus";
  ASSERT_EQ(code, 0) << output.data;
  if (output.data.find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << "skipped inside the private bus: " << output.data;
  }
  EXPECT_NE(output.data.find("[  PASSED  ] 1 test"), std::string::npos) << output.data;
}

// Inside the private bus: a store that stops waiting at once reports a
// write and a removal as not answered yet, and keeps the keyring's answers
// to both when they come. (QtKeychain serves one store per process, so the
// store is the only one here.)
void late_answers_are_kept() {
  auto impatient = std::make_shared<KeychainSecretStore>(QStringLiteral("Zelo AI Agent test"),
                                                         std::chrono::milliseconds(0));
  const QString entry = QStringLiteral("provider_api_key:kimi");
  std::vector<LateSecretAnswer> answers;
  const auto answered = [&](size_t count) {
    return test::wait_until([&] {
      for (auto& a : impatient->take_late_answers()) answers.push_back(std::move(a));
      return answers.size() >= count;
    });
  };
  // Two saves in a row (the second queues behind the first, unanswered).
  for (const char* key : {"sk-late-1", "sk-late-2"}) {
    const common::Result<void> written = impatient->write(entry, QString::fromLatin1(key));
    ASSERT_TRUE(secret_store_not_answered_yet(written)) << written.error().toStdString();
  }
  ASSERT_TRUE(answered(2)) << "the keyring answered both writes";
  const common::Result<void> removed = impatient->remove(entry);
  ASSERT_TRUE(secret_store_not_answered_yet(removed)) << removed.error().toStdString();
  ASSERT_TRUE(answered(3)) << "the keyring answered the removal";
  ASSERT_EQ(answers.size(), 3u);
  const std::optional<QString> expected[] = {QStringLiteral("sk-late-1"), QStringLiteral("sk-late-2"), std::nullopt};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i].name, entry) << i;
    EXPECT_EQ(answers[i].written, expected[i]) << i << ": in the order asked (the last a removal)";
    EXPECT_TRUE(answers[i].ok) << i << ": " << answers[i].reason.toStdString();
  }
}

TEST(SecretServiceKeyTest, AKeySurvivesANewSettingsManager) {
  if (qEnvironmentVariableIsSet(kInsideBus)) {
    key_survives_a_new_manager();
    return;
  }
  run_inside_private_bus("SecretServiceKeyTest.AKeySurvivesANewSettingsManager");
}

TEST(SecretServiceKeyTest, AWriteTheKeyringAnswersLateIsReportedSoAndItsAnswerKept) {
  if (qEnvironmentVariableIsSet(kInsideBus)) {
    late_answers_are_kept();
    return;
  }
  run_inside_private_bus("SecretServiceKeyTest.AWriteTheKeyringAnswersLateIsReportedSoAndItsAnswerKept");
}

}  // namespace
}  // namespace zelo::config
