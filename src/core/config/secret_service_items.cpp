/*
 * Talks to the Secret Service over a session-bus connection that belongs to the instance, to see
 * which items of a keychain entry are left and to delete or unlock them. The service's methods are
 * called through one blocking helper, and a message that is not a proper reply is turned into a
 * reason text. Unlocking can end later than its call: the prompt's path and the caller's callback
 * are held until the Completed signal, a new unlock or the destructor ends the prompt. Without
 * ZELO_SECRET_SERVICE the same members find nothing and unlock nothing.
 */
#include "core/config/secret_service_items.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

#ifdef ZELO_SECRET_SERVICE
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <atomic>
#endif

namespace zelo::config {

#ifdef ZELO_SECRET_SERVICE

namespace {

const QString kSecretsBusName = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretsServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kSecretsItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSecretsPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// One call of the service; an unlock prompt is waited for without a limit
// (its answer is a signal).
constexpr int kSecretsCallTimeoutMs = 10000;

using SecretAttributes = QMap<QString, QString>;

// The object paths of a reply argument ("/" stands for none).
QStringList paths_in_reply(const QVariant& value) {
  QStringList out;
  // qdbus_cast takes the list either still packed in a QDBusArgument or already unpacked.
  for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(value)) {
    if (path.path() != QLatin1String("/")) out << path.path();
  }
  return out;
}

// The element type decides the D-Bus signature: Unlock expects an array of object paths, and a
// plain QStringList would be sent as an array of strings.
QList<QDBusObjectPath> object_path_list(const QStringList& paths) {
  QList<QDBusObjectPath> out;
  for (const QString& p : paths) out << QDBusObjectPath(p);
  return out;
}

// QDBus::Block waits without running the event loop, so no slot of this object is entered during a
// call. A time-out comes back as an error message, which the callers handle like a refusal.
QDBusMessage call_secrets_service(QDBusConnection bus, const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(kSecretsBusName, path, interface, method);
  call.setArguments(arguments);
  return bus.call(call, QDBus::Block, kSecretsCallTimeoutMs);
}

// A connection name of its own per instance.
QString next_secrets_connection_name() {
  // Atomic, since instances may be made on different threads. Two instances under one name would
  // share a connection, and the first to be destroyed would close it for the other.
  static std::atomic<int> count{0};
  return QStringLiteral("zelo-secret-service-%1").arg(++count);
}

bool secrets_service_answered(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

QString secrets_service_reason(const QDBusMessage& reply) {
  return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}  // namespace

SecretServiceItems::SecretServiceItems(QString service, QObject* parent)
    : QObject(parent), _service(std::move(service)), _connection(next_secrets_connection_name()) {
  // Both types have to be known to Qt's D-Bus layer before find and unlock can send them as
  // arguments.
  qDBusRegisterMetaType<SecretAttributes>();
  qDBusRegisterMetaType<QList<QDBusObjectPath>>();
  // A connection of this thread's own: the process's shared session
  // connection delivers signals only while the thread that made it runs
  // its event loop, and the main thread may have made it and be waiting
  // for this very store.
  QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connection);
}

// Looks the connection up by name, so it is of use only until the destructor has called
// disconnectFromBus.
QDBusConnection SecretServiceItems::bus() const { return QDBusConnection(_connection); }

SecretServiceItems::~SecretServiceItems() {
  // A waiting unlock is answered with false, so its callback runs during destruction. Both signal
  // hooks come off before their connection is closed.
  if (!_prompt.isEmpty()) _end_prompt(false);
  if (_watching) {
    bus().disconnect(kSecretsBusName, kSecretsServicePath, kSecretsServiceInterface, QStringLiteral("CollectionChanged"), this,
                     SLOT(_collection_changed(QDBusObjectPath)));
  }
  QDBusConnection::disconnectFromBus(_connection);
}

bool SecretServiceItems::_service_present() const {
  const QDBusConnection connection = bus();
  // The constructor does not check whether it could connect; a failed connection shows up here and
  // then counts as no service.
  if (!connection.isConnected() || !connection.interface()) return false;
  // Asked, never started: a service the keychain did not use stays off.
  return connection.interface()->isServiceRegistered(kSecretsBusName).value();
}

std::optional<SecretServiceItems::Found> SecretServiceItems::find(const QString& entry) {
  if (!_service_present()) return std::nullopt;
  // QtKeychain's attributes: the entry's name and the service it belongs to.
  const SecretAttributes attributes{{QStringLiteral("user"), entry}, {QStringLiteral("server"), _service}};
  // SearchItems answers with two lists, the unlocked items first and the locked ones second; the
  // reads below depend on that order.
  const QDBusMessage reply = call_secrets_service(bus(), kSecretsServicePath, kSecretsServiceInterface, QStringLiteral("SearchItems"),
                                          {QVariant::fromValue(attributes)});
  if (!secrets_service_answered(reply) || reply.arguments().size() < 2) {
    Found unknown;
    unknown.unanswered = secrets_service_reason(reply);
    spdlog::warn("[SECURITY] The Secret Service did not say what it holds of entry '{}': {}", entry,
                 unknown.unanswered);
    return unknown;
  }
  Found found;
  found.unlocked = paths_in_reply(reply.arguments().at(0));
  found.locked = paths_in_reply(reply.arguments().at(1));
  return found;
}

// Works item by item and stops at the first failure, so the items before it are already deleted
// when an error comes back. An empty list is a success.
common::Result<void> SecretServiceItems::remove(const QStringList& items) {
  for (const QString& item : items) {
    const QDBusMessage reply = call_secrets_service(bus(), item, kSecretsItemInterface, QStringLiteral("Delete"), {});
    if (!secrets_service_answered(reply)) return common::Err(secrets_service_reason(reply));
    // Delete answers with a prompt path, "/" when nothing has to be asked. No prompt is opened
    // from here, so any other path means that the item is still there.
    const QStringList prompt = reply.arguments().isEmpty()
                                   ? QStringList()
                                   : QStringList{qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path()};
    if (!prompt.isEmpty() && prompt.front() != QLatin1String("/") && !prompt.front().isEmpty()) {
      return common::Err(QStringLiteral("the keyring asks to confirm the removal"));
    }
  }
  return common::Ok();
}

void SecretServiceItems::unlock(const QStringList& items, std::function<void(bool)> done) {
  // Has to come before the new request, because _prompt and _prompt_done have room for one prompt
  // only.
  if (!_prompt.isEmpty()) _end_prompt(false);
  const QDBusMessage reply = call_secrets_service(bus(), kSecretsServicePath, kSecretsServiceInterface, QStringLiteral("Unlock"),
                                          {QVariant::fromValue(object_path_list(items))});
  if (!secrets_service_answered(reply) || reply.arguments().size() < 2) {
    spdlog::warn("[SECURITY] The Secret Service refused to unlock: {}", secrets_service_reason(reply));
    done(false);
    return;
  }
  // The first argument lists what was unlocked at once and is not looked at; the prompt path alone
  // tells whether the user still has to answer.
  const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
  if (prompt.isEmpty() || prompt == QLatin1String("/")) {
    done(true);
    return;
  }
  _prompt = prompt;
  _prompt_done = std::move(done);
  // Connected before the prompt is opened, otherwise a quick answer could arrive with nobody
  // listening.
  bus().connect(kSecretsBusName, _prompt, kSecretsPromptInterface, QStringLiteral("Completed"), this,
                SLOT(_prompt_completed(bool, QDBusVariant)));
  // The window id is unknown here: the prompt opens on its own.
  const QDBusMessage shown = call_secrets_service(bus(), _prompt, kSecretsPromptInterface, QStringLiteral("Prompt"), {QString()});
  if (!secrets_service_answered(shown)) {
    spdlog::warn("[SECURITY] The Secret Service's unlock prompt did not open: {}", secrets_service_reason(shown));
    _end_prompt(false);
  }
}

void SecretServiceItems::_prompt_completed(bool dismissed, const QDBusVariant&) { _end_prompt(!dismissed); }

// The common end of a prompt, whether answered, replaced, not opened or cut off by the destructor.
// The signal is disconnected while _prompt still holds its path. State is cleared and the callback
// moved out before it runs, so it runs once and may itself call unlock without its new prompt
// being wiped.
void SecretServiceItems::_end_prompt(bool unlocked) {
  bus().disconnect(kSecretsBusName, _prompt, kSecretsPromptInterface, QStringLiteral("Completed"), this,
                   SLOT(_prompt_completed(bool, QDBusVariant)));
  _prompt.clear();
  std::function<void(bool)> done = std::move(_prompt_done);
  _prompt_done = nullptr;
  if (done) done(unlocked);
}

void SecretServiceItems::watch_collections(std::function<void()> changed) {
  _changed = std::move(changed);
  // A later call only replaces the callback. If connecting failed, _watching stays false and the
  // next call tries again.
  if (_watching) return;
  _watching = bus().connect(kSecretsBusName, kSecretsServicePath, kSecretsServiceInterface, QStringLiteral("CollectionChanged"), this,
                            SLOT(_collection_changed(QDBusObjectPath)));
}

void SecretServiceItems::_collection_changed(const QDBusObjectPath&) {
  if (_changed) _changed();
}

#else  // no Secret Service on this platform: the keychain's own answer stands

SecretServiceItems::SecretServiceItems(QString service, QObject* parent) : QObject(parent), _service(std::move(service)) {}
SecretServiceItems::~SecretServiceItems() = default;
std::optional<SecretServiceItems::Found> SecretServiceItems::find(const QString&) { return std::nullopt; }
common::Result<void> SecretServiceItems::remove(const QStringList&) { return common::Ok(); }
// Answers at once, so that a caller waiting for `done` is not left hanging.
void SecretServiceItems::unlock(const QStringList&, std::function<void(bool)> done) { done(false); }
void SecretServiceItems::watch_collections(std::function<void()> changed) { _changed = std::move(changed); }
void SecretServiceItems::_prompt_completed(bool, const QDBusVariant&) {}
void SecretServiceItems::_collection_changed(const QDBusObjectPath&) {}
bool SecretServiceItems::_service_present() const { return false; }
void SecretServiceItems::_end_prompt(bool) {}

#endif

}  // namespace zelo::config
