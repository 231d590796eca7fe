// Clear APIs against a real Secret Service (a keyring daemon on a private
// session bus, support/private_secret_service.h) whose login keyring the
// user has locked: the keychain library answers "removed" for an item of a
// locked keyring and leaves it there, so Clear APIs must not say the keys
// are cleared; once the keyring is unlocked, the key is gone from it, from
// the settings and from the key index, without pressing again.
#include <gtest/gtest.h>

#include <mutex>

#include "core/config/keychain_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "core/engine/providers/add_models_operations.h"
#include "support/own_app_services.h"
#include "support/private_secret_service.h"
#include "support/scripted_provider_listings.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::engine::providers {
namespace {

// The chat lines Clear APIs writes, as "tag|text".
class KeyringClearLines final : public AddModelsPort {
 public:
  void chat_line(const QString& text, const QString& tag) override {
    std::lock_guard lock(mutex_);
    lines_ << tag + "|" + text;
  }
  void status(const QString&, const QString&) override {}
  void add_menu_entries(const QStringList&, std::function<void(int)>) override {}
  void clear_menu_entries() override {}
  void reload_model_menu() override {}
  bool run_in_terminal(const QString&) override { return false; }
  void refresh_explorer_burst() override {}

  QStringList take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
};

// The application's services over the keyring of the private bus, with
// Clear APIs at hand.
struct KeyringApp {
  const QString service = QStringLiteral("Zelo AI Agent");
  std::shared_ptr<config::KeychainSecretStore> keyring =
      std::make_shared<config::KeychainSecretStore>(service, std::chrono::seconds(60));
  test::TempDir home;
  std::unique_ptr<test::OwnAppServices> own;
  test::ScriptedProviderListings listings;
  KeyringClearLines port;
  AddModelsOperations ops{listings, port};

  // Kimi's and OpenAI's keys saved, then the login keyring locked by the
  // user.
  void save_keys_then_lock(const QString& kimi_key, const QString& openai_key) {
    own = std::make_unique<test::OwnAppServices>(home.path(), keyring);
    ASSERT_TRUE(config::set_provider_api_key("kimi", kimi_key));
    ASSERT_TRUE(config::set_provider_api_key("openai", openai_key));
    ASSERT_TRUE(test::lock_login_keyring());
  }
};

void clear_apis_on_a_locked_keyring() {
  KeyringApp app;
  if (!app.keyring->is_available()) GTEST_SKIP() << "the keyring daemon did not answer on the private bus";
  ASSERT_NO_FATAL_FAILURE(app.save_keys_then_lock(QStringLiteral("sk-kimi/locked+1="), QStringLiteral("sk-openai-1")));
  const QString& service = app.service;
  const QString entry = QStringLiteral("provider_api_key:kimi");
  auto& keyring = app.keyring;
  auto& home = app.home;
  auto& port = app.port;
  auto& ops = app.ops;

  ops.clear_all_apis();
  // The unlock prompt cannot open here, so it counts as dismissed.
  EXPECT_EQ(port.take(), QStringList{"warning|System: API keys of OpenAI, Kimi not cleared yet: the keyring is "
                                     "locked — the removal is done once it is unlocked\n"});
  EXPECT_EQ(test::keyring_items(service, entry).locked, 1) << "the key is still in the keyring";
  EXPECT_EQ(config::get_provider_api_key("kimi"), QStringLiteral("sk-kimi/locked+1="))
      << "and still the key in use";

  ASSERT_TRUE(test::unlock_login_keyring());  // as the desktop's login does
  ASSERT_TRUE(test::wait_until([&] {
    return test::keyring_items(service, entry).total() == 0 &&
           config::get_provider_api_key("kimi").value_or(QString()).isEmpty();
  })) << "removed once unlocked, without another press";
  EXPECT_EQ(config::get_provider_api_key("openai").value_or(QString()), QString());
  EXPECT_EQ(test::keyring_items(service, QStringLiteral("provider_api_key:openai")).total(), 0);
  EXPECT_FALSE(keyring->read(QStringLiteral("provider_api_keys")).value_or(QString()).contains("kimi"))
      << "the key index lists it no more";
  EXPECT_FALSE(home.read("editor_settings.json").contains("sk-kimi"));

  ops.clear_all_apis();
  EXPECT_EQ(port.take(), QStringList{"system|System: All API keys cleared\n"});
}

// Clear APIs pressed again while the keyring stays locked (its prompt
// dismissed again) says so again, with one line; once the keyring is
// unlocked, the keys leave it and its key index follows at once, without a
// key being read or another press.
void clear_apis_twice_then_unlock() {
  KeyringApp app;
  if (!app.keyring->is_available()) GTEST_SKIP() << "the keyring daemon did not answer on the private bus";
  ASSERT_NO_FATAL_FAILURE(app.save_keys_then_lock(QStringLiteral("sk-kimi/locked+2="), QStringLiteral("sk-openai-2")));
  const QString& service = app.service;
  auto& keyring = app.keyring;
  auto& port = app.port;
  auto& ops = app.ops;
  const QStringList waiting{"warning|System: API keys of OpenAI, Kimi not cleared yet: the keyring is locked — the "
                            "removal is done once it is unlocked\n"};
  ops.clear_all_apis();
  EXPECT_EQ(port.take(), waiting);
  ops.clear_all_apis();
  EXPECT_EQ(port.take(), waiting) << "the second press says what it did too";
  EXPECT_EQ(test::keyring_items(service, QStringLiteral("provider_api_key:kimi")).locked, 1);

  ASSERT_TRUE(test::unlock_login_keyring());
  // Nothing reads a key here: the settings take the late answers in by
  // themselves.
  ASSERT_TRUE(test::wait_until([&] {
    return test::keyring_items(service, QStringLiteral("provider_api_key:kimi")).total() == 0 &&
           test::keyring_items(service, QStringLiteral("provider_api_key:openai")).total() == 0 &&
           !keyring->read(QStringLiteral("provider_api_keys")).value_or(QString()).contains("kimi");
  })) << "the keys and their index entries are gone once unlocked";
  EXPECT_EQ(config::get_provider_api_key("kimi").value_or(QString()), QString());
  ops.clear_all_apis();
  EXPECT_EQ(port.take(), QStringList{"system|System: All API keys cleared\n"});
}

TEST(KeyringClearTest, ClearAPIsPressedAgainOnALockedKeyringSaysSoAndTheIndexFollowsTheRemoval) {
  if (test::inside_private_secret_service()) {
    clear_apis_twice_then_unlock();
    return;
  }
  test::run_inside_private_secret_service(
      "KeyringClearTest.ClearAPIsPressedAgainOnALockedKeyringSaysSoAndTheIndexFollowsTheRemoval");
}

TEST(KeyringClearTest, ClearAPIsOnALockedKeyringIsNotClearedUntilItIsUnlocked) {
  if (test::inside_private_secret_service()) {
    clear_apis_on_a_locked_keyring();
    return;
  }
  test::run_inside_private_secret_service("KeyringClearTest.ClearAPIsOnALockedKeyringIsNotClearedUntilItIsUnlocked");
}

}  // namespace
}  // namespace zelo::engine::providers
