#include "core/config/app_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/unique_fd.h"

namespace zelo::config {
namespace {

constexpr char kRequest[] = "come-forward\n";
constexpr char kAnswer[] = "ok\n";
// A lock file longer than this is no lock.
constexpr qint64 kMaxLockBytes = 4096;
// How often a wait for another holder looks again.
constexpr std::chrono::milliseconds kPollEvery{25};
// How long a lock whose holder has not named itself yet is given to do so.
constexpr std::chrono::milliseconds kNamingWait{1000};

QString lock_path_of(const QString& app_dir) { return QDir(app_dir).filePath(QLatin1String(kInstanceLockFileName)); }

QByteArray read_lock(int fd) {
  QByteArray bytes(static_cast<int>(kMaxLockBytes + 1), Qt::Uninitialized);
  qint64 got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  bytes.truncate(static_cast<int>(got));
  return bytes;
}

QByteArray lock_text(const AppInstanceLock::Holder& holder) {
  return QByteArray::number(holder.pid) + '\n' + holder.application.toUtf8() + '\n' + holder.host.toUtf8() + '\n' +
         holder.machine_id + '\n' + holder.boot_id + '\n';
}

// Makes the lock file at `path` already locked and naming `text`, in one
// step as others see it: made without a name (or under a name of its own),
// locked and written, then linked into place, which fails when a file is
// there already (errno EEXIST). The descriptor, or -1.
int make_locked_in_place(const QByteArray& path, const QByteArray& text) {
  const int slash = path.lastIndexOf('/');
  const QByteArray folder = slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
  QByteArray named_temporary;
  int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    // A file system without unnamed files: a name of this process's own.
    named_temporary = path + '.' + QByteArray::number(static_cast<qlonglong>(::getpid())) + '.' +
                      QByteArray::number(static_cast<qulonglong>(reinterpret_cast<quintptr>(&named_temporary)), 16) +
                      ".tmp";
    fd = ::open(named_temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
  }
  const auto fail = [&] {
    const int err = errno;
    if (!named_temporary.isEmpty()) ::unlink(named_temporary.constData());
    ::close(fd);
    errno = err;
    return -1;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail();
  if (!common::write_all(fd, text.constData(), static_cast<size_t>(text.size()))) return fail();
  int linked = -1;
  if (named_temporary.isEmpty()) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    linked = ::linkat(AT_FDCWD, link, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW);
  } else {
    linked = ::link(named_temporary.constData(), path.constData());
  }
  if (linked != 0) return fail();
  if (!named_temporary.isEmpty()) ::unlink(named_temporary.constData());
  return fd;
}

// An empty lock file this young may be a start of an older build between
// making the file and locking it: it is taken, never set aside.
constexpr qint64 kYoungEmptyLockSeconds = 10;

}  // namespace

AppInstanceLock::AppInstanceLock(const QString& app_dir) : app_dir_(app_dir) {}

AppInstanceLock::~AppInstanceLock() { release(); }

QString AppInstanceLock::lock_path() const { return lock_path_of(app_dir_); }

QString AppInstanceLock::server_name(const QString& app_dir) {
  QString real = QFileInfo(app_dir).canonicalFilePath();
  if (real.isEmpty()) real = QDir::cleanPath(QFileInfo(app_dir).absoluteFilePath());
  const QByteArray digest = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("zelo-ai-agent-%1").arg(QString::fromLatin1(digest));
}

std::optional<AppInstanceLock::Holder> AppInstanceLock::parse_lock_file(const QByteArray& bytes) {
  if (bytes.size() > kMaxLockBytes || !bytes.endsWith('\n')) return std::nullopt;
  const QList<QByteArray> lines = bytes.split('\n');
  // Process id, application, host name (then the machine and boot ids of
  // newer writers), and the empty piece after the last line break.
  if (lines.size() < 4) return std::nullopt;
  bool number = false;
  Holder holder;
  holder.pid = lines[0].toLongLong(&number);
  if (!number || holder.pid <= 0) return std::nullopt;
  holder.application = QString::fromUtf8(lines[1]);
  holder.host = QString::fromUtf8(lines[2]);
  if (lines.size() > 4) holder.machine_id = lines[3];
  if (lines.size() > 5) holder.boot_id = lines[4];
  if (holder.host.isEmpty()) return std::nullopt;
  return holder;
}

AppInstanceLock::Holder AppInstanceLock::this_process() {
  Holder self;
  self.pid = ::getpid();
  self.application = QStringLiteral("Zelo AI Agent");
  self.host = QSysInfo::machineHostName();
  self.machine_id = QSysInfo::machineUniqueId();
  self.boot_id = QSysInfo::bootUniqueId();
  return self;
}

bool AppInstanceLock::names_another_machine(const Holder& holder) {
  const Holder self = this_process();
  if (!holder.machine_id.isEmpty() && !self.machine_id.isEmpty()) return holder.machine_id != self.machine_id;
  return holder.host.compare(self.host, Qt::CaseInsensitive) != 0;
}

AppInstanceLock::State AppInstanceLock::try_once(bool force) {
  if (fd_ >= 0) return State::Held;
  const QString path = lock_path();
  const auto native = common::native_path(path);
  if (!native) {
    error_ = native.error();
    return State::Unavailable;
  }
  // Something that is no lock file stands at the path: it goes aside (and
  // the window names it) before a lock is made in its place.
  const auto set_aside = [&](const QString& reason) {
    set_aside_ = common::set_aside_unreadable(path, reason);
    if (set_aside_->kept_as) return true;
    error_ = QStringLiteral("%1 is not a lock file and cannot be set aside").arg(QDir::toNativeSeparators(path));
    return false;
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool created = false;
    int fd = ::open(native->constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = make_locked_in_place(*native, lock_text(this_process()));
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) {
      const int err = errno;
      if (err == EISDIR || err == ELOOP || err == ENXIO || err == ENODEV) {
        if (!set_aside(err == ELOOP ? QStringLiteral("it is a symbolic link") : QStringLiteral("it is not a file")))
          return State::Unavailable;
        continue;
      }
      error_ = QStringLiteral("%1 cannot be made: %2")
                   .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(err)));
      return State::Unavailable;
    }
    common::UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error_ = common::os_error_text(errno, QDir::toNativeSeparators(path));
      return State::Unavailable;
    }
    if (!S_ISREG(st.st_mode)) {
      owned.reset();
      if (!set_aside(QStringLiteral("it is not a file"))) return State::Unavailable;
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        error_ = QStringLiteral("%1 cannot be locked: %2")
                     .arg(QDir::toNativeSeparators(path), common::os_error_text(errno, QString()));
        return State::Unavailable;
      }
      holder_ = parse_lock_file(read_lock(fd)).value_or(Holder{});
      return State::HeldByOther;
    }
    // Still the file at the path: another start may have set it aside and
    // made a new one meanwhile.
    struct stat named {};
    if (::lstat(native->constData(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) continue;
    if (!created) {
      const QByteArray bytes = read_lock(fd);
      const std::optional<Holder> named_holder = parse_lock_file(bytes);
      const bool young_and_empty =
          bytes.isEmpty() && std::abs(static_cast<qint64>(::time(nullptr)) - static_cast<qint64>(st.st_mtim.tv_sec)) <
                                 kYoungEmptyLockSeconds;
      if (!named_holder && !young_and_empty) {
        if (!set_aside(bytes.isEmpty() ? QStringLiteral("it is empty") : QStringLiteral("it is not a lock file")))
          return State::Unavailable;
        continue;
      }
      if (named_holder && !force && names_another_machine(*named_holder)) {
        holder_ = *named_holder;
        return State::ForeignMachine;
      }
    }
    // This process's now: the file names it (one made here names it from
    // the start). A name that cannot be written (a full disk) leaves the
    // lock held all the same.
    if (!created) {
      const QByteArray text = lock_text(this_process());
      if (::ftruncate(fd, 0) == 0) common::write_all(fd, text.constData(), static_cast<size_t>(text.size()));
    }
    fd_ = owned.release();
    holder_ = Holder{};
    error_.clear();
    return State::Held;
  }
  error_ = QStringLiteral("%1 keeps changing").arg(QDir::toNativeSeparators(path));
  return State::Unavailable;
}

