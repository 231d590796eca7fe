#include "core/workspace/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <spdlog/spdlog.h>

#include "core/common/atomic_file.h"
#include "core/common/beneath_dir.h"
#include "core/common/made_files_journal.h"
#include "core/common/unique_fd.h"
#include "core/common/numeric.h"
#include "core/common/py_lines.h"
#include "core/common/os_error_text.h"
#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/config/settings_access.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/encoding_guess.h"
#include "core/workspace/loaded_file_record.h"
#include "core/workspace/own_write_ledger.h"
#include "core/workspace/path_containment.h"
#include "core/workspace/scanner_cache.h"
#include "core/workspace/text_file_format.h"

namespace zelo::workspace {
namespace {
using common::Err;
using common::is_permission_error;
using common::Ok;
using common::os_error_text;
using common::printable_path;
using common::Result;
using common::write_all;

// The path as the file system's bytes, or the refusal of a path it cannot
// hold ("[SECURITY] Invalid path: ...").
Result<QByteArray> checked_native(const QString& path) {
  auto native = common::native_path(path);
  if (!native) return Err(QStringLiteral("[SECURITY] ") + native.error());
  return native;
}

// --- process-wide state shared by every gateway ---

// How often each "file not found" message was seen; only grows.
struct MissingFileLogCounts {
  std::mutex mutex;
  std::map<QString, int> counts;
};
MissingFileLogCounts& missing_file_log_counts() {
  static MissingFileLogCounts table;
  return table;
}

// Writes and deletions of one path never overlap, across every gateway
// instance. Paths share a lock only when their hashes collide, which merely
// serialises two unrelated writes.
std::mutex& path_write_lock(const QString& path) {
  static std::array<std::mutex, 64> locks;
  return locks[qHash(path) % locks.size()];
}

// --- small POSIX helpers ---

// Copies every byte of `in` to `out` (hashed into `hash`); errno describes
// a failure.
bool copy_bytes(int in, int out, QCryptographicHash& hash) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    hash.addData(buffer, static_cast<int>(n));
    if (!write_all(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// The copy of a file kept beside it during its write, as this write made it.
struct BackupCopy {
  QByteArray name;
  QString path;
  common::MadeFile record;
  std::optional<common::MadeFileIdentity> identity;
  // The size and SHA-256 of what it holds (the file as it was).
  int64_t size = 0;
  QByteArray sha256;
};

// Copies the file `name` of the open folder `dir` beside it, with its
// content, permission bits and times: under `preferred` ("<name>.backup")
// when that name is free or holds an earlier copy that this process made
// and recorded, otherwise under a hidden name of the application's own
// (".<name>.<12 hex>.zelo-backup"). The copy is created exclusively, never
// over a file of that name and never through a link planted there: a
// "<name>.backup" of the user's stays as it is. `folder` names the copy in
// messages.
Result<BackupCopy> make_backup_copy(int dir, const QByteArray& name, const QByteArray& preferred, const QString& folder,
                                    const common::MadeFileNote& note) {
  const auto shown = [&](const QByteArray& file) { return folder + QLatin1Char('/') + QFile::decodeName(file); };
  const int in = ::openat(dir, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return Err(os_error_text(errno, shown(preferred)));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(in);
    return Err(os_error_text(err, shown(preferred)));
  }
  // A copy that an earlier write of this process left (it failed) is ours
  // to replace.
  if (const auto journal = common::made_files_journal()) {
    if (const common::MadeFile earlier = journal->owned(dir, preferred); earlier.recorded()) {
      if (::unlinkat(dir, preferred.constData(), 0) == 0) earlier.gone();
    }
  }
  BackupCopy copy;
  copy.name = preferred;
  int out = common::create_recorded_file_at(dir, preferred, 0600, copy.record, note);
  if (out < 0 && errno == EEXIST) {
    out = common::create_unique_file_at(dir, "." + name + ".", QByteArrayLiteral(".zelo-backup"), 0600, copy.name,
                                        &copy.record, note);
  }
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return Err(os_error_text(err, shown(copy.name)));
  }
  copy.path = shown(copy.name);
  copy.identity = common::identity_of(out);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  bool ok = copy_bytes(in, out, hash) && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
  int err = ok ? 0 : errno;
  if (ok) {
    // Whole: a later write into it by anyone else changes these figures.
    copy.record.written(out);
    struct stat copied {};
    copy.size = ::fstat(out, &copied) == 0 ? copied.st_size : 0;
    copy.sha256 = hash.result();
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlinkat(dir, copy.name.constData(), 0);
    copy.record.gone();
    return Err(os_error_text(err, copy.path));
  }
  return copy;
}

// Removes the copy this write made, and nothing else: a file that took its
// name meanwhile is left alone.
void remove_backup_copy(int dir, const BackupCopy& copy) {
  const std::optional<common::MadeFileIdentity> there = common::identity_at(dir, copy.name);
  if (!there || !copy.identity || there->device != copy.identity->device || there->inode != copy.identity->inode) {
    copy.record.gone();
    return;
  }
  if (::unlinkat(dir, copy.name.constData(), 0) == 0) copy.record.gone();
}

// Top-down walk in the platform's order, as the recursive listing needs it.
void walk_files(const QString& dir, const QString& rel_dir, QStringList& out) {
  static const std::set<QString> pruned = {"__pycache__", "node_modules", ".git", ".venv"};
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (!d) return;  // unreadable subfolders are skipped silently
  QStringList files;
  QStringList subdirs;
  while (const dirent* entry = ::readdir(d)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name == "." || name == "..") continue;
    const QString full = dir + "/" + name;
    bool is_dir = entry->d_type == DT_DIR;
    bool is_link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN || is_link) {
      struct stat lst {};
      if (::lstat(QFile::encodeName(full).constData(), &lst) == 0) is_link = S_ISLNK(lst.st_mode);
      struct stat st {};
      is_dir = ::stat(QFile::encodeName(full).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) {
      files << name;
    } else if (!is_link && !pruned.count(name)) {
      // A link to a folder is neither listed nor followed.
      subdirs << name;
    }
  }
  ::closedir(d);
  for (const QString& f : files) out << (rel_dir.isEmpty() ? f : rel_dir + "/" + f);
  // Files at most four folder levels below the start are listed.
  if (rel_dir.count('/') >= 3) return;
  for (const QString& sub : subdirs) walk_files(dir + "/" + sub, rel_dir.isEmpty() ? sub : rel_dir + "/" + sub, out);
}

std::optional<bool> default_profile_probe(const QString& path) {
  if (!kWindowsPaths) return std::nullopt;  // no PowerShell to ask
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The path travels as data in the environment, never inside the command text.
  env.insert("ZELO_PROFILE_PATH", path);
  process.setProcessEnvironment(env);
  process.start("powershell",
                {"-NoProfile", "-NonInteractive", "-Command", "Test-Path -LiteralPath $env:ZELO_PROFILE_PATH"});
  if (!process.waitForStarted(5000)) return std::nullopt;
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  return QString::fromLocal8Bit(process.readAllStandardOutput()).contains("True");
}

int64_t integer_setting(const config::SettingValue& v, int64_t fallback) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<int64_t>(std::trunc(d));
  }
  return fallback;
}

