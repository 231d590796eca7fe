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
// operation without a working folder runs in the project root.
//
// Threads: submitters, cancellers and waiters call in from their own
// threads; `_lock` guards the queue, the maps and the operation records. The
// worker thread alone writes the statistics and calls the progress callback.
// The worker sleeps on a condition variable until something is submitted,
// cancelled or stopped.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/clock.h"
#include "core/common/owned_thread.h"
#include "core/operations/batch_operation.h"
#include "core/workspace/tool_services.h"

namespace zelo::operations {

class SmartBatchProcessor {
 public:
  using json = nlohmann::ordered_json;
  using ProgressCallback = std::function<void(const std::string& operation_id, double fraction)>;
  using BatchCompleteCallback = std::function<void()>;
  // Runs a command in a terminal at the folder (nothing: leave it where it
  // is); the command's result text or nothing.
  using TerminalRunner = std::function<std::optional<std::string>(
      const std::string& command, const std::optional<std::string>& working_directory, double timeout)>;

  struct Services {
    std::shared_ptr<workspace::ToolFileGateway> files;               // without one, file operations fail
    std::function<std::optional<std::string>()> project_root;  // folder of terminal operations
    TerminalRunner terminal;                               // default: the shared terminal
  };

  struct Submission {
    OperationType type = OperationType::FILE_READ;
    json payload = json::object();
    int priority = 5;
    std::set<std::string> dependencies;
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
  // finished first. The processor can be started again.
  void stop();

  std::string submit(OperationType type, json payload, int priority = 5, std::set<std::string> dependencies = {},
                     std::function<void(double)> progress_callback = nullptr);
  std::vector<std::string> submit_batch(const std::vector<Submission>& operations);
  // True for a pending operation, which is then cancelled; false for a
  // running, finished or unknown one.
  bool cancel(const std::string& operation_id);
  std::optional<OperationStatus> get_status(const std::string& operation_id) const;
  // Results of the listed operations as they finish. Returns when each has
  // finished or can never finish (cancelled, never issued), or after
  // `timeout` seconds (none or <= 0: no limit) with what was collected.
  std::map<std::string, BatchResult> wait_for_completion(const std::vector<std::string>& operation_ids,
                                                         std::optional<double> timeout = std::nullopt);

  void set_progress_callback(ProgressCallback callback);
  void set_batch_complete_callback(BatchCompleteCallback callback);
  void set_services(Services services);

  int max_workers() const { return _max_workers; }
  Stats stats() const;
  size_t pending_count() const;
  bool running() const;

 private:
  using OperationPtr = std::shared_ptr<Operation>;

  void _worker(const common::StopEvent& stop);
  // Stops and joins the worker; true when one was running.
  bool _stop_worker();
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
  void _run_group(const std::vector<OperationPtr>& group, const common::StopEvent& stop);
  void _finish(const OperationPtr& op, bool ok, json result, std::optional<std::string> error);
  json _execute(const Operation& op);
  json _run_file_read(const Operation& op);
  json _run_file_write(const Operation& op);
  json _run_terminal(const Operation& op);
  Services _services() const;
  double _now() const;

  const int _max_workers;
  const common::Clock& _clock;

  mutable std::mutex _lock;
  std::condition_variable _changed;
  uint64_t _generation = 0;
  std::vector<OperationPtr> pending_queue;
  std::map<std::string, OperationPtr> running_operations;
  std::map<std::string, OperationPtr> completed_operations;
  std::set<std::string> _cancelled;
  std::set<std::string> _issued;
  std::string _last_unresolved;
  Stats _stats;
  ProgressCallback progress_callback;
  BatchCompleteCallback batch_complete_callback;

  mutable std::mutex _services_mutex;
  Services _services_bound;

  mutable std::mutex _lifecycle_mutex;
  std::unique_ptr<common::OwnedThread> _worker_thread;
};

// The process-wide processor, created and started at the first call (later
// arguments are ignored).
SmartBatchProcessor& get_smart_batch_processor(std::optional<int> max_workers = std::nullopt);

}  // namespace zelo::operations