AppInstanceLock::State AppInstanceLock::acquire(qint64 hand_over_from, std::chrono::milliseconds wait) {
  hand_over_timed_out_ = false;
  State state = try_once(false);
  const auto started = std::chrono::steady_clock::now();
  // A restart's old process lets go once its window is closed and its
  // services stopped; nobody else is waited for.
  while (state == State::HeldByOther && hand_over_from > 0 &&
         (holder_.pid == hand_over_from || holder_.pid == 0) && std::chrono::steady_clock::now() - started < wait) {
    QThread::msleep(static_cast<unsigned long>(kPollEvery.count()));
    state = try_once(false);
  }
  if (state == State::HeldByOther && hand_over_from > 0 && holder_.pid == hand_over_from) hand_over_timed_out_ = true;
  // A holder that has just taken the lock names itself a moment later.
  const auto naming_started = std::chrono::steady_clock::now();
  while (state == State::HeldByOther && holder_.pid == 0 &&
         std::chrono::steady_clock::now() - naming_started < kNamingWait) {
    QThread::msleep(static_cast<unsigned long>(kPollEvery.count()));
    state = try_once(false);
  }
  state_ = state;
  if (state_ == State::Held && come_forward_) listen();
  return state_;
}

AppInstanceLock::State AppInstanceLock::take_over() {
  state_ = try_once(true);
  if (state_ == State::Held && come_forward_) listen();
  return state_;
}

