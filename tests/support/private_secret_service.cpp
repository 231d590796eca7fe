/*
 * Runs a named test a second time in a child process, under dbus-run-session with its own keyring
 * daemon, and turns the child's exit code and GoogleTest output into a pass, skip or failure of
 * the calling test. An environment variable set for the child tells the two runs apart. In the
 * child, the lock, unlock and search helpers reach the daemon through one blocking call function
 * on the session bus. The script that creates the login keyring and the helper that unlocks it
 * again share one password.
 */
#include "support/private_secret_service.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/common/child_process.h"

namespace {

// A secret as the Secret Service carries it: (session, parameters, value,
// content type).
struct PlainSecret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString content_type;
};

}  // namespace

// Has to stand at global scope, outside the unnamed namespace, and before the QVariant::fromValue
// that wraps a PlainSecret.
Q_DECLARE_METATYPE(PlainSecret)

namespace {

// The field order is the wire format, D-Bus signature (oayays); the reading operator below must
// keep the same order.
QDBusArgument& operator<<(QDBusArgument& out, const PlainSecret& s) {
  out.beginStructure();
  out << s.session << s.parameters << s.value << s.content_type;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PlainSecret& s) {
  in.beginStructure();
  in >> s.session >> s.parameters >> s.value >> s.content_type;
  in.endStructure();
  return in;
}

const char* const kPrivateBusMark = "ZELO_TEST_INSIDE_PRIVATE_BUS";
const char* const kLoginKeyringPassword = "test-password";
const QString kSecretServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kSecretServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kLoginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");

// Blocks for up to 30 seconds. An error or a timeout comes back as a message of another type, so
// callers check for ReplyMessage before they read arguments.
QDBusMessage call_secret_service(const QString& interface, const QString& method, const QVariantList& arguments) {
  QDBusMessage m = QDBusMessage::createMethodCall(kSecretServiceName, kSecretServicePath, interface, method);
  m.setArguments(arguments);
  return QDBusConnection::sessionBus().call(m, QDBus::Block, 30000);
}

}  // namespace

namespace zelo::test {

bool inside_private_secret_service() { return qEnvironmentVariableIsSet(kPrivateBusMark); }

// The skip and assert macros return from this function, not from the test that called it, so the
// caller has to return by itself afterwards.
void run_inside_private_secret_service(const std::string& test_name) {
  const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
  if (session.isEmpty() || daemon.isEmpty()) {
    GTEST_SKIP() << "no Secret Service can run here: dbus-run-session or gnome-keyring-daemon is missing";
  }
  // Must outlive the child, whose home and keyring files lie in it; its destructor deletes them.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The daemon unlocks a new login keyring (password from standard input)
  // in the temporary home, then this test runs again on the same bus.
  const std::string script = std::string("printf '") + kLoginKeyringPassword +
                             "' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3\n"
                             "exec \"$0\" --gtest_filter=" +
                             test_name;
  common::ChildProcess child;
  common::ChildProcessOptions options;
  // With sh -c, the argument after the script becomes $0, so the script's exec starts this same
  // test binary without its path being quoted into the script.
  options.argv = {session.toStdString(), "--", "/bin/sh", "-c", script,
                  QCoreApplication::applicationFilePath().toStdString()};
  const std::string dir = home.path().toStdString();
  options.env_overrides = {{kPrivateBusMark, "1"},
                           {"HOME", dir},
                           {"XDG_DATA_HOME", dir + "/data"},
                           {"XDG_CONFIG_HOME", dir + "/config"},
                           {"XDG_RUNTIME_DIR", dir},
                           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                           // An unlock prompt has nowhere to open: dismissed.
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt}};
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  options.merge_stderr = true;
  ASSERT_TRUE(child.start(options));
  // Output is drained before the wait: a child blocked on a full pipe would never exit.
  const auto output = child.read_all(common::ChildProcess::Stream::Stdout, std::chrono::seconds(240));
  const std::optional<int> code = child.wait(std::chrono::seconds(30));
  // 3 is the script's own exit code for a failed daemon start.
  if (code == 3) GTEST_SKIP() << "the keyring daemon could not start on a private bus";
  ASSERT_EQ(code, 0) << output.data;
  // GoogleTest exits with 0 for a skipped test too, so the skip has to be found in the text.
  if (output.data.find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << "skipped inside the private bus: " << output.data;
  }
  // A filter that matches no test also exits with 0, but reports 0 tests passed.
  EXPECT_NE(output.data.find("[  PASSED  ] 1 test"), std::string::npos) << output.data;
}

bool lock_login_keyring() {
  const QDBusMessage reply =
      call_secret_service(kSecretServiceInterface, QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLoginCollection)})});
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool unlock_login_keyring() {
  // Qt can marshal the struct inside a QVariant only once its operators are registered;
  // registering again is harmless.
  qDBusRegisterMetaType<PlainSecret>();
  // A session without encryption on this connection carries the password.
  const QDBusMessage opened = call_secret_service(kSecretServiceInterface, QStringLiteral("OpenSession"),
                                   {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  // OpenSession answers with its output first and the session path second, hence the minimum of
  // two.
  if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2) return false;
  PlainSecret secret;
  secret.session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
  secret.value = QByteArray(kLoginKeyringPassword);
  secret.content_type = QStringLiteral("text/plain");
  // The daemon's own way to unlock with the password, as its login does.
  const QDBusMessage reply = call_secret_service(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                  QStringLiteral("UnlockWithMasterPassword"),
                                  {QVariant::fromValue(QDBusObjectPath(kLoginCollection)), QVariant::fromValue(secret)});
  return reply.type() == QDBusMessage::ReplyMessage;
}

KeyringItems keyring_items(const QString& service, const QString& entry) {
  qDBusRegisterMetaType<QMap<QString, QString>>();
  const QMap<QString, QString> attributes{{QStringLiteral("user"), entry}, {QStringLiteral("server"), service}};
  const QDBusMessage reply = call_secret_service(kSecretServiceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
  // Without a usable answer both counts stay -1 and total() is -2, whereas an entry that was not
  // found gives 0 and 0.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
  KeyringItems items;
  items.unlocked = static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size());
  items.locked = static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
  return items;
}

}  // namespace zelo::test
