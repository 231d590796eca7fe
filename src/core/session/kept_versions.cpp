/*
 * Links, moves or copies project files into a folder of their own before a restore changes them,
 * and puts them back when the restore cannot finish. The state lives on disk: a step's position in
 * steps.json is also the file name of its kept version, so the two must stay in the same order.
 * The calls run create(), write_steps(), then keep_replaced() or keep_removed() ahead of a change,
 * with put_back() walking the list backwards. After a restart, open() and read_steps() supply what
 * put_back() needs. A completed restore goes through mark_done() and release(), and
 * release_finished() picks up marked folders that remain.
 */
#include "core/session/kept_versions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/os_error_text.h"
#include "core/common/set_aside_folder.h"
#include "core/common/staged_writes.h"
#include "core/common/stop_event.h"
#include "core/common/unique_fd.h"
#include "core/logging/qstring_format.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

constexpr char kPrefix[] = "restore-";
// Used for the pattern in create() and for the length check on names, so both change together;
// mkdtemp needs six X at the end.
constexpr int kRandomChars = 6;  // mkdtemp's XXXXXX
// Neither this name nor the marker's is a number, so they cannot collide with a kept version and
// kept_count() passes over them.
constexpr char kStepsFile[] = "steps.json";
constexpr char kDoneFile[] = "done";