void AppInstanceLock::release() {
  if (server_) server_->close();
  server_.reset();
  if (fd_ < 0) return;
  // The file goes while it is still held and still ours, so the next start
  // makes its own; a start that opened it meanwhile finds it gone from its
  // name once it gets the lock, and tries again.
  const auto native = common::native_path(lock_path());
  struct stat mine {};
  struct stat named {};
  if (native && ::fstat(fd_, &mine) == 0 && ::lstat(native->constData(), &named) == 0 && mine.st_ino == named.st_ino &&
      mine.st_dev == named.st_dev)
    ::unlink(native->constData());
  ::close(fd_);
  fd_ = -1;
}

bool AppInstanceLock::claim() {
  if (fd_ >= 0) return true;
  // A lock naming another machine is taken over only on the user's word.
  if (state_ == State::ForeignMachine) return false;
  state_ = try_once(false);
  if (state_ == State::Held && come_forward_) listen();
  return state_ == State::Held;
}

QString AppInstanceLock::why_not_held() const {
  switch (state_) {
    case State::Held:
      return {};
    case State::HeldByOther:
      return holder_.pid > 0 ? QStringLiteral("another copy of Zelo AI Agent (process %1) holds %2")
                                   .arg(holder_.pid)
                                   .arg(QDir::toNativeSeparators(lock_path()))
                             : QStringLiteral("another copy of Zelo AI Agent holds %1")
                                   .arg(QDir::toNativeSeparators(lock_path()));
    case State::ForeignMachine:
      return QStringLiteral("%1 names process %2 on the machine %3")
          .arg(QDir::toNativeSeparators(lock_path()))
          .arg(holder_.pid)
          .arg(holder_.host);
    case State::Unavailable:
      break;
  }
  return error_.isEmpty() ? QStringLiteral("%1 cannot be made").arg(QDir::toNativeSeparators(lock_path())) : error_;
}

bool AppInstanceLock::serve(std::function<void()> come_forward) {
  come_forward_ = std::move(come_forward);
  return fd_ < 0 || listen();
}

bool AppInstanceLock::listen() {
  if (server_) return true;
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = server_name(app_dir_);
  // A socket file a crashed holder left: this process holds the lock now,
  // so nothing else answers there.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    server_.reset();
    return false;
  }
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
