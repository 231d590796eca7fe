/*
 * Turns session files into JSON records and back, and works out the paths they live under. A read
 * goes from file type and size to bytes, digest and parse, and each early return leaves an empty
 * object, with flags telling the caller why. The write functions form a chain from value to bytes
 * to content, ending in one atomic write that can report the placed file's identity. Kept-file
 * names are built and taken apart here, so both sides must agree on their form.
 */
#include "core/session/session_files.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/process_mark.h"
#include "core/common/stop_event.h"
#include "core/common/unreadable_file.h"
#include "core/logging/qstring_format.h"
#include "core/session/session_naming.h"

namespace zelo::session {
namespace {

// Builds the result for a file that must not be used: `existed` stays true while object and digest
// stay empty. The new name is added to the reason only when the move worked; otherwise the file is
// still at its path.
SessionFileRead refused(const QString& path, const QString& why) {
  SessionFileRead read;
  read.existed = true;
  const std::optional<QString> moved = common::set_aside_unreadable_file(path);
  read.set_aside_reason = moved ? QStringLiteral("%1 (kept as %2)").arg(why, QFileInfo(*moved).fileName()) : why;
  spdlog::warn("Session file {} unreadable: {}", path, *read.set_aside_reason);
  return read;
}

}  // namespace

bool session_path_present(const QString& path) {
  const auto native = common::native_path(path);
  // lstat looks at the link itself, so a link whose target is gone still counts as present.
  struct stat st {};
  return native && ::lstat(native->constData(), &st) == 0;
}

SessionFileRead read_session_file(const QString& path, const common::StopEvent* stop,
                                  common::StreamedArrayMember* streamed) {
  SessionFileRead read;
  const auto native = common::native_path(path);
  if (!native) return read;
  struct stat st {};
  if (::lstat(native->constData(), &st) != 0) return read;  // missing: an empty record
  if (S_ISLNK(st.st_mode)) return refused(path, QStringLiteral("the session file is a symbolic link"));
  if (!S_ISREG(st.st_mode)) {
    // A folder or device stays where it is; the next write reports it.
    read.existed = true;
    read.set_aside_reason = QStringLiteral("the session file is not a regular file");
    return read;
  }
  // Checked before the bytes are loaded, so an oversized file costs no memory. A file of exactly
  // the limit passes; the shift turns bytes into megabytes, 268435456 >> 20 = 256.
  if (st.st_size > kMaxSessionFileBytes)
    return refused(path, QStringLiteral("the session file is larger than %1 MB").arg(kMaxSessionFileBytes >> 20));
  // Read whole, so that what is parsed and what is digested are the same
  // bytes.
  const common::Result<QByteArray> bytes = common::read_regular_file(path);
  // The content was never seen, so nothing shows it to be bad: the file stays in place and only
  // the reason is returned.
  if (!bytes) {
    read.existed = true;
    read.set_aside_reason = bytes.error();
    return read;
  }
  if (stop && stop->is_set()) {
    read.stopped = true;
    return read;
  }
  // Taken over the bytes as stored, including a byte order mark that the parser is not shown.
  const QByteArray digest = stored_digest(*bytes);
  std::string_view text(bytes->constData(), static_cast<size_t>(bytes->size()));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  common::Result<ordered_json> parsed = streamed
                                            ? common::parse_json_checked(text, common::kJsonMaxDepth, stop, *streamed)
                                            : common::parse_json_checked(text, common::kJsonMaxDepth, stop);
  // Must come before the error handling below: a parse cut short by the stop also returns an
  // error, and would otherwise get an intact file set aside as broken JSON.
  if (!parsed && stop && stop->is_set()) {
    read.stopped = true;
    return read;
  }
  if (!parsed) {
    // A read failure of the moment is reported, not set aside.
    if (parsed.error().startsWith(QLatin1String("[Errno"))) {
      read.existed = true;
      read.set_aside_reason = parsed.error();
      return read;
    }
    return refused(path, parsed.error());
  }
  read.existed = true;
  read.digest = digest;
  if (!parsed->is_object()) {
    // Read as an empty record; the bytes are kept aside all the same.
    const std::optional<QString> moved = common::set_aside_unreadable_file(path);
    spdlog::warn("Session file {} does not hold a JSON object{}", path,
                 moved ? QStringLiteral("; kept as %1").arg(*moved) : QString());
    return read;
  }
  read.object = std::move(*parsed);
  return read;
}

common::Result<void> write_session_file(const QString& path, const ordered_json& value, StoredIdentity* placed,
                                        QByteArray* digest) {
  return write_session_bytes(path, QByteArray::fromStdString(common::dump_json(value, 4, /*ensure_ascii=*/false)),
                             placed, digest);
}

common::Result<void> write_session_bytes(const QString& path, const QByteArray& bytes, StoredIdentity* placed,
                                         QByteArray* digest) {
  auto written = write_session_content(
      path, [&](int fd) { return common::write_all(fd, bytes.constData(), static_cast<size_t>(bytes.size())); },
      placed);
  // A failed write gives an empty digest, so a caller's variable never keeps the value of an
  // earlier write.
  if (digest) *digest = written ? stored_digest(bytes) : QByteArray();
  return written;
}

common::Result<void> write_session_content(const QString& path, const common::ContentWriter& fill,
                                           StoredIdentity* placed) {
  struct stat st {};
  common::AtomicWriteOptions options;
  if (placed) options.placed = &st;
  auto written = common::atomic_write_file(path, fill, options);
  // `st` starts zeroed, which is not a regular file, so the caller gets an empty identity unless
  // the write succeeded and filled it in.
  if (placed) *placed = written && S_ISREG(st.st_mode) ? identity_of(st) : StoredIdentity{};
  return written;
}

SessionFiles::SessionFiles(QString app_dir)
    : app_dir_(std::move(app_dir)),
      instance_(common::ProcessMark::self().name_part() + QLatin1Char('-') +
                QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)) {}

