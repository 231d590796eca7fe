/*
 * Runs one comparison at a time on a worker thread, fed through a single waiting slot. A request
 * fills the slot under the mutex and wakes the loop, which empties it and compares without holding
 * the lock, so callers are not held up by disk work. A comparison that throws is logged and gets
 * no answer, so callers must not count on one reply per request.
 */
#include "core/workspace/disk_check_worker.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace zelo::workspace {

DiskCheckWorker::DiskCheckWorker(Done done, Compare compare)
    : done_(std::move(done)),
      compare_(compare ? std::move(compare) : Compare([](const LoadedFileRecord& record,
                                                         const ReadAbandoned& abandoned) {
        return compare_with_disk(record, abandoned);
      })) {}

DiskCheckWorker::~DiskCheckWorker() { stop(); }

void DiskCheckWorker::request(uint64_t ticket, LoadedFileRecord record, bool with_text) {
  {
    std::lock_guard lock(mutex_);
    // Tested under the mutex that stop() takes, so no request can start the thread once the flag
    // is set.
    if (stopped_) return;
    waiting_ = Request{ticket, std::move(record), with_text};
    newest_ = ticket;
    if (!thread_.running()) {
      thread_.start("disk_check", [this](const common::StopEvent& stop) { run(stop); });
    }
  }
  wake_.notify_one();
}

void DiskCheckWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    waiting_.reset();
    newest_ = 0;
  }
  // The flag and this wake-up must precede the join: the loop sleeps on a condition that looks at
  // stopped_, not at the StopEvent.
  wake_.notify_one();
  thread_.stop_and_join();
}

void DiskCheckWorker::run(const common::StopEvent& stop) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopped_ || waiting_.has_value(); });
      if (stopped_ || stop.is_set()) return;
      request = std::move(*waiting_);
      waiting_.reset();
    }
    const uint64_t ticket = request.ticket;
    const ReadAbandoned abandoned = [&] { return stop.is_set() || newest_.load() != ticket; };
    DiskComparison comparison;
    try {
      comparison = compare_(request.record, abandoned);
      // The text the editor will show, read here rather than on the UI
      // thread (its record is of the bytes read now).
      if (request.with_text && comparison.agreement == DiskAgreement::Changed && comparison.now &&
          comparison.now->size <= kCarriedTextBytes && !abandoned()) {
        comparison.read = read_changed_text(request.record, kCarriedTextBytes);
        // The file may change again between comparison and read; this keeps text and record about
        // the same bytes.
        if (comparison.read && comparison.read->record) comparison.now = comparison.read->record;
      }
    } catch (const std::exception& e) {
      spdlog::warn("Open file not compared with the disk: {}", e.what());
      continue;
    }
    // A newer request or the stop came first: this answer would be
    // dropped.
    if (abandoned()) continue;
    // A newer request can still arrive after the last check, so the ticket goes along for the
    // receiver to judge.
    done_(ticket, std::move(comparison));
  }
}

}  // namespace zelo::workspace
