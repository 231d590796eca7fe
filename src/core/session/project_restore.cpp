#include "core/session/project_restore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/staged_writes.h"
#include "core/common/unique_fd.h"
#include "core/config/adaptive_access.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/empty_folder_cleanup.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/path_containment.h"

namespace zelo::session {
namespace {

constexpr qint64 kCompareChunkBytes = 192 * 1024;
// The longest name of one path component most file systems hold.
constexpr int kNameBytes = 255;

// A path the snapshot names, as this platform's file system reads it: on
// Linux only "/" separates (a backslash is part of a name), so only a path
// that starts with "/" is absolute; a name that starts with ":" is an
// ordinary name, never a resource.
bool is_absolute_name(const QString& path) {
  if constexpr (workspace::kWindowsPaths) return QDir::isAbsolutePath(path);
  return path.startsWith(u'/');
}

// A stored path made relative to the root with '/' separators, or nothing
// when it leaves the root by its text.
std::optional<QString> relative_inside(const QString& root, const QString& stored) {
  QString path = stored;
  if constexpr (workspace::kWindowsPaths) path.replace(u'\\', u'/');
  if (is_absolute_name(path)) {
    if (!workspace::is_within_root(root, path)) return std::nullopt;
    const QString real_root = workspace::canonical_path(root);
    const QString real = workspace::canonical_path(path);
    path = real == real_root ? QString() : real.mid(real_root.endsWith(u'/') ? real_root.size() : real_root.size() + 1);
  }
  path = QDir::cleanPath(path);
  if (path.isEmpty() || path == u"." || path == u".." || path.startsWith(QLatin1String("../")) || path.startsWith(u'/'))
    return std::nullopt;
  return path;
}

// `path` relative to `real_root` (both canonical, the path inside).
QString relative_to(const QString& real_root, const QString& path) {
  return path.mid(real_root.endsWith(u'/') ? real_root.size() : real_root.size() + 1);
}

// Whether the regular file at `target` already holds `bytes` (and the
// mode, when the entry records one). Such a file is left as it is: a
// rollback mostly sets back a few files of many, and rewriting the others
// would cost a new file and the release of the old one's blocks each.
bool holds_already(const QString& target, const QByteArray& bytes, std::optional<unsigned> mode) {
  const auto native = common::native_path(target);
  if (!native) return false;
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != bytes.size()) return false;
  if (mode && (st.st_mode & 07777) != *mode) return false;
  std::vector<char> piece(static_cast<size_t>(std::min<qint64>(kCompareChunkBytes, std::max<qint64>(bytes.size(), 1))));
  qint64 at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::read(fd.get(), piece.data(), std::min(piece.size(), static_cast<size_t>(bytes.size() - at)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(piece.data(), bytes.constData() + at, static_cast<size_t>(n)) != 0) return false;
    at += n;
  }
  return true;
}

std::optional<uint64_t> volume_free_bytes(const QString& folder) {
  const auto native = common::native_path(folder);
  struct statvfs fs {};
  if (!native || ::statvfs(native->constData(), &fs) != 0 || fs.f_frsize == 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

// The room a restore leaves free, as the write gateway does.
uint64_t free_space_margin() {
  const auto buffer_mb = config::try_adaptive_get_int("disk_space_buffer_mb");
  return buffer_mb && *buffer_mb >= 0 ? static_cast<uint64_t>(*buffer_mb) * 1048576ULL
                                      : workspace::kWriteFreeSpaceMargin;
}

// Whether the file system can hold every component of `rel` as a name.
bool name_fits(const QString& target, const QString& rel) {
  if (!common::native_path(target)) return false;
  for (const QString& part : rel.split(u'/'))
    if (QFile::encodeName(part).size() > kNameBytes) return false;
  return true;
}

// One restore: what it stages, the steps it then takes, what it reports.
class Restore {
 public:
  Restore(const RestoreRequest& request, const RestoreOptions& options)
      : request_(request),
        options_(options),
        real_root_(workspace::canonical_path(request.root)),
        free_space_(options.free_space ? options.free_space : volume_free_bytes) {}

  RestoreReport& report() { return report_; }
  bool has_steps() const { return !steps_.empty(); }

  // Writes every changed file beside its place, lists the removals; false
  // (with the failure said) when the restore cannot go on.
  bool stage() {
    if (request_.snapshot && !stage_snapshot()) return false;
    return plan_removals();
  }

  // Takes the steps; on a failure undoes those already taken.
  void commit(const KeptVersions& kept) {
    if (auto listed = kept.write_steps(real_root_, steps_); !listed)
      return fail(QStringLiteral("the list of the restore's steps could not be written (%1)").arg(listed.error()));
    if (auto flushed = batch_.flush(); !flushed) return fail(flushed.error());
    size_t done = 0;
    QString failure;
    for (; done < steps_.size(); ++done) {
      const KeptStep& step = steps_[done];
      if (options_.before_change) options_.before_change(step.path);
      const QString target = under_real_root(step.path);
      const auto native = common::native_path(target);
      if (!native) {
        failure = QStringLiteral("%1: %2").arg(step.path, native.error());
        break;
      }
      // Each file is as staging found it, or the step fails.
      common::Result<void> taken = common::Ok();
      struct stat st {};
      const bool present = ::lstat(native->constData(), &st) == 0;
      if (step.kind == KeptStep::Kind::Remove) {
        if (!present) taken = common::Err(common::os_error_text(errno, target));
        else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) taken = common::Err(QStringLiteral("it is no longer a file"));
        else taken = kept.keep_removed(done, *native);
      } else {
        if (step.kind == KeptStep::Kind::Replace) {
          if (!present || !S_ISREG(st.st_mode)) taken = common::Err(QStringLiteral("the target is no longer a file: ") + target);
          else taken = kept.keep_replaced(done, *native);
        } else if (present && S_ISREG(st.st_mode)) {
          // Made meanwhile by someone else: never replaced unkept.
          taken = common::Err(QStringLiteral("a file was made there while the restore ran"));
        }
        if (taken) taken = batch_.place(staged_of_[done]);
      }
      if (!taken) {
        failure = QStringLiteral("could not %1 %2 (%3)")
                      .arg(step.kind == KeptStep::Kind::Remove ? QStringLiteral("remove") : QStringLiteral("write"),
                           step.path, taken.error());
        break;
      }
    }
    batch_.sync_placed();
    if (failure.isEmpty()) {
      for (size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].kind == KeptStep::Kind::Remove) report_.removed << steps_[i].path;
        else ++report_.written;
      }
      if (!report_.removed.isEmpty())
        spdlog::info("Snapshot restore removed {} file(s) created after snapshot", report_.removed.size());
      return;
    }
    spdlog::error("Restore stopped: {}", failure);
    batch_.discard();
    const PutBackReport put = kept.put_back(real_root_, steps_, done, options_.before_change);
    report_.put_back = put.put_back;
    if (!put.complete()) {
      report_.outcome = RestoreReport::Outcome::Incomplete;
      report_.failure = failure;
      report_.at_point = put.at_point;
      report_.removed_kept = put.removed_kept;
      return;
    }
    fail(failure);
  }

