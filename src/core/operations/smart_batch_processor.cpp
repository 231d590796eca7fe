#include "core/operations/smart_batch_processor.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <spdlog/spdlog.h>
#include <thread>

#include "core/common/ids.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/config/adaptive_access.h"
#include "core/terminal/shared_terminal.h"

namespace zelo::operations {

using json = SmartBatchProcessor::json;

namespace {

int worker_count(std::optional<int> given) {
  const int64_t n = given ? *given : config::adaptive_int_or("batch_max_workers", 4);
  return n < 1 ? 1 : static_cast<int>(std::min<int64_t>(n, 1024));
}

std::optional<std::string> text_param(const Operation& op, const char* key) {
  const auto it = op.payload.find(key);
  if (it == op.payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A set of identifiers as the log shows it: {'a', 'b'}.
std::string id_set_text(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", '" : "'") + ids[i] + "'";
  return out + "}";
}

std::optional<std::string> run_in_shared_terminal(const std::string& command,
                                                  const std::optional<std::string>& working_directory,
                                                  double timeout) {
  return terminal::get_terminal(working_directory).execute_command(command, true, timeout);
}

}  // namespace

SmartBatchProcessor::SmartBatchProcessor(std::optional<int> max_workers, Services services,
                                         const common::Clock& clock)
    : _max_workers(worker_count(max_workers)), _clock(clock), _services_bound(std::move(services)) {}

SmartBatchProcessor::~SmartBatchProcessor() { _stop_worker(); }

double SmartBatchProcessor::_now() const { return common::unix_time(_clock.system_now()); }

// --- lifecycle -------------------------------------------------------------

void SmartBatchProcessor::start() {
  std::lock_guard lifecycle(_lifecycle_mutex);
  if (_worker_thread && _worker_thread->running()) return;
  _worker_thread = std::make_unique<common::OwnedThread>();
  _worker_thread->start("batch_processor", [this](const common::StopEvent& stop) { _worker(stop); });
  spdlog::info("[SECURITY] SmartBatchProcessor started");
}

bool SmartBatchProcessor::_stop_worker() {
  std::lock_guard lifecycle(_lifecycle_mutex);
  if (!_worker_thread) return false;
  _worker_thread->request_stop();
  {
    std::lock_guard lock(_lock);
    ++_generation;
  }
  _changed.notify_all();
  _worker_thread->stop_and_join();
  _worker_thread.reset();
  return true;
}

void SmartBatchProcessor::stop() {
  _stop_worker();
  spdlog::info("[SECURITY] SmartBatchProcessor stopped");
}

bool SmartBatchProcessor::running() const {
  std::lock_guard lifecycle(_lifecycle_mutex);
  return _worker_thread && _worker_thread->running();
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

std::string SmartBatchProcessor::submit(OperationType type, json payload, int priority,
                                        std::set<std::string> dependencies,
                                        std::function<void(double)> progress) {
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
      op->id = common::uuid4_str().substr(0, 8);
    } while (_issued.count(op->id));
    _issued.insert(op->id);
    pending_queue.push_back(op);
    std::stable_sort(pending_queue.begin(), pending_queue.end(),
                     [](const OperationPtr& a, const OperationPtr& b) { return a->priority < b->priority; });
    ++_generation;
  }
  _changed.notify_all();
  spdlog::debug("[SECURITY] Operation submitted: {} ({})", op->id, operation_type_value(type));
  return op->id;
}

std::vector<std::string> SmartBatchProcessor::submit_batch(const std::vector<Submission>& operations) {
  std::vector<std::string> ids;
  for (const Submission& s : operations) ids.push_back(submit(s.type, s.payload, s.priority, s.dependencies));
  return ids;
}

bool SmartBatchProcessor::cancel(const std::string& operation_id) {
  {
    std::lock_guard lock(_lock);
    auto it = std::find_if(pending_queue.begin(), pending_queue.end(),
                           [&](const OperationPtr& op) { return op->id == operation_id; });
    if (it == pending_queue.end()) {
      if (running_operations.count(operation_id)) {
        spdlog::warn("[SECURITY] Cannot cancel running operation immediately: {}", operation_id);
      }
      return false;
    }
    (*it)->status = OperationStatus::CANCELLED;
    _cancelled.insert(operation_id);
    pending_queue.erase(it);
    ++_generation;
  }
  _changed.notify_all();
  spdlog::info("[SECURITY] Operation cancelled: {}", operation_id);
  return true;
}

std::optional<OperationStatus> SmartBatchProcessor::get_status(const std::string& operation_id) const {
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

std::map<std::string, BatchResult> SmartBatchProcessor::wait_for_completion(const std::vector<std::string>& ids,
                                                                           std::optional<double> timeout) {
  const auto start = std::chrono::steady_clock::now();
  const bool limited = timeout && *timeout > 0;
  std::set<std::string> open(ids.begin(), ids.end());
  std::map<std::string, BatchResult> collected;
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
        r.duration = op.completed_at.value_or(0.0) - op.started_at.value_or(0.0);
        collected[op.id] = std::move(r);
        it = open.erase(it);
      } else if (_cancelled.count(*it) || !_issued.count(*it)) {
        it = open.erase(it);  // can never finish
      } else {
        ++it;
      }
    }
    if (open.empty()) return collected;
    if (limited && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > *timeout) {
      spdlog::warn("[SECURITY] Wait timeout for operations: {}", id_set_text({ids.begin(), ids.end()}));
      return collected;
    }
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

