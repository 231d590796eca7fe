#include "core/session/leftover_temporaries.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTextCodec>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/made_files_journal.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/common/unique_fd.h"
#include "core/logging/qstring_format.h"
#include "core/session/recovery_copies.h"
#include "core/workspace/loaded_file_record.h"

namespace zelo::session {
namespace {

using common::LeftFileRecord;
using common::MadeFileKind;
using common::UniqueFd;

qint64 ms_of(const timespec& t) { return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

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

// The whole regular file `name` of the open folder (not followed when it
// is a link), when it is at most `limit` bytes.
std::optional<QByteArray> read_whole(int dir_fd, const QByteArray& name, qint64 limit) {
  const UniqueFd fd = open_regular_at(dir_fd, name);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size > limit) return std::nullopt;
  return read_start(fd.get(), st.st_size);
}

// Whether the regular file at `path` begins with (or holds exactly) `bytes`.
bool file_starts_with(const QString& path, const QByteArray& bytes) {
  const auto native = common::native_path(path);
  if (!native) return false;
  const UniqueFd fd(::open(native->constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto start = read_start(fd.get(), bytes.size());
  return start && *start == bytes;
}

// Whether the regular file at `path` holds exactly `bytes`.
bool file_holds(const QString& path, const QByteArray& bytes) {
  const auto native = common::native_path(path);
  if (!native) return false;
  struct stat st {};
  return ::lstat(native->constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size() &&
         file_starts_with(path, bytes);
}

// The editor's text (line breaks as LF) of `bytes` written in `encoding`
// (Qt's name; UTF-8 when none is recorded), perhaps cut inside the last
// character (a write stopped mid-way); none when the bytes are no text in
// that encoding.
std::optional<QString> recorded_text(const QByteArray& bytes, const QByteArray& encoding) {
  QString text;
  const QByteArray name = encoding.isEmpty() ? QByteArrayLiteral("UTF-8") : encoding;
  if (name.compare("UTF-8", Qt::CaseInsensitive) == 0) {
    bool decoded = false;
    for (int cut = 0; cut <= 3 && cut <= bytes.size() && !decoded; ++cut) {
      // Only the bytes of one unfinished character may be dropped.
      if (cut > 0 && (static_cast<unsigned char>(bytes[bytes.size() - cut]) & 0x80) == 0) return std::nullopt;
      decoded = common::decode_utf8_strict(
          std::string_view(bytes.constData(), static_cast<size_t>(bytes.size() - cut)), text);
    }
    if (!decoded) return std::nullopt;
  } else {
    QTextCodec* codec = QTextCodec::codecForName(name);
    if (!codec) return std::nullopt;
    // The byte-order mark is read as a character and dropped below; the
    // bytes of a character the cut left unfinished stay in the state.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) return std::nullopt;
  }
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QDateTime modified_at(const struct stat& st) { return QDateTime::fromMSecsSinceEpoch(ms_of(st.st_mtim), Qt::UTC); }

// One sweep: where kept text goes, what was done.
class Sweep {
 public:
  explicit Sweep(const RecoveryCopies& copies) : copies_(copies) {}

  void remove(int dir_fd, const QByteArray& name, const QString& path) {
    struct stat st {};
    const bool known = ::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (::unlinkat(dir_fd, name.constData(), 0) != 0) {
      spdlog::warn("{} was left by an interrupted write but cannot be removed: {}", path, std::strerror(errno));
      result.left << path;
      return;
    }
    ++result.removed;
    if (known) result.bytes += st.st_size;
  }

  // Keeps `copy` as a recovery copy, then removes the leftover.
  void keep(int dir_fd, const QByteArray& name, const QString& path, RecoveryCopy copy) {
    const common::Result<QString> written = copies_.write(std::move(copy));
    if (!written) {
      spdlog::warn("Text a crash left in {} could not be kept as a recovery copy ({}); the file stays", path,
                   written.error());
      result.left << path;
      // Tried again at a later sweep.
      retry = true;
      return;
    }
    const QString copy_name = QFileInfo(*written).fileName();
    if (::unlinkat(dir_fd, name.constData(), 0) != 0) {
      // The text stays once, where it was: a copy beside a leftover that
      // cannot go would be made again at every sweep.
      spdlog::warn("{} cannot be removed ({}); its text stays there, not copied", path, std::strerror(errno));
      if (const auto removed = copies_.remove(copy_name); !removed)
        spdlog::warn("Recovery copy {} could not be taken back: {}", copy_name, removed.error());
      result.left << path;
      return;
    }
    result.kept << copy_name;
  }

  // A project write's temporary (see the header).
  void write_temporary(int dir_fd, const QByteArray& name, const LeftFileRecord& record) {
    struct stat st {};
    if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (st.st_size > kLeftoverMaxKeptBytes) {
      spdlog::warn("{} was left by an interrupted write but is too large to keep as a recovery copy; it stays",
                   record.path);
      result.left << record.path;
      return;
    }
    const std::optional<QByteArray> bytes = read_whole(dir_fd, name, kLeftoverMaxKeptBytes);
    if (!bytes) {
      result.left << record.path;
      return;
    }
    // Dropped only when the file provably holds what it was to hold: these
    // very bytes, or the whole text the write was writing. A temporary that
    // is only the file's beginning is a save that shortened the file.
    if (bytes->isEmpty()) {
      remove(dir_fd, name, record.path);
      return;
    }
    if (!record.note.target.isEmpty()) {
      const auto read = workspace::read_file_record(record.note.target);
      if (const std::optional<workspace::LoadedFileRecord> held = read ? *read : std::nullopt) {
        const bool holds_these =
            held->same_content(workspace::record_of_bytes(record.note.target, *bytes));
        const bool holds_text = record.note.text_size && held->size == *record.note.text_size &&
                                held->digest == record.note.text_sha256;
        if (holds_these || holds_text) {
          remove(dir_fd, name, record.path);
          return;
        }
      }
    }
    const std::optional<QString> text = recorded_text(*bytes, record.note.encoding);
    if (!text || text->isEmpty()) {
      spdlog::warn("{} held no {} text; it was removed", record.path,
                   record.note.encoding.isEmpty() ? std::string("UTF-8") : record.note.encoding.toStdString());
      const int removed_before = result.removed;
      remove(dir_fd, name, record.path);
      if (result.removed > removed_before) result.lost << record.path;
      return;
    }
    RecoveryCopy copy;
    copy.original_path = target_or_none(record);
    copy.project_root = root_or_none(record);
    // Whole only when these are the very bytes the write was writing (the
    // journal's size and SHA-256 of them); else only their beginning got
    // here, and the copy says how much.
    const bool editor = record.note.writer == QLatin1String("editor");
    const QString what = editor ? QStringLiteral("its save was cut short")
                                : QStringLiteral("a write of the file by the application (a change of the model, an "
                                                 "applied reply) was cut short");
    if (record.note.text_size) {
      const bool whole = bytes->size() == *record.note.text_size &&
                         QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256) == record.note.text_sha256;
      if (whole) {
        copy.reason = QStringLiteral("%1 before the file was replaced; this is the whole text that was being %2")
                          .arg(what, editor ? QStringLiteral("saved") : QStringLiteral("written"));
      } else {
        copy.cut = workspace::CutShortText{bytes->size(), *record.note.text_size};
        copy.reason = QStringLiteral("%1: %2; this is the text as far as it was written, without its end")
                          .arg(what, workspace::cut_short_words(*copy.cut));
      }
    } else {
      copy.reason = QStringLiteral("%1; this is the text that was being %2, perhaps without its end")
                        .arg(what, editor ? QStringLiteral("saved") : QStringLiteral("written"));
    }
    copy.saved_at = modified_at(st);
    copy.text = *text;
    // The file as it was before the write: a save of this text asks first
    // when the disk holds anything else by then.
    if (record.note.before_size) {
      copy.based_on_size = *record.note.before_size;
      copy.based_on_digest = record.note.before_sha256;
    }
    keep(dir_fd, name, record.path, std::move(copy));
  }

  // A backup copy of the gateway (see the header).
  void backup_copy(int dir_fd, const QByteArray& name, const LeftFileRecord& record) {
    struct stat st {};
    if (::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const std::optional<QByteArray> bytes = read_whole(dir_fd, name, kLeftoverMaxKeptBytes);
    if (!bytes) {
      result.left << record.path;
      return;
    }
    const QString& target = record.note.target;
    const bool target_is_file = !target.isEmpty() && QFileInfo(target).isFile() && !QFileInfo(target).isSymLink();
    if (!record.figures) {
      // The copy itself was cut short (its write comes before the file's,
      // which never began), and anyone may have written into it since (a
      // user's copy onto it keeps its name and inode): that the file begins
      // with what it holds proves nothing. It stays, named.
      spdlog::warn("{} is a copy the application began and never finished; it stays where it is", record.path);
      result.left << record.path;
      return;
    }
    // The file still holds what the copy holds: the copy adds nothing.
    if (target_is_file && file_holds(target, *bytes)) {
      remove(dir_fd, name, record.path);
      return;
    }
    if (record.note.atomic) {
      // A write that replaces the file in one rename: the copy goes only
      // when the file provably holds what that write wrote (it landed
      // whole); else the write never landed and the file was changed
      // since, and the copy holds its only earlier text: it stays, named.
      const auto read = target_is_file ? workspace::read_file_record(target)
                                       : common::Result<std::optional<workspace::LoadedFileRecord>>(std::nullopt);
      const std::optional<workspace::LoadedFileRecord> held = read ? *read : std::nullopt;
      if (held && record.note.text_size && held->size == *record.note.text_size &&
          held->digest == record.note.text_sha256) {
        remove(dir_fd, name, record.path);
        return;
      }
      spdlog::warn("{} holds what its file held before a write that did not land, and the file changed since; it "
                   "stays",
                   record.path);
      result.left << record.path;
      return;
    }
    const std::optional<QString> text = recorded_text(*bytes, record.note.encoding);
    if (!text) {
      spdlog::warn("{} holds what its file held before a write that was cut short; it is no text and stays",
                   record.path);
      result.left << record.path;
      return;
    }
    RecoveryCopy copy;
    copy.original_path = target_or_none(record);
    copy.project_root = root_or_none(record);
    copy.earlier_text = true;
    copy.reason = QStringLiteral("the file was being rewritten in place (without a temporary copy) when the "
                                 "application stopped; this is the text it held before that write");
    copy.saved_at = modified_at(st);
    copy.text = *text;
    keep(dir_fd, name, record.path, std::move(copy));
  }

  // A recovery copy's temporary: the copy, or what of its text can be read
  // when it was cut short.
  void recovery_temporary(int dir_fd, const QByteArray& name, const LeftFileRecord& record) {
    // Escapes can make the copy's file up to six times its text.
    const std::optional<QByteArray> bytes = read_whole(dir_fd, name, 6 * kLeftoverMaxKeptBytes);
    if (!bytes) {
      result.left << record.path;
      return;
    }
    std::optional<RecoveryCopy> copy = read_recovery_body(*bytes);
    if (!copy || copy->text.isEmpty()) {
      remove(dir_fd, name, record.path);
      return;
    }
    keep(dir_fd, name, record.path, std::move(*copy));
  }

  LeftoverSweep result;
  // The record in hand waits for a later sweep.
  bool retry = false;

 private:
  static std::optional<QString> target_or_none(const LeftFileRecord& record) {
    return record.note.target.isEmpty() ? std::nullopt : std::optional<QString>(record.note.target);
  }
  static std::optional<QString> root_or_none(const LeftFileRecord& record) {
    return record.note.project_root.isEmpty() ? std::nullopt : std::optional<QString>(record.note.project_root);
  }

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
    RecoveryCopy copy = recovery_copy_fields(fields);
    copy.text = *text;
    return copy;
  }

  const RecoveryCopies& copies_;
};

// How long a record whose folder is away (a disk that is not mounted, a
// share, a project folder renamed for a while) waits for it.
constexpr qint64 kFolderAwayDays = 30;

void log_sweep(const LeftoverSweep& sweep) {
  if (sweep.removed > 0)
    spdlog::info("Removed {} file(s) ({} bytes) that interrupted writes of the application left", sweep.removed,
                 sweep.bytes);
  if (!sweep.kept.isEmpty())
    spdlog::info("Text interrupted writes of the application left was kept in recovery copies: {}", sweep.kept.size());
}

}  // namespace

LeftoverSweep sweep_recorded_leftovers(const QString& app_dir, const RecoveryCopies& copies,
                                       const common::StopEvent* stop, const SweepFound& found) {
  Sweep sweep(copies);
  // What each leftover came to, told at once: a long journal does not hold
  // the offer of what the sweep found before.
  const auto tell = [&](const LeftoverSweep& before) {
    if (!found) return;
    LeftoverSweep part;
    part.kept = sweep.result.kept.mid(before.kept.size());
    part.lost = sweep.result.lost.mid(before.lost.size());
    part.left = sweep.result.left.mid(before.left.size());
    if (!part.kept.isEmpty() || !part.lost.isEmpty() || !part.left.isEmpty()) found(part);
  };
  for (const QString& path : common::dead_journal_paths(common::MadeFilesJournal::folder_for(app_dir))) {
    std::optional<common::DeadJournal> claimed = common::claim_dead_journal(path, &sweep.result.journals);
    if (!claimed) continue;
    common::DeadJournal& journal = *claimed;
    std::vector<size_t> keep;
    const std::vector<LeftFileRecord>& left = journal.left();
    const LeftoverSweep before = sweep.result;
    for (size_t i = 0; i < left.size(); ++i) {
      if (stop && stop->is_set()) {
        keep.push_back(i);
        continue;
      }
      const LeftFileRecord& record = left[i];
      const auto native = common::native_path(record.path);
      if (!native) continue;
      const int slash = native->lastIndexOf('/');
      if (slash < 0) continue;
      const QByteArray folder = slash == 0 ? QByteArrayLiteral("/") : native->left(slash);
      const QByteArray name = native->mid(slash + 1);
      const UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dir.valid()) {
        const bool away = errno == ENOENT || errno == ENOTDIR;
        if (away && journal.started().isValid() &&
            journal.started().daysTo(QDateTime::currentDateTimeUtc()) < kFolderAwayDays)
          keep.push_back(i);
        continue;
      }
      // Only the very file the process made (on a disk mounted again, under
      // another device number too): a file of the same name made since (by
      // anyone) is not ours.
      const std::optional<common::MadeFileIdentity> there = common::identity_at(dir.get(), name);
      if (!there || !common::same_made_file(record.identity, *there)) continue;
      // And only while it is as the process last wrote it: a file written
      // into since (a user's copy over a leftover backup) is the writer's.
      const LeftoverSweep before_record = sweep.result;
      if (record.figures) {
        const UniqueFd file = open_regular_at(dir.get(), name);
        if (!file.valid() || common::figures_of(file.get()) != record.figures) {
          // Not provably as the application left it (written into, or only
          // a time moved): left as it is, and named where it lies.
          spdlog::warn("{} changed since the application made it; it is left as it is", record.path);
          sweep.result.left << record.path;
          tell(before_record);
          continue;
        }
      }
      sweep.retry = false;
      switch (record.note.kind) {
        case MadeFileKind::Replaceable:
          sweep.remove(dir.get(), name, record.path);
          break;
        case MadeFileKind::ProjectText:
          sweep.write_temporary(dir.get(), name, record);
          break;
        case MadeFileKind::BackupCopy:
          sweep.backup_copy(dir.get(), name, record);
          break;
        case MadeFileKind::RecoveryCopy:
          sweep.recovery_temporary(dir.get(), name, record);
          break;
      }
      if (sweep.retry) keep.push_back(i);
      tell(before_record);
    }
    journal.settle(keep);
    if (sweep.result.removed != before.removed || sweep.result.kept.size() != before.kept.size())
      spdlog::info("Swept what {} left (journal {})", journal.maker(), journal.path());
  }
  log_sweep(sweep.result);
  return sweep.result;
}

}  // namespace zelo::session
