#pragma once
// The single gateway through which the system reads, writes, deletes and
// lists project files.
//
// Every path that names a project file is confined to the workspace root
// (links resolved, components compared). Reads refuse files that are too
// large or that come while the machine is almost out of memory; files above
// the adaptive `chunk_size` are read through the shared scanner cache.
// Writes go through a unique temporary sibling that is flushed, given the
// old file's mode and renamed over the file, behind a backup copy that is
// removed after success: "<name>.backup" when that name is free, else a
// hidden name of the application's own, so a "<name>.backup" of the user's
// is never replaced or removed. Both are recorded in the process's journal
// of made files (made_files_journal.h), with the encoding of the bytes, so
// that what a crash leaves is found by its record, never by its name. A
// write goes ahead only when the volume of the
// file's own folder has room for what it puts there (the text and the
// backup copy) plus a small fixed margin (`disk_space_buffer_mb`).
//
// Paths the file system could not hold as given (a NUL, which the kernel
// would read as the end of the name, or a character the name encoding cannot
// carry) are refused before any file call. Temporary and backup siblings
// always fit the folder's name-length limit; a file name that is itself too
// long is refused with that reason.
//
// No operation lets a failure escape: guarded operations answer with a
// common::Result (the value, or the reason), listings with an empty list;
// details go to the log with the tags "[SECURITY]", "[EXPLORER]" and
// "[PERFORMANCE]".
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/result.h"
#include "core/workspace/system_memory.h"

namespace zelo::workspace {

class OwnWriteLedger;

// Who named a path for read_file. Without an open project only a path that
// the user chose (in a file dialog) is read; the model's reads need a root.
enum class ReadOrigin { Agent, UserChosen };

#ifdef Q_OS_WIN
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// Asks whether a file exists in a way that a PowerShell profile check
// accepts. nullopt: the question could not be asked (no PowerShell, time-out).
using ProfileExistenceProbe = std::function<std::optional<bool>(const QString& path)>;

// The bytes an unprivileged writer may still use on the volume that holds
// an open folder; nothing when the file system gives no figures. Tests
// pass a fixed figure (a small or full disk).
using FreeSpaceProbe = std::function<std::optional<uint64_t>(int dir_fd)>;

// The room a write leaves free beyond what it puts on the disk, when the
// adaptive `disk_space_buffer_mb` is not at hand.
inline constexpr uint64_t kWriteFreeSpaceMargin = 16ULL * 1024 * 1024;

// A refusal of the write road ("[SECURITY] Insufficient disk space: ...",
// an operating-system error, ...) told in a few words for the chat: "no
// space left on the project's disk", "no permission to write there", ...;
// the refusal itself without its tag when no rule fits.
QString describe_write_refusal(const QString& refusal);

// Why a path names no file inside the workspace (resolve_workspace_path
// gave nothing): an empty path, a name the file system cannot hold, else an
// escape (or no open project), as the gateway's refusals say it.
QString unresolved_path_reason(const QString& path);

// Lines of a file as Python's str.splitlines() counts them.
struct FileLines {
  QString text;            // the lines read, joined by "\n"
  int64_t first_line = 0;  // 1-based, inclusive; 0 when the file has no lines
  int64_t last_line = 0;
  int64_t total_lines = 0;
};

class FileManager {
 public:
  explicit FileManager(const std::optional<QString>& root = std::nullopt, MemoryProbe memory_probe = {},
                       ProfileExistenceProbe profile_probe = {}, FreeSpaceProbe free_space_probe = {});

  // --- workspace state (read and written from several threads) ---
  std::optional<QString> root_path() const;
  // True and the root replaced when the path is an existing folder.
  bool set_root_path(const QString& path);
  // Closes the workspace (project closed, all data cleared).
  void clear_root_path();
  std::optional<QString> current_file() const;
  void set_current_file(const std::optional<QString>& path);
  QString python_path() const;
  void set_python_path(const QString& path);

  // --- containment and resolution ---
  bool is_within_workspace_path(const QString& path) const;
  std::optional<QString> resolve_workspace_path(const QString& path) const;
  std::optional<QString> get_full_path(const QString& relative) const;
  // As resolve_workspace_path for a path that exists; when it does not
  // exist exactly, the one existing path inside the root whose components
  // match without regard to case (lower-casing as the rest of the system
  // does). Nothing when there is no match or more than one.
  std::optional<QString> resolve_case_insensitive(const QString& path) const;

