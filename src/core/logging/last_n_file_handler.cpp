#include "core/logging/last_n_file_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <cmath>
#include <iostream>

#include "core/common/atomic_file.h"
#include "core/common/text_utils.h"
#include "core/logging/process_timeline.h"

namespace zelo::logging {

LastNFileHandler::LastNFileHandler(QString file_path, size_t max_records, bool start_writer)
    : file_path_(std::move(file_path)), max_records_(max_records == 0 ? 1 : max_records) {
  QFile f(file_path_);
  if (f.exists() && f.open(QIODevice::ReadOnly)) {
    const QByteArray data = f.readAll();
    const QString text = QString::fromUtf8(data);  // undecodable bytes become U+FFFD
    for (const QString& line : common::py_splitlines(text)) {
      if (common::py_strip(line).isEmpty()) continue;
      records_.push_back(common::to_utf8(line));
      if (records_.size() > max_records_) records_.pop_front();
    }
  }
  if (start_writer) {
    writer_.start("log-writer", [this](const common::StopEvent& stop) { writer_loop(stop); });
  }
}

LastNFileHandler::~LastNFileHandler() { close(); }

void LastNFileHandler::emit(const std::string& formatted_record) {
  bool write_here = false;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(formatted_record);
    if (records_.size() > max_records_) records_.pop_front();
    ++generation_;
    write_here = closing_ || !writer_.running();
  }
  // Without a writer (not started, or closed at exit) the record is written
  // synchronously so that nothing logged late is lost.
  if (write_here) {
    flush();
  } else {
    changed_.notify_one();
  }
}

std::vector<std::string> LastNFileHandler::records() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

void LastNFileHandler::write_latest() {
  // The snapshot is taken while holding the write lock, so a later rewrite
  // always writes a list at least as new as an earlier one.
  std::lock_guard wlock(write_mutex_);
  std::vector<std::string> snapshot;
  uint64_t gen = 0;
  {
    std::lock_guard lock(mutex_);
    gen = generation_;
    if (gen == written_generation_) return;
    snapshot.assign(records_.begin(), records_.end());
  }
  rewrite(snapshot);
  {
    std::lock_guard lock(mutex_);
    if (gen > written_generation_) written_generation_ = gen;
  }
  written_.notify_all();
}

void LastNFileHandler::writer_loop(const common::StopEvent&) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return closing_ || generation_ != written_generation_; });
      if (generation_ == written_generation_ && closing_) return;
    }
    write_latest();
  }
}

void LastNFileHandler::flush() {
  std::unique_lock lock(mutex_);
  const uint64_t target = generation_;
  if (written_generation_ >= target) return;
  if (writer_.running() && !closing_) {
    written_.wait(lock, [this, target] { return written_generation_ >= target; });
    return;
  }
  lock.unlock();
  write_latest();
}

void LastNFileHandler::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
  }
  changed_.notify_all();
  writer_.stop_and_join();
  flush();
}

bool LastNFileHandler::rewrite(const std::vector<std::string>& snapshot) {
  std::string out;
  size_t total = 0;
  for (const auto& r : snapshot) total += r.size() + 1;
  out.reserve(total);
  for (size_t i = 0; i < snapshot.size(); ++i) {
    out += snapshot[i];
    out += '\n';
  }
  // A new file renamed over the old one: a full disk or a crash leaves the
  // previous image whole, never a file cut in the middle of a record. The
  // log is not worth a disk flush on every rewrite.
  common::AtomicWriteOptions options;
  options.sync_to_disk = false;
  // A link at the log's place is replaced, never written through.
  options.replace_symlink = true;
  if (const auto written = common::atomic_write_file(file_path_, QByteArray::fromStdString(out), options); !written) {
    std::cerr << "--- Logging error --- cannot write " << file_path_.toStdString() << ": "
              << written.error().toStdString() << '\n';
    return false;
  }
  return true;
}

}  // namespace zelo::logging
