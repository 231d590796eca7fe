#pragma once
// The rolling log file: keeps the last N formatted records and rewrites the
// whole file so that it always holds exactly those records.
//
// Each rewrite writes a new file beside the old one and renames it over it,
// so the file is always a whole image (the old one when a write fails, for
// a full disk, or the process is killed); temporary files a crash of an
// earlier run left behind are removed when the handler is made.
//
// Callers only append to the in-memory list (under a lock); one background
// writer rewrites the file, coalescing the records that arrive during a
// rewrite. After every rewrite, and after flush(), the file is the exact image
// of the list.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/owned_thread.h"

namespace zelo::logging {

class LastNFileHandler {
 public:
  // Loads the existing file: each non-blank line becomes a record; only the
  // last max_records stay. A read failure leaves the list empty.
  explicit LastNFileHandler(QString file_path, size_t max_records = 1000, bool start_writer = true);
  ~LastNFileHandler();
  LastNFileHandler(const LastNFileHandler&) = delete;
  LastNFileHandler& operator=(const LastNFileHandler&) = delete;

  // Appends one formatted record (dropping the oldest at the limit) and
  // schedules a rewrite. Never blocks on disk.
  void emit(const std::string& formatted_record);

  // Waits until every record emitted before the call is on disk (or its write
  // failed). With no writer thread the rewrite happens here.
  void flush();

  // Stops the writer after a final rewrite.
  void close();

  std::vector<std::string> records() const;
  const QString& file_path() const { return file_path_; }
  size_t max_records() const { return max_records_; }

 private:
  void writer_loop(const common::StopEvent& stop);
  // Rewrites the file from the current list (one rewrite at a time).
  void write_latest();
  // Rewrites the file from a snapshot; reports failures on standard error.
  bool rewrite(const std::vector<std::string>& snapshot);

  QString file_path_;
  size_t max_records_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable written_;
  std::deque<std::string> records_;
  uint64_t generation_ = 0;          // bumped by every emit
  uint64_t written_generation_ = 0;  // generation of the last rewrite attempt
  bool closing_ = false;
  std::mutex write_mutex_;  // one rewrite at a time (writer thread or flush)
  common::OwnedThread writer_;
};

}  // namespace zelo::logging
