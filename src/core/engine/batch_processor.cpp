/*
 * Collects chat requests in a queue and runs them against the engine in groups on a background
 * thread. A request enters through add_request, is taken by collect_batch once a group is full,
 * urgent or out of time, and is run by process_batch, which hands the outcome to its callback.
 * mutex_ guards the queue, the batch size and the metrics, and thread_mutex_ the worker thread;
 * stop needs both and takes thread_mutex_ first. Requests may be queued before start, but none
 * runs until then.
 */
#include "core/engine/batch_processor.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/common/timestamps.h"
#include "core/config/adaptive_access.h"
#include "core/engine/ai_engine.h"
#include "core/logging/log.h"
#include "core/operations/dependency_levels.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> batch_log() {
  static const auto logger = logging::get_logger("core.batch_processor");
  return logger;
}

// The steady clock does not jump when the system time is changed, so a duration cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fallback is used only when no value can be read; a setting of 0 or less becomes 1.
int adaptive_workers(int fallback) {
  const auto value = config::try_adaptive_get_int("batch_max_workers");
  return value ? static_cast<int>(std::max<int64_t>(1, *value)) : fallback;
}

}  // namespace

nlohmann::ordered_json BatchMetrics::to_json() const {
  return nlohmann::ordered_json{{"total_requests", total_requests},
                                {"batched_requests", batched_requests},
                                {"individual_requests", individual_requests},
                                {"avg_batch_time", avg_batch_time},
                                {"avg_individual_time", avg_individual_time},
                                {"batch_efficiency", batch_efficiency}};
}

BatchProcessor::BatchProcessor(AIEngine& engine, std::optional<int> batch_size, double batch_timeout,
                               std::optional<int> max_workers)
    : engine_(engine),
      batch_timeout_(std::max(0.0, batch_timeout)),
      max_workers_(max_workers ? std::max(1, *max_workers) : adaptive_workers(3)),
      batch_size_(batch_size ? std::max(1, *batch_size) : adaptive_workers(5)) {}

// Joins the worker before the queue and the locks it uses are destroyed.
BatchProcessor::~BatchProcessor() { stop(); }

void BatchProcessor::start() {
  std::lock_guard lock(thread_mutex_);
  if (batch_thread_.running()) return;
  batch_thread_.start("batch_processor", [this](const common::StopEvent& stop) { worker_loop(stop); });
  batch_log()->info("Batch processor started");
}

void BatchProcessor::stop() {
  std::lock_guard lock(thread_mutex_);
  if (!batch_thread_.running()) return;
  batch_thread_.request_stop();
  {
    // The worker waits on the queue, not on its stop event: wake it.
    std::lock_guard queue_lock(mutex_);
    // Notifying under mutex_ closes a gap: a worker that has just found nothing to do still holds
    // the lock until it sleeps, so it cannot miss this wake-up.
    queue_changed_.notify_all();
  }
  batch_thread_.stop_and_join();
  batch_log()->info("Batch processor stopped");
}

bool BatchProcessor::is_running() const {
  std::lock_guard lock(thread_mutex_);
  return batch_thread_.running() && !batch_thread_.finished();
}

void BatchProcessor::add_request(BatchRequest request) {
  // Zero stands for a time not set; a time given by the caller is kept.
  if (request.created_at == 0.0) request.created_at = common::unix_time(std::chrono::system_clock::now());
  // Copied because the log line below needs it after the request has been moved into the queue.
  const QString id = request.id;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
    metrics_.total_requests += 1;
  }
  queue_changed_.notify_all();
  batch_log()->debug("Request added to queue: {}", id);
}

BatchMetrics BatchProcessor::get_metrics() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

// Requests collect_batch has already taken are not affected and still run.
void BatchProcessor::clear_queue() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  batch_log()->info("[SECURITY] Request queue cleared");
}

int BatchProcessor::batch_size() const {
  std::lock_guard lock(mutex_);
  return batch_size_;
}

void BatchProcessor::set_batch_size(int size) {
  std::lock_guard lock(mutex_);
  // At least 1: with a size of 0 collect_batch would return empty batches at once and the worker
  // would spin while requests wait.
  batch_size_ = std::max(1, size);
}

size_t BatchProcessor::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void BatchProcessor::worker_loop(const common::StopEvent& stop) {
  while (!stop.is_set()) {
    // Caught inside the loop, so one failed batch does not end the worker thread.
    try {
      const std::vector<BatchRequest> batch = collect_batch(stop);
      if (!batch.empty()) process_batch(batch);
    } catch (const std::exception& e) {
      batch_log()->debug("Batch processing error ignored: {}", e.what());
      batch_log()->error("Batch worker error: {}", e.what());
    }
  }
}

