#include "core/workspace/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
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
#include "core/common/numeric.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/config/settings_access.h"
#include "core/workspace/os_error_text.h"
#include "core/workspace/path_containment.h"
#include "core/workspace/scanner_cache.h"

namespace zelo::workspace {
namespace {
using common::write_all;

std::string s(const QString& text) { return text.toStdString(); }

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

// Reads the whole file; errno describes a failure.
bool read_whole_file(const QString& path, QByteArray& out) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  out.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    if (static_cast<int64_t>(out.size()) + n > INT_MAX - 64) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<int>(n));
  }
  ::close(fd);
  return true;
}

// Copies `source` to `backup` with its content, permission bits and times.
// The copy is made in a new, exclusively created sibling and renamed onto the
// backup name, so a link planted at that name is replaced, never followed.
bool copy_to_backup(const QString& source, const QString& backup, QString& error) {
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    error = os_error_text(errno, source);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = os_error_text(S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL), source);
    ::close(in);
    return false;
  }
  const QFileInfo info(backup);
  QString tmp;
  const int out = common::create_unique_file(info.absolutePath(), "." + info.fileName() + ".", ".tmp", 0600, tmp);
  if (out < 0) {
    error = os_error_text(errno, backup);
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(out, buffer, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  if (ok) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
  }
  int err = ok ? 0 : errno;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(backup).constData()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(QFile::encodeName(tmp).constData());
    error = os_error_text(err, backup);
  }
  return ok;
}

void remove_if_present(const QString& path) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(native.constData());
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

}  // namespace

FileManager::FileManager(const std::optional<QString>& root, MemoryProbe memory_probe,
                         ProfileExistenceProbe profile_probe)
    : _memory_probe(memory_probe ? std::move(memory_probe) : MemoryProbe(read_system_memory)),
      _profile_probe(profile_probe ? std::move(profile_probe) : ProfileExistenceProbe(default_profile_probe)) {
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
    } catch (...) {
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
  text.replace(QLatin1Char('\\'), sep).replace(QLatin1Char('/'), sep);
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
  const QString full = canonical_path(QDir(*root).filePath(normalized));
  if (full.isEmpty() || !is_within_root(*root, full, kWindowsPaths)) {
    spdlog::error("[SECURITY] Path escape blocked in get_full_path: {}", s(relative));
    return std::nullopt;
  }
  return full;
}

