/*
 * Chooses the store that keys are kept in and holds the texts by which a delayed answer is told
 * from a refusal. The platform's store is probed first. If it does not answer, an in-memory store
 * takes its place and the notice is given.
 */
#include "core/config/secret_store.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "core/config/in_memory_secret_store.h"
#include "core/config/keychain_secret_store.h"

namespace zelo::config {

constinit const services::SlotKey<SecretStore> kSecretStoreSlot{"the protected secret store"};

const char *const kSecretStoreNotAnsweredYet =
    "the keyring has not answered yet — finish its prompt, then press Save again";

const char *const kSecretStoreWaitsForUnlock =
    "the keyring is locked — the key is removed once the keyring is unlocked";

// The whole text is compared, so a store must return these reasons unchanged; with a prefix added
// they would pass for a refusal.
bool secret_store_not_answered_yet(const common::Result<void> &outcome) {
  return !outcome && (outcome.error() == QString::fromUtf8(kSecretStoreNotAnsweredYet) ||
                      outcome.error() == QString::fromUtf8(kSecretStoreWaitsForUnlock));
}

bool secret_store_waits_for_unlock(const common::Result<void> &outcome) {
  return !outcome && outcome.error() == QString::fromUtf8(kSecretStoreWaitsForUnlock);
}

const char *const kSecretStoreUnavailableNotice =
    "[SECURITY] No system credential store is available: API keys and the "
    "account token are kept in memory "
    "only and will not persist after exit.";

std::shared_ptr<SecretStore> open_protected_secret_store(std::shared_ptr<PlatformSecretStore> platform,
                                                         const NoticeSink &notice, std::atomic<bool> *notice_given) {
  if (!platform) platform = std::make_shared<KeychainSecretStore>();
  bool available = false;
  // A probe that throws counts as "not available" and leads to the in-memory store.
  try {
    available = platform->is_available();
  } catch (const std::exception &e) {
    spdlog::debug("Credential store probe failed: {}", e.what());
  }
  if (available) return platform;
  static std::atomic<bool> process_flag{false};
  std::atomic<bool> &told = notice_given ? *notice_given : process_flag;
  // exchange sets the flag and returns its old value in one step, so among threads sharing the
  // flag only one gives the notice.
  if (!told.exchange(true)) {
    spdlog::warn("{}", kSecretStoreUnavailableNotice);
    if (notice) notice(kSecretStoreUnavailableNotice);
  }
  return std::make_shared<InMemorySecretStore>();
}

}  // namespace zelo::config