bool bool_setting(const config::SettingValue& v, bool fallback) { return v.is_boolean() ? v.get<bool>() : fallback; }

// The room an unprivileged writer has on the volume of an open folder.
std::optional<uint64_t> volume_free_bytes(int dir_fd) {
  struct statvfs fs {};
  if (::fstatvfs(dir_fd, &fs) != 0 || fs.f_frsize == 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

// Whether a text the scanner read as UTF-8 is the file's text: no byte
// went unread (U+FFFD), and no declaration at its head names another
// encoding.
bool reads_as_utf8(const QString& text) {
  if (text.contains(QChar(QChar::ReplacementCharacter))) return false;
  const std::optional<QByteArray> declared = declared_encoding_of_text(text);
  return !declared || *declared == "UTF-8";
}

// The bytes of the file a text write replaces, whose form the text is
// written in: nothing when there is no such regular file; of a file above
// the read limit, its first bytes.
std::optional<QByteArray> bytes_to_write_over(const QString& path, int64_t limit_mb) {
  const qint64 limit = static_cast<qint64>(std::max<int64_t>(limit_mb, 1)) * 1024 * 1024;
  if (auto bytes = common::read_regular_file(path, limit)) return std::move(*bytes);
  if (errno != EFBIG) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.read(limit);
}

}  // namespace

FileManager::FileManager(const std::optional<QString>& root, MemoryProbe memory_probe,
                         ProfileExistenceProbe profile_probe, FreeSpaceProbe free_space_probe)
    : _own_writes(std::make_shared<OwnWriteLedger>()),
      _memory_probe(memory_probe ? std::move(memory_probe) : MemoryProbe(read_system_memory)),
      _profile_probe(profile_probe ? std::move(profile_probe) : ProfileExistenceProbe(default_profile_probe)),
      _free_space_probe(free_space_probe ? std::move(free_space_probe) : FreeSpaceProbe(volume_free_bytes)) {
  if (root && !root->isEmpty()) _root_path = QDir::cleanPath(QFileInfo(*root).absoluteFilePath());
}

// ---------------------------------------------------------------- state

std::optional<QString> FileManager::root_path() const { return _root(); }

std::optional<QString> FileManager::_root() const {
  std::lock_guard lock(_state_mutex);
  return _root_path;
}

bool FileManager::set_root_path(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (!info.exists() || !info.isDir()) return false;
  std::lock_guard lock(_state_mutex);
  _root_path = QDir::cleanPath(info.absoluteFilePath());
  return true;
}

void FileManager::clear_root_path() {
  std::lock_guard lock(_state_mutex);
  _root_path.reset();
}

std::optional<QString> FileManager::current_file() const {
  std::lock_guard lock(_state_mutex);
  return _current_file;
}

void FileManager::set_current_file(const std::optional<QString>& path) {
  std::lock_guard lock(_state_mutex);
  _current_file = path;
}

QString FileManager::python_path() const {
  std::lock_guard lock(_state_mutex);
  return _python_path;
}

void FileManager::set_python_path(const QString& path) {
  std::lock_guard lock(_state_mutex);
  _python_path = path;
}

const FileManager::CachedSettings& FileManager::_settings() {
  std::call_once(_settings_once, [this] {
    CachedSettings settings;
    try {
      settings.max_file_size_mb = integer_setting(config::get_setting("max_file_size_mb", 50), 50);
      settings.max_memory_usage_percent = integer_setting(config::get_setting("max_memory_usage_percent", 98), 98);
      settings.enable_atomic_write = bool_setting(config::get_setting("enable_atomic_write", true), true);
      settings.enable_backup = bool_setting(config::get_setting("enable_backup", true), true);
    } catch (const std::exception& e) {
      spdlog::debug("[EXPLORER] File gateway settings unreadable, defaults used: {}", e.what());
      settings = CachedSettings{};
    }
    _cached_settings = settings;
  });
  return _cached_settings;
}

// ---------------------------------------------------------------- rules

QString FileManager::_normalize_workspace_relative_path(const QString& path, bool windows) {
  const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
  QString text = common::py_strip(path);
  // Either separator on Windows; a backslash is part of a Linux name.
  if (windows) text.replace(QLatin1Char('/'), sep);
  if (text.isEmpty()) return text;
  if (windows) {
    const bool drive = text.size() >= 2 && text[1] == QLatin1Char(':');
    const bool unc = text.size() >= 3 && text[0] == sep && text[1] == sep && text[2] != sep;
    if (drive || unc) return text;
  }
  const QString dot_sep = QString(QLatin1Char('.')) + sep;
  for (;;) {
    int i = 0;
    while (i < text.size() && text[i] == sep) ++i;
    text.remove(0, i);
    if (!text.startsWith(dot_sep)) break;
    text.remove(0, 2);
  }
  return text;
}

bool FileManager::_is_explicit_absolute_path(const QString& path, bool windows) {
  const QString text = common::py_strip(path);
  if (!windows) return text.startsWith(QLatin1Char('/'));
  auto is_sep = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
  if (text.size() >= 3 && is_sep(text[0]) && is_sep(text[1]) && !is_sep(text[2])) return true;  // UNC share
  return text.size() >= 3 && text[0].isLetter() && text[1] == QLatin1Char(':') && is_sep(text[2]);
}

QString FileManager::missing_file_log_key(const QString& message, bool windows) {
  if (!windows) return message;
  QString key = message.toLower();
  key.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return key;
}

bool FileManager::needs_profile_check(const QString& path) {
  return path.contains(QStringLiteral("PowerShell_profile")) || path.endsWith(QStringLiteral(".ps1"));
}

int FileManager::missing_file_log_count(const QString& message) {
  auto& table = missing_file_log_counts();
  std::lock_guard lock(table.mutex);
  auto it = table.counts.find(missing_file_log_key(message));
  return it == table.counts.end() ? 0 : it->second;
}

QString FileManager::backup_path_for(const QString& path) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  const QByteArray name = common::fitted_sibling_name(QFile::encodeName(info.fileName()), QByteArrayLiteral(".backup"),
                                                      common::file_name_limit(dir));
  return dir + QLatin1Char('/') + QFile::decodeName(name);
}

