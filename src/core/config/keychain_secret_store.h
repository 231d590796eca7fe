#pragma once
// The platform's credential store (the Secret Service on Linux, the
// credential manager on Windows) through QtKeychain. Plain-file storage is
// never enabled.
//
// The keychain backends answer through an event loop, so every job runs on
// one thread of the store's own (started in the constructor, stopped and
// joined in the destructor), one job after the other in the order asked;
// callers on any thread wait for the answer at most `timeout`. A write or
// removal that has not answered by then (the keyring waits for its user:
// an unlock prompt, a new keyring's password) is reported as
// kSecretStoreNotAnsweredYet, and its answer, when it comes, is kept for
// take_late_answers(); until the keyring has answered, later jobs do not
// wait (reads give nothing, writes and removals are queued as not answered
// yet), so a keyring left waiting costs one time-out, not one per entry.
//
// A removal counts as done only once the store could look: the keychain
// library's "removed" or "not found" is checked with the Secret Service
// itself (SecretServiceItems), which still lists an item of a locked
// collection. Such an item is unlocked through the service's own prompt and
// then removed; when the prompt is dismissed, the removal waits for the
// keyring to be unlocked (kSecretStoreWaitsForUnlock; the service's change
// signal and every later job retry it, never with a new prompt) and its
// answer comes through take_late_answers(). A later write or removal of
// the same entry replaces a removal that waits so.
//
// QtKeychain queues every job of the process through one executor object
// of its own, so a process keeps one store (the settings manager's): jobs
// started from the threads of two stores race in it.
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/config/secret_store.h"

class QObject;
class QThread;

namespace zelo::config {

class KeychainSecretStore final : public PlatformSecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("Zelo AI Agent"),
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~KeychainSecretStore() override;
  KeychainSecretStore(const KeychainSecretStore&) = delete;
  KeychainSecretStore& operator=(const KeychainSecretStore&) = delete;

  bool is_available() override;
  std::optional<QString> read(const QString& name) override;
  common::Result<void> write(const QString& name, const QString& value) override;
  common::Result<void> remove(const QString& name) override;
  common::Result<void> remove_without_prompt(const QString& name) override;
  bool persistent() const override { return true; }
  std::vector<LateSecretAnswer> take_late_answers() override;
  bool wait_for_late_answers(const common::StopEvent& stop, std::chrono::milliseconds timeout) override;

 private:
  enum class Op { read, write, remove };
  struct Outcome;
  struct LateAnswers;
  struct JobState;
  struct Job;
  struct Worker;
  Outcome _run(Op op, const QString& name, const QString& value = {}, bool prompt = true);

  QString _service;
  std::chrono::milliseconds _timeout;
  std::unique_ptr<QThread> _thread;
  std::unique_ptr<QObject> _context;  // lives on _thread; jobs are started through it
  std::shared_ptr<LateAnswers> _late;   // filled on _thread, emptied by take_late_answers()
  std::shared_ptr<Worker> _worker;      // used on _thread only
  std::mutex _probe_mutex;
  std::optional<bool> _available;
};

}  // namespace zelo::config