  DependencyGraph graph;
  for (const OperationPtr& op : pending_queue) {
    graph.order.push_back(op->id);
    graph.dependencies[op->id] = op->dependencies;
    for (const std::string& dep : op->dependencies) graph.dependents[dep].insert(op->id);
  }

  std::vector<std::vector<OperationPtr>> groups;
  std::set<std::string> placed;
  std::vector<OperationPtr> remaining = pending_queue;
  while (!remaining.empty()) {
    std::vector<OperationPtr> group;
    std::vector<OperationPtr> rest;
    for (const OperationPtr& op : remaining) {
      const bool ready = std::all_of(op->dependencies.begin(), op->dependencies.end(), [&](const std::string& dep) {
        auto done = completed_operations.find(dep);
        return placed.count(dep) ||
               (done != completed_operations.end() && done->second->status == OperationStatus::COMPLETED);
      });
      (ready ? group : rest).push_back(op);
    }
    if (group.empty()) {
      std::vector<std::string> ids;
      for (const OperationPtr& op : rest) ids.push_back(op->id);
      const std::string text = id_set_text(ids);
      // Logged once per distinct set: the pass repeats whenever the queue
      // changes.
      if (text != _last_unresolved) spdlog::error("[SECURITY] Dependency resolution failed for: {}", text);
      _last_unresolved = text;
      break;
    }
    for (const OperationPtr& op : group) placed.insert(op->id);
    groups.push_back(std::move(group));
    remaining = std::move(rest);
  }
  if (remaining.empty()) _last_unresolved.clear();
  return groups;
}