// ---------------------------------------------------------------- containment

bool FileManager::is_within_workspace_path(const QString& path) const {
  const auto root = _root();
  if (!root || path.isEmpty()) return false;
  return is_within_root(*root, path, kWindowsPaths);
}

std::optional<QString> FileManager::get_full_path(const QString& relative) const {
  const auto root = _root();
  if (!root || relative.isEmpty()) return std::nullopt;
  const QString normalized = _normalize_workspace_relative_path(relative);
  if (normalized.isEmpty()) return std::nullopt;
  if (const auto native = checked_native(normalized); !native) {
    spdlog::error("{}", native.error());
    return std::nullopt;
  }
  const QString full = canonical_path(QDir(*root).filePath(normalized));
  if (full.isEmpty() || !is_within_root(*root, full, kWindowsPaths)) {
    spdlog::error("[SECURITY] Path escape blocked in get_full_path: {}", printable_path(relative));
    return std::nullopt;
  }
  return full;
}

std::optional<QString> FileManager::resolve_workspace_path(const QString& path) const {
  const auto root = _root();
  const QString trimmed = common::py_strip(path);
  if (!root || trimmed.isEmpty()) return std::nullopt;
  if (_is_explicit_absolute_path(trimmed)) {
    if (const auto native = checked_native(trimmed); !native) {
      spdlog::error("{}", native.error());
      return std::nullopt;
    }
    const QString full = canonical_path(trimmed);
    if (full.isEmpty() || !is_within_root(*root, full, kWindowsPaths)) {
      spdlog::error("[SECURITY] Path escape blocked in resolve_workspace_path: {}", printable_path(path));
      return std::nullopt;
    }
    return full;
  }
  return get_full_path(trimmed);
}

