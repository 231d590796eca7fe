#pragma once
// The versions of the project's files that a restore replaces or removes,
// kept until the restore is complete (every file in place and the chat
// cut), so that a restore that cannot finish puts every file back as it was,
// also after a crash.
//
// One folder per restore, "restore-XXXXXX" in "restore_kept" of the
// application folder. Before the first project file changes, "steps.json"
// lists every step (which file is replaced, created or removed; the project
// root), synced to disk; each kept version is then named after its step's
// number. A replaced file is kept by a second name (a link, so the rename
// over it releases nothing) and a removed file is moved here; where the
// project lies on another file system the file is copied and flushed first.
// On one file system the link and the rename after it reach the journal in
// that order, so a replacement that lasts has its kept name too.
//
// "done" marks a restore that completed: its folder only waits to be
// released. A folder without it holds versions someone may still need and is
// never removed unasked. Any thread; one restore at a time.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/common/result.h"

namespace zelo::common {
class StopEvent;
}

namespace zelo::session {

inline constexpr const char* kKeptVersionsFolderName = "restore_kept";

struct KeptStep {
  enum class Kind { Replace, Create, Remove };
  Kind kind = Kind::Replace;
  // Relative to the project root (made canonical), "/"-separated.
  QString path;
};

// What putting the steps back left, file by file.
struct PutBackReport {
  // As they were before the restore.
  QStringList put_back;
  // Still at the restore point's version (their own version is kept).
  QStringList at_point;
  // Still removed (their version is kept).
  QStringList removed_kept;
  // Why the first of them could not be put back.
  QString error;
  bool complete() const { return at_point.isEmpty() && removed_kept.isEmpty(); }
};

class KeptVersions {
 public:
  // A new, empty folder; the reason when the application folder cannot
  // hold one (nothing is changed then).
  static common::Result<KeptVersions> create(const QString& app_dir);
  // The folder of that name, when it exists and the name has the form
  // create() gives (a name from a file is never trusted further).
  static std::optional<KeptVersions> open(const QString& app_dir, const QString& name);
  // Releases every folder marked done (a release a close cut short).
  static void release_finished(const QString& app_dir, const common::StopEvent* stop = nullptr);

  const QString& name() const { return name_; }
  const QString& path() const { return path_; }

  // Lists the steps before the first of them changes a file (synced).
  common::Result<void> write_steps(const QString& root, const std::vector<KeptStep>& steps) const;
  struct Steps {
    QString root;
    std::vector<KeptStep> steps;
  };
  // The steps written; nothing when there are none (the restore changed no
  // file yet) or they cannot be read.
  std::optional<Steps> read_steps() const;

  // Keeps the file of step `index` before the step changes it: a second
  // name for a replaced file, the file itself for a removed one.
  common::Result<void> keep_replaced(size_t index, const QByteArray& native_target) const;
  common::Result<void> keep_removed(size_t index, const QByteArray& native_target) const;

  // Undoes the first `count` steps, newest first: a kept version goes back
  // to its place, a created file is removed; a step whose version is not
  // here never changed its file. `before` runs before each file is touched
  // (tests: a fault at that moment).
  PutBackReport put_back(const QString& root, const std::vector<KeptStep>& steps, size_t count,
                         const std::function<void(const QString& path)>& before = {}) const;

  // How many versions the folder keeps.
  int kept_count() const;
  void mark_done() const;
  bool done() const;
  // Removes the folder a file at a time; false when `stop` ended it early.
  bool release(const common::StopEvent* stop = nullptr) const;

 private:
  KeptVersions(QString name, QString path) : name_(std::move(name)), path_(std::move(path)) {}
  QByteArray version_path(size_t index) const;

  QString name_;
  QString path_;
};

}  // namespace zelo::session
