#pragma once
// Runs queued workspace operations (file reads and writes, terminal
// commands) on a background worker, in dependency order.
//
// Each pass of the worker groups the pending operations into levels: an
// operation joins the first level whose operations it does not depend on,
// once all its dependencies have completed (earlier passes) or sit in an
// earlier level of this pass. Within a level the queue order holds (lower
// priority number first, then submission order), and the level's operations
// run on a pool of up to `max_workers` threads that lives for that level.
//
// An operation whose dependency failed, was cancelled or was never issued
// never runs: it ends as failed (dependency failed or unknown) or cancelled
// (dependency cancelled) as soon as that is known, also when the dependency
// ran in an earlier level of the same pass, so neither it nor a wait for it
// hangs.
//
// File operations go only through the bound rooted gateway; a terminal
// operation without a working folder runs in the project root, through the
// bound terminal runner or else the process's default one (the shared
// terminal's, installed at start-up; without either it fails).
//
// Threads: submitters, cancellers and waiters call in from their own
// threads; `_lock` guards the queue, the maps and the operation records. The
// worker thread alone writes the statistics and calls the progress callback.
// The worker sleeps on a condition variable until something is submitted,
// cancelled or stopped. A progress callback that throws is logged and
// ignored; any other failure in a pass is logged and the worker goes on after
// a pause. Pool threads never outlive their level (dependency_levels.h).
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/common/clock.h"
#include "core/common/owned_thread.h"
#include "core/operations/batch_operation.h"
#include "core/workspace/tool_services.h"
#include "core/services/slot_key.h"

namespace zelo::operations {

class SmartBatchProcessor {
 public:
  using ProgressCallback = std::function<void(const QString& operation_id, double fraction)>;
  using BatchCompleteCallback = std::function<void()>;
  // Runs a command in a terminal at the folder (nothing: leave it where it
  // is); the command's result text or nothing.
  using TerminalRunner = std::function<std::optional<QString>(
      const QString& command, const std::optional<QString>& working_directory, double timeout)>;

  struct Services {
    std::shared_ptr<workspace::ToolFileGateway> files;     // without one, file operations fail
    std::function<std::optional<QString>()> project_root;  // folder of terminal operations
    TerminalRunner terminal;                               // default: kDefaultTerminalRunnerSlot's
  };

  struct Submission {
    OperationType type = OperationType::FILE_READ;
    OperationPayload payload;
    int priority = 5;
    std::set<QString> dependencies;
  };

  struct Stats {
    int64_t total_processed = 0;
    int64_t successful = 0;
    int64_t failed = 0;
    double avg_batch_time = 0.0;
  };

  // Pool size: the given count, else the adaptive `batch_max_workers` (4
  // when unavailable); at least 1.
  explicit SmartBatchProcessor(std::optional<int> max_workers = std::nullopt, Services services = {},
                               const common::Clock& clock = common::system_clock());
  // Stops the worker (finishing a running level) and joins it.
  ~SmartBatchProcessor();
  SmartBatchProcessor(const SmartBatchProcessor&) = delete;
  SmartBatchProcessor& operator=(const SmartBatchProcessor&) = delete;

  void start();
  // Sets the stop signal and joins the worker; a level that is running is
  // finished first. The processor can be started again. Called from the
  // worker itself (a progress callback), it only sets the signal: the worker
  // ends after the callback, and the next start or stop from another thread
  // joins it.
  void stop();

  QString submit(OperationType type, OperationPayload payload, int priority = 5, std::set<QString> dependencies = {},
                 std::function<void(double)> progress_callback = nullptr);
  std::vector<QString> submit_batch(const std::vector<Submission>& operations);
  // True for a pending operation, which is then cancelled; false for a
  // running, finished or unknown one.
  bool cancel(const QString& operation_id);
  std::optional<OperationStatus> get_status(const QString& operation_id) const;
  // Results of the listed operations as they finish. Returns when each has
  // finished or can never finish (cancelled, never issued), or after
  // `timeout` seconds (none or <= 0: no limit) with what was collected.
  std::map<QString, BatchResult> wait_for_completion(const std::vector<QString>& operation_ids,
                                                     std::optional<double> timeout = std::nullopt);

  void set_progress_callback(ProgressCallback callback);
  void set_batch_complete_callback(BatchCompleteCallback callback);
  void set_services(Services services);

  int max_workers() const { return _max_workers; }
  Stats stats() const;
  size_t pending_count() const;
  // True while the worker runs and has not been asked to stop.
  bool running() const;

 private:
  using OperationPtr = std::shared_ptr<Operation>;

  void _worker(const common::StopEvent& stop);
  // One pass: settle, group and run what is pending, or wait for a change.
  void _run_pass(const common::StopEvent& stop);
  // Under _lock: settles operations whose dependencies can never complete
  // (returns them for logging) and groups the rest.
  std::vector<std::vector<OperationPtr>> _build_groups_locked(std::vector<OperationPtr>& settled_failed,
                                                              std::vector<OperationPtr>& settled_cancelled);
  // Under _lock: ends an operation one of whose dependencies failed, was
  // cancelled or was never issued; true when it did.
  bool _settle_if_blocked_locked(const OperationPtr& op, std::vector<OperationPtr>& failed,
                                 std::vector<OperationPtr>& cancelled);
  // Wakes waiters and logs the operations settled above.
  void _report_settled(const std::vector<OperationPtr>& failed, const std::vector<OperationPtr>& cancelled);
  // Takes the group's still-pending operations out of the queue and marks
  // them running (under _lock).
  std::vector<OperationPtr> _admit_group(const std::vector<OperationPtr>& group);
  void _run_group(const std::vector<OperationPtr>& group);
  void _finish(const OperationPtr& op, bool ok, OperationValue result, std::optional<QString> error);
  void _report_progress(const QString& id, double fraction);
  OperationValue _execute(const Operation& op);
  OperationValue _run_file_read(const Operation& op);
  OperationValue _run_file_write(const Operation& op);
  OperationValue _run_terminal(const Operation& op);
  Services _services() const;
  double _now() const;

  const int _max_workers;
  const common::Clock& _clock;

  // Lock order: _lifecycle_mutex, then _lock; _services_mutex is never held
  // with another. No callback runs under any of them.
  mutable std::mutex _lock;
  std::condition_variable _changed;
  uint64_t _generation = 0;
  std::vector<OperationPtr> pending_queue;
  std::map<QString, OperationPtr> running_operations;
  std::map<QString, OperationPtr> completed_operations;
  std::set<QString> _cancelled;
  std::set<QString> _issued;
  QString _last_unresolved;
  Stats _stats;
  ProgressCallback progress_callback;
  BatchCompleteCallback batch_complete_callback;

  mutable std::mutex _services_mutex;
  Services _services_bound;

  mutable std::mutex _lifecycle_mutex;
  std::unique_ptr<common::OwnedThread> _worker_thread;
};

// The slot of the process-wide batch processor in the application services.
extern const services::SlotKey<SmartBatchProcessor> kSmartBatchProcessorSlot;

// The runner of terminal operations for processors bound to none: the
// composition root installs the shared terminal's (the terminal sits above
// this folder). With the slot empty such operations fail.
extern const services::SlotKey<SmartBatchProcessor::TerminalRunner> kDefaultTerminalRunnerSlot;

// The process-wide processor, created and started at the first call (later
// arguments are ignored).
SmartBatchProcessor& get_smart_batch_processor(std::optional<int> max_workers = std::nullopt);

}  // namespace zelo::operations