std::optional<QString> FileManager::resolve_case_insensitive(const QString& path) const {
  const auto exact = resolve_workspace_path(path);
  if (!exact) return std::nullopt;
  if (QFileInfo::exists(*exact)) return exact;
  const auto root = _root();
  if (!root) return std::nullopt;
  const QString canonical_root = canonical_path(*root);
  if (canonical_root.isEmpty()) return std::nullopt;
  const QStringList parts = QDir(canonical_root).relativeFilePath(*exact).split('/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;

  // Follow every case-insensitive match level by level; a candidate list
  // that grows beyond this bound is ambiguous anyway.
  constexpr int kMaxCandidates = 64;
  QStringList candidates = {canonical_root};
  for (int level = 0; level < parts.size() && !candidates.isEmpty(); ++level) {
    const bool last = level == parts.size() - 1;
    const QString wanted = common::py_lower(parts[level]);
    QStringList next;
    for (const QString& dir : candidates) {
      const QStringList entries =
          QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
      for (const QString& entry : entries) {
        if (common::py_lower(entry) != wanted) continue;
        const QString candidate = dir + "/" + entry;
        if (!last && !QFileInfo(candidate).isDir()) continue;
        next << candidate;
      }
    }
    if (next.size() > kMaxCandidates) {
      spdlog::warn("[SECURITY] Ambiguous case-insensitive path refused: {}", path);
      return std::nullopt;
    }
    candidates = next;
  }
  QStringList matches;
  for (const QString& candidate : candidates) {
    const QString full = canonical_path(candidate);
    if (!full.isEmpty() && is_within_root(*root, full, kWindowsPaths) && !matches.contains(full)) matches << full;
  }
  if (matches.size() > 1) {
    spdlog::warn("[SECURITY] Ambiguous case-insensitive path refused: {} ({})", path, matches.join(", "));
    return std::nullopt;
  }
  if (matches.isEmpty()) return std::nullopt;
  return matches.front();
}

// ---------------------------------------------------------------- checks

bool FileManager::check_memory_usage() {
  try {
    const SystemMemory memory = _memory_probe();
    const double available_percent =
        memory.total > 0 ? static_cast<double>(memory.available) / static_cast<double>(memory.total) * 100.0 : 0.0;
    const int64_t threshold = _settings().max_memory_usage_percent;
    if (memory.percent > static_cast<double>(threshold) && available_percent < 2.0) {
      spdlog::warn("[SECURITY] High memory usage: {}% (threshold: {}%), available: {:.1f}%",
                   common::py_float_repr(memory.percent), threshold, available_percent);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Memory check error: {}", e.what());
    return true;
  }
}

Result<void> FileManager::check_file_size(const QString& path) {
  const auto native = checked_native(path);
  struct stat st {};
  if (!native || ::stat(native->constData(), &st) != 0) {
    const QString why = path.isEmpty() ? os_error_text(ENOENT, path)
                        : !native      ? native.error()
                                       : os_error_text(errno, path);
    return Err(QStringLiteral("[SECURITY] File size check error: ") + why);
  }
  const double size_mb = static_cast<double>(st.st_size) / 1048576.0;
  const int64_t limit = _settings().max_file_size_mb;
  if (size_mb > static_cast<double>(limit)) {
    return Err(
        QString::fromStdString(fmt::format("[SECURITY] File too large: {:.1f}MB (limit: {}MB)", size_mb, limit)));
  }
  return Ok();
}

// ---------------------------------------------------------------- reads
namespace {

// A read of a file that passed the checks failed with `err`.
QString read_failure_reason(const QString& path, int err, const QString& error) {
  if (is_permission_error(err)) return QStringLiteral("[SECURITY] Permission denied: ") + path;
  if (err == ENOMEM) return QStringLiteral("[SECURITY] Insufficient memory");
  return QStringLiteral("[SECURITY] File read error: ") + path + " - " + error;
}

}  // namespace

Result<int64_t> FileManager::_check_readable(const QString& path) {
  if (!check_memory_usage()) {
    spdlog::warn("[EXPLORER] safe_read_file blocked by memory check: {}", printable_path(path));
    return Err(QStringLiteral("[SECURITY] Insufficient system memory"));
  }
  if (path.isEmpty()) return Err(QStringLiteral("[SECURITY] File not found: "));
  const auto native = checked_native(path);
  if (!native) return Err(native.error());
  struct stat st {};
  if (::stat(native->constData(), &st) != 0) return Err(QStringLiteral("[SECURITY] File not found: ") + path);
  if (!S_ISREG(st.st_mode)) return Err(QStringLiteral("[SECURITY] Not a file: ") + path);
  if (const auto size_check = check_file_size(path); !size_check) return Err(size_check.error());
  if (::access(native->constData(), R_OK) != 0) {
    return Err(QStringLiteral("[SECURITY] Read permission denied: ") + path);
  }
  return static_cast<int64_t>(st.st_size);
}

Result<QString> FileManager::safe_read_file(const QString& path) {
  try {
    const auto size = _check_readable(path);
    if (!size) return Err(size.error());

    const bool large = *size > config::adaptive_int_or("chunk_size", 1048576);
    if (large) {
      try {
        // The scanner reads UTF-8; a file in another encoding is decoded
        // from its bytes below.
        QString text = get_scanner(path)->read_all();
        if (reads_as_utf8(text)) return text;
      } catch (const std::exception& e) {
        spdlog::warn("[PERFORMANCE] mmap fallback to normal read: {}", e.what());
      }
    }

    auto bytes = common::read_regular_file(path);
    if (!bytes) return Err(read_failure_reason(path, errno, bytes.error()));
    // In the file's own encoding, as the editor reads it. A small file
    // loses its byte-order mark and gets LF line ends; a large one keeps
    // both, as the scanner reads it.
    if (!large) return decode_text_file(*bytes).text;
    DecodedText decoded = decode_text_file_as_written(*bytes);
    if (decoded.format.bom) decoded.text.prepend(QChar(0xFEFF));
    return std::move(decoded.text);
  } catch (const std::bad_alloc&) {
    return Err(QStringLiteral("[SECURITY] Insufficient memory"));
  } catch (const std::exception& e) {
    return Err(QStringLiteral("[SECURITY] File read error: ") + path + " - " + QString::fromStdString(e.what()));
  }
}

Result<QString> FileManager::safe_read_system_file(const QString& path) {
  if (needs_profile_check(path)) {
    std::optional<bool> exists;
    try {
      exists = _profile_probe(path);
    } catch (const std::exception& e) {
      spdlog::debug("[EXPLORER] PowerShell profile check skipped: {}", e.what());
      exists.reset();  // the question could not be asked: skip it
    }
    if (exists && !*exists) return Err(QStringLiteral("PowerShell profili mevcut değil: ") + path);
  }
  return safe_read_file(path);
}

void FileManager::_note_missing_file(const QString& message) {
  int count = 0;
  {
    auto& table = missing_file_log_counts();
    std::lock_guard lock(table.mutex);
    count = ++table.counts[missing_file_log_key(message)];
  }
  if (count == 1) spdlog::debug("[SECURITY] File read failed: {}", message);
  if (count == 4) spdlog::debug("[SECURITY] Repeated missing file suppressed: {}", message);
}

Result<QString> FileManager::_read_target(const QString& path, ReadOrigin origin) const {
  if (path.isEmpty()) {
    spdlog::debug("[EXPLORER] read_file: empty path");
    return Err(unresolved_path_reason(path));
  }
  if (const auto native = checked_native(path); !native) {
    spdlog::warn("{}", native.error());
    return Err(native.error());
  }
  if (_root()) {
    const auto resolved = resolve_workspace_path(path);
    if (!resolved) {
      spdlog::debug("[EXPLORER] read_file: resolve_workspace_path returned nothing for {}", path);
      return Err(unresolved_path_reason(path));
    }
    return *resolved;
  }
  if (origin == ReadOrigin::Agent) {
    // Without an open project nothing confines the path: the model may not
    // read the user's files.
    spdlog::debug("[EXPLORER] read_file: no workspace root, read refused: {}", path);
    return Err(unresolved_path_reason(path));
  }
  if (!_is_explicit_absolute_path(path)) {
    spdlog::debug("[EXPLORER] read_file: non-absolute path without root: {}", path);
    return Err(QStringLiteral("[SECURITY] A relative path needs an open project: ") + path);
  }
  return path;
}

void FileManager::_note_read_failure(const QString& target, const QString& error) {
  spdlog::debug("[EXPLORER] read_file: safe_read_file failed for {} - {}", target, error);
  if (error.contains(QStringLiteral("[SECURITY] File not found:"))) {
    _note_missing_file(error);
  } else {
    spdlog::warn("[SECURITY] File read failed: {}", error);
  }
}

Result<QString> FileManager::read_file(const QString& path, ReadOrigin origin) {
  try {
    const auto target = _read_target(path, origin);
    if (!target) return target;
    auto result = safe_read_file(*target);
    if (!result) _note_read_failure(*target, result.error());
    return result;
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] File read error ({}): {}", path, e.what());
    return Err(QStringLiteral("[SECURITY] File read error: ") + path + " - " + QString::fromStdString(e.what()));
  }
}

Result<QByteArray> FileManager::read_file_bytes(const QString& path, ReadOrigin origin) {
  try {
    const auto target = _read_target(path, origin);
    if (!target) return Err(target.error());
    if (const auto size = _check_readable(*target); !size) {
      _note_read_failure(*target, size.error());
      return Err(size.error());
    }
    auto bytes = common::read_regular_file(*target);
    if (!bytes) {
      const QString why = read_failure_reason(*target, errno, bytes.error());
      _note_read_failure(*target, why);
      return Err(why);
    }
    return std::move(*bytes);
  } catch (const std::bad_alloc&) {
    return Err(QStringLiteral("[SECURITY] Insufficient memory"));
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] File read error ({}): {}", path, e.what());
    return Err(QStringLiteral("[SECURITY] File read error: ") + path + " - " + QString::fromStdString(e.what()));
  }
}