std::optional<QString> FileManager::resolve_workspace_path(const QString& path) const {
  const auto root = _root();
  const QString trimmed = common::py_strip(path);
  if (!root || trimmed.isEmpty()) return std::nullopt;
  if (_is_explicit_absolute_path(trimmed)) {
    const QString full = canonical_path(trimmed);
    if (full.isEmpty() || !is_within_root(*root, full, kWindowsPaths)) {
      spdlog::error("[SECURITY] Path escape blocked in resolve_workspace_path: {}", s(path));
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
      spdlog::warn("[SECURITY] Ambiguous case-insensitive path refused: {}", s(path));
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
    spdlog::warn("[SECURITY] Ambiguous case-insensitive path refused: {} ({})", s(path), s(matches.join(", ")));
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

common::OpResult FileManager::check_file_size(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
    const int err = path.isEmpty() ? ENOENT : errno;
    return common::OpResult::failure("[SECURITY] File size check error: " + s(os_error_text(err, path)));
  }
  const double size_mb = static_cast<double>(st.st_size) / 1048576.0;
  const int64_t limit = _settings().max_file_size_mb;
  if (size_mb > static_cast<double>(limit)) {
    return common::OpResult::failure(
        fmt::format("[SECURITY] File too large: {:.1f}MB (limit: {}MB)", size_mb, limit));
  }
  return common::OpResult::success();
}

// ---------------------------------------------------------------- reads

FileReadResult FileManager::safe_read_file(const QString& path) {
  try {
    if (!check_memory_usage()) {
      spdlog::warn("[EXPLORER] safe_read_file blocked by memory check: {}", s(path));
      return {false, QStringLiteral("[SECURITY] Insufficient system memory")};
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || ::stat(native.constData(), &st) != 0) {
      return {false, QStringLiteral("[SECURITY] File not found: ") + path};
    }
    if (!S_ISREG(st.st_mode)) return {false, QStringLiteral("[SECURITY] Not a file: ") + path};
    const auto size_check = check_file_size(path);
    if (!size_check.ok) return {false, QString::fromStdString(size_check.text)};
    if (::access(native.constData(), R_OK) != 0) {
      return {false, QStringLiteral("[SECURITY] Read permission denied: ") + path};
    }

    if (st.st_size > config::adaptive_int_or("chunk_size", 1048576)) {
      try {
        return {true, get_scanner(path)->read_all()};
      } catch (const std::exception& e) {
        spdlog::warn("[PERFORMANCE] mmap fallback to normal read: {}", e.what());
      }
    }

    QByteArray bytes;
    if (!read_whole_file(path, bytes)) {
      const int err = errno;
      if (is_permission_error(err)) return {false, QStringLiteral("[SECURITY] Permission denied: ") + path};
      if (err == ENOMEM) return {false, QStringLiteral("[SECURITY] Insufficient memory")};
      return {false, QStringLiteral("[SECURITY] File read error: ") + path + " - " + os_error_text(err, path)};
    }
    // UTF-8 with one leading byte-order mark dropped, and universal line ends.
    // Decoded by length: the byte-array overload stops at the first NUL byte,
    // and saving that text would cut the file there.
    QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    bytes.clear();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return {true, text};
  } catch (const std::bad_alloc&) {
    return {false, QStringLiteral("[SECURITY] Insufficient memory")};
  } catch (const std::exception& e) {
    return {false, QStringLiteral("[SECURITY] File read error: ") + path + " - " + QString::fromStdString(e.what())};
  }
}

FileReadResult FileManager::safe_read_system_file(const QString& path) {
  if (needs_profile_check(path)) {
    std::optional<bool> exists;
    try {
      exists = _profile_probe(path);
    } catch (...) {
      exists.reset();  // the question could not be asked: skip it
    }
    if (exists && !*exists) return {false, QStringLiteral("PowerShell profili mevcut değil: ") + path};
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
  if (count == 1) spdlog::debug("[SECURITY] File read failed: {}", s(message));
  if (count == 4) spdlog::debug("[SECURITY] Repeated missing file suppressed: {}", s(message));
}

std::optional<QString> FileManager::read_file(const QString& path, ReadOrigin origin) {
  if (path.isEmpty()) {
    spdlog::debug("[EXPLORER] read_file: empty path");
    return std::nullopt;
  }
  try {
    QString target;
    if (_root()) {
      const auto resolved = resolve_workspace_path(path);
      if (!resolved) {
        spdlog::debug("[EXPLORER] read_file: resolve_workspace_path returned nothing for {}", s(path));
        return std::nullopt;
      }
      target = *resolved;
    } else if (origin == ReadOrigin::Agent) {
      // Without an open project nothing confines the path: the model may not
      // read the user's files.
      spdlog::debug("[EXPLORER] read_file: no workspace root, read refused: {}", s(path));
      return std::nullopt;
    } else if (!_is_explicit_absolute_path(path)) {
      spdlog::debug("[EXPLORER] read_file: non-absolute path without root: {}", s(path));
      return std::nullopt;
    } else {
      target = path;
    }
    const FileReadResult result = safe_read_file(target);
    if (result.ok) return result.text;
    spdlog::debug("[EXPLORER] read_file: safe_read_file failed for {} - {}", s(target), s(result.text));
    if (result.text.contains(QStringLiteral("[SECURITY] File not found:"))) {
      _note_missing_file(result.text);
    } else {
      spdlog::warn("[SECURITY] File read failed: {}", s(result.text));
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] File read error ({}): {}", s(path), e.what());
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- writes

bool FileManager::write_file(const QString& path, const QString& text) {
  const CachedSettings& settings = _settings();
  return safe_write_file(path, text, settings.enable_atomic_write, settings.enable_backup);
}

bool FileManager::safe_write_file(const QString& path, const QString& text, bool atomic, bool backup) {
  if (!_root() || path.isEmpty()) return false;
  const auto resolved = resolve_workspace_path(path);
  if (!resolved) return false;
  std::lock_guard lock(path_write_lock(*resolved));
  try {
    return _write_locked(*resolved, text, atomic, backup);
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] File write error ({}): {}", s(*resolved), e.what());
    return false;
  }
}

bool FileManager::_write_locked(const QString& path, const QString& text, bool atomic, bool backup) {
  release_scanner(path);

  const QString folder = QFileInfo(path).absolutePath();
  const QByteArray native_folder = QFile::encodeName(folder);
  if (!QFileInfo(folder).exists()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native_folder.constData()), ec);
    if (ec) {
      spdlog::error("[SECURITY] Directory creation failed: {} - {}", s(folder), s(os_error_text(ec.value(), folder)));
      return false;
    }
    spdlog::info("[SECURITY] Directory created: {}", s(folder));
  }
  if (::access(native_folder.constData(), W_OK) != 0) {
    spdlog::error("[SECURITY] Write permission denied: {}", s(folder));
    return false;
  }

  const QByteArray data = text.toUtf8();
  struct statvfs fs {};
  if (::statvfs(native_folder.constData(), &fs) == 0 && fs.f_frsize > 0) {
    const auto buffer_mb = config::try_adaptive_get_int("disk_space_buffer_mb");
    const long double buffer = buffer_mb ? static_cast<long double>(*buffer_mb) * 1048576.0L : 10485760.0L;
    const long double free_bytes = static_cast<long double>(fs.f_bavail) * static_cast<long double>(fs.f_frsize);
    if (free_bytes < static_cast<long double>(data.size()) + buffer) {
      spdlog::error("[SECURITY] Insufficient disk space: {}", s(path));
      return false;
    }
  }

  const QByteArray native = QFile::encodeName(path);
  const QString backup_path = path + QStringLiteral(".backup");
  bool backup_taken = false;
  struct stat st {};
  if (backup && ::stat(native.constData(), &st) == 0) {
    backup_taken = true;
    QString error;
    if (copy_to_backup(path, backup_path, error)) {
      spdlog::info("[SECURITY] Backup created: {}", s(backup_path));
    } else {
      spdlog::warn("[SECURITY] Backup creation failed: {}", s(error));
    }
  }

  auto report_failure = [&](int err, const QString& error) {
    if (is_permission_error(err) || error.contains(QLatin1String("Permission denied")) ||
        error.contains(QLatin1String("Operation not permitted"))) {
      spdlog::error("[SECURITY] Permission error: {}", s(path));
    } else {
      spdlog::error("[SECURITY] I/O error ({}): {}", s(path), s(error));
    }
    return false;
  };

  if (atomic) {
    common::AtomicWriteOptions options;
    options.create_parents = false;
    const common::OpResult result = common::atomic_write_file(path, data, options);
    if (!result.ok) return report_failure(0, QString::fromStdString(result.text));
    spdlog::info("[SECURITY] Atomic write successful: {}", s(path));
  } else {
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int err = errno;
      return report_failure(err, os_error_text(err, path));
    }
    const bool written = write_all(fd, data.constData(), static_cast<size_t>(data.size()));
    int err = written ? 0 : errno;
    if (::close(fd) != 0 && written) err = errno;
    if (err != 0) return report_failure(err, os_error_text(err, path));
    spdlog::info("[SECURITY] File written: {}", s(path));
  }

  if (backup_taken) remove_if_present(backup_path);
  return true;
}

bool FileManager::delete_file(const QString& path) {
  if (!_root() || path.isEmpty()) return false;
  const auto resolved = resolve_workspace_path(path);
  if (!resolved) return false;
  std::lock_guard lock(path_write_lock(*resolved));
  release_scanner(*resolved);
  const QByteArray native = QFile::encodeName(*resolved);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) return false;
  if (::unlink(native.constData()) != 0) {
    spdlog::error("[SECURITY] File deletion error ({}): {}", s(*resolved), s(os_error_text(errno, *resolved)));
    return false;
  }
  return true;
}

QStringList FileManager::list_files(const std::optional<QString>& folder, bool recursive) const {
  QString base;
  if (folder && !folder->isEmpty()) {
    base = *folder;
  } else if (const auto root = _root()) {
    base = *root;
  }
  if (base.isEmpty()) return {};
  QStringList out;
  if (recursive) {
    walk_files(base, QString(), out);
    return out;
  }
  static const std::set<QString> excluded = {"__pycache__", "node_modules", ".git", ".idea",
                                             ".trae",       ".venv",        ".vscode"};
  DIR* d = ::opendir(QFile::encodeName(base).constData());
  if (!d) {
    spdlog::error("[SECURITY] File listing error: {}", s(os_error_text(errno, base)));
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

}  // namespace zelo::workspace