  // --- checks ---
  bool check_memory_usage();
  // Nothing, or "[SECURITY] File too large: ..." / "[SECURITY] File size check error: ...".
  common::Result<void> check_file_size(const QString& path);

  // --- reads (the content, or the refusal message) ---
  // No containment: for paths the user chose or a caller already resolved.
  common::Result<QString> safe_read_file(const QString& path);
  common::Result<QString> safe_read_system_file(const QString& path);
  common::Result<QString> read_file(const QString& path, ReadOrigin origin = ReadOrigin::Agent);
  // Lines `first`..`last` (1-based, inclusive; first clamped to 1..total,
  // last to first..total) under the checks of read_file. A file above the
  // adaptive `chunk_size` is read through the shared scanner: only the
  // lines asked for are decoded, and no read holds it whole.
  common::Result<FileLines> read_file_lines(const QString& path, int64_t first, int64_t last,
                                            ReadOrigin origin = ReadOrigin::Agent);
  // The file's bytes as they are, under the checks of read_file (the
  // editor decodes them in the file's own encoding).
  common::Result<QByteArray> read_file_bytes(const QString& path, ReadOrigin origin = ReadOrigin::Agent);

  // --- writes (nothing, or the reason; the reason is also logged) ---
  common::Result<void> write_file(const QString& path, const QString& text);
  common::Result<void> safe_write_file(const QString& path, const QString& text, bool atomic = true,
                                       bool backup = true);
  // As write_file, with the bytes as given: the editor's text already in
  // its file's encoding (Qt's name), which the journal of made files keeps
  // so that a save cut short can be read back.
  common::Result<void> write_file_bytes(const QString& path, const QByteArray& bytes,
                                        const QByteArray& encoding = QByteArrayLiteral("UTF-8"));
  // Removes a file inside the root; the reason when nothing was removed.
  common::Result<void> delete_file(const QString& path);
  // What this gateway last wrote to each file (noted just before each
  // write), to tell the application's own changes from other programs'.
  OwnWriteLedger& own_writes() const { return *_own_writes; }
  QStringList list_files(const std::optional<QString>& folder = std::nullopt, bool recursive = false) const;

  // --- rules (pure; the platform is explicit so both rule sets are testable) ---
  static QString _normalize_workspace_relative_path(const QString& path, bool windows = kWindowsPaths);
  static bool _is_explicit_absolute_path(const QString& path, bool windows = kWindowsPaths);
  // Key of a "file not found" message in the missing-file table.
  static QString missing_file_log_key(const QString& message, bool windows = kWindowsPaths);
  // Paths whose existence is first confirmed through PowerShell.
  static bool needs_profile_check(const QString& path);
  // How often each missing-file message was seen (process-wide).
  static int missing_file_log_count(const QString& message);
  // The name the backup copy kept beside `path` during a write takes when
  // it is free: "<name>.backup", or a shortened name with a hash of the
  // whole name when that would not fit the folder's name-length limit.
  static QString backup_path_for(const QString& path);

 private:
  struct CachedSettings {
    int64_t max_file_size_mb = 50;
    int64_t max_memory_usage_percent = 98;
    bool enable_atomic_write = true;
    bool enable_backup = true;
  };
  const CachedSettings& _settings();
  std::optional<QString> _root() const;
  void _note_missing_file(const QString& message);
  // The absolute file a read of `path` would open, or the refusal.
  common::Result<QString> _read_target(const QString& path, ReadOrigin origin) const;
  // Memory, regular file, size limit, permission; the size in bytes.
  common::Result<int64_t> _check_readable(const QString& path);
  void _note_read_failure(const QString& target, const QString& error);
  // Who writes, and the encoding of the bytes.
  struct WriteOrigin {
    QByteArray encoding = QByteArrayLiteral("UTF-8");
    QString writer;
  };
  common::Result<void> _write_bytes(const QString& path, const QByteArray& data, bool atomic, bool backup,
                                    const WriteOrigin& origin);
  common::Result<void> _write_locked(const QString& path, const QByteArray& data, bool atomic, bool backup,
                                     const WriteOrigin& origin);

  mutable std::mutex _state_mutex;
  std::optional<QString> _root_path;
  std::optional<QString> _current_file;
  QString _python_path;

  std::once_flag _settings_once;
  CachedSettings _cached_settings;
  std::shared_ptr<OwnWriteLedger> _own_writes;
  MemoryProbe _memory_probe;
  ProfileExistenceProbe _profile_probe;
  FreeSpaceProbe _free_space_probe;
};

}  // namespace zelo::workspace
