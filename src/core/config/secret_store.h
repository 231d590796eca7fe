#pragma once
// The protected credential store: provider API keys and the account token
// live here, never in a plain file.
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/common/stop_event.h"
#include "core/config/console_notice.h"
#include "core/services/slot_key.h"

namespace zelo::config {

// The reason of a write or removal the store has not answered yet: the
// keyring is waiting for its user (to unlock it, or to give a new keyring a
// password). The operation may still be carried out: its answer comes later
// (SecretStore::take_late_answers).
extern const char *const kSecretStoreNotAnsweredYet;
// The reason of a removal from a locked keyring whose unlock prompt the
// user dismissed: the entry is still there, and the store removes it once
// the keyring is unlocked (its answer comes later, as above).
extern const char *const kSecretStoreWaitsForUnlock;

// True when `outcome` is a store's "not answered yet" (either reason above),
// not a refusal: its answer comes later.
bool secret_store_not_answered_yet(const common::Result<void> &outcome);
// True when it is the removal that waits for the keyring to be unlocked.
bool secret_store_waits_for_unlock(const common::Result<void> &outcome);

// The answer to a write or removal that came after its caller stopped
// waiting (kSecretStoreNotAnsweredYet).
struct LateSecretAnswer {
  QString name;
  // The value written; nothing for a removal.
  std::optional<QString> written;
  bool ok = false;
  QString reason;  // the store's reason when !ok
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's value; nullopt when there is no such entry or it cannot be
  // read.
  virtual std::optional<QString> read(const QString &name) = 0;
  // Creates or replaces the entry; the store's reason when it refused, or
  // kSecretStoreNotAnsweredYet while the store has not answered.
  virtual common::Result<void> write(const QString &name, const QString &value) = 0;
  // Removes the entry: a success only when the store could look and the
  // entry is gone afterwards (also when it never existed), else the store's
  // reason (or one of the "not answered yet" reasons above).
  virtual common::Result<void> remove(const QString &name) = 0;
  // The same without asking the store's user (a locked keyring's unlock
  // prompt): a store that would ask lets the removal wait until it is
  // unlocked (kSecretStoreWaitsForUnlock). For the removals that follow one
  // whose prompt the user just dismissed, so that one press asks once.
  virtual common::Result<void> remove_without_prompt(const QString &name) { return remove(name); }
  // True when entries survive the end of the process.
  virtual bool persistent() const = 0;
  // The answers that came late since the last call, oldest first; never
  // blocks. A store that always answers in time has none.
  virtual std::vector<LateSecretAnswer> take_late_answers() { return {}; }
  // Waits at most `timeout` (less when `stop` is set) for a late answer to
  // come; true when one is there to take. A store that does not tell (the
  // default) only waits and answers false: its late answers are taken by
  // the next reader.
  virtual bool wait_for_late_answers(const common::StopEvent &stop, std::chrono::milliseconds timeout) {
    stop.wait(timeout);
    return false;
  }
};

// A store of the platform that may or may not answer on this machine.
class PlatformSecretStore : public SecretStore {
 public:
  // True when the platform's store answers; asked once, before first use.
  virtual bool is_available() = 0;
};

// The store the settings use: the platform's store when it answers, else an
// in-memory store, and then the user is told once per process (console
// notice and a log warning) that keys will not persist. Never a plain file.
// Without `platform` the system keychain is tried. `notice_given` is the
// once-flag (the process-wide one when null).
std::shared_ptr<SecretStore> open_protected_secret_store(std::shared_ptr<PlatformSecretStore> platform = nullptr,
                                                         const NoticeSink &notice = print_console_notice,
                                                         std::atomic<bool> *notice_given = nullptr);

// The slot of the store the settings manager keeps keys in, in the
// application services; the composition root chooses it (the protected
// store above, in the application).
extern const services::SlotKey<SecretStore> kSecretStoreSlot;

// The notice shown when keys are kept in memory only.
extern const char *const kSecretStoreUnavailableNotice;

}  // namespace zelo::config
