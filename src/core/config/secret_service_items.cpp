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

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// One call of the service; an unlock prompt is waited for without a limit
// (its answer is a signal).
constexpr int kCallTimeoutMs = 10000;

using Attributes = QMap<QString, QString>;

// The object paths of a reply argument ("/" stands for none).
QStringList paths_of(const QVariant& value) {
  QStringList out;
  for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(value)) {
    if (path.path() != QLatin1String("/")) out << path.path();
  }
  return out;
}

QList<QDBusObjectPath> object_paths(const QStringList& paths) {
  QList<QDBusObjectPath> out;
  for (const QString& p : paths) out << QDBusObjectPath(p);
  return out;
}

QDBusMessage call_service(QDBusConnection bus, const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(kBusName, path, interface, method);
  call.setArguments(arguments);
  return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

// A connection name of its own per instance.
QString next_connection_name() {
  static std::atomic<int> count{0};
  return QStringLiteral("zelo-secret-service-%1").arg(++count);
}

bool answered(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

QString reason_of(const QDBusMessage& reply) {
  return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}  // namespace

SecretServiceItems::SecretServiceItems(QString service, QObject* parent)
    : QObject(parent), _service(std::move(service)), _connection(next_connection_name()) {
  qDBusRegisterMetaType<Attributes>();
  qDBusRegisterMetaType<QList<QDBusObjectPath>>();
  // A connection of this thread's own: the process's shared session
  // connection delivers signals only while the thread that made it runs
  // its event loop, and the main thread may have made it and be waiting
  // for this very store.
  QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connection);
}

QDBusConnection SecretServiceItems::bus() const { return QDBusConnection(_connection); }

SecretServiceItems::~SecretServiceItems() {
  if (!_prompt.isEmpty()) _end_prompt(false);
  if (_watching) {
    bus().disconnect(kBusName, kServicePath, kServiceInterface, QStringLiteral("CollectionChanged"), this,
                     SLOT(_collection_changed(QDBusObjectPath)));
  }
  QDBusConnection::disconnectFromBus(_connection);
}

bool SecretServiceItems::_service_present() const {
  const QDBusConnection connection = bus();
  if (!connection.isConnected() || !connection.interface()) return false;
  // Asked, never started: a service the keychain did not use stays off.
  return connection.interface()->isServiceRegistered(kBusName).value();
}

std::optional<SecretServiceItems::Found> SecretServiceItems::find(const QString& entry) {
  if (!_service_present()) return std::nullopt;
  // QtKeychain's attributes: the entry's name and the service it belongs to.
  const Attributes attributes{{QStringLiteral("user"), entry}, {QStringLiteral("server"), _service}};
  const QDBusMessage reply = call_service(bus(), kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                                          {QVariant::fromValue(attributes)});
  if (!answered(reply) || reply.arguments().size() < 2) {
    Found unknown;
    unknown.unanswered = reason_of(reply);
    spdlog::warn("[SECURITY] The Secret Service did not say what it holds of entry '{}': {}", entry,
                 unknown.unanswered);
    return unknown;
  }
  Found found;
  found.unlocked = paths_of(reply.arguments().at(0));
  found.locked = paths_of(reply.arguments().at(1));
  return found;
}

common::Result<void> SecretServiceItems::remove(const QStringList& items) {
  for (const QString& item : items) {
    const QDBusMessage reply = call_service(bus(), item, kItemInterface, QStringLiteral("Delete"), {});
    if (!answered(reply)) return common::Err(reason_of(reply));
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
  if (!_prompt.isEmpty()) _end_prompt(false);
  const QDBusMessage reply = call_service(bus(), kServicePath, kServiceInterface, QStringLiteral("Unlock"),
                                          {QVariant::fromValue(object_paths(items))});
  if (!answered(reply) || reply.arguments().size() < 2) {
    spdlog::warn("[SECURITY] The Secret Service refused to unlock: {}", reason_of(reply));
    done(false);
    return;
  }
  const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
  if (prompt.isEmpty() || prompt == QLatin1String("/")) {
    done(true);
    return;
  }
  _prompt = prompt;
  _prompt_done = std::move(done);
  bus().connect(kBusName, _prompt, kPromptInterface, QStringLiteral("Completed"), this,
                SLOT(_prompt_completed(bool, QDBusVariant)));
  // The window id is unknown here: the prompt opens on its own.
  const QDBusMessage shown = call_service(bus(), _prompt, kPromptInterface, QStringLiteral("Prompt"), {QString()});
  if (!answered(shown)) {
    spdlog::warn("[SECURITY] The Secret Service's unlock prompt did not open: {}", reason_of(shown));
    _end_prompt(false);
  }
}

void SecretServiceItems::_prompt_completed(bool dismissed, const QDBusVariant&) { _end_prompt(!dismissed); }

void SecretServiceItems::_end_prompt(bool unlocked) {
  bus().disconnect(kBusName, _prompt, kPromptInterface, QStringLiteral("Completed"), this,
                   SLOT(_prompt_completed(bool, QDBusVariant)));
  _prompt.clear();
  std::function<void(bool)> done = std::move(_prompt_done);
  _prompt_done = nullptr;
  if (done) done(unlocked);
}

void SecretServiceItems::watch_collections(std::function<void()> changed) {
  _changed = std::move(changed);
  if (_watching) return;
  _watching = bus().connect(kBusName, kServicePath, kServiceInterface, QStringLiteral("CollectionChanged"), this,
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
void SecretServiceItems::unlock(const QStringList&, std::function<void(bool)> done) { done(false); }
void SecretServiceItems::watch_collections(std::function<void()> changed) { _changed = std::move(changed); }
void SecretServiceItems::_prompt_completed(bool, const QDBusVariant&) {}
void SecretServiceItems::_collection_changed(const QDBusObjectPath&) {}
bool SecretServiceItems::_service_present() const { return false; }
void SecretServiceItems::_end_prompt(bool) {}

#endif

}  // namespace zelo::config
