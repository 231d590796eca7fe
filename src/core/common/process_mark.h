#pragma once
// Names a running process so that another process can tell, later, whether
// that very process still runs: its id, its start time in clock ticks since
// boot (from /proc/<pid>/stat) and the boot's id. A process id alone is
// reused; with the start time and the boot it is not.
//
// As a name part: "p<pid>-<start ticks>-<first 8 of the boot id>".
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace zelo::common {

class ProcessMark {
 public:
  // This process.
  static ProcessMark self();
  // A running process of this machine; none when it does not run.
  static std::optional<ProcessMark> of(int64_t pid);
  // The mark a name part written by `name_part()` holds; none for any
  // other text.
  static std::optional<ProcessMark> parse(const QString& part);

  QString name_part() const;
  // True while the process this names runs on this machine's current
  // boot. False once it ended, after a reboot, or when unknown.
  bool still_running() const;
  bool operator==(const ProcessMark&) const = default;

  int64_t pid() const { return pid_; }

 private:
  int64_t pid_ = 0;
  uint64_t start_ticks_ = 0;
  QByteArray boot_;  // 8 hex digits
};

// The start time of `pid` in clock ticks since boot; none when it does not
// run (or /proc cannot say).
std::optional<uint64_t> process_start_ticks(int64_t pid);

}  // namespace zelo::common