// Waits without limit for a first request, then up to batch_timeout_ for more. With a size of 5
// and three requests queued, it returns those three when the time is up. With a normal, an urgent
// and another normal request queued, it returns the first two at once and leaves the third.
std::vector<BatchRequest> BatchProcessor::collect_batch(const common::StopEvent& stop) {
  std::vector<BatchRequest> batch;
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return stop.is_set() || !queue_.empty(); };
  queue_changed_.wait(lock, ready);
  // Fixed once per batch, so a steady trickle of requests cannot keep postponing it.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(batch_timeout_));
  while (!stop.is_set()) {
    // The size is read anew on each pass under the lock, so a change by set_batch_size applies to
    // a batch still being collected.
    while (!queue_.empty() && static_cast<int>(batch.size()) < batch_size_) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
      if (batch.back().urgent()) return batch;
    }
    if (static_cast<int>(batch.size()) >= batch_size_) return batch;
    if (!queue_changed_.wait_until(lock, deadline, ready)) return batch;
  }
  // Stopping: what was taken waits in the queue again, in its order.
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  return {};
}

void BatchProcessor::process_batch(const std::vector<BatchRequest>& batch) {
  const auto started = std::chrono::steady_clock::now();
  const size_t n = batch.size();
  // Set before the callback is called, so that an exception later on does not lead to a second
  // answer for the same request.
  std::vector<bool> answered(n, false);
  try {
    // A lone urgent request runs directly on the worker thread. A lone normal one takes the other
    // branch and counts as batched.
    if (n == 1 && batch.front().urgent()) {
      answered[0] = true;
      answer(batch[0], execute(batch[0]));
      std::lock_guard lock(mutex_);
      metrics_.individual_requests += 1;
    } else {
      std::vector<std::optional<BatchResponse>> results(n);
      operations::run_level(
          n, max_workers_, [&](size_t i) { results[i] = execute(batch[i]); },
          [&](size_t i, const std::optional<std::string>& failure) {
            BatchResponse response;
            // An empty slot means execute did not finish for this request; its callback still gets
            // a response, with the failure text.
            if (results[i]) {
              response = std::move(*results[i]);
            } else {
              response.request_id = batch[i].id;
              response.error = QString::fromStdString(failure.value_or("the request was not run"));
            }
            answered[i] = true;
            answer(batch[i], response);
          });
      std::lock_guard lock(mutex_);
      metrics_.batched_requests += static_cast<double>(n);
    }
  } catch (const std::exception& e) {
    batch_log()->debug("Batch processing error ignored: {}", e.what());
    batch_log()->error("[SECURITY] Batch processing error: {}", e.what());
    // Only requests without an answer are run here, one after another, and they count as
    // individual.
    for (size_t i = 0; i < n; ++i) {
      if (answered[i]) continue;
      answered[i] = true;
      answer(batch[i], execute(batch[i]));
      std::lock_guard lock(mutex_);
      metrics_.individual_requests += 1;
    }
  }
  update_metrics(seconds_since(started), n);
}

// Reads the whole stream before returning. If it breaks off with an exception, the text gathered
// so far is dropped and the response carries only the error; the time is filled in either way.
BatchResponse BatchProcessor::execute(const BatchRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  BatchResponse response;
  response.request_id = request.id;
  try {
    const auto stream = engine_.chat_stream(request.messages, {}, request.is_continuation);
    QString text;
    if (stream) {
      while (auto chunk = stream->next()) {
        if (chunk->content) text += *chunk->content;
      }
    }
    response.content = text;
    response.success = true;
  } catch (const std::exception& e) {
    response.error = QString::fromUtf8(e.what());
  }
  response.processing_time = seconds_since(started);
  return response;
}

// Whatever the callback throws stops here, so one caller's failure cannot keep the rest of the
// batch from being answered.
void BatchProcessor::answer(const BatchRequest& request, const BatchResponse& response) {
  if (!request.callback) return;
  try {
    request.callback(response);
  } catch (const std::exception& e) {
    batch_log()->error("Batch callback of {} failed: {}", request.id, e.what());
  } catch (...) {
    batch_log()->error("Batch callback of {} failed with an unknown error", request.id);
  }
}

void BatchProcessor::update_metrics(double elapsed, size_t n) {
  std::lock_guard lock(mutex_);
  const double batched = metrics_.batched_requests;
  const double count = static_cast<double>(n);
  metrics_.avg_batch_time = batched > 0 ? (metrics_.avg_batch_time * batched + elapsed) / (batched + count) : elapsed;
  // Weights this batch as 1 and the earlier requests by the old value: with 0.5 before, 10
  // requests in total and a batch of 4, it gives (0.5 * 6 + 4) / 10 = 0.7.
  if (n > 1 && metrics_.total_requests > 0) {
    const double total = metrics_.total_requests;
    metrics_.batch_efficiency = (metrics_.batch_efficiency * (total - count) + count) / total;
  }
}

}  // namespace zelo::engine
