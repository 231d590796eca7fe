// The protected store: the in-memory store, the choice between the platform
// store and memory, and the real keychain backend of this machine.
#include "core/config/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/config/in_memory_secret_store.h"
#include "core/config/keychain_secret_store.h"
#include "support/hang_guard.h"

namespace zelo::config {
namespace {

TEST(InMemorySecretStoreTest, WriteReadReplaceRemove) {
  InMemorySecretStore store;
  EXPECT_EQ(store.read("a"), std::nullopt);
  EXPECT_TRUE(store.write("a", "1"));
  EXPECT_TRUE(store.write("a", "2"));
  EXPECT_EQ(store.read("a"), "2");
  EXPECT_TRUE(store.remove("a"));
  EXPECT_TRUE(store.remove("never-there"));
  EXPECT_EQ(store.read("a"), std::nullopt);
  EXPECT_FALSE(store.persistent());
}

class FakePlatformStore : public PlatformSecretStore {
 public:
  explicit FakePlatformStore(bool available) : _available(available) {}
  bool is_available() override {
    ++probes;
    return _available;
  }
  std::optional<QString> read(const QString &) override { return std::nullopt; }
  common::Result<void> write(const QString &, const QString &) override { return {}; }
  common::Result<void> remove(const QString &) override { return {}; }
  bool persistent() const override { return true; }
  int probes = 0;

 private:
  bool _available;
};

TEST(OpenProtectedSecretStoreTest, UsesThePlatformStoreWhenItAnswers) {
  auto platform = std::make_shared<FakePlatformStore>(true);
  std::vector<std::string> notices;
  std::atomic<bool> told{false};
  auto store = open_protected_secret_store(
      platform, [&](const QString &n) { notices.push_back(n.toStdString()); }, &told);
  EXPECT_EQ(store, platform);
  EXPECT_TRUE(notices.empty());
}

TEST(OpenProtectedSecretStoreTest, FallsBackToMemoryAndTellsTheUserOnce) {
  std::vector<std::string> notices;
  std::atomic<bool> told{false};
  const auto sink = [&](const QString &n) { notices.push_back(n.toStdString()); };
  for (int i = 0; i < 2; ++i) {
    auto store = open_protected_secret_store(std::make_shared<FakePlatformStore>(false), sink, &told);
    ASSERT_NE(dynamic_cast<InMemorySecretStore *>(store.get()), nullptr);
    EXPECT_FALSE(store->persistent());
  }
  EXPECT_EQ(notices, std::vector<std::string>{kSecretStoreUnavailableNotice});
  EXPECT_NE(std::string(kSecretStoreUnavailableNotice).find("will not persist"), std::string::npos);
}

// The real backend: on a machine with a Secret Service the entry round-trips;
// without one the probe says so within its time limit instead of hanging.
TEST(KeychainSecretStoreTest, ProbeAnswersAndRoundTripsWhenAvailable) {
  KeychainSecretStore store(QStringLiteral("Zelo AI Agent test"), std::chrono::seconds(3));
  const auto started = std::chrono::steady_clock::now();
  const bool available = store.is_available();
  EXPECT_LT(std::chrono::steady_clock::now() - started, zelo::test::kHangGuard) << "the probe hung";
  EXPECT_EQ(store.is_available(), available);  // asked once, remembered
  if (!available) {
    EXPECT_EQ(store.read("zelo-test-entry"), std::nullopt);
    return;
  }
  ASSERT_TRUE(store.write("zelo-test-entry", "value-1"));
  EXPECT_EQ(store.read("zelo-test-entry"), "value-1");
  EXPECT_TRUE(store.remove("zelo-test-entry"));
  EXPECT_EQ(store.read("zelo-test-entry"), std::nullopt);
  // Settings may be saved from a worker thread (the model-configuration
  // client stores the account token there).
  std::optional<QString> read_back;
  std::thread worker([&] {
    if (store.write("zelo-test-worker", "value-2")) read_back = store.read("zelo-test-worker");
    (void)store.remove("zelo-test-worker");
  });
  worker.join();
  EXPECT_EQ(read_back, "value-2");
}

}  // namespace
}  // namespace zelo::config
