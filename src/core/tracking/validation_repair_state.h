#pragma once
// The memory of the validation-repair loop.
#include <QSet>
#include <QString>
#include <cstdint>
#include <map>

namespace zelo::tracking {

struct ValidationRepairState {
  int repair_attempts = 0;                  // repair follow-ups sent for the current blocker signature
  QString last_issue_signature;             // signature of the blocker set last repaired
  int last_blocker_count = 0;               // blockers at the last repair
  int64_t last_completed_generation = 0;    // file-change generation of the last run without blockers
  std::map<QString, int> search_replace_failure_counts;  // failed SEARCH_REPLACE calls per file
  QString rewrite_target;                   // the one file allowed a full rewrite, trimmed and lower-cased
  QString repair_combo_key;                 // last combination of blocker signature and locked target
  int repair_combo_repeats = 0;             // how many times in a row that combination recurred
  int read_only_turns = 0;                  // repair turns that only read files
  QSet<QString> read_files_seen;            // files read during the current repair read phase
  QString last_read_block_reason;           // why the last READ_FILE was refused during repair
  int read_block_recovery_attempts = 0;     // recovery follow-ups sent after refused reads

  void reset() { *this = ValidationRepairState{}; }
};

}  // namespace zelo::tracking
