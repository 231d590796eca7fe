#pragma once
// A protected store that can be told to refuse: every write, or the removal
// of named entries, fails with the keyring's reason. What it accepts it
// keeps in memory. It says it persists, so a refusal is the only thing
// that stands between a caller and "saved".
//
// It can also stand for a keyring that waits for its user (a new keyring's
// password prompt): while `hold_answers` is set, writes and removals are
// not answered (kSecretStoreNotAnsweredYet) and wait; answer_held() is the
// keyring answering once the user finished its prompt (seconds later): the
// held operations are carried out, or refused with `late_refusal`, and
// their answers come out of take_late_answers().
#include <QStringList>
#include <mutex>
#include <vector>

#include "core/config/in_memory_secret_store.h"

namespace zelo::test {

class RefusingSecretStore final : public config::SecretStore {
 public:
  std::optional<QString> read(const QString& name) override { return inner.read(name); }
  common::Result<void> write(const QString& name, const QString& value) override {
    if (hold_answers) return hold(name, value);
    if (refuse_writes) return common::Err(QStringLiteral("The keyring is locked"));
    return inner.write(name, value);
  }
  common::Result<void> remove(const QString& name) override {
    if (hold_answers) return hold(name, std::nullopt);
    if (refuse_removal_of.contains(name)) return common::Err(QStringLiteral("The keyring is locked"));
    return inner.remove(name);
  }
  bool persistent() const override { return true; }
  std::vector<config::LateSecretAnswer> take_late_answers() override {
    std::lock_guard lock(mutex_);
    std::vector<config::LateSecretAnswer> out;
    out.swap(late_);
    return out;
  }

  // The keyring answers what it held; afterwards it answers at once.
  void answer_held(const std::optional<QString>& late_refusal = std::nullopt) {
    std::lock_guard lock(mutex_);
    hold_answers = false;
    for (const auto& [name, value] : held_) {
      config::LateSecretAnswer answer;
      answer.name = name;
      answer.written = value;
      answer.ok = !late_refusal;
      answer.reason = late_refusal.value_or(QString());
      if (answer.ok) {
        if (value) {
          (void)inner.write(name, *value);
        } else {
          (void)inner.remove(name);
        }
      }
      late_.push_back(std::move(answer));
    }
    held_.clear();
  }
  size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  bool refuse_writes = false;
  bool hold_answers = false;
  QStringList refuse_removal_of;
  config::InMemorySecretStore inner;

 private:
  common::Result<void> hold(const QString& name, std::optional<QString> value) {
    std::lock_guard lock(mutex_);
    held_.emplace_back(name, std::move(value));
    return common::Err(QString::fromUtf8(config::kSecretStoreNotAnsweredYet));
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<QString, std::optional<QString>>> held_;
  std::vector<config::LateSecretAnswer> late_;
};

}  // namespace zelo::test