// Accepts the prefix (8 characters without its closing NUL) plus six letters or digits, 14 in all,
// such as "restore-aB3x9Z". A slash or a dot fails the check, so an accepted name cannot lead out
// of the parent folder.
bool is_kept_folder_name(const QString& name) {
  if (!name.startsWith(QLatin1String(kPrefix)) || name.size() != static_cast<int>(sizeof(kPrefix) - 1) + kRandomChars)
    return false;
  for (int i = static_cast<int>(sizeof(kPrefix) - 1); i < name.size(); ++i) {
    const QChar c = name[i];
    if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

// These words go into steps.json and kind_of() reads them back, so a new kind needs an entry in
// both. The return after the switch is reached only by a value outside the enum.
const char* kind_name(KeptStep::Kind kind) {
  switch (kind) {
    case KeptStep::Kind::Replace: return "replace";
    case KeptStep::Kind::Create: return "create";
    case KeptStep::Kind::Remove: return "remove";
  }
  return "replace";
}

std::optional<KeptStep::Kind> kind_of(const std::string& name) {
  if (name == "replace") return KeptStep::Kind::Replace;
  if (name == "create") return KeptStep::Kind::Create;
  if (name == "remove") return KeptStep::Kind::Remove;
  return std::nullopt;
}

// Syncing a file does not make its name in the folder last; that takes a sync of the folder
// itself. This is best effort: a failure is not reported.
void sync_folder(const QByteArray& native_dir) {
  common::UniqueFd fd(::open(native_dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// "/a/b" gives "/a"; "/a" gives "/", since its only slash is at position 0.
QByteArray folder_of(const QByteArray& native_path) {
  const int slash = native_path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : native_path.left(slash);
}

// A copy of `from` at `to` (a new name), on disk before this returns: the
// kept version of a file on another file system than the folder.
common::Result<void> copy_to_new(const QByteArray& from, const QByteArray& to) {
  const common::Result<QByteArray> bytes = common::read_regular_file(QFile::decodeName(from));
  if (!bytes) return common::Err(bytes.error());
  struct stat st {};
  const unsigned mode = ::stat(from.constData(), &st) == 0 ? st.st_mode & 07777 : 0644;
  // The file starts readable by its owner alone and gets the source's mode only once its content
  // is written. O_EXCL makes an existing name an error instead of overwriting a version already
  // kept.
  common::UniqueFd fd(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return common::Err(common::os_error_text(errno, QFile::decodeName(to)));
  if (!common::write_all(fd.get(), bytes->constData(), static_cast<size_t>(bytes->size())) ||
      ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    // Saved first, because the unlink may change errno.
    const int err = errno;
    ::unlink(to.constData());
    return common::Err(common::os_error_text(err, QFile::decodeName(to)));
  }
  sync_folder(folder_of(to));
  return common::Ok();
}

// Puts a kept version back at `target`: one rename, or (from another file
// system) a copy put in place by one rename, then the kept name goes.
common::Result<void> move_back(const QByteArray& kept, const QByteArray& target) {
  // A folder the restore's clean-up took comes back with the file.
  if (!QDir().mkpath(QFile::decodeName(folder_of(target))))
    return common::Err(QStringLiteral("cannot create the folder of %1").arg(QFile::decodeName(target)));
  if (::rename(kept.constData(), target.constData()) == 0) return common::Ok();
  // Only a move between file systems goes on to the copy below; after other errors the kept
  // version stays where it is.
  if (errno != EXDEV) return common::Err(common::os_error_text(errno, QFile::decodeName(target)));
  const common::Result<QByteArray> bytes = common::read_regular_file(QFile::decodeName(kept));
  if (!bytes) return common::Err(bytes.error());
  struct stat st {};
  std::optional<unsigned> mode;
  if (::stat(kept.constData(), &st) == 0) mode = st.st_mode & 0777;
  common::StagedWrites one;
  if (auto staged = one.stage(QFile::decodeName(target), *bytes, mode); !staged) return staged;
  if (auto flushed = one.flush(); !flushed) return flushed;
  if (auto placed = one.place(0); !placed) return placed;
  // Comes before the unlink, so the kept version is not given up until the placed file has been
  // synced.
  one.sync_placed();
  ::unlink(kept.constData());
  return common::Ok();
}

}  // namespace

common::Result<KeptVersions> KeptVersions::create(const QString& app_dir) {
  const QString parent = QDir(app_dir).filePath(QLatin1String(kKeptVersionsFolderName));
  if (!QDir().mkpath(parent))
    return common::Err(QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(parent)));
  const auto native = common::native_path(parent);
  if (!native) return common::Err(native.error());
  // mkdtemp writes the characters it chose over the X in this buffer, which then holds the real
  // path.
  QByteArray pattern = *native + '/' + kPrefix + QByteArray(kRandomChars, 'X');
  if (::mkdtemp(pattern.data()) == nullptr) return common::Err(common::os_error_text(errno, parent));
  const QString path = QFile::decodeName(pattern);
  return KeptVersions(QFileInfo(path).fileName(), path);
}

std::optional<KeptVersions> KeptVersions::open(const QString& app_dir, const QString& name) {
  if (!is_kept_folder_name(name)) return std::nullopt;
  const QString path = QDir(QDir(app_dir).filePath(QLatin1String(kKeptVersionsFolderName))).filePath(name);
  const QFileInfo info(path);
  // isDir() follows links, so a link to a folder has to be turned away separately.
  if (!info.isDir() || info.isSymLink()) return std::nullopt;
  return KeptVersions(name, path);
}

void KeptVersions::release_finished(const QString& app_dir, const common::StopEvent* stop) {
  const QDir parent(QDir(app_dir).filePath(QLatin1String(kKeptVersionsFolderName)));
  // Folders whose names open() refuses, or that carry no done marker, are passed over and stay.
  for (const QString& name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (stop && stop->is_set()) return;
    const std::optional<KeptVersions> kept = open(app_dir, name);
    if (kept && kept->done()) kept->release(stop);
  }
}

QByteArray KeptVersions::version_path(size_t index) const {
  return QFile::encodeName(path_) + '/' + QByteArray::number(static_cast<qulonglong>(index));
}

common::Result<void> KeptVersions::write_steps(const QString& root, const std::vector<KeptStep>& steps) const {
  json list = json::array();
  for (const KeptStep& step : steps) list.push_back({{"do", kind_name(step.kind)}, {"path", step.path.toStdString()}});
  const json record = {{"project", root.toStdString()}, {"steps", std::move(list)}};
  return common::write_json_file(QDir(path_).filePath(QLatin1String(kStepsFile)), record, -1, false);
}

// All or nothing: one bad entry rejects the whole list. Skipping it would shift the later steps to
// other numbers and pair them with the wrong kept versions.
std::optional<KeptVersions::Steps> KeptVersions::read_steps() const {
  const common::Result<json> read = common::read_json_file(QDir(path_).filePath(QLatin1String(kStepsFile)));
  if (!read || !read->is_object() || !read->contains("project") || !(*read)["project"].is_string() ||
      !read->contains("steps") || !(*read)["steps"].is_array())
    return std::nullopt;
  Steps out;
  out.root = QString::fromStdString((*read)["project"].get<std::string>());
  for (const json& step : (*read)["steps"]) {
    if (!step.is_object() || !step.contains("do") || !step["do"].is_string() || !step.contains("path") ||
        !step["path"].is_string())
      return std::nullopt;
    const auto kind = kind_of(step["do"].get<std::string>());
    // Cleaned before the checks, so that "a/../../x" becomes "../x" and is refused, while "a/../b"
    // becomes "b" and passes.
    const QString path = QDir::cleanPath(QString::fromStdString(step["path"].get<std::string>()));
    // Only a path below the root ever names a project file.
    if (!kind || path.isEmpty() || path.startsWith(u'/') || path == u"." || path == u".." ||
        path.startsWith(QLatin1String("../")))
      return std::nullopt;
    out.steps.push_back({*kind, path});
  }
  return out;
}

common::Result<void> KeptVersions::keep_replaced(size_t index, const QByteArray& native_target) const {
  const QByteArray kept = version_path(index);
  // The link shares the inode of the target, which lets put_back() tell later whether the
  // replacement took place.
  if (::link(native_target.constData(), kept.constData()) == 0) return common::Ok();
  // Another file system (or one without links): a flushed copy.
  if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP) return copy_to_new(native_target, kept);
  return common::Err(common::os_error_text(errno, QFile::decodeName(native_target)));
}

common::Result<void> KeptVersions::keep_removed(size_t index, const QByteArray& native_target) const {
  const QByteArray kept = version_path(index);
  if (::rename(native_target.constData(), kept.constData()) == 0) return common::Ok();
  if (errno != EXDEV) return common::Err(common::os_error_text(errno, QFile::decodeName(native_target)));
  // The project's file is removed only after its copy has been flushed.
  if (auto copied = copy_to_new(native_target, kept); !copied) return copied;
  if (::unlink(native_target.constData()) != 0) {
    // The file is still in the project, so the copy goes again; put_back() then finds no version
    // and takes the step as never done.
    const int err = errno;
    ::unlink(kept.constData());
    return common::Err(common::os_error_text(err, QFile::decodeName(native_target)));
  }
  return common::Ok();
}

PutBackReport KeptVersions::put_back(const QString& root, const std::vector<KeptStep>& steps, size_t count,
                                     const std::function<void(const QString& path)>& before) const {
  PutBackReport report;
  const QString prefix = root.endsWith(u'/') ? root : root + u'/';
  // Counts down from the smaller of the two sizes. With the steps replace a, create b, remove c
  // and a count of 2, b is deleted first, then version 0 goes back to a, and c is not looked at.
  for (size_t i = std::min(count, steps.size()); i-- > 0;) {
    const KeptStep& step = steps[i];
    const auto target = common::native_path(prefix + step.path);
    const QByteArray kept = version_path(i);
    if (before) before(step.path);
    common::Result<void> outcome = common::Ok();
    // Stays true unless the step turns out to have changed nothing; such a step appears in none of
    // the report's lists.
    bool touched = true;
    struct stat st {};
    struct stat now {};
    if (!target) {
      outcome = common::Err(target.error());
    } else if (step.kind == KeptStep::Kind::Create) {
      // A file the restore created goes; nothing there: it never was.
      if (::lstat(target->constData(), &st) != 0) touched = false;
      else if (!S_ISREG(st.st_mode)) outcome = common::Err(QStringLiteral("%1 is no longer a file").arg(step.path));
      else if (::unlink(target->constData()) != 0) outcome = common::Err(common::os_error_text(errno, prefix + step.path));
    } else if (::lstat(kept.constData(), &st) != 0) {
      touched = false;  // the step never changed its file
    } else if (::lstat(target->constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      // Kept, but the replacement never came: the file is as it was.
      ::unlink(kept.constData());
      touched = false;
    } else {
      // Reached only when the two names are different files. A rename between two names of one
      // inode succeeds without doing anything and would leave the kept name behind, hence the
      // check above.
      outcome = move_back(kept, *target);
    }
    if (outcome) {
      if (touched) report.put_back << step.path;
      continue;
    }
    // A failure does not end the loop, so the remaining steps are still undone. As the loop runs
    // backwards, the error reported belongs to the highest-numbered step that failed. A created
    // file that could not be removed is listed under at_point.
    spdlog::error("Restore could not put back {}: {}", step.path, outcome.error());
    if (report.error.isEmpty()) report.error = outcome.error();
    (step.kind == KeptStep::Kind::Remove ? report.removed_kept : report.at_point) << step.path;
  }
  if (const auto native_root = common::native_path(root)) {
    // The renames back are made to last.
    common::UniqueFd fd(::open(native_root->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // One call covers renames in many folders, but only on the file system that holds the root.
    if (fd.valid()) ::syncfs(fd.get());
  }
  return report;
}

int KeptVersions::kept_count() const {
  int count = 0;
  for (const QString& name : QDir(path_).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
    bool number = false;
    // "0" or "12" counts; "steps.json" and "done" do not convert.
    name.toULongLong(&number);
    if (number) ++count;
  }
  return count;
}

// Only the marker's existence matters, so the file stays empty. If it cannot be made, done() stays
// false and release_finished() leaves the folder alone.
void KeptVersions::mark_done() const {
  QFile marker(QDir(path_).filePath(QLatin1String(kDoneFile)));
  if (!marker.open(QIODevice::WriteOnly)) spdlog::warn("Could not mark {} as released", path_);
}

bool KeptVersions::done() const { return QFileInfo::exists(QDir(path_).filePath(QLatin1String(kDoneFile))); }

// Does not look at done(): the caller must know that the kept versions are no longer needed.
bool KeptVersions::release(const common::StopEvent* stop) const { return common::remove_folder_of_files(path_, stop); }

}  // namespace zelo::session
