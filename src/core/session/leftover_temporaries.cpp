#include "core/session/leftover_temporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/common/unique_fd.h"
#include "core/logging/qstring_format.h"
#include "core/session/project_snapshot.h"
#include "core/session/recovery_copies.h"
#include "core/workspace/snapshot_folder_rules.h"

namespace zelo::session {
namespace {

using common::UniqueFd;

constexpr char kBackupSuffix[] = ".backup";
constexpr int kBackupSuffixLength = sizeof(kBackupSuffix) - 1;
// A backup copy whose file was rewritten within this long after the copy
// was made is the gateway's (it writes the file right after the copy).
constexpr qint64 kBackupToWriteMs = 60 * 1000;
// The folders of the application folder that hold its own files, written
// through temporaries.
const char* const kApplicationFolders[] = {"", "sessions", "recovery"};

qint64 ms_of(const timespec& t) { return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

QString child_path(const QString& folder, const QByteArray& name) {
  return folder + QLatin1Char('/') + QFile::decodeName(name);
}

// The entry `name` of the open folder, not followed when it is a link.
std::optional<struct stat> stat_at(int dir_fd, const QByteArray& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// Opens the regular file `name` of the open folder for reading, never
// through a link (nor blocking on a FIFO).
UniqueFd open_regular_at(int dir_fd, const QByteArray& name) {
  UniqueFd fd(::openat(dir_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

// Reads up to `size` bytes from the start of `fd`; fewer when the file is
// shorter, none on an error.
std::optional<QByteArray> read_start(int fd, qint64 size) {
  QByteArray out(static_cast<int>(size), Qt::Uninitialized);
  qint64 got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, static_cast<size_t>(size - got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  out.truncate(static_cast<int>(got));
  return out;
}

// The whole regular file `name`, when it is at most `limit` bytes.
std::optional<QByteArray> read_whole_at(int dir_fd, const QByteArray& name, qint64 limit) {
  const UniqueFd fd = open_regular_at(dir_fd, name);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size > limit) return std::nullopt;
  return read_start(fd.get(), st.st_size);
}

// Whether the regular file `name` begins with (or holds exactly) `bytes`.
bool file_starts_with(int dir_fd, const QByteArray& name, const QByteArray& bytes) {
  if (name.isEmpty()) return false;
  const UniqueFd fd = open_regular_at(dir_fd, name);
  if (!fd.valid()) return false;
  const auto start = read_start(fd.get(), bytes.size());
  return start && *start == bytes;
}

// Whether the regular files `a` and `b` hold the same bytes.
bool same_content(int dir_fd, const QByteArray& a, const QByteArray& b) {
  const UniqueFd fa = open_regular_at(dir_fd, a);
  const UniqueFd fb = open_regular_at(dir_fd, b);
  struct stat sa {}, sb {};
  if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
  if (sa.st_size != sb.st_size) return false;
  constexpr qint64 kPiece = 1 << 20;
  QByteArray pa(kPiece, Qt::Uninitialized), pb(kPiece, Qt::Uninitialized);
  for (qint64 at = 0; at < sa.st_size;) {
    const size_t want = static_cast<size_t>(std::min<qint64>(kPiece, sa.st_size - at));
    const ssize_t na = ::pread(fa.get(), pa.data(), want, at);
    const ssize_t nb = ::pread(fb.get(), pb.data(), want, at);
    if (na <= 0 || na != nb || std::memcmp(pa.constData(), pb.constData(), static_cast<size_t>(na)) != 0) return false;
    at += na;
  }
  return true;
}

// The text of `bytes` when they are UTF-8, perhaps cut inside the last
// character (a write stopped mid-way); none otherwise.
std::optional<QString> leftover_text(const QByteArray& bytes) {
  for (int cut = 0; cut <= 3 && cut <= bytes.size(); ++cut) {
    // Only the bytes of one unfinished character may be dropped.
    if (cut > 0 && (static_cast<unsigned char>(bytes[bytes.size() - cut]) & 0x80) == 0) return std::nullopt;
    QString text;
    if (common::decode_utf8_strict(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size() - cut)), text))
      return text;
  }
  return std::nullopt;
}

QDateTime modified_at(const struct stat& st) {
  return QDateTime::fromMSecsSinceEpoch(ms_of(st.st_mtim), Qt::UTC);
}

// The file name a write temporary ".<name>.<random>.tmp" stood for.
QByteArray temporary_target(const QByteArray& temporary) {
  const QByteArray stem = temporary.chopped(4);  // ".tmp"
  return stem.mid(1, stem.lastIndexOf('.') - 1);
}

// One sweep: the cut-off, where kept text goes, what was done.
class Sweep {
 public:
  // Without `copies` nothing is kept (a folder that holds no text of the
  // user's).
  Sweep(const QDateTime& before, const RecoveryCopies* copies, std::optional<QString> project_root)
      : before_ms_(before.toMSecsSinceEpoch()), copies_(copies), project_root_(std::move(project_root)) {}

  // A regular file last changed before the cut-off.
  bool stale(const struct stat& st) const { return S_ISREG(st.st_mode) && ms_of(st.st_ctim) <= before_ms_; }

  void remove(int dir_fd, const QByteArray& name, const struct stat& st) {
    if (::unlinkat(dir_fd, name.constData(), 0) != 0) return;
    ++result.removed;
    result.bytes += st.st_size;
  }

  // Keeps `text` as a recovery copy, then removes the leftover.
  void keep(int dir_fd, const QByteArray& name, const QString& path, RecoveryCopy copy) {
    if (!copy.project_root) copy.project_root = project_root_;
    const common::Result<QString> written =
        copies_ ? copies_->write(std::move(copy)) : common::Result<QString>(common::Err(QStringLiteral("no copies")));
    if (!written) {
      spdlog::warn("Text a crash left in {} could not be kept as a recovery copy ({}); the file stays", path,
                   written.error());
      result.left << path;
      return;
    }
    const QString copy_name = QFileInfo(*written).fileName();
    if (::unlinkat(dir_fd, name.constData(), 0) != 0) {
      // The text stays once, where it was: a copy beside a leftover that
      // cannot go would be made again at every sweep.
      spdlog::warn("{} cannot be removed ({}); its text stays there, not copied", path, strerror(errno));
      if (const auto removed = copies_->remove(copy_name); !removed)
        spdlog::warn("Recovery copy {} could not be taken back: {}", copy_name, removed.error());
      result.left << path;
      return;
    }
    result.kept << copy_name;
  }

  // A write temporary of the project (see the header).
  void write_temporary(int dir_fd, const QString& folder, const QByteArray& name, const struct stat& st) {
    const QString path = child_path(folder, name);
    if (st.st_size > kLeftoverMaxKeptBytes) {
      spdlog::warn("{} was left by an interrupted write but is too large to keep as a recovery copy; it stays",
                   path);
      result.left << path;
      return;
    }
    const std::optional<QByteArray> bytes = read_whole_at(dir_fd, name, kLeftoverMaxKeptBytes);
    if (!bytes) return;
    const QByteArray target = temporary_target(name);
    bool held = bytes->isEmpty() || file_starts_with(dir_fd, target, *bytes);
    // The temporary of a backup copy holds (the start of) the file it copies.
    if (!held && target.endsWith(kBackupSuffix))
      held = file_starts_with(dir_fd, target.chopped(kBackupSuffixLength), *bytes);
    const std::optional<QString> text = held ? std::nullopt : leftover_text(*bytes);
    if (!text) {
      remove(dir_fd, name, st);
      return;
    }
    RecoveryCopy copy;
    copy.original_path = child_path(folder, target);
    copy.reason = QStringLiteral("a save was cut short and left this text (perhaps without its end) in %1")
                      .arg(QFile::decodeName(name));
    copy.saved_at = modified_at(st);
    copy.text = *text;
    keep(dir_fd, name, path, std::move(copy));
  }

  // A backup copy "<name>.backup" of the project (see the header).
  void backup_copy(int dir_fd, const QString& folder, const QByteArray& name, const struct stat& st) {
    const QByteArray original = name.chopped(kBackupSuffixLength);
    const std::optional<struct stat> file = stat_at(dir_fd, original);
    if (original.isEmpty() || !file || !S_ISREG(file->st_mode)) return;
    if (same_content(dir_fd, name, original)) {
      remove(dir_fd, name, st);
      return;
    }
    // The gateway copies the file with its mode, then rewrites it at once.
    const qint64 copied = ms_of(st.st_ctim);
    const qint64 rewritten = ms_of(file->st_ctim);
    const bool gateway_copy = (file->st_mode & 07777) == (st.st_mode & 07777) && rewritten >= copied &&
                              rewritten - copied <= kBackupToWriteMs;
    if (!gateway_copy) return;
    const QString path = child_path(folder, name);
    const std::optional<QByteArray> bytes = read_whole_at(dir_fd, name, kLeftoverMaxKeptBytes);
    const std::optional<QString> text = bytes ? leftover_text(*bytes) : std::nullopt;
    if (!text) {
      result.left << path;
      return;
    }
    RecoveryCopy copy;
    copy.original_path = child_path(folder, original);
    copy.reason = QStringLiteral("a save of the file was cut short; this is the text it held before, kept in %1")
                      .arg(QFile::decodeName(name));
    copy.saved_at = modified_at(st);
    copy.text = *text;
    keep(dir_fd, name, path, std::move(copy));
  }

  // A recovery copy's temporary in the copies' folder: the copy, or what
  // of its text can be read when it was cut short.
  void recovery_temporary(int dir_fd, const QString& folder, const QByteArray& name, const struct stat& st) {
    const QString path = child_path(folder, name);
    // Escapes can make the copy's file up to six times its text.
    const std::optional<QByteArray> bytes = read_whole_at(dir_fd, name, 6 * kLeftoverMaxKeptBytes);
    if (!bytes) {
      result.left << path;
      return;
    }
    std::optional<RecoveryCopy> copy = read_recovery_body(*bytes);
    if (!copy || copy->text.isEmpty()) {
      remove(dir_fd, name, st);
      return;
    }
    keep(dir_fd, name, path, std::move(*copy));
  }

  LeftoverSweep result;

 private:
  static std::optional<QString> text_field(const common::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  }

  // A recovery copy's JSON, whole or cut short: the text is its last
  // member, so a cut copy loses only the end of its text.
  static std::optional<RecoveryCopy> read_recovery_body(const QByteArray& bytes) {
    common::ordered_json fields;
    std::optional<QString> text;
    const std::string_view all(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (auto whole = common::parse_json(all); whole && whole->is_object()) {
      fields = *whole;
      text = text_field(fields, "text");
    } else {
      const QByteArray key = QByteArrayLiteral("\"text\": \"");
      const int at = bytes.indexOf(key);
      if (at < 0) return std::nullopt;
      QByteArray head = bytes.left(at).trimmed();
      if (head.endsWith(',')) head.chop(1);
      head += '}';
      if (auto parsed = common::parse_json(std::string_view(head.constData(), static_cast<size_t>(head.size())));
          parsed && parsed->is_object())
        fields = *parsed;
      // The string as far as it goes: an escape or a character cut in two
      // at its end (at most 12 bytes, a surrogate pair's escapes) is dropped.
      const QByteArray body = bytes.mid(at + key.size());
      for (int cut = 0; cut <= 12 && cut <= body.size() && !text; ++cut) {
        const QByteArray quoted = '"' + body.chopped(cut) + '"';
        auto parsed = common::parse_json(std::string_view(quoted.constData(), static_cast<size_t>(quoted.size())));
        if (parsed && parsed->is_string()) text = QString::fromStdString(parsed->get<std::string>());
      }
      if (!text) return std::nullopt;
      QString reason = text_field(fields, "reason").value_or(QStringLiteral("kept when the application stopped"));
      reason += QStringLiteral("; the copy itself was cut short, so its end may be missing");
      fields["reason"] = reason.toStdString();
    }
    if (!text) return std::nullopt;
    RecoveryCopy copy;
    copy.original_path = text_field(fields, "original_path");
    copy.project_root = text_field(fields, "project_root");
    copy.reason = text_field(fields, "reason").value_or(QString());
    copy.saved_at = QDateTime::fromString(text_field(fields, "saved_at").value_or(QString()), Qt::ISODateWithMs);
    copy.text = *text;
    return copy;
  }

  qint64 before_ms_;
  const RecoveryCopies* copies_;
  std::optional<QString> project_root_;
};

// The names of the open folder `dir_fd` (without "." and ".."), with
// whether each may be a folder.
struct Entry {
  QByteArray name;
  bool maybe_folder;
};
std::vector<Entry> list_folder(int dir_fd) {
  std::vector<Entry> entries;
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return entries;
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    ::close(listing_fd);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({name, entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN});
  }
  ::closedir(dir);
  return entries;
}

UniqueFd open_folder(const QString& path) {
  const auto native = common::native_path(path);
  if (path.isEmpty() || !native) return UniqueFd();
  return UniqueFd(::open(native->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Walks one project folder (opened without following a link), then its
// subfolders that snapshots do not skip.
void sweep_project_folder(Sweep& sweep, int dir_fd, const QString& folder, const common::StopEvent* stop, int depth) {
  if (depth > 256 || (stop && stop->is_set())) return;
  std::vector<QByteArray> folders;
  for (const Entry& entry : list_folder(dir_fd)) {
    if (stop && stop->is_set()) return;
    const QByteArray& name = entry.name;
    const bool staged = common::is_staged_temporary_name(name);
    const bool temporary = !staged && common::is_write_temporary_name(name);
    const bool backup = name.size() > kBackupSuffixLength && name.endsWith(kBackupSuffix);
    if (staged || temporary || backup) {
      const std::optional<struct stat> st = stat_at(dir_fd, name);
      if (st && sweep.stale(*st)) {
        if (staged) sweep.remove(dir_fd, name, *st);
        else if (temporary) sweep.write_temporary(dir_fd, folder, name, *st);
        else sweep.backup_copy(dir_fd, folder, name, *st);
        continue;
      }
    }
    if (entry.maybe_folder) folders.push_back(name);
  }
  for (const QByteArray& name : folders) {
    if (workspace::should_ignore_snapshot_dir(QFile::decodeName(name))) continue;
    UniqueFd child(::openat(dir_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.valid()) sweep_project_folder(sweep, child.get(), child_path(folder, name), stop, depth + 1);
  }
}

void log_sweep(const LeftoverSweep& sweep, const QString& where) {
  if (sweep.removed > 0)
    spdlog::info("Removed {} file(s) ({} bytes) that an interrupted write left in {}", sweep.removed, sweep.bytes,
                 where);
  if (!sweep.kept.isEmpty())
    spdlog::info("Text an interrupted write left in {} was kept in recovery copies: {}", where, sweep.kept.size());
}

}  // namespace

LeftoverSweep sweep_project_leftovers(const QString& root, const QDateTime& before, const RecoveryCopies& copies,
                                      const common::StopEvent* stop) {
  Sweep sweep(before, &copies, root);
  const UniqueFd fd = open_folder(root);
  if (!fd.valid()) return sweep.result;
  sweep_project_folder(sweep, fd.get(), QDir::cleanPath(root), stop, 0);
  log_sweep(sweep.result, root);
  return sweep.result;
}

LeftoverSweep sweep_application_leftovers(const QString& app_dir, const QDateTime& before,
                                          const RecoveryCopies& copies) {
  Sweep sweep(before, &copies, std::nullopt);
  const QString recovery = QDir::cleanPath(copies.folder());
  for (const char* sub : kApplicationFolders) {
    const QString folder = QDir::cleanPath(*sub ? QDir(app_dir).filePath(QLatin1String(sub)) : app_dir);
    const UniqueFd fd = open_folder(folder);
    if (!fd.valid()) continue;
    for (const Entry& entry : list_folder(fd.get())) {
      if (!common::is_write_temporary_name(entry.name)) continue;
      const std::optional<struct stat> st = stat_at(fd.get(), entry.name);
      if (!st || !sweep.stale(*st)) continue;
      if (folder == recovery) sweep.recovery_temporary(fd.get(), folder, entry.name, *st);
      else sweep.remove(fd.get(), entry.name, *st);
    }
  }
  log_sweep(sweep.result, app_dir);
  return sweep.result;
}

LeftoverSweep remove_stale_snapshot_temporaries(const QString& snapshots_dir, const QDateTime& before) {
  Sweep sweep(before, nullptr, std::nullopt);
  const UniqueFd fd = open_folder(snapshots_dir);
  if (!fd.valid()) return sweep.result;
  const QByteArray prefix(kSnapshotTempPrefix), suffix(kSnapshotTempSuffix);
  for (const Entry& entry : list_folder(fd.get())) {
    if (!common::is_unique_file_name(entry.name, prefix, suffix)) continue;
    const std::optional<struct stat> st = stat_at(fd.get(), entry.name);
    if (st && sweep.stale(*st)) sweep.remove(fd.get(), entry.name, *st);
  }
  if (sweep.result.removed > 0)
    spdlog::info("Removed {} unfinished snapshot file(s) ({} bytes)", sweep.result.removed, sweep.result.bytes);
  return sweep.result;
}

}  // namespace zelo::session
