/*
 * Identifies a process by pid, start time and boot id, so that a reused pid is not mistaken for
 * the earlier process. A mark is built from /proc by self() or of(), written as text by
 * name_part() and read back by parse(). still_running() then compares the stored values with what
 * /proc and the current boot report.
 */
#include "core/common/process_mark.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <unistd.h>

namespace zelo::common {
namespace {

QByteArray this_boot() {
  static const QByteArray boot = [] {
    QByteArray id = QSysInfo::bootUniqueId();
    id.replace('-', QByteArray());
    return id.left(8).toLower();
  }();
  return boot;
}

}  // namespace

std::optional<uint64_t> process_start_ticks(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.read(4096);
  // The command name (field 2) may hold spaces and parentheses: the fields
  // after it start after its last ')'.
  const int close = line.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  // close + 2 skips the parenthesis and the space, so index 0 is field 3 and field 22 sits at
  // index 19.
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  // Field 22 (starttime) is the 20th after the name: state is field 3.
  if (fields.size() < 20) return std::nullopt;
  bool ok = false;
  const uint64_t ticks = fields[19].toULongLong(&ok);
  if (!ok) return std::nullopt;
  return ticks;
}

ProcessMark ProcessMark::self() {
  // Asked again after a fork, a child names itself.
  const int64_t pid = ::getpid();
  ProcessMark m;
  m.pid_ = pid;
  // Unlike of(), this yields a mark even when /proc cannot be read, with start time 0.
  m.start_ticks_ = process_start_ticks(pid).value_or(0);
  m.boot_ = this_boot();
  return m;
}

std::optional<ProcessMark> ProcessMark::of(int64_t pid) {
  const std::optional<uint64_t> ticks = process_start_ticks(pid);
  if (!ticks) return std::nullopt;
  ProcessMark m;
  m.pid_ = pid;
  m.start_ticks_ = *ticks;
  m.boot_ = this_boot();
  return m;
}

std::optional<ProcessMark> ProcessMark::parse(const QString& part) {
  static const QRegularExpression form(QStringLiteral("^p([1-9][0-9]{0,9})-([0-9]{1,20})-([0-9a-f]{1,8})$"));
  const QRegularExpressionMatch match = form.match(part);
  if (!match.hasMatch()) return std::nullopt;
  ProcessMark m;
  bool pid_ok = false;
  bool ticks_ok = false;
  m.pid_ = match.captured(1).toLongLong(&pid_ok);
  m.start_ticks_ = match.captured(2).toULongLong(&ticks_ok);
  // The pattern admits 20 digits, but 99999999999999999999 overflows 64 bits and is rejected here.
  if (!pid_ok || !ticks_ok) return std::nullopt;
  m.boot_ = match.captured(3).toLatin1();
  return m;
}

QString ProcessMark::name_part() const {
  return QStringLiteral("p%1-%2-%3").arg(pid_).arg(start_ticks_).arg(QString::fromLatin1(boot_));
}

bool ProcessMark::still_running() const {
  // Checked first because ticks count from boot and mean nothing across boots; an unknown boot id
  // counts as not running.
  if (boot_.isEmpty() || boot_ != this_boot()) return false;
  const std::optional<uint64_t> ticks = process_start_ticks(pid_);
  return ticks && *ticks == start_ticks_;
}

}  // namespace zelo::common