  // Nothing changed (any more): the staged files and the folders made for
  // them go.
  void fail(const QString& failure) {
    report_.outcome = RestoreReport::Outcome::NothingChanged;
    report_.failure = failure;
    batch_.discard();
    for (auto it = made_folders_.crbegin(); it != made_folders_.crend(); ++it)
      if (const auto native = common::native_path(*it)) ::rmdir(native->constData());
  }

 private:
  QString under_real_root(const QString& rel) const {
    return real_root_.endsWith(u'/') ? real_root_ + rel : real_root_ + u'/' + rel;
  }

  void skip(const QString& path, const QString& reason) {
    spdlog::warn("Snapshot restore skipped {}: {}", path, reason);
    report_.skipped.push_back({path, reason});
  }

  // Makes the missing folders above `target`, noting each, so that a
  // restore that does not finish leaves none behind.
  bool make_parents(const QString& target) {
    QStringList missing;
    for (QString dir = QFileInfo(target).absolutePath(); !QFileInfo(dir).exists(); dir = QFileInfo(dir).absolutePath())
      missing.prepend(dir);
    for (const QString& dir : missing) {
      if (!QDir().mkdir(dir)) return false;
      made_folders_ << dir;
    }
    return true;
  }

  // The room on the disk of `target` for `bytes` more, leaving the margin.
  common::Result<void> check_room(const QString& target, qint64 bytes) {
    QString folder = QFileInfo(target).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QFileInfo(folder).absolutePath()) folder = QFileInfo(folder).absolutePath();
    const std::optional<uint64_t> free = free_space_(folder);
    const uint64_t needed = static_cast<uint64_t>(bytes) + free_space_margin();
    if (!free || *free >= needed) return common::Ok();
    return common::Err(QStringLiteral("no space left on the project's disk (%1 MB free, %2 MB needed)")
                           .arg(*free / 1048576ULL)
                           .arg((needed + 1048575ULL) / 1048576ULL));
  }

  bool stage_snapshot() {
    for (const QStringList* list : {&request_.index.skipped, &request_.index.paths})
      for (const QString& rel : *list)
        if (const auto inside = relative_inside(request_.root, rel)) held_.insert(*inside);
    QString failure;
    auto streamed = read_snapshot_entries(*request_.snapshot, request_.index, [&](SnapshotEntry& entry) {
      const std::optional<QString> rel = relative_inside(request_.root, entry.path);
      if (!rel) {
        skip(entry.path, QStringLiteral("outside the project"));
        return true;
      }
      if (!entry.bytes) {
        skip(entry.path, QStringLiteral("its data is damaged"));
        return true;
      }
      // Links inside the root are written through and stay links.
      const QString target = workspace::canonical_path(under_real_root(*rel));
      if (target.isEmpty() || !workspace::is_within_canonical_root(real_root_, target) || target == real_root_) {
        skip(entry.path, QStringLiteral("outside the project"));
        return true;
      }
      const QString path = relative_to(real_root_, target);
      if (!name_fits(target, path)) {
        skip(entry.path, QStringLiteral("the file system cannot hold its name"));
        return true;
      }
      if (holds_already(target, *entry.bytes, entry.mode)) {
        ++report_.unchanged;
        return true;
      }
      const bool exists = QFileInfo(target).exists() || QFileInfo(target).isSymLink();
      common::Result<void> staged = check_room(target, entry.bytes->size());
      if (staged && !make_parents(target))
        staged = common::Err(QStringLiteral("cannot create the folder of %1").arg(path));
      if (staged) staged = batch_.stage(target, *entry.bytes, entry.mode, path);
      if (!staged) {
        failure = QStringLiteral("could not write %1 (%2)").arg(path, staged.error());
        return false;
      }
      staged_of_[steps_.size()] = batch_.size() - 1;
      steps_.push_back({exists ? KeptStep::Kind::Replace : KeptStep::Kind::Create, path});
      return true;
    });
    if (!failure.isEmpty()) {
      fail(failure);
      return false;
    }
    // A snapshot that cannot be read to its end changes nothing.
    if (!streamed) {
      fail(QStringLiteral("the snapshot could not be read to its end (%1)").arg(streamed.error()));
      return false;
    }
    // The sweep: candidates the snapshot does not hold were made after it.
    // Files over the capture's own limit are no candidates: they are kept
    // whether they existed then or not.
    const qint64 limit = request_.index.max_file_bytes.value_or(request_.setting_max_file_bytes);
    for (const QString& rel : list_snapshot_files(request_.root, limit).files) add_removal(rel);
    return true;
  }

  void add_removal(const QString& rel) {
    if (held_.contains(rel) || removing_.contains(rel)) return;
    removing_.insert(rel);
    steps_.push_back({KeptStep::Kind::Remove, rel});
  }

  // The files known to be created later: each is removed as itself (a
  // link as a link), named by its folder's real place.
  bool plan_removals() {
    for (const QString& stored : request_.remove_files) {
      const QString full = QDir::cleanPath(QDir(request_.root).filePath(stored));
      if (!workspace::is_within_root(request_.root, full) || full == QDir::cleanPath(request_.root)) continue;
      const QString folder = workspace::canonical_path(QFileInfo(full).absolutePath());
      if (folder.isEmpty() || !workspace::is_within_canonical_root(real_root_, folder)) continue;
      const QString target = (folder.endsWith(u'/') ? folder : folder + u'/') + QFileInfo(full).fileName();
      const auto native = common::native_path(target);
      struct stat st {};
      if (!native || ::lstat(native->constData(), &st) != 0) continue;  // gone already
      const QString rel = relative_to(real_root_, target);
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        fail(QStringLiteral("could not remove %1 (it is a folder, not the file a reply wrote)").arg(rel));
        return false;
      }
      add_removal(rel);
    }
    return true;
  }

  const RestoreRequest& request_;
  const RestoreOptions& options_;
  QString real_root_;
  std::function<std::optional<uint64_t>(const QString&)> free_space_;
  RestoreReport report_;
  common::StagedWrites batch_;
  std::vector<KeptStep> steps_;
  // The staged file of each writing step.
  std::map<size_t, size_t> staged_of_;
  QSet<QString> held_;
  QSet<QString> removing_;
  QStringList made_folders_;
};

