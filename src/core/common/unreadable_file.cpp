/*
 * Moves a file out of the way by renaming it and carries the outcome in an UnreadableFile.
 * set_aside_unreadable makes the record, clear_for_write consults it before a write and retries a
 * move that failed, and unreadable_file_notice words it by whether kept_as is set. Nothing is
 * remembered here between calls: the caller holds the record.
 */
#include "core/common/unreadable_file.h"

#include <QDateTime>
#include <cerrno>
#include <cstdio>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/text_utils.h"

namespace zelo::common {
namespace {

// Names tried after the first before giving up.
constexpr int kSetAsideAttempts = 100;

bool anything_at(const QByteArray& native) {
  struct stat st {};
  // lstat, so a link whose target is missing still counts as something there.
  return ::lstat(native.constData(), &st) == 0;
}

}  // namespace

std::optional<QString> set_aside_unreadable_file(const QString& path, const Clock& clock) {
  const auto from = native_path(path);
  if (!from || !anything_at(*from)) return std::nullopt;
  const qint64 now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  const QString stamp = QDateTime::fromMSecsSinceEpoch(now_ms).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 0; n < kSetAsideAttempts; ++n) {
    QString target = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    if (n > 0) target += QStringLiteral("-%1").arg(n);
    const auto to = native_path(target);
    if (!to) return std::nullopt;
    // rename() would replace whatever holds the name. Three moves of one path within a second end
    // in the bare stamp, "-1" and "-2".
    if (anything_at(*to)) continue;
    if (std::rename(from->constData(), to->constData()) == 0) return target;
    spdlog::warn("Could not set aside {}: {}", to_utf8(printable_path(path)), to_utf8(os_error_text(errno, path)));
    return std::nullopt;
  }
  spdlog::warn("Could not set aside {}: every name for the copy is taken", to_utf8(printable_path(path)));
  return std::nullopt;
}

UnreadableFile set_aside_unreadable(const QString& path, const QString& reason, const Clock& clock) {
  UnreadableFile file;
  file.path = path;
  file.reason = reason;
  file.kept_as = set_aside_unreadable_file(path, clock);
  return file;
}

bool clear_for_write(UnreadableFile& file, const Clock& clock) {
  if (file.kept_as) return true;
  const auto native = native_path(file.path);
  // A path with no native form goes on to the attempt below, which fails too: the answer is false.
  if (native && !anything_at(*native)) return true;
  file.kept_as = set_aside_unreadable_file(file.path, clock);
  return file.kept_as.has_value();
}

QString unreadable_file_notice(const UnreadableFile& file, const QString& used_instead) {
  const QString where = file.kept_as
                            ? QStringLiteral("It was set aside as %1").arg(printable_path(*file.kept_as))
                            : QStringLiteral("It could not be set aside and is left as it is, not written over");
  // One arg() call fills all four places in a single pass, so a "%1" inside a path stays as text.
  return QStringLiteral("[WARNING] %1 could not be read (%2). %3; %4.")
      .arg(printable_path(file.path), file.reason, where, used_instead);
}

}  // namespace zelo::common
