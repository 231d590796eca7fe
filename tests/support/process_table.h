#pragma once
// The processes of this machine as /proc lists them: each one's parent, its
// command name and its state, for tests and benchmarks that must know
// whether a program they started (or one it started) runs.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <map>
#include <sys/types.h>

namespace zelo::test {

struct ProcessEntry {
  pid_t parent = 0;
  QString name;  // the command name, as /proc/<pid>/stat gives it
  QChar state;   // 'R', 'S', 'Z', ...
};

inline std::map<pid_t, ProcessEntry> process_table() {
  std::map<pid_t, ProcessEntry> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const pid_t pid = entry.toInt(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // pid (comm) state ppid ...; the name may hold spaces and parentheses.
    const QString line = QString::fromUtf8(stat.readAll());
    const int open = line.indexOf(QLatin1Char('('));
    const int close = line.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) continue;
    const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
    if (rest.size() < 2 || rest.at(0).isEmpty()) continue;
    out[pid] = ProcessEntry{static_cast<pid_t>(rest.at(1).toInt()), line.mid(open + 1, close - open - 1), rest.at(0).at(0)};
  }
  return out;
}

// Whether the process `pid` has ended: /proc no longer lists it, or lists
// it only as a zombie waiting for its parent. What it leaves behind (its
// files, its locks) is only final then.
inline bool process_ended(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QString line = QString::fromUtf8(stat.readAll());
  const int close = line.lastIndexOf(QLatin1Char(')'));
  return close < 0 || line.mid(close + 2, 1) == QLatin1String("Z");
}

}  // namespace zelo::test
