#pragma once
// The Secret Service's own view of a keychain entry (the freedesktop.org
// keyring interface on the session bus, which the keychain library uses on
// Linux).
//
// The library's removal cannot be taken at its word: it searches unlocked
// items only, so for an item of a locked collection it answers "removed"
// (or "not found") and leaves the item where it is. The keychain store
// therefore asks the service afterwards which items of the entry remain,
// locked or not, deletes the unlocked ones and has locked ones unlocked
// through the service's own prompt.
//
// Lives on the keychain store's thread, with a session-bus connection of
// its own: its calls block that thread (each bounded by a time-out), and
// the prompt's answer and the service's change signals arrive through that
// thread's event loop, whatever the other threads of the process do. Where
// no Secret Service answers on the session bus (another platform, another
// keychain backend), it looks at nothing and says so: the library's own
// answer then stands.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/common/result.h"

class QDBusConnection;
class QDBusObjectPath;
class QDBusVariant;

namespace zelo::config {

class SecretServiceItems final : public QObject {
  Q_OBJECT

 public:
  // `service` is the keychain service name the entries are stored under.
  explicit SecretServiceItems(QString service, QObject* parent = nullptr);
  ~SecretServiceItems() override;

  struct Found {
    QStringList unlocked;
    QStringList locked;
    // The service's reason when it did not say (nothing is known then).
    QString unanswered;
  };
  // The items of the keychain entry `entry`; nothing when no Secret Service
  // is on the session bus.
  std::optional<Found> find(const QString& entry);
  // Deletes unlocked items; the service's reason when one was not deleted.
  common::Result<void> remove(const QStringList& items);
  // Has the service unlock `items`, through its prompt when it asks for
  // one. `done(true)` once they are unlocked, `done(false)` when the prompt
  // was dismissed or the service refused; called once, on this thread, at
  // once when no prompt is needed. A second call while a prompt is open
  // answers the first with false.
  void unlock(const QStringList& items, std::function<void(bool unlocked)> done);
  // `changed` runs on this thread whenever a collection of the service
  // changes (is locked or unlocked, gains or loses an item).
  void watch_collections(std::function<void()> changed);

 private Q_SLOTS:
  void _prompt_completed(bool dismissed, const QDBusVariant& result);
  void _collection_changed(const QDBusObjectPath& collection);

 private:
  bool _service_present() const;
  QDBusConnection bus() const;
  void _end_prompt(bool unlocked);

  QString _service;
  QString _connection;  // the name of this instance's own bus connection
  QString _prompt;
  std::function<void(bool)> _prompt_done;
  std::function<void()> _changed;
  bool _watching = false;
};

}  // namespace zelo::config
