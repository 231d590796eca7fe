#pragma once
// Compares the editor's open file with its loaded-file record on a worker
// thread: hashing a file of tens of megabytes takes a tenth of a second or
// more, which the UI thread must not spend.
//
// The UI thread asks with the ticket and record of
// OpenDocument::begin_check(); the worker compares the file
// (compare_with_disk) and hands the comparison with its ticket to `done`,
// on the worker's thread. `done` must only post it to the UI thread, where
// OpenDocument::finish_check() drops it when it went stale meanwhile.
//
// Only the newest request counts: one still waiting is replaced, and a
// comparison under way for an older ticket is abandoned at its next piece
// (its answer would be dropped anyway), so is one under way at stop().
//
// One owned thread, started by the first request; stop() and the
// destructor abandon the comparison under way and join the thread. After
// stop() requests are ignored.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/common/owned_thread.h"
#include "core/workspace/loaded_file_record.h"

namespace zelo::workspace {

class DiskCheckWorker {
 public:
  using Done = std::function<void(uint64_t ticket, DiskComparison comparison)>;
  // How a request is compared: compare_with_disk unless a test puts a
  // stand-in here. It must return soon after `abandoned` answers true.
  using Compare = std::function<DiskComparison(const LoadedFileRecord& record, const ReadAbandoned& abandoned)>;

  explicit DiskCheckWorker(Done done, Compare compare = {});
  ~DiskCheckWorker();
  DiskCheckWorker(const DiskCheckWorker&) = delete;
  DiskCheckWorker& operator=(const DiskCheckWorker&) = delete;

  // Any thread but the worker's own; tickets grow with each request. With
  // `with_text`, a file found changed (up to kCarriedTextBytes) is read for
  // the editor too, and its text goes with the comparison.
  void request(uint64_t ticket, LoadedFileRecord record, bool with_text = false);
  static constexpr qint64 kCarriedTextBytes = 64LL * 1024 * 1024;
  void stop();

 private:
  struct Request {
    uint64_t ticket = 0;
    LoadedFileRecord record;
    bool with_text = false;
  };
  void run(const common::StopEvent& stop);

  const Done done_;
  const Compare compare_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Request> waiting_;
  bool stopped_ = false;
  // The newest ticket asked for, read by the comparison under way between
  // its pieces; 0 after stop().
  std::atomic<uint64_t> newest_{0};
  common::OwnedThread thread_;
};

}  // namespace zelo::workspace
