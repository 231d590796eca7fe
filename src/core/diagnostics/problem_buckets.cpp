/*
 * Keeps two row lists behind one mutex and hands out copies, so a reader keeps a steady list while
 * others change the originals. The methods lock for themselves and the mutex is not recursive, so
 * code that holds it must not call another locking method; text_for_ai takes no lock and formats
 * the copy that all() returns. The three removals pass a file test to remove_matching, which locks
 * once to copy the rows and again to drop the matches.
 */
#include "core/diagnostics/problem_buckets.h"

#include <QFileInfo>
#include <algorithm>

#include "core/common/text_utils.h"
#include "core/diagnostics/problem_paths.h"
#include "core/diagnostics/problem_text.h"

namespace zelo::diagnostics {

void ProblemBuckets::set_diagnostics(ProblemList rows) {
  std::lock_guard lock(mutex_);
  diagnostics_ = std::move(rows);
}

// Picks the list from entry.source before the row is moved into it. The test is exact, so
// "Diagnostics" or a padded name lands in the runtime rows.
void ProblemBuckets::add_problem(ProblemEntry entry) {
  std::lock_guard lock(mutex_);
  (entry.source == QLatin1String("diagnostics") ? diagnostics_ : runtime_).push_back(std::move(entry));
}

bool ProblemBuckets::has_diagnostics() const {
  std::lock_guard lock(mutex_);
  return !diagnostics_.empty();
}

void ProblemBuckets::clear_runtime() {
  std::lock_guard lock(mutex_);
  runtime_.clear();
}

void ProblemBuckets::clear() {
  std::lock_guard lock(mutex_);
  diagnostics_.clear();
  runtime_.clear();
}

namespace {

// The path work (which may touch the file system) runs on copies outside
// the lock; only rows still present are dropped afterwards.
template <class Match>
size_t remove_matching(std::mutex& mutex, ProblemList& a, ProblemList& b, Match match) {
  ProblemList doomed;
  {
    std::lock_guard lock(mutex);
    for (const ProblemList* list : {&a, &b}) doomed.insert(doomed.end(), list->begin(), list->end());
  }
  // The test is inverted: rows that do not match are thrown out of the copy, so what stays in
  // doomed is what has to go.
  std::erase_if(doomed, [&](const ProblemEntry& row) { return !match(row.file); });
  if (doomed.empty()) return 0;
  size_t removed = 0;
  std::lock_guard lock(mutex);
  for (ProblemList* list : {&a, &b}) {
    // Rows are found again by value, because either list may have changed between the two locks
    // and positions would no longer hold. An equal row added in between goes too, and each repeat
    // counts towards the result.
    removed += std::erase_if(*list, [&](const ProblemEntry& row) {
      return std::find(doomed.begin(), doomed.end(), row) != doomed.end();
    });
  }
  return removed;
}

}  // namespace

size_t ProblemBuckets::remove_for_file(const QString& path, bool windows) {
  return remove_matching(mutex_, diagnostics_, runtime_,
                         [&](const QString& file) { return is_same_problem_file(file, path, windows); });
}

size_t ProblemBuckets::remove_for_directory(const QString& path, bool windows) {
  return remove_matching(mutex_, diagnostics_, runtime_,
                         [&](const QString& file) { return is_problem_file_in_folder(file, path, windows); });
}

size_t ProblemBuckets::remove_missing_files() {
  return remove_matching(mutex_, diagnostics_, runtime_, [](const QString& file) {
    const QString path = common::py_strip(file);
    return !path.isEmpty() && !QFileInfo::exists(path);
  });
}

ProblemList ProblemBuckets::all() const {
  std::lock_guard lock(mutex_);
  ProblemList out = diagnostics_;
  out.insert(out.end(), runtime_.begin(), runtime_.end());
  return out;
}

bool ProblemBuckets::empty() const {
  std::lock_guard lock(mutex_);
  return diagnostics_.empty() && runtime_.empty();
}

QString ProblemBuckets::text_for_ai(int max_items) const { return problems_text_for_ai(all(), max_items); }

}  // namespace zelo::diagnostics
