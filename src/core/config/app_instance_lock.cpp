#include "core/config/app_instance_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace zelo::config {
namespace {

constexpr char kRequest[] = "come-forward\n";
constexpr char kAnswer[] = "ok\n";

QString lock_path(const QString& app_dir) { return QDir(app_dir).filePath(QLatin1String(kInstanceLockFileName)); }

}  // namespace

AppInstanceLock::AppInstanceLock(const QString& app_dir) : app_dir_(app_dir), lock_(lock_path(app_dir)) {
  // Only a lock whose process is gone is stale: a long run never loses it.
  lock_.setStaleLockTime(0);
}

AppInstanceLock::~AppInstanceLock() {
  if (server_) server_->close();
}

QString AppInstanceLock::server_name(const QString& app_dir) {
  QString real = QFileInfo(app_dir).canonicalFilePath();
  if (real.isEmpty()) real = QDir::cleanPath(QFileInfo(app_dir).absoluteFilePath());
  const QByteArray digest = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("zelo-ai-agent-%1").arg(QString::fromLatin1(digest));
}

AppInstanceLock::State AppInstanceLock::acquire() {
  if (lock_.isLocked()) return State::Held;
  if (lock_.tryLock(0)) return State::Held;
  if (lock_.error() == QLockFile::LockFailedError) {
    QString host;
    QString app;
    // Held only by a lock that names its process: anything else at the
    // path (a folder, a damaged file) must not keep every start out.
    if (lock_.getLockInfo(&holder_pid_, &host, &app) && holder_pid_ > 0) return State::HeldByOther;
    holder_pid_ = 0;
    error_ = QStringLiteral("%1 is not a lock file").arg(QDir::toNativeSeparators(lock_path(app_dir_)));
    return State::Unavailable;
  }
  error_ = lock_.error() == QLockFile::PermissionError ? QStringLiteral("no permission to create %1")
                                                        : QStringLiteral("%1 cannot be created");
  error_ = error_.arg(QDir::toNativeSeparators(lock_path(app_dir_)));
  return State::Unavailable;
}

bool AppInstanceLock::serve(std::function<void()> come_forward) {
  come_forward_ = std::move(come_forward);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = server_name(app_dir_);
  // A socket file a crashed holder left: this process holds the lock now,
  // so nothing else answers there.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        if (socket->readLine(64) == kRequest) {
          if (come_forward_) come_forward_();
          socket->write(kAnswer);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

bool AppInstanceLock::ask_holder_to_come_forward(int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(server_name(app_dir_));
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeout_ms)) return false;
  }
  return socket.readLine(64) == kAnswer;
}

}  // namespace zelo::config