bool SmartBatchProcessor::_settle_if_blocked_locked(const OperationPtr& op, std::vector<OperationPtr>& failed,
                                                    std::vector<OperationPtr>& cancelled) {
  std::optional<std::string> failure;
  bool dependency_cancelled = false;
  for (const std::string& dep : op->dependencies) {
    if (auto done = completed_operations.find(dep); done != completed_operations.end()) {
      if (done->second->status == OperationStatus::FAILED) failure = "Dependency failed: " + dep;
    } else if (_cancelled.count(dep)) {
      dependency_cancelled = true;
    } else if (!_issued.count(dep)) {
      failure = "Unknown dependency: " + dep;
    }
    if (failure || dependency_cancelled) break;
  }
  if (failure) {
    op->status = OperationStatus::FAILED;
    op->error = failure;
    op->completed_at = _now();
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
  _changed.notify_all();
  for (const OperationPtr& op : failed) {
    spdlog::error("[SECURITY] Operation failed: {} - {}", op->id, op->error.value_or(""));
  }
  for (const OperationPtr& op : cancelled) spdlog::info("[SECURITY] Operation cancelled: {}", op->id);
}

void SmartBatchProcessor::_worker(const common::StopEvent& stop) {
  while (!stop.is_set()) {
    try {
      std::vector<OperationPtr> failed;
      std::vector<OperationPtr> cancelled;
      std::vector<std::vector<OperationPtr>> groups;
      uint64_t seen = 0;
      {
        std::lock_guard lock(_lock);
        groups = _build_groups_locked(failed, cancelled);
        seen = _generation;
      }
      _report_settled(failed, cancelled);
      for (const auto& group : groups) {
        if (stop.is_set()) break;
        _run_group(group, stop);
      }
      if (groups.empty() && failed.empty() && cancelled.empty()) {
        std::unique_lock lock(_lock);
        _changed.wait(lock, [&] { return stop.is_set() || _generation != seen; });
      }
    } catch (const std::exception& e) {
      spdlog::error("[SECURITY] Batch processing error: {}", e.what());
      stop.wait(std::chrono::milliseconds(500));
    }
  }
}

void SmartBatchProcessor::_run_group(const std::vector<OperationPtr>& group, const common::StopEvent&) {
  const auto group_start = std::chrono::steady_clock::now();
  std::vector<OperationPtr> runnable;
  std::vector<OperationPtr> failed;
  std::vector<OperationPtr> cancelled;
  {
    std::lock_guard lock(_lock);
    for (const OperationPtr& op : group) {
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
  if (runnable.empty()) return;

  struct Outcome {
    OperationPtr op;
    bool ok = false;
    json result;
    std::optional<std::string> error;
  };
  std::mutex outcomes_mutex;
  std::condition_variable outcome_ready;
  std::deque<Outcome> outcomes;
  std::atomic<size_t> next{0};
  auto pool_body = [&] {
    for (size_t i = next++; i < runnable.size(); i = next++) {
      Outcome outcome{runnable[i], false, nullptr, std::nullopt};
      try {
        outcome.result = _execute(*runnable[i]);
        outcome.ok = true;
      } catch (const std::exception& e) {
        outcome.error = e.what();
      }
      std::lock_guard lock(outcomes_mutex);
      outcomes.push_back(std::move(outcome));
      outcome_ready.notify_one();
    }
  };
  std::vector<std::thread> pool;
  const size_t threads = std::min<size_t>(static_cast<size_t>(_max_workers), runnable.size());
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(pool_body);
  // Finished operations are recorded here, on the worker thread, in the
  // order they finish.
  for (size_t done = 0; done < runnable.size(); ++done) {
    Outcome outcome;
    {
      std::unique_lock lock(outcomes_mutex);
      outcome_ready.wait(lock, [&] { return !outcomes.empty(); });
      outcome = std::move(outcomes.front());
      outcomes.pop_front();
    }
    _finish(outcome.op, outcome.ok, std::move(outcome.result), std::move(outcome.error));
  }
  for (std::thread& t : pool) t.join();
  const double group_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - group_start).count();
  std::lock_guard lock(_lock);
  if (_stats.total_processed > 0) {
    _stats.avg_batch_time =
        (_stats.avg_batch_time * static_cast<double>(_stats.total_processed - 1) + group_time) /
        static_cast<double>(_stats.total_processed);
  }
}

void SmartBatchProcessor::_finish(const OperationPtr& op, bool ok, json result, std::optional<std::string> error) {
  ProgressCallback callback;
  std::string id;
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
    op->completed_at = _now();
    running_operations.erase(op->id);
    completed_operations[op->id] = op;
    ++_stats.total_processed;
    ++_generation;
    id = op->id;
    fraction = static_cast<double>(_stats.total_processed) /
               static_cast<double>(_stats.total_processed + static_cast<int64_t>(pending_queue.size()));
    callback = progress_callback;
  }
  _changed.notify_all();
  if (!ok) spdlog::error("[SECURITY] Operation failed: {} - {}", id, op->error.value_or(""));
  if (callback) callback(id, fraction);
}

// --- handlers --------------------------------------------------------------

json SmartBatchProcessor::_execute(const Operation& op) {
  spdlog::debug("[SECURITY] Executing: {} ({})", op.id, operation_type_value(op.type));
  switch (op.type) {
    case OperationType::FILE_READ: return _run_file_read(op);
    case OperationType::FILE_WRITE: return _run_file_write(op);
    case OperationType::TERMINAL: return _run_terminal(op);
    default: throw std::runtime_error("Unknown operation type: " + operation_type_name(op.type));
  }
}

json SmartBatchProcessor::_run_file_read(const Operation& op) {
  const auto path = text_param(op, "file_path");
  if (!path || path->empty()) throw std::runtime_error("Missing file_path for file read operation");
  const auto files = _services().files;
  if (!files) throw std::runtime_error("[SECURITY] Path outside workspace or no project open: " + *path);
  const auto read = files->read_file(common::from_utf8(*path));
  if (!read) throw std::runtime_error(common::to_utf8(read.error()));
  return common::to_utf8(*read);
}

json SmartBatchProcessor::_run_file_write(const Operation& op) {
  const auto path = text_param(op, "file_path");
  if (!path || path->empty()) throw std::runtime_error("Missing file_path for file write operation");
  const auto content = text_param(op, "content");
  if (!content) throw std::runtime_error("Missing content for file write operation");
  const auto files = _services().files;
  if (!files || !files->write_file(common::from_utf8(*path), common::from_utf8(*content))) {
    throw std::runtime_error("Failed to write file: " + *path);
  }
  return true;
}

json SmartBatchProcessor::_run_terminal(const Operation& op) {
  const auto command = text_param(op, "command");
  if (!command || command->empty()) throw std::runtime_error("Missing command for terminal operation");
  const Services services = _services();
  std::optional<std::string> folder = text_param(op, "working_directory");
  if (!folder || folder->empty()) folder = services.project_root ? services.project_root() : std::nullopt;
  const TerminalRunner runner = services.terminal ? services.terminal : TerminalRunner(run_in_shared_terminal);
  const std::optional<std::string> out = runner(*command, folder, 30.0);
  return out ? json(*out) : json(nullptr);
}

SmartBatchProcessor& get_smart_batch_processor(std::optional<int> max_workers) {
  static SmartBatchProcessor* instance = [&] {
    // Lives for the process; its worker waits on a condition variable and
    // ends with the process.
    auto* processor = new SmartBatchProcessor(max_workers);
    processor->start();
    return processor;
  }();
  return *instance;
}

}  // namespace zelo::operations
