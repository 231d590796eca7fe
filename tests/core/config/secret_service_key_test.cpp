// Provider keys through a real Secret Service: a keyring daemon on a
// private session bus (never the user's own), with its keyrings in a
// temporary home (support/private_secret_service.h).
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "core/config/keychain_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "support/private_secret_service.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::config {
namespace {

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
  EXPECT_TRUE(again->remove_stored_secrets().done());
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

// Inside the private bus: a removal from a locked keyring is not taken as
// done (the keychain library answers "removed" and leaves the item): the
// keyring's unlock prompt is asked for, and when it is dismissed (here it
// cannot open) the removal waits for the keyring to be unlocked; once
// unlocked by its password, the entry is removed without another prompt and
// the answer comes late. A later write of the entry replaces a removal that
// waits so.
void locked_removal_waits_for_the_unlock() {
  const QString service = QStringLiteral("Zelo AI Agent test");
  const QString entry = QStringLiteral("provider_api_key:kimi");
  auto store = std::make_shared<KeychainSecretStore>(service, std::chrono::seconds(60));
  if (!store->is_available()) GTEST_SKIP() << "the keyring daemon did not answer on the private bus";
  ASSERT_TRUE(store->write(entry, QStringLiteral("sk-kimi/1")));
  ASSERT_TRUE(test::lock_login_keyring());
  ASSERT_EQ(test::keyring_items(service, entry).locked, 1);

  const common::Result<void> removed = store->remove(entry);
  ASSERT_TRUE(secret_store_waits_for_unlock(removed)) << (removed ? "done" : removed.error().toStdString());
  EXPECT_EQ(test::keyring_items(service, entry).locked, 1) << "still in the keyring";
  // Entries with no item are confirmed gone while one waits.
  EXPECT_TRUE(store->remove(QStringLiteral("provider_api_key:openai")));

  ASSERT_TRUE(test::unlock_login_keyring());
  std::vector<LateSecretAnswer> answers;
  ASSERT_TRUE(test::wait_until([&] {
    for (auto& a : store->take_late_answers()) answers.push_back(std::move(a));
    return !answers.empty();
  })) << "the removal is answered once the keyring is unlocked";
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].name, entry);
  EXPECT_EQ(answers[0].written, std::nullopt);
  EXPECT_TRUE(answers[0].ok) << answers[0].reason.toStdString();
  EXPECT_EQ(test::keyring_items(service, entry).total(), 0);

  // Locked again, a removal that waits is replaced by a newer write of the
  // entry (which the locked keyring refuses): unlocked, the entry keeps
  // what it held, and the replaced removal has no answer.
  ASSERT_TRUE(store->write(entry, QStringLiteral("sk-kimi/2")));
  ASSERT_TRUE(test::lock_login_keyring());
  ASSERT_TRUE(secret_store_waits_for_unlock(store->remove(entry)));
  const common::Result<void> refused = store->write(entry, QStringLiteral("sk-kimi/3"));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(secret_store_not_answered_yet(refused)) << refused.error().toStdString();
  ASSERT_TRUE(test::unlock_login_keyring());
  EXPECT_EQ(store->read(entry), QStringLiteral("sk-kimi/2"));
  EXPECT_TRUE(store->take_late_answers().empty()) << "the replaced removal has no answer";
  EXPECT_TRUE(store->remove(entry));
  EXPECT_EQ(test::keyring_items(service, entry).total(), 0);
}

TEST(SecretServiceKeyTest, AKeySurvivesANewSettingsManager) {
  if (test::inside_private_secret_service()) {
    key_survives_a_new_manager();
    return;
  }
  test::run_inside_private_secret_service("SecretServiceKeyTest.AKeySurvivesANewSettingsManager");
}

TEST(SecretServiceKeyTest, AWriteTheKeyringAnswersLateIsReportedSoAndItsAnswerKept) {
  if (test::inside_private_secret_service()) {
    late_answers_are_kept();
    return;
  }
  test::run_inside_private_secret_service("SecretServiceKeyTest.AWriteTheKeyringAnswersLateIsReportedSoAndItsAnswerKept");
}

TEST(SecretServiceKeyTest, ARemovalFromALockedKeyringWaitsForItsUnlock) {
  if (test::inside_private_secret_service()) {
    locked_removal_waits_for_the_unlock();
    return;
  }
  test::run_inside_private_secret_service("SecretServiceKeyTest.ARemovalFromALockedKeyringWaitsForItsUnlock");
}

}  // namespace
}  // namespace zelo::config
