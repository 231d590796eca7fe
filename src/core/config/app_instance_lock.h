#pragma once
// One running copy of the application per application folder.
//
// Two copies on one folder would each rewrite the whole session file (one's
// exchange vanishes from the other's) and prune the snapshot files the other
// copy's chat still names. The copy that holds "instance.lock" in the folder
// holds an exclusive flock on it for as long as it runs; the kernel releases
// that lock when the process ends, however it ends, so a lock file whose
// lock can be taken has no holder on this machine, whatever it says and
// however young it is (a process id in it may meanwhile be another
// program's). The file names its holder in the form QLockFile writes: the
// process id, the application, the host name, the machine id and the boot
// id.
//
// - A lock held by a running copy keeps a later start out: it asks that copy
//   over a local socket to bring its window forward and ends without
//   touching the folder. A restart hands the lock over: the new process
//   waits (bounded) for the old one it names, and for nobody else.
// - A lock file that is not a lock (empty, damaged, a folder, a link) is set
//   aside like any damaged file of the folder (unreadable_file.h) and the
//   lock is taken; the window names it.
// - A lock file naming another machine is never taken over silently: the
//   holder may run there (a shared home) or be long gone (a folder moved to
//   this computer). The caller asks the user and takes it over only on
//   their word.
// - A lock file that cannot be made (a full or read-only folder) leaves this
//   copy without the lock: it runs, but writes no session file and prunes no
//   snapshot (AppFolderClaim) and tries again at each save.
//
// Built and used on the main thread; the holder's side answers from the
// main loop.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/unreadable_file.h"
#include "core/config/app_folder_claim.h"

class QLocalServer;

namespace zelo::config {

inline constexpr const char* kInstanceLockFileName = "instance.lock";
// The variable a restart gives the new process: the old process's id.
inline constexpr const char* kHandOverVariable = "ZELO_RESTART_HANDOVER_PID";
// How long a restarted process waits for the old one to let the folder go.
inline constexpr std::chrono::milliseconds kHandOverWait{30'000};

class AppInstanceLock final : public QObject, public AppFolderClaim {
 public:
  enum class State {
    Held,            // this process holds the folder
    HeldByOther,     // another running copy does
    ForeignMachine,  // nothing here holds it, but it names another machine
    Unavailable,     // the lock file cannot be made (the folder refuses it)
  };
  // Who a lock file names.
  struct Holder {
    qint64 pid = 0;
    QString application;
    QString host;
    QByteArray machine_id;
    QByteArray boot_id;
  };

  explicit AppInstanceLock(const QString& app_dir);
  ~AppInstanceLock() override;

  // Takes the lock (see above). While the process `hand_over_from` (a
  // restart's old process, 0: none) holds it, waits at most `wait` for it
  // to let go.
  State acquire(qint64 hand_over_from = 0, std::chrono::milliseconds wait = kHandOverWait);
  // Takes over a lock that names another machine (the user agreed).
  State take_over();
  // Lets the folder go (the file is removed); also when this goes.
  void release();
  State state() const { return state_; }

  // HeldByOther, ForeignMachine: who the lock file names (pid 0: it names
  // nobody yet, its holder is writing it).
  const Holder& holder() const { return holder_; }
  qint64 holder_pid() const { return holder_.pid; }
  // HeldByOther: it was the restart's old process, which did not let go in
  // time.
  bool hand_over_timed_out() const { return hand_over_timed_out_; }
  // Why it is Unavailable.
  QString error() const { return error_; }
  // A lock file that was no lock and was set aside before the lock was
  // taken.
  const std::optional<common::UnreadableFile>& set_aside() const { return set_aside_; }
  QString lock_path() const;

  // AppFolderClaim: held, or tried again now (Unavailable only).
  bool claim() override;
  QString why_not_held() const override;

  // The holder's side: answers each later start's request by calling
  // `come_forward` (main thread), from now on or from when the lock is
  // taken. False when the socket cannot listen.
  bool serve(std::function<void()> come_forward);
  // A later start's side: asks the holder to bring its window forward and
  // waits at most `timeout_ms` for its answer; true when it answered.
  bool ask_holder_to_come_forward(int timeout_ms);

  // The local socket's name for a folder (one per folder, in the system's
  // temporary folder).
  static QString server_name(const QString& app_dir);
  // What a lock file says, when it is a lock: its first line a process id
  // above 0, its third a host name.
  static std::optional<Holder> parse_lock_file(const QByteArray& bytes);
  // This machine as a lock file names it.
  static Holder this_process();
  // Whether `holder` names another machine than this one (another host
  // name, or another machine id where both are known).
  static bool names_another_machine(const Holder& holder);

 private:
  // One attempt; `force`: take a lock naming another machine.
  State try_once(bool force);
  bool listen();

  QString app_dir_;
  int fd_ = -1;
  State state_ = State::Unavailable;
  Holder holder_;
  bool hand_over_timed_out_ = false;
  QString error_;
  std::optional<common::UnreadableFile> set_aside_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> come_forward_;
};

}  // namespace zelo::config
