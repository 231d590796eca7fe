#pragma once
// The record of the files the application makes beside other files, so
// that a clean-up after a crash acts on the application's own files and on
// nothing else: a file that merely looks like one ("x.backup", "x.tmp",
// ".x.0123456789ab.tmp") may be the user's, whatever its age or content.
//
// Every temporary sibling of a write (the project gateway's, the settings
// and session files', a recovery copy's, a restore's staging, a snapshot's)
// and every backup copy of the gateway is recorded here by the code that
// makes it: a line before the file is made (its path, what it is, for the
// editor's saves the encoding of its bytes), a line once it exists (its
// device, inode and birth time, so that a file of the same name made later
// by someone else is never taken for it) and a line once it is gone from
// that name (renamed over its target, removed) or was never made. Once the
// maker has written the file whole it records its figures (size,
// modification and change times): a write by anyone else changes them, so
// a file the user wrote into since is never taken for the application's.
// The device number is not part of what names a file across a remount: a
// disk mounted again under another number keeps inode and birth time.
//
// One journal per process, "<pid>-<12 hex>.journal" in the folder
// "write_journal" of the application folder, made at the first record and
// held with an exclusive flock for the life of the process: the kernel
// releases the lock when the process ends, however it ends, so a journal
// whose lock can be taken is a dead process's. A process that ends normally
// removes its journal once nothing it recorded is left. Lines are appended
// without a flush to disk: a kill keeps them; a power cut may lose the last
// ones, which can only leave a file unrecorded (never touched), never record
// a file that is not there.
//
// The journal stays small: once it grows past a bound it is written anew
// (a new file, linked into place before the old one goes) with only the
// records still open. A journal removed while the process runs (its folder
// deleted) is made anew the same way.
//
// The journal never logs (the rolling log writes through temporaries that
// it records) and never fails its caller: a record that cannot be written
// leaves the file unrecorded, and the first time that happens the handler
// given to on_unrecorded is told (a crash then would leave files nobody can
// clean), outside the journal's lock. Any thread; one mutex per journal.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelo::common {

inline constexpr const char* kMadeFilesFolderName = "write_journal";

enum class MadeFileKind {
  // An application file's temporary (settings, session, log, snapshot, a
  // restore's staging): its file is replaced whole or not at all, so what a
  // crash left of it is worth nothing.
  Replaceable,
  // The project gateway's temporary: the new bytes of a project file.
  ProjectText,
  // A recovery copy's temporary: the copy, whole or cut short.
  RecoveryCopy,
  // The project gateway's copy of a file, kept during the file's write.
  BackupCopy,
};

// What a recorded file is.
struct MadeFileNote {
  MadeFileKind kind = MadeFileKind::Replaceable;
  // The file it stands for or copies (absolute); empty when none.
  QString target;
  // The encoding of its bytes (Qt's name), for text: the editor saves a
  // file in the file's own encoding.
  QByteArray encoding;
  // The project open when it was made.
  QString project_root;
  // Who wrote it: "editor", "model", ... (for what the window says).
  QString writer;
  // A backup copy: whether its write replaces the file in one rename (then
  // a file that differs from the copy was written whole).
  bool atomic = true;
  // A project write's temporary: the size and SHA-256 of the bytes being
  // written, and of the file as it was before the write (none: there was no
  // file, or it could not be read).
  std::optional<int64_t> text_size;
  QByteArray text_sha256;
  std::optional<int64_t> before_size;
  QByteArray before_sha256;
};

// What a made file looked like after its maker's last write: a write by
// anyone else changes the size or the times.
struct MadeFileFigures {
  int64_t size = 0;
  int64_t modified_s = 0;
  int64_t modified_ns = 0;
  int64_t changed_s = 0;
  int64_t changed_ns = 0;
  bool operator==(const MadeFileFigures&) const = default;
};
// The figures of the open file `fd`; none when it cannot be asked.
std::optional<MadeFileFigures> figures_of(int fd);

// The identity of a made file: its device and inode, and what tells a
// file from a later one that got the same inode number after it was
// removed: its birth time and its inode's generation (0 where the file
// system keeps none).
struct MadeFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t born_s = 0;
  int64_t born_ns = 0;
  int64_t generation = 0;
  bool operator==(const MadeFileIdentity&) const = default;
};
// The identity of the open file `fd`; none when it cannot be asked.
std::optional<MadeFileIdentity> identity_of(int fd);
// Whether `there` is the file recorded as `recorded`: the same identity,
// or, on a disk that came back under another device number, the same inode
// with the same (known) birth time and generation.
bool same_made_file(const MadeFileIdentity& recorded, const MadeFileIdentity& there);
// The identity of the entry `name` of the open folder (not followed when it
// is a link); none when there is nothing there.
std::optional<MadeFileIdentity> identity_at(int dir_fd, const QByteArray& name);

class MadeFilesJournal;

// One file being recorded: hand it made() once the file exists and gone()
// once it left that name. Copyable; a default one records nothing.
class MadeFile {
 public:
  MadeFile() = default;
  MadeFile(std::shared_ptr<MadeFilesJournal> journal, uint64_t id) : journal_(std::move(journal)), id_(id) {}
  // The file exists now (its descriptor).
  void made(int fd) const;
  // The maker wrote it whole and is done writing (its descriptor).
  void written(int fd) const;
  // It is gone from its name (renamed over its target, removed) or was
  // never made.
  void gone() const;
  bool recorded() const { return journal_ && id_ != 0; }

 private:
  std::shared_ptr<MadeFilesJournal> journal_;
  uint64_t id_ = 0;
};

