#pragma once
// One running copy of the application per application folder.
//
// Two copies on one folder would each rewrite the whole session file (one's
// exchange vanishes from the other's) and prune the snapshot files the other
// copy's chat still names. The first copy holds "instance.lock" in the
// folder (QLockFile) for as long as it runs; a lock whose process is gone
// (a crash, a kill) is taken over. A later start finds the lock held, asks
// the running copy over a local socket to bring its window forward, and
// ends without touching the folder.
//
// Built and used on the main thread; the running copy's side answers from
// the main loop.
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace zelo::config {

inline constexpr const char* kInstanceLockFileName = "instance.lock";

class AppInstanceLock final : public QObject {
 public:
  enum class State {
    Held,         // this process holds the folder
    HeldByOther,  // another running copy does
    Unavailable,  // the lock file cannot be made (the folder refuses it)
  };

  explicit AppInstanceLock(const QString& app_dir);
  ~AppInstanceLock() override;

  // Takes the lock once; a lock left by a process that no longer runs is
  // taken over.
  State acquire();
  // The process that holds it (HeldByOther), 0 when unknown.
  qint64 holder_pid() const { return holder_pid_; }
  // Why it is Unavailable.
  QString error() const { return error_; }

  // The holder's side: answers each later start's request by calling
  // `come_forward` (main thread). False when the socket cannot listen.
  bool serve(std::function<void()> come_forward);
  // A later start's side: asks the holder to bring its window forward and
  // waits at most `timeout_ms` for its answer; true when it answered.
  bool ask_holder_to_come_forward(int timeout_ms);

  // The local socket's name for a folder (one per folder, in the system's
  // temporary folder).
  static QString server_name(const QString& app_dir);

 private:
  QString app_dir_;
  QLockFile lock_;
  qint64 holder_pid_ = 0;
  QString error_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> come_forward_;
};

}  // namespace zelo::config