QString SessionFiles::global_path() const { return QDir(app_dir_).filePath(QLatin1String(kGlobalSessionFileName)); }

QString SessionFiles::sessions_dir() const { return QDir(app_dir_).filePath(QLatin1String(kSessionsFolderName)); }

QString SessionFiles::project_path(const QString& root) const { return project_session_file_path(app_dir_, root); }

namespace {

// "<name>_session.json" without its ".json".
QString kept_stem(const QString& project_file) {
  QString stem = QFileInfo(project_file).fileName();
  if (stem.endsWith(QLatin1String(".json"))) stem.chop(5);
  return stem;
}

// Shared by own_kept_path() and kept_paths(); changing it would leave kept files already on disk
// unfound.
constexpr const char* kKeptInfix = ".kept-";

}  // namespace

QString SessionFiles::own_kept_path(const QString& root) const {
  const QString file = project_path(root);
  return QDir(QFileInfo(file).path()).filePath(kept_stem(file) + QLatin1String(kKeptInfix) + instance_ + QStringLiteral(".json"));
}

QStringList SessionFiles::kept_paths(const QString& root) const {
  const QString file = project_path(root);
  const QDir dir(QFileInfo(file).path());
  QStringList out;
  // Regular files only: a link is never followed into.
  const QString prefix = kept_stem(file) + QLatin1String(kKeptInfix);
  const int64_t self = common::ProcessMark::self().pid();
  // QDir::Time puts the newest first, so Reversed is what gives oldest first.
  for (const QFileInfo& info : dir.entryInfoList({prefix + QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks,
                                                 QDir::Time | QDir::Reversed)) {
    // "<mark>-<random>": the copy's process, while it runs, still writes it.
    QString copy = info.fileName().mid(prefix.size());
    // With a mark M, "M-1a2b3c4d.json" loses its 5-character ending, then everything from the last
    // dash, which leaves "M". Cutting at the last dash keeps a mark that contains dashes whole.
    copy.chop(5);
    copy = copy.left(copy.lastIndexOf(QLatin1Char('-')));
    const std::optional<common::ProcessMark> writer = common::ProcessMark::parse(copy);
    // Files of this very process are listed too, as are those whose name gives no mark; only a
    // different process that still runs holds its file back.
    if (writer && writer->pid() != self && writer->still_running()) continue;
    out << info.absoluteFilePath();
  }
  return out;
}

std::optional<QString> SessionFiles::project_path_for_read(const QString& root) const {
  // The hashed name is tried first, so it wins when both exist. Presence is enough: even a broken
  // link there is returned, and the read then refuses it instead of falling back to the legacy
  // file.
  for (bool legacy : {false, true}) {
    const QString path = project_session_file_path(app_dir_, root, legacy);
    if (session_path_present(path)) return path;
  }
  return std::nullopt;
}

}  // namespace zelo::session