class MadeFilesJournal : public std::enable_shared_from_this<MadeFilesJournal> {
 public:
  // The journal of this process in `folder` (made at the first record).
  explicit MadeFilesJournal(QString folder);
  // Removes the journal when nothing it recorded is left; otherwise keeps
  // it for a later start's sweep.
  ~MadeFilesJournal();
  MadeFilesJournal(const MadeFilesJournal&) = delete;
  MadeFilesJournal& operator=(const MadeFilesJournal&) = delete;

  // The folder of the journals of the application folder `app_dir`.
  static QString folder_for(const QString& app_dir);

  // Before the entry `name` of the open folder `dir_fd` is made.
  MadeFile making(int dir_fd, const QByteArray& name, const MadeFileNote& note);
  // The entry `name` of the open folder is a file this journal recorded and
  // that is still there (the same file): its record; a default one
  // otherwise.
  MadeFile owned(int dir_fd, const QByteArray& name);

  // The journal's file; empty before the first record.
  QString path() const;
  // Told once, the first time a record cannot be written (why). Called on
  // the thread that made the file, outside the journal's lock; it must not
  // wait for another thread that makes files.
  void on_unrecorded(std::function<void(const QString&)> handler);
  // Ends the journal as a killed process leaves it: the lock released, the
  // file and its records kept (tests of the sweep).
  void abandon();

 private:
  friend class MadeFile;
  struct Open {
    QByteArray path;
    std::optional<MadeFileIdentity> identity;
    // Its lines as written, for a journal written anew.
    std::string making_line;
    std::string made_line;
    std::string written_line;
  };
  void note_made(uint64_t id, int fd);
  void note_written(uint64_t id, int fd);
  void note_gone(uint64_t id);
  // Appends one record line; false when it was not written whole.
  bool append_locked(const std::string& line);
  bool ensure_open_locked();
  // Writes the journal anew with the records still open; false when it
  // could not be made.
  bool rewrite_locked();
  void compact_locked();
  // Remembers why a record was not written (told once).
  void unrecorded_locked(const QString& why);
  void tell_unrecorded();

  const QString folder_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  QString path_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Open> open_;
  // "gone" lines that could not be written yet (tried again first).
  std::vector<uint64_t> unwritten_gone_;
  // A line was cut short: the next one starts on a line of its own.
  bool needs_newline_ = false;
  // When the file could not be made, the next attempt waits a little.
  int64_t retry_after_ms_ = 0;
  size_t header_bytes_ = 0;
  // The size of the journal as last written anew.
  int64_t rewritten_bytes_ = 0;
  // The process's start as the journal's first line says it (kept when
  // the journal is written anew).
  std::string started_;
  bool abandoned_ = false;
  // Why records were lost, until the handler is told; told only once.
  QString unrecorded_;
  bool unrecorded_told_ = false;
  std::function<void(const QString&)> on_unrecorded_;
};

// The size past which a journal is written anew with its open records only.
inline constexpr int64_t kMadeFilesCompactAfterBytes = 256 * 1024;

// The process-wide journal (none: nothing is recorded).
void install_made_files_journal(std::shared_ptr<MadeFilesJournal> journal);
std::shared_ptr<MadeFilesJournal> made_files_journal();
// Records the making of `name` in the open folder in the process-wide
// journal; a default record without one.
MadeFile note_making(int dir_fd, const QByteArray& name, const MadeFileNote& note);

// --- the sweep's side ------------------------------------------------------

// One recorded file that its (gone) process left: made, never gone.
struct LeftFileRecord {
  QString path;
  MadeFileNote note;
  MadeFileIdentity identity;
  // None when its maker never finished writing it (cut short).
  std::optional<MadeFileFigures> figures;
};

// A journal whose process is gone, claimed for a sweep (its lock is held
// until this goes, so no other sweep acts on it at the same time).
class DeadJournal {
 public:
  DeadJournal(DeadJournal&&) noexcept;
  DeadJournal& operator=(DeadJournal&&) noexcept;
  ~DeadJournal();

  const QString& path() const { return path_; }
  // "process 123 on host" as its first line names it.
  const QString& maker() const { return maker_; }
  // When its process began (invalid when its first line does not say).
  const QDateTime& started() const { return started_; }
  const std::vector<LeftFileRecord>& left() const { return left_; }
  // Keeps the records at these indexes (files that could not be looked at
  // now) for a later sweep, or removes the journal when there are none.
  void settle(const std::vector<size_t>& keep);

 private:
  friend std::optional<DeadJournal> claim_dead_journal(const QString& path, QStringList* unreadable);
  DeadJournal() = default;
  int fd_ = -1;
  QString path_;
  QString maker_;
  QDateTime started_;
  std::string header_;
  std::vector<LeftFileRecord> left_;
};

// The journals in `folder` that may be dead processes', smallest first: a
// sweep claims and reads them one at a time, so a long one is read after
// the others and does not hold what they hold.
std::vector<QString> dead_journal_paths(const QString& folder);
// The journal at `path` when its process is gone, claimed; read in pieces,
// whatever its size. Nothing when its process runs (or another sweep has
// it) or it is gone; a journal that cannot be read at all is left where it
// is and named in `unreadable` (with why).
std::optional<DeadJournal> claim_dead_journal(const QString& path, QStringList* unreadable = nullptr);
// Every journal of `folder` claim_dead_journal claims, smallest first.
std::vector<DeadJournal> claim_dead_journals(const QString& folder, QStringList* unreadable = nullptr);

}  // namespace zelo::common
