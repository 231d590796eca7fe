#pragma once
// The clock the kernel stamps file changes with. A test that must tell two
// changes of one file apart by its change time waits until the clock has
// moved past the first change: a later change then gets a later time.
#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <QString>
#include <QtGlobal>

#include "support/wait_until.h"

namespace zelo::test {

// The change time of the file at `path` in nanoseconds; 0 when it has none.
inline qint64 change_time_ns(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

// Waits until the coarse realtime clock (the one file times come from)
// reads later than the file's change time; false on a hang.
inline bool wait_past_change_of(const QString& path) {
  const qint64 changed = change_time_ns(path);
  return wait_until([changed] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec > changed;
  });
}

}  // namespace zelo::test