Result<FileLines> FileManager::read_file_lines(const QString& path, int64_t first, int64_t last, ReadOrigin origin) {
  // The range rule: first within 1..total, last within first..total.
  const auto clamp = [&](int64_t total) {
    FileLines lines;
    lines.total_lines = total;
    if (total <= 0) return lines;
    lines.first_line = std::clamp<int64_t>(first, 1, total);
    lines.last_line = std::clamp<int64_t>(last, lines.first_line, total);
    return lines;
  };
  try {
    const auto target = _read_target(path, origin);
    if (!target) return Err(target.error());
    const auto size = _check_readable(*target);
    if (!size) {
      _note_read_failure(*target, size.error());
      return Err(size.error());
    }
    if (*size > config::adaptive_int_or("chunk_size", 1048576)) {
      // Only the lines asked for are read and decoded; the line index stays
      // with the cached scanner for the next range of the same file.
      try {
        const auto scanner = get_scanner(*target);
        FileLines lines = clamp(scanner->python_line_count());
        if (lines.total_lines > 0) lines.text = scanner->get_python_lines(lines.first_line - 1, lines.last_line);
        // The scanner's lines are UTF-8; a file in another encoding (its
        // mark or its declaration at the head, or a byte UTF-8 does not
        // decode among the lines) is read whole in its own.
        if (reads_as_utf8(scanner->get_python_lines(0, 2)) && !lines.text.contains(QChar(QChar::ReplacementCharacter)))
          return lines;
      } catch (const std::exception& e) {
        spdlog::warn("[PERFORMANCE] Line scanner unavailable, reading whole file: {}", e.what());
      }
    }
    auto text = safe_read_file(*target);
    if (!text) {
      _note_read_failure(*target, text.error());
      return Err(text.error());
    }
    FileLines lines = clamp(common::py_line_count(*text));
    if (lines.total_lines > 0) lines.text = common::py_line_range(*text, lines.first_line - 1, lines.last_line);
    return lines;
  } catch (const std::bad_alloc&) {
    return Err(QStringLiteral("[SECURITY] Insufficient memory"));
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] File read error ({}): {}", path, e.what());
    return Err(QStringLiteral("[SECURITY] File read error: ") + path + " - " + QString::fromStdString(e.what()));
  }
}

