/*
 * Runs submitted operations from one long-lived worker thread, which turns the pending queue into
 * dependency levels and runs each level on a short-lived pool. submit() and cancel() change the
 * queue under _lock, raise _generation and signal _changed, which wakes both the worker and
 * wait_for_completion(). An operation moves from pending_queue to running_operations and on to
 * completed_operations, while a cancelled one leaves only its id in _cancelled. Where both are
 * needed, _lifecycle_mutex, which guards the worker thread, is taken before _lock. Operations may
 * be submitted before start(), but they stay queued until it is called.
 */
#include "core/operations/smart_batch_processor.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "core/common/guarded_call.h"
#include "core/common/ids.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/config/adaptive_access.h"
#include "core/logging/qstring_format.h"
#include "core/operations/dependency_levels.h"
#include "core/services/app_services.h"

namespace zelo::operations {

namespace {

// A handler's failure: its text becomes the operation's error.
class OperationFailure : public std::runtime_error {
 public:
  // Stored as UTF-8 and decoded again with fromStdString() in _run_group(), so a non-ASCII path in
  // the message survives the trip.
  explicit OperationFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

int worker_count(std::optional<int> given) {
  // The configured value is read only when the caller gives none. The result stays within 1 to
  // 1024: 0 or -3 becomes 1, 5000 becomes 1024. The 64-bit intermediate lets the limit apply
  // before the narrowing to int.
  const int64_t n = given ? *given : config::adaptive_int_or("batch_max_workers", 4);
  return n < 1 ? 1 : static_cast<int>(std::min<int64_t>(n, 1024));
}

// A set of identifiers as the log shows it: {'a', 'b'}.
QString id_set_text(std::vector<QString> ids) {
  // Sorting makes the text independent of queue order, which _build_groups_locked() needs when it
  // compares it with the last set it logged.
  std::sort(ids.begin(), ids.end());
  QString out = QStringLiteral("{");
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? QStringLiteral(", '") : QStringLiteral("'")) + ids[i] + '\'';
  return out + '}';
}

// The runner the application's services hold for processors bound to none.
SmartBatchProcessor::TerminalRunner default_terminal_runner() {
  services::AppServices* installed = services::AppServices::installed();
  const auto runner = installed ? installed->peek(kDefaultTerminalRunnerSlot) : nullptr;
  // Without installed services or a filled slot this is an empty function; _run_terminal() tests
  // for that and fails the operation.
  return runner ? *runner : SmartBatchProcessor::TerminalRunner();
}

}  // namespace

SmartBatchProcessor::SmartBatchProcessor(std::optional<int> max_workers, Services services,
                                         const common::Clock& clock)
    : _max_workers(worker_count(max_workers)), _clock(clock), _services_bound(std::move(services)) {}

SmartBatchProcessor::~SmartBatchProcessor() {
  std::lock_guard lifecycle(_lifecycle_mutex);
  // No thread means start() was not called or stop() has already joined and dropped it.
  if (!_worker_thread) return;
  {
    std::lock_guard lock(_lock);
    ++_generation;
  }
  _worker_thread->request_stop();
  _changed.notify_all();
  _worker_thread.reset();  // joins (or, on the worker itself, lets it finish)
}

// Wall-clock seconds for the operation records. Timeouts and group times use steady_now() instead,
// so a change of the system time does not stretch or cut a wait.
double SmartBatchProcessor::_now() const { return common::unix_time(_clock.system_now()); }

// --- lifecycle -------------------------------------------------------------

void SmartBatchProcessor::start() {
  std::lock_guard lifecycle(_lifecycle_mutex);
  // A stop requested from the worker itself leaves the thread object in place, so the stop flag
  // decides and not the pointer. If the flag is set, the old thread must end before a new one
  // starts, or two workers would serve the same queue.
  if (_worker_thread && !_worker_thread->stop_event().is_set()) return;  // already running
  if (_worker_thread) {
    if (_worker_thread->is_current()) {
      spdlog::warn("[SECURITY] SmartBatchProcessor cannot restart from its own worker");
      return;
    }
    _worker_thread->stop_and_join();  // a worker that was asked to stop ends soon
  }
  _worker_thread = std::make_unique<common::OwnedThread>();
  _worker_thread->start("batch_processor", [this](const common::StopEvent& stop) { _worker(stop); });
  spdlog::info("[SECURITY] SmartBatchProcessor started");
}

void SmartBatchProcessor::stop() {
  {
    std::lock_guard lifecycle(_lifecycle_mutex);
    if (_worker_thread) {
      _worker_thread->request_stop();
      {
        std::lock_guard lock(_lock);
        // _run_pass() tests the stop flag and _generation under _lock, but the flag is set without
        // that lock. Raising _generation under _lock after the request closes the gap between the
        // worker's test and its sleep, where a notification alone would be lost and the join below
        // would hang.
        ++_generation;
      }
      _changed.notify_all();
      // From a callback on the worker the stop is only requested: the worker
      // cannot join itself, and it ends once the callback returns.
      if (!_worker_thread->is_current()) {
        _worker_thread->stop_and_join();
        _worker_thread.reset();
      }
    }
  }
  spdlog::info("[SECURITY] SmartBatchProcessor stopped");
}

bool SmartBatchProcessor::running() const {
  std::lock_guard lifecycle(_lifecycle_mutex);
  // The last test covers a thread that has ended without being asked to stop.
  return _worker_thread && !_worker_thread->stop_event().is_set() && !_worker_thread->finished();
}

void SmartBatchProcessor::set_progress_callback(ProgressCallback callback) {
  std::lock_guard lock(_lock);
  progress_callback = std::move(callback);
}

void SmartBatchProcessor::set_batch_complete_callback(BatchCompleteCallback callback) {
  std::lock_guard lock(_lock);
  batch_complete_callback = std::move(callback);
}

void SmartBatchProcessor::set_services(Services services) {
  std::lock_guard lock(_services_mutex);
  _services_bound = std::move(services);
}

SmartBatchProcessor::Services SmartBatchProcessor::_services() const {
  // A separate mutex keeps handlers on pool threads from contending for _lock. They get a copy, so
  // one handler works with one consistent set even if set_services() swaps the bindings meanwhile.
  std::lock_guard lock(_services_mutex);
  return _services_bound;
}

SmartBatchProcessor::Stats SmartBatchProcessor::stats() const {
  std::lock_guard lock(_lock);
  return _stats;
}

size_t SmartBatchProcessor::pending_count() const {
  std::lock_guard lock(_lock);
  return pending_queue.size();
}

// --- queue -----------------------------------------------------------------

QString SmartBatchProcessor::submit(OperationType type, OperationPayload payload, int priority,
                                    std::set<QString> dependencies, std::function<void(double)> progress) {
  auto op = std::make_shared<Operation>();
  op->type = type;
  op->priority = priority;
  op->payload = std::move(payload);
  op->dependencies = std::move(dependencies);
  op->progress_callback = std::move(progress);
  op->created_at = _now();
  {
    std::lock_guard lock(_lock);
    do {
      // Eight hex digits allow about 4.3 billion ids, so a repeat is possible and the draw goes on
      // until the id is new. Ids stay in _issued after their operation ends, which keeps a late
      // dependency or wait from hitting a different operation.
      op->id = QString::fromStdString(common::uuid4_str().substr(0, 8));
    } while (_issued.count(op->id));
    _issued.insert(op->id);
    pending_queue.push_back(op);
    // Stability keeps submission order among equal priorities: 5, 1, 5 becomes 1, first 5, second
    // 5. Priority orders operations only within a dependency level; one with priority 1 that
    // depends on one with priority 9 still runs after it.
    std::stable_sort(pending_queue.begin(), pending_queue.end(),
                     [](const OperationPtr& a, const OperationPtr& b) { return a->priority < b->priority; });
    ++_generation;
  }
  _changed.notify_all();
  spdlog::debug("[SECURITY] Operation submitted: {} ({})", op->id, operation_type_value(type));
  return op->id;
}

std::vector<QString> SmartBatchProcessor::submit_batch(const std::vector<Submission>& operations) {
  std::vector<QString> ids;
  // Each submission takes the lock by itself, so the worker may start on the first before the last
  // is queued. The ids are known only on return, so entries can depend on operations submitted
  // earlier but cannot name one another.
  for (const Submission& s : operations) ids.push_back(submit(s.type, s.payload, s.priority, s.dependencies));
  return ids;
}

bool SmartBatchProcessor::cancel(const QString& operation_id) {
  {
    std::lock_guard lock(_lock);
    auto it = std::find_if(pending_queue.begin(), pending_queue.end(),
                           [&](const OperationPtr& op) { return op->id == operation_id; });
    // Only a pending operation can be cancelled; a running, finished or unknown id returns false.
    if (it == pending_queue.end()) {
      if (running_operations.count(operation_id)) {
        spdlog::warn("[SECURITY] Cannot cancel running operation immediately: {}", operation_id);
      }
      return false;
    }
    (*it)->status = OperationStatus::CANCELLED;
    // The remembered id is what later cancels the dependents of this operation and releases anyone
    // waiting for it.
    _cancelled.insert(operation_id);
    pending_queue.erase(it);
    ++_generation;
  }
  _changed.notify_all();
  spdlog::info("[SECURITY] Operation cancelled: {}", operation_id);
  return true;
}

// A cancelled operation is in none of the three containers, so it gives nothing, just like an
// unknown id.
std::optional<OperationStatus> SmartBatchProcessor::get_status(const QString& operation_id) const {
  std::lock_guard lock(_lock);
  for (const OperationPtr& op : pending_queue) {
    if (op->id == operation_id) return op->status;
  }
  if (auto it = running_operations.find(operation_id); it != running_operations.end()) return it->second->status;
  if (auto it = completed_operations.find(operation_id); it != completed_operations.end()) {
    return it->second->status;
  }
  return std::nullopt;
}

std::map<QString, BatchResult> SmartBatchProcessor::wait_for_completion(const std::vector<QString>& ids,
                                                                       std::optional<double> timeout) {
  const auto start = _clock.steady_now();
  // No timeout, zero and a negative one all mean waiting without a limit.
  const bool limited = timeout && *timeout > 0;
  // As a set it drops repeated ids, so each is reported once.
  std::set<QString> open(ids.begin(), ids.end());
  std::map<QString, BatchResult> collected;
  std::unique_lock lock(_lock);
  for (;;) {
    for (auto it = open.begin(); it != open.end();) {
      if (auto done = completed_operations.find(*it); done != completed_operations.end()) {
        const Operation& op = *done->second;
        BatchResult r;
        r.operation_id = op.id;
        r.success = op.status == OperationStatus::COMPLETED;
        r.result = op.result;
        r.error = op.error;
        // An operation settled without running has equal start and end times and so a duration of
        // 0.
        r.duration = op.completed_at.value_or(0.0) - op.started_at.value_or(0.0);
        collected[op.id] = std::move(r);
        it = open.erase(it);
      } else if (_cancelled.count(*it) || !_issued.count(*it)) {
        // Such ids are missing from the returned map, so callers must not expect an entry for each
        // id they passed.
        it = open.erase(it);  // can never finish
      } else {
        ++it;
      }
    }
    if (open.empty()) return collected;
    // Checked after the collecting step, so whatever has finished by now is still returned when
    // the time is up.
    if (limited && std::chrono::duration<double>(_clock.steady_now() - start).count() > *timeout) {
      spdlog::warn("[SECURITY] Wait timeout for operations: {}", id_set_text(ids));
      return collected;
    }
    // The wait is bounded so that the timeout is tested again even when nothing signals a change.
    // It releases _lock while sleeping, which lets the worker record results.
    _changed.wait_for(lock, std::chrono::milliseconds(100));
  }
}

// --- worker ----------------------------------------------------------------

std::vector<std::vector<SmartBatchProcessor::OperationPtr>> SmartBatchProcessor::_build_groups_locked(
    std::vector<OperationPtr>& settled_failed, std::vector<OperationPtr>& settled_cancelled) {
  // Operations whose dependencies can never complete end now (repeated, so
  // that a chain of dependents ends in one pass).
  for (bool changed = true; changed;) {
    changed = false;
    // One sweep may miss a dependent that sits ahead of its dependency. If C waits for B, B for a
    // failed A, and the queue holds C, B, the first sweep settles B and the second settles C.
    for (auto it = pending_queue.begin(); it != pending_queue.end();) {
      const OperationPtr op = *it;
      if (_settle_if_blocked_locked(op, settled_failed, settled_cancelled)) {
        it = pending_queue.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }

  // What is left waits only for completed operations (satisfied) or for
  // other pending ones (edges of this pass).
  std::map<QString, size_t> index_of;
  for (size_t i = 0; i < pending_queue.size(); ++i) index_of.emplace(pending_queue[i]->id, i);
  std::vector<std::vector<size_t>> predecessors(pending_queue.size());
  for (size_t i = 0; i < pending_queue.size(); ++i) {
    for (const QString& dep : pending_queue[i]->dependencies) {
      // A dependency that is not in the queue adds no edge; after the sweeps above a completed one
      // is simply satisfied.
      if (auto it = index_of.find(dep); it != index_of.end()) predecessors[i].push_back(it->second);
    }
  }
  // The levels hold positions in pending_queue, which stay valid because the caller holds _lock
  // and the queue is not touched until the groups are copied out.
  const DependencyLevels layered = layer_by_dependencies(predecessors);

  std::vector<std::vector<OperationPtr>> groups;
  for (const auto& level : layered.levels) {
    std::vector<OperationPtr> group;
    for (size_t i : level) group.push_back(pending_queue[i]);
    groups.push_back(std::move(group));
  }
  // Unplaced operations stay pending and are layered again in each pass. Cancelling one member of
  // a cycle resolves it, because the next pass cancels the members that depend on it.
  if (layered.unplaced.empty()) {
    _last_unresolved.clear();
  } else {
    std::vector<QString> ids;
    for (size_t i : layered.unplaced) ids.push_back(pending_queue[i]->id);
    const QString text = id_set_text(ids);
    // Logged once per distinct set: the pass repeats whenever the queue
    // changes.
    if (text != _last_unresolved) spdlog::error("[SECURITY] Dependency resolution failed for: {}", text);
    _last_unresolved = text;
  }
  return groups;
}

// Ends an operation whose dependency failed, was cancelled or was never issued; one that is still
// pending or has succeeded does not block. The caller must hold _lock and take the operation out
// of pending_queue itself: _build_groups_locked() does so afterwards, _admit_group() beforehand.
bool SmartBatchProcessor::_settle_if_blocked_locked(const OperationPtr& op, std::vector<OperationPtr>& failed,
                                                    std::vector<OperationPtr>& cancelled) {
  std::optional<QString> failure;
  bool dependency_cancelled = false;
  for (const QString& dep : op->dependencies) {
    if (auto done = completed_operations.find(dep); done != completed_operations.end()) {
      if (done->second->status == OperationStatus::FAILED) failure = QStringLiteral("Dependency failed: ") + dep;
    } else if (_cancelled.count(dep)) {
      dependency_cancelled = true;
    } else if (!_issued.count(dep)) {
      failure = QStringLiteral("Unknown dependency: ") + dep;
    }
    // The first blocking dependency in the set's sorted order decides between failure and
    // cancellation, and supplies the error text.
    if (failure || dependency_cancelled) break;
  }
  if (failure) {
    op->status = OperationStatus::FAILED;
    op->error = failure;
    op->completed_at = _now();
    // The operation never ran; equal times make its reported duration 0.
    op->started_at = op->completed_at;
    completed_operations[op->id] = op;
    ++_stats.total_processed;
    ++_stats.failed;
    ++_generation;
    failed.push_back(op);
    return true;
  }
  if (dependency_cancelled) {
    op->status = OperationStatus::CANCELLED;
    // Recording the id passes the cancellation on to this operation's own dependents.
    _cancelled.insert(op->id);
    ++_generation;
    cancelled.push_back(op);
    return true;
  }
  return false;
}

void SmartBatchProcessor::_report_settled(const std::vector<OperationPtr>& failed,
                                          const std::vector<OperationPtr>& cancelled) {
  if (failed.empty() && cancelled.empty()) return;
  // Settling bypasses _finish(), so waiters have to be woken here. Both callers have released
  // _lock by now; no progress is reported for these operations.
  _changed.notify_all();
  for (const OperationPtr& op : failed) {
    spdlog::error("[SECURITY] Operation failed: {} - {}", op->id, op->error.value_or(QString()));
  }
  for (const OperationPtr& op : cancelled) spdlog::info("[SECURITY] Operation cancelled: {}", op->id);
}

void SmartBatchProcessor::_worker(const common::StopEvent& stop) {
  while (!stop.is_set()) {
    if (const auto error = common::call_guarded([&] { _run_pass(stop); })) {
      // Any failure of a pass: logged, and the loop goes on after a pause.
      spdlog::error("[SECURITY] Batch processing error: {}", *error);
      stop.wait(std::chrono::milliseconds(500));
    }
  }
}

void SmartBatchProcessor::_run_pass(const common::StopEvent& stop) {
  std::vector<OperationPtr> failed;
  std::vector<OperationPtr> cancelled;
  std::vector<std::vector<OperationPtr>> groups;
  uint64_t seen = 0;
  {
    std::lock_guard lock(_lock);
    groups = _build_groups_locked(failed, cancelled);
    // Read under the same lock as the queue and after settling has raised it, so only changes made
    // after this snapshot cut the sleep below short.
    seen = _generation;
  }
  _report_settled(failed, cancelled);
  for (const auto& group : groups) {
    // Groups not yet started are still in pending_queue, because _admit_group() removes an
    // operation only just before it runs. They are picked up again after a restart.
    if (stop.is_set()) break;
    _run_group(group);
  }
  // After any work the next pass follows at once, since operations may have arrived meanwhile. If
  // only unplaced ones are left, groups is empty and the worker sleeps instead of spinning.
  if (groups.empty() && failed.empty() && cancelled.empty()) {
    // Nothing to do: sleep until something is submitted, cancelled or stopped.
    std::unique_lock lock(_lock);
    // The predicate is tested before sleeping, so a submission made since the snapshot is noticed
    // even though its signal has already passed.
    _changed.wait(lock, [&] { return stop.is_set() || _generation != seen; });
  }
}

std::vector<SmartBatchProcessor::OperationPtr> SmartBatchProcessor::_admit_group(
    const std::vector<OperationPtr>& group) {
  std::vector<OperationPtr> runnable;
  std::vector<OperationPtr> failed;
  std::vector<OperationPtr> cancelled;
  {
    std::lock_guard lock(_lock);
    for (const OperationPtr& op : group) {
      // _lock was free between building the groups and this point, so cancel() may have removed
      // the operation; searching again prevents running it.
      auto it = std::find(pending_queue.begin(), pending_queue.end(), op);
      if (op->status != OperationStatus::PENDING || it == pending_queue.end()) continue;  // cancelled meanwhile
      pending_queue.erase(it);
      // A dependency of an earlier level of this pass may have failed.
      if (_settle_if_blocked_locked(op, failed, cancelled)) continue;
      op->status = OperationStatus::RUNNING;
      op->started_at = _now();
      running_operations[op->id] = op;
      runnable.push_back(op);
    }
  }
  _report_settled(failed, cancelled);
  return runnable;
}

void SmartBatchProcessor::_run_group(const std::vector<OperationPtr>& group) {
  const auto group_start = _clock.steady_now();
  const std::vector<OperationPtr> runnable = _admit_group(group);
  // Everything in the group was cancelled or settled, so no pool is started.
  if (runnable.empty()) return;

  // Each pool thread writes only its own slot; the results are recorded on
  // this (the worker) thread in the order the operations finish.
  std::vector<OperationValue> values(runnable.size());
  run_level(
      runnable.size(), _max_workers, [&](size_t i) { values[i] = _execute(*runnable[i]); },
      [&](size_t i, const std::optional<std::string>& failure) {
        // An exception from _execute() arrives here as text and fails only this operation; the
        // rest of the group goes on.
        if (failure) {
          _finish(runnable[i], false, {}, QString::fromStdString(*failure));
        } else {
          _finish(runnable[i], true, std::move(values[i]), std::nullopt);
        }
      });
  const double group_time = std::chrono::duration<double>(_clock.steady_now() - group_start).count();
  std::lock_guard lock(_lock);
  if (_stats.total_processed > 0) {
    _stats.avg_batch_time =
        (_stats.avg_batch_time * static_cast<double>(_stats.total_processed - 1) + group_time) /
        static_cast<double>(_stats.total_processed);
  }
}

void SmartBatchProcessor::_finish(const OperationPtr& op, bool ok, OperationValue result,
                                  std::optional<QString> error) {
  QString id;
  double fraction = 0.0;
  {
    std::lock_guard lock(_lock);
    if (ok) {
      op->result = std::move(result);
      op->status = OperationStatus::COMPLETED;
      ++_stats.successful;
    } else {
      op->error = std::move(error);
      op->status = OperationStatus::FAILED;
      ++_stats.failed;
    }
    // Moving the operation between the containers and setting its status under one lock means
    // get_status() and waiters never see it half finished.
    op->completed_at = _now();
    running_operations.erase(op->id);
    completed_operations[op->id] = op;
    ++_stats.total_processed;
    ++_generation;
    id = op->id;
    // Counts all operations processed by this object, not one batch: 3 processed with 1 pending
    // gives 0.75. The increment above keeps the divisor at 1 or more.
    fraction = static_cast<double>(_stats.total_processed) /
               static_cast<double>(_stats.total_processed + static_cast<int64_t>(pending_queue.size()));
  }
  _changed.notify_all();
  if (!ok) spdlog::error("[SECURITY] Operation failed: {} - {}", id, op->error.value_or(QString()));
  _report_progress(id, fraction);
}

void SmartBatchProcessor::_report_progress(const QString& id, double fraction) {
  ProgressCallback callback;
  {
    std::lock_guard lock(_lock);
    // Copied under the lock and called without it, so the callback may itself call submit(),
    // cancel() or stats(), which take _lock.
    callback = progress_callback;
  }
  if (!callback) return;
  // A throwing callback is logged here and does not alter the result already recorded.
  if (const auto error = common::call_guarded([&] { callback(id, fraction); })) {
    spdlog::error("[SECURITY] Progress callback error: {}", *error);
  }
}

// --- handlers --------------------------------------------------------------

OperationValue SmartBatchProcessor::_execute(const Operation& op) {
  spdlog::debug("[SECURITY] Executing: {} ({})", op.id, operation_type_value(op.type));
  // Normally runs on a pool thread, without _lock. A handler reports failure by throwing, and its
  // return value becomes the operation's result.
  switch (op.type) {
    case OperationType::FILE_READ: return _run_file_read(op);
    case OperationType::FILE_WRITE: return _run_file_write(op);
    case OperationType::TERMINAL: return _run_terminal(op);
    // FILE_DELETE, WEB_SEARCH and AI_CALL end here; the first fails with "Unknown operation type:
    // OperationType.FILE_DELETE".
    default: throw OperationFailure(QStringLiteral("Unknown operation type: ") + operation_type_name(op.type));
  }
}

OperationValue SmartBatchProcessor::_run_file_read(const Operation& op) {
  const auto& path = op.payload.file_path;
  if (!path || path->isEmpty()) throw OperationFailure(QStringLiteral("Missing file_path for file read operation"));
  const auto files = _services().files;
  if (!files) throw OperationFailure(QStringLiteral("[SECURITY] Path outside workspace or no project open: ") + *path);
  const auto read = files->read_file(*path);
  if (!read) throw OperationFailure(read.error());
  return *read;
}

OperationValue SmartBatchProcessor::_run_file_write(const Operation& op) {
  const auto& path = op.payload.file_path;
  if (!path || path->isEmpty()) throw OperationFailure(QStringLiteral("Missing file_path for file write operation"));
  const auto& content = op.payload.content;
  // Only absent content is refused; an empty text is passed on to write_file().
  if (!content) throw OperationFailure(QStringLiteral("Missing content for file write operation"));
  const auto files = _services().files;
  // Having no file service and a refused write give the same error text.
  if (!files || !files->write_file(*path, *content)) {
    throw OperationFailure(QStringLiteral("Failed to write file: ") + *path);
  }
  return true;
}

OperationValue SmartBatchProcessor::_run_terminal(const Operation& op) {
  const auto& command = op.payload.command;
  if (!command || command->isEmpty()) throw OperationFailure(QStringLiteral("Missing command for terminal operation"));
  const Services services = _services();
  std::optional<QString> folder = op.payload.working_directory;
  // The operation's own folder wins, then the project root if one is bound. With neither, the
  // runner gets no folder and the choice is left to it.
  if (!folder || folder->isEmpty()) folder = services.project_root ? services.project_root() : std::nullopt;
  // A runner bound to this processor takes precedence over the application-wide one.
  const TerminalRunner runner = services.terminal ? services.terminal : default_terminal_runner();
  if (!runner) throw OperationFailure(QStringLiteral("No terminal for terminal operation"));
  const std::optional<QString> out = runner(*command, folder, 30.0);
  // No output gives an empty value, yet the operation still counts as completed because nothing
  // was thrown.
  return out ? OperationValue(*out) : OperationValue();
}

// constinit fixes the key at compile time, so it can be used during static initialization of other
// files. The function stored with it stops the processor.
constinit const services::SlotKey<SmartBatchProcessor> kSmartBatchProcessorSlot{
    "the batch processor", [](SmartBatchProcessor& p) { p.stop(); }};

constinit const services::SlotKey<SmartBatchProcessor::TerminalRunner> kDefaultTerminalRunnerSlot{
    "the batch processor's default terminal runner"};

SmartBatchProcessor& get_smart_batch_processor(std::optional<int> max_workers) {
  // Started when built; the services stop and join it at shutdown.
  return *services::current().get(kSmartBatchProcessorSlot, [&] {
    // max_workers is read only here, so it has no effect in a call that finds the processor
    // already built.
    auto processor = std::make_unique<SmartBatchProcessor>(max_workers);
    processor->start();
    return processor;
  });
}

}  // namespace zelo::operations
