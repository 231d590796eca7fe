#include "core/workspace/loaded_file_record.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/unique_fd.h"

namespace zelo::workspace {
namespace {

QString not_regular(const QString& path, const struct stat& st) {
  return S_ISDIR(st.st_mode) ? common::os_error_text(EISDIR, path) : QStringLiteral("Not a regular file: ") + path;
}

}  // namespace

LoadedFileRecord record_of_bytes(const QString& path, const QByteArray& bytes) {
  LoadedFileRecord record;
  record.path = path;
  record.size = bytes.size();
  record.digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  return record;
}

LoadedFileRecord record_of_text(const QString& path, const QString& text) {
  return record_of_bytes(path, text.toUtf8());
}

common::Result<std::optional<LoadedFileRecord>> read_file_record(const QString& path,
                                                                 const ReadAbandoned& abandoned) {
  const auto native = common::native_path(path);
  if (!native) return common::Err(native.error());
  // Only a regular file is opened: opening a device can act on it.
  struct stat st {};
  if (::stat(native->constData(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<LoadedFileRecord>();
    return common::Err(common::os_error_text(err, path));
  }
  if (!S_ISREG(st.st_mode)) return common::Err(not_regular(path, st));
  // Non-blocking, so a FIFO put in the file's place meanwhile never holds
  // the caller.
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<LoadedFileRecord>();
    return common::Err(common::os_error_text(err, path));
  }
  if (::fstat(fd.get(), &st) != 0) return common::Err(common::os_error_text(errno, path));
  if (!S_ISREG(st.st_mode)) return common::Err(not_regular(path, st));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  int64_t size = 0;
  char buffer[1 << 16];
  for (;;) {
    if (abandoned && abandoned()) return common::Err(QStringLiteral("Read abandoned: ") + path);
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Err(common::os_error_text(errno, path));
    }
    if (n == 0) break;
    hash.addData(buffer, static_cast<int>(n));
    size += n;
  }
  LoadedFileRecord record;
  record.path = path;
  record.size = size;
  record.digest = hash.result();
  return std::optional<LoadedFileRecord>(std::move(record));
}

DiskComparison compare_with_disk(const LoadedFileRecord& loaded, const ReadAbandoned& abandoned) {
  DiskComparison result;
  auto now = read_file_record(loaded.path, abandoned);
  if (!now) {
    // A folder in the file's place: the file is gone (a write there says
    // why it cannot be made).
    if (QFileInfo(loaded.path).isDir()) {
      result.agreement = DiskAgreement::Missing;
      return result;
    }
    result.agreement = DiskAgreement::Unreadable;
    result.reason = now.error();
    return result;
  }
  if (!*now) {
    result.agreement = DiskAgreement::Missing;
    return result;
  }
  result.agreement = (*now)->same_content(loaded) ? DiskAgreement::Same : DiskAgreement::Changed;
  result.now = std::move(**now);
  return result;
}

bool disk_agrees(const LoadedFileRecord& loaded) {
  return compare_with_disk(loaded).agreement == DiskAgreement::Same;
}

std::optional<RecordedRead> read_changed_text(const LoadedFileRecord& loaded, qint64 max_bytes) {
  // One more byte than allowed tells a file that is too large.
  const auto bytes = common::read_regular_file(loaded.path, max_bytes + 1);
  if (!bytes || bytes->size() > max_bytes) return std::nullopt;
  LoadedFileRecord record = record_of_bytes(loaded.path, *bytes);
  if (record.same_content(loaded)) return std::nullopt;
  DecodedText decoded = decode_text_file(*bytes);
  record.format = std::move(decoded.format);
  return RecordedRead{std::move(decoded.text), std::move(record)};
}

common::Result<RecordedRead> read_with_record(FileManager& files, const QString& path, ReadOrigin origin) {
  // One read gives both the text and the record of exactly the bytes it was
  // decoded from: a write by another program is either before it (and in
  // both) or after it (and the next save sees the change).
  common::Result<QByteArray> bytes = files.read_file_bytes(path, origin);
  if (!bytes) return common::Err(bytes.error());
  // A relative path names a file of the project, as the gateway reads it.
  const QString recorded_path =
      QDir::isAbsolutePath(path) ? path : files.resolve_workspace_path(path).value_or(path);
  DecodedText decoded = decode_text_file(*bytes);
  LoadedFileRecord record = record_of_bytes(recorded_path, *bytes);
  record.format = std::move(decoded.format);
  RecordedRead read;
  read.text = std::move(decoded.text);
  read.record = std::move(record);
  return read;
}

common::Result<DecodedText> read_text_as_written(FileManager& files, const QString& path, ReadOrigin origin) {
  common::Result<QByteArray> bytes = files.read_file_bytes(path, origin);
  if (!bytes) return common::Err(bytes.error());
  return decode_text_file_as_written(*bytes);
}

TextFileFormat saved_text_format(const LoadedFileRecord& record) {
  if (record.format) return *record.format;
  // No more than the recorded size is worth reading.
  const auto bytes = common::read_regular_file(record.path, record.size);
  if (!bytes || !record_of_bytes(record.path, *bytes).same_content(record)) return {};
  return decode_text_file(*bytes).format;
}

}  // namespace zelo::workspace