// ---------------------------------------------------------------- writes

Result<void> FileManager::write_file(const QString& path, const QString& text) {
  const CachedSettings& settings = _settings();
  return safe_write_file(path, text, settings.enable_atomic_write, settings.enable_backup);
}

Result<void> FileManager::safe_write_file(const QString& path, const QString& text, bool atomic, bool backup) {
  // The text goes in the form of the file it replaces (its encoding,
  // byte-order mark and line breaks, or the encoding the text declares):
  // never in another encoding without a word.
  const std::optional<QString> resolved =
      _root() && !path.isEmpty() ? resolve_workspace_path(path) : std::optional<QString>();
  if (!resolved) return Err(unresolved_path_reason(path));
  const EncodedText encoded = encode_text_over_file(bytes_to_write_over(*resolved, _settings().max_file_size_mb), text);
  if (encoded.change) {
    const QString why =
        QStringLiteral("[SECURITY] %1; nothing was written").arg(describe_format_change(*encoded.change));
    spdlog::error("{}", why);
    return Err(why);
  }
  WriteOrigin origin;
  origin.encoding = encoded.format.encoding;
  return _write_bytes(path, encoded.bytes, atomic, backup, origin);
}

Result<void> FileManager::write_file_bytes(const QString& path, const QByteArray& bytes, const QByteArray& encoding) {
  const CachedSettings& settings = _settings();
  WriteOrigin origin;
  origin.encoding = encoding;
  origin.writer = QStringLiteral("editor");
  return _write_bytes(path, bytes, settings.enable_atomic_write, settings.enable_backup, origin);
}

Result<void> FileManager::_write_bytes(const QString& path, const QByteArray& data, bool atomic, bool backup,
                                       const WriteOrigin& origin) {
  if (!_root() || path.isEmpty()) return Err(unresolved_path_reason(path));
  const auto resolved = resolve_workspace_path(path);
  if (!resolved) return Err(unresolved_path_reason(path));
  std::lock_guard lock(path_write_lock(*resolved));
  try {
    return _write_locked(*resolved, data, atomic, backup, origin);
  } catch (const std::exception& e) {
    const QString why =
        QStringLiteral("[SECURITY] File write error (%1): %2").arg(*resolved, QString::fromUtf8(e.what()));
    spdlog::error("{}", why);
    return Err(why);
  }
}