// Once every file is in place: the empty folders later replies made go
// (never one the snapshot found present), then the folders left empty.
void tidy_folders(const RestoreRequest& request, RestoreReport& report) {
  const QSet<QString> held = request.snapshot ? snapshot_folders(request.index) : QSet<QString>();
  for (const QString& rel : request.remove_folders) {
    if (held.contains(QDir::cleanPath(rel))) continue;
    const QString full = QDir::cleanPath(QDir(request.root).filePath(rel));
    if (!workspace::is_within_root(request.root, full) || full == QDir::cleanPath(request.root)) continue;
    const auto native = common::native_path(full);
    struct stat st {};
    if (native && ::lstat(native->constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(native->constData()) == 0)
      report.removed_folders << rel;
  }
  workspace::cleanup_empty_dirs(request.root, held);
}

}  // namespace

RestoreReport restore_project(const RestoreRequest& request, const QString& app_dir,
                              const std::function<common::Result<void>(const KeptVersions&)>& before_changes,
                              const RestoreOptions& options) {
  // A snapshot that holds no file changes nothing; without one and without
  // files to remove, only the empty folders go.
  if (request.root.isEmpty() || workspace::canonical_path(request.root).isEmpty() ||
      (request.snapshot && !request.index.holds_files()) || (!request.snapshot && request.remove_files.isEmpty())) {
    RestoreReport report;
    report.nothing_to_do = true;
    if (!request.root.isEmpty() && !request.snapshot && QFileInfo(request.root).isDir()) tidy_folders(request, report);
    return report;
  }
  Restore restore(request, options);
  RestoreReport& report = restore.report();
  // The versions it replaces need a home before anything changes, and the
  // restore a note that outlives a crash.
  common::Result<KeptVersions> kept = KeptVersions::create(app_dir);
  if (!kept) {
    restore.fail(QStringLiteral("the application folder cannot keep the files a restore replaces (%1)").arg(kept.error()));
    return report;
  }
  if (before_changes) {
    if (auto noted = before_changes(*kept); !noted) {
      kept->release();
      restore.fail(noted.error());
      return report;
    }
  }
  if (restore.stage() && restore.has_steps()) restore.commit(*kept);
  if (report.outcome == RestoreReport::Outcome::Done) tidy_folders(request, report);
  if (report.outcome == RestoreReport::Outcome::Incomplete) report.kept = *kept;
  else if (report.outcome == RestoreReport::Outcome::Done && restore.has_steps()) report.kept = *kept;
  else kept->release();
  return report;
}

}  // namespace zelo::session
