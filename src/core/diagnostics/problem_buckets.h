#pragma once
// The two lists behind the Problems tab: "diagnostics" (replaced by every
// publication of the diagnostics pipeline) and "runtime" (rows added one by
// one). The list shown is the diagnostics rows followed by the runtime rows.
//
// Thread-safe: the panel changes the lists on the UI thread while the
// model's turn reads them on its worker; one lock guards both, and readers
// get copies.
#include <QString>
#include <mutex>

#include "core/diagnostics/problem_entry.h"

namespace zelo::diagnostics {

class ProblemBuckets {
 public:
  // Replaces the diagnostics rows.
  void set_diagnostics(ProblemList rows);
  // Appends to the diagnostics rows when `source` is exactly "diagnostics",
  // else to the runtime rows.
  void add_problem(ProblemEntry entry);
  void clear_runtime();
  // Both lists emptied.
  void clear();
  // Drops the rows of one file / of every file in a folder (and of the
  // folder itself) from both lists; answers how many went.
  size_t remove_for_file(const QString& path, bool windows = false);
  size_t remove_for_directory(const QString& path, bool windows = false);
  // Drops the rows of every file that no longer exists on disk (rows
  // without a file stay); answers how many went. The disk is looked at
  // outside the lock.
  size_t remove_missing_files();

  // Diagnostics rows, then runtime rows.
  ProblemList all() const;
  bool empty() const;
  // Whether the diagnostics list holds rows.
  bool has_diagnostics() const;
  // The text the model's turn gets (see problems_text_for_ai).
  QString text_for_ai(int max_items) const;

 private:
  mutable std::mutex mutex_;
  ProblemList diagnostics_;
  ProblemList runtime_;
};

}  // namespace zelo::diagnostics