// ---------------------------------------------------------------- write steps
namespace {

// Logs a refusal of the write road and answers it.
Err refuse_write(const QString& why) {
  spdlog::error("{}", why);
  return Err(why);
}

// The file's own name must fit the folder's name-length limit; its
// temporary and backup siblings are fitted by the atomic-file helpers.
Result<void> check_name_length(const QString& path, const QString& folder) {
  const qsizetype name_bytes = QFile::encodeName(QFileInfo(path).fileName()).size();
  const long limit = common::file_name_limit(folder);
  if (name_bytes <= limit) return Ok();
  return refuse_write(
      QStringLiteral("[SECURITY] File name too long: %1 bytes (limit %2): %3").arg(name_bytes).arg(limit).arg(path));
}

// The folder a project file goes into, opened from the real root without
// following a link at any component (missing folders created when
// `create`), and the file's name in it. Everything the write creates is
// made relative to that descriptor, so a folder swapped for a link after
// the path was resolved can never carry the write elsewhere: the walk meets
// the link and refuses, as it refuses a link out of the project.
struct PlacedFile {
  common::UniqueFd dir;
  QByteArray name;
  QString folder;  // the folder's path, for messages
};

Result<PlacedFile> place_in_root(const QString& root, const QString& path, bool create) {
  const QString real_root = canonical_path(root);
  if (real_root.isEmpty()) return refuse_write(QStringLiteral("[SECURITY] Project folder unavailable: ") + root);
  const QString relative = QDir(real_root).relativeFilePath(path);
  const QFileInfo info(relative);
  if (relative.isEmpty() || relative == QLatin1String(".") || relative == QLatin1String("..") ||
      relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative) || info.fileName().isEmpty()) {
    return refuse_write(QStringLiteral("[SECURITY] Path outside workspace or no project open: ") + printable_path(path));
  }
  const QString folder_relative = info.path() == QLatin1String(".") ? QString() : info.path();
  PlacedFile placed;
  // Cut from the whole path once it is masked: a held key the path's "/"
  // splits into a folder and a file name shows in neither.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QString folder = QFileInfo(path).absolutePath();
  placed.folder = absolute.startsWith(folder) ? common::masked_part(absolute, 0, folder.size())
                                              : common::masked_part(folder, 0);
  placed.name = QFile::encodeName(info.fileName());
  common::UniqueFd root_fd(::open(QFile::encodeName(real_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return refuse_write(QStringLiteral("[SECURITY] Project folder unavailable: ") + os_error_text(errno, real_root));
  // Looked up by its real path (the shown one may have a held key masked in
  // it), for the messages only: the walk decides what is used.
  const bool folder_existed = !create || QFileInfo::exists(folder);
  common::BeneathDir dir = common::open_dir_beneath(root_fd.get(), QFile::encodeName(folder_relative), create);
  if (!dir) {
    if (dir.link_in_way) {
      return refuse_write(QStringLiteral("[SECURITY] Path escape blocked: a symbolic link is on the way to ") +
                          printable_path(path));
    }
    if (!folder_existed) {
      return refuse_write(QStringLiteral("[SECURITY] Directory creation failed: %1 - %2")
                              .arg(placed.folder, os_error_text(dir.error, placed.folder)));
    }
    // Something that is not a folder stands where the file's folder is.
    if (create) return refuse_write(QStringLiteral("[SECURITY] I/O error (%1): %2").arg(path, os_error_text(dir.error, path)));
    return Err(os_error_text(dir.error, path));
  }
  if (!folder_existed) spdlog::info("[SECURITY] Directory created: {}", placed.folder);
  placed.dir = std::move(dir.fd);
  return placed;
}

// What the write puts on the folder's volume (`bytes`: the text and the
// backup copy) plus the margin must fit the room left there. The margin is
// the adaptive disk_space_buffer_mb, a small fixed figure: the free space of
// the volume the write goes to is what counts, never a share of another.
Result<void> check_free_space(const QString& path, std::optional<uint64_t> free_bytes, uint64_t bytes) {
  if (!free_bytes) return Ok();  // the file system gives no figures
  const auto buffer_mb = config::try_adaptive_get_int("disk_space_buffer_mb");
  const uint64_t margin =
      buffer_mb && *buffer_mb >= 0 ? static_cast<uint64_t>(*buffer_mb) * 1048576ULL : kWriteFreeSpaceMargin;
  if (*free_bytes < bytes || *free_bytes - bytes < margin) {
    return refuse_write(QStringLiteral("[SECURITY] Insufficient disk space: %1 (%2 MB free, %3 MB needed)")
                            .arg(path)
                            .arg(*free_bytes / 1048576ULL)
                            .arg((bytes + margin + 1048575ULL) / 1048576ULL));
  }
  return Ok();
}

// A failed replacement: a permission failure, else an input/output one.
Result<void> replace_failure(const QString& path, int err, const QString& error) {
  if (is_permission_error(err) || error.contains(QLatin1String("Permission denied")) ||
      error.contains(QLatin1String("Operation not permitted"))) {
    return refuse_write(QStringLiteral("[SECURITY] Permission error: ") + path);
  }
  return refuse_write(QStringLiteral("[SECURITY] I/O error (%1): %2").arg(path, error));
}

// Replaces the file's content: through a temporary sibling renamed over it
// (atomic; the temporary recorded as `note` says), or by truncating and
// writing the file itself.
Result<void> replace_content(const QString& path, const PlacedFile& placed, const QByteArray& data, bool atomic,
                             const common::MadeFileNote& note) {
  if (atomic) {
    common::AtomicWriteOptions options;
    options.create_parents = false;
    options.journal_note = note;
    const auto written = common::atomic_write_at(placed.dir.get(), placed.name, data, options, path);
    if (!written) return replace_failure(path, 0, written.error());
    spdlog::info("[SECURITY] Atomic write successful: {}", path);
    return Ok();
  }
  const int fd =
      ::openat(placed.dir.get(), placed.name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    return replace_failure(path, err, os_error_text(err, path));
  }
  const bool written = write_all(fd, data.constData(), static_cast<size_t>(data.size()));
  int err = written ? 0 : errno;
  if (::close(fd) != 0 && written) err = errno;
  if (err != 0) return replace_failure(path, err, os_error_text(err, path));
  spdlog::info("[SECURITY] File written: {}", path);
  return Ok();
}

}  // namespace

Result<void> FileManager::_write_locked(const QString& path, const QByteArray& data, bool atomic, bool backup,
                                        const WriteOrigin& origin) {
  const auto native = checked_native(path);
  if (!native) return refuse_write(native.error());
  const auto root = _root();
  if (!root) return refuse_write(unresolved_path_reason(path));
  release_scanner(path);

  if (auto ok = check_name_length(path, QFileInfo(path).absolutePath()); !ok) return ok;
  auto placed = place_in_root(*root, path, /*create=*/true);
  if (!placed) return Err(placed.error());
  const int dir = placed->dir.get();
  if (::faccessat(dir, ".", W_OK, 0) != 0) {
    return refuse_write(QStringLiteral("[SECURITY] Write permission denied: ") + placed->folder);
  }
  // The backup stays beside the file when the replacement fails.
  const QByteArray backup_name =
      common::fitted_sibling_name(placed->name, QByteArrayLiteral(".backup"), common::file_name_limit_at(dir));
  struct stat st {};
  const bool backup_taken = backup && ::fstatat(dir, placed->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISREG(st.st_mode);
  const uint64_t backup_bytes = backup_taken ? static_cast<uint64_t>(st.st_size) : 0;
  if (auto ok = check_free_space(path, _free_space_probe(dir), static_cast<uint64_t>(data.size()) + backup_bytes); !ok)
    return ok;
  // What the journal of made files records of this write's files.
  common::MadeFileNote note;
  note.target = path;
  note.encoding = origin.encoding;
  note.project_root = *root;
  note.writer = origin.writer;
  note.atomic = atomic;
  // The text being written, recorded with the backup copy too: a sweep
  // removes the copy only once the file provably holds that text.
  note.text_size = data.size();
  note.text_sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
  std::optional<BackupCopy> backup_copy;
  if (backup_taken) {
    common::MadeFileNote backup_note = note;
    backup_note.kind = common::MadeFileKind::BackupCopy;
    if (auto copied = make_backup_copy(dir, placed->name, backup_name, placed->folder, backup_note)) {
      spdlog::info("[SECURITY] Backup created: {}", copied->path);
      backup_copy = std::move(*copied);
    } else {
      spdlog::warn("[SECURITY] Backup creation failed: {}", copied.error());
    }
  }

  // Noted before the file changes, so whoever sees the change finds it.
  _own_writes->note(path, data);
  note.kind = common::MadeFileKind::ProjectText;
  // What a sweep after a crash needs to decide on the temporary: the text
  // being written (above), and the file as it was (whose copy the backup
  // holds).
  if (backup_copy) {
    note.before_size = backup_copy->size;
    note.before_sha256 = backup_copy->sha256;
  } else if (const auto read = read_file_record(path); read && *read) {
    note.before_size = (*read)->size;
    note.before_sha256 = (*read)->digest;
  }
  // A failed write keeps its copy beside the file.
  if (auto ok = replace_content(path, *placed, data, atomic, note); !ok) return ok;
  if (backup_copy) remove_backup_copy(dir, *backup_copy);
  return Ok();
}

Result<void> FileManager::delete_file(const QString& path) {
  const auto root = _root();
  if (!root || path.isEmpty()) return Err(unresolved_path_reason(path));
  const auto resolved = resolve_workspace_path(path);
  if (!resolved) return Err(unresolved_path_reason(path));
  const auto native = checked_native(*resolved);
  if (!native) return Err(native.error());
  std::lock_guard lock(path_write_lock(*resolved));
  release_scanner(*resolved);
  // Removed relative to its folder, reached without following a link, so a
  // folder swapped for a link meanwhile never leads the removal outside.
  auto placed = place_in_root(*root, *resolved, /*create=*/false);
  if (!placed) return Err(QStringLiteral("[SECURITY] File not found: ") + *resolved);
  struct stat st {};
  if (::fstatat(placed->dir.get(), placed->name.constData(), &st, 0) != 0)
    return Err(QStringLiteral("[SECURITY] File not found: ") + *resolved);
  if (::unlinkat(placed->dir.get(), placed->name.constData(), 0) != 0) {
    const QString why = os_error_text(errno, *resolved);
    spdlog::error("[SECURITY] File deletion error ({}): {}", *resolved, why);
    return Err(why);
  }
  return Ok();
}

QStringList FileManager::list_files(const std::optional<QString>& folder, bool recursive) const {
  QString base;
  if (folder && !folder->isEmpty()) {
    base = *folder;
  } else if (const auto root = _root()) {
    base = *root;
  }
  if (base.isEmpty()) return {};
  const auto native = checked_native(base);
  if (!native) {
    spdlog::error("[SECURITY] File listing error: {}", native.error());
    return {};
  }
  QStringList out;
  if (recursive) {
    walk_files(base, QString(), out);
    return out;
  }
  static const std::set<QString> excluded = {"__pycache__", "node_modules", ".git", ".idea",
                                             ".trae",       ".venv",        ".vscode"};
  DIR* d = ::opendir(native->constData());
  if (!d) {
    spdlog::error("[SECURITY] File listing error: {}", os_error_text(errno, base));
    return {};
  }
  while (const dirent* entry = ::readdir(d)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name == "." || name == ".." || excluded.count(name)) continue;
    out << name;
  }
  ::closedir(d);
  return out;
}

QString unresolved_path_reason(const QString& path) {
  if (common::py_strip(path).isEmpty()) return QStringLiteral("[SECURITY] Empty path");
  if (const auto native = checked_native(path); !native) return native.error();
  return QStringLiteral("[SECURITY] Path outside workspace or no project open: ") + printable_path(path);
}

QString describe_write_refusal(const QString& refusal) {
  // The gateway's own refusals first, then the operating system's texts
  // that an I/O refusal quotes; the first rule that fits tells it.
  static const std::array<std::pair<const char*, const char*>, 14> kRules = {{
      {"Insufficient disk space", "no space left on the project's disk"},
      {"No space left on device", "no space left on the project's disk"},
      {"Disk quota exceeded", "the disk quota is used up"},
      {"Read-only file system", "the project's disk is read-only"},
      {"Write permission denied", "no permission to write there"},
      {"Permission error", "no permission to write there"},
      {"Permission denied", "no permission to write there"},
      {"Operation not permitted", "no permission to write there"},
      {"Project folder unavailable", "the project folder is unavailable"},
      {"Path outside workspace or no project open", "the path is outside the project (or no project is open)"},
      {"File name too long", "the file name is too long"},
      {"Directory creation failed", "its folder could not be created"},
      {"symbolic link", "a symbolic link is in the way"},
      {"target is a folder", "a folder is in the way"},
  }};
  for (const auto& [needle, told] : kRules)
    if (refusal.contains(QLatin1String(needle), Qt::CaseInsensitive)) return QString::fromLatin1(told);
  if (refusal.contains(QLatin1String("Is a directory"))) return QStringLiteral("a folder is in the way");
  if (refusal.contains(QLatin1String("Not a directory"))) return QStringLiteral("a file is in the way of its folder");
  QString text = refusal.trimmed();
  if (text.startsWith(QLatin1String("[SECURITY] "))) text = text.mid(11);
  return text.isEmpty() ? QStringLiteral("the write was refused") : text;
}

}  // namespace zelo::workspace
