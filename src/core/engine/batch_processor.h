#pragma once
// The chat batch queue: chat requests with a callback, collected into small
// batches and run on a pool through the engine's streaming chat; each
// caller gets a response with the whole reply text.
//
// The worker is an OwnedThread. Idle, it blocks on the queue. Once a request
// arrives it collects more until the batch holds `batch_size`, the
// collection time-out passes, or an urgent request (priority above 5)
// arrives. A lone urgent request runs alone; any other batch runs on a pool
// of `max_workers` threads that lives for that batch, each callback called
// on the worker as its request finishes. Every request is answered exactly
// once: a failed chat becomes a failed response, a callback that throws is
// logged and not called again, and after a failure part-way through a
// batch only the requests not yet answered are run again, one by one.
// Requests still waiting when the worker stops stay queued until the next
// start.
//
// Threads: producers queue from any thread; one lock guards the queue, the
// batch size and the metrics, and callbacks run after it is released. The
// engine must outlive the processor; `stop` (and destruction) joins the
// worker and so every chat it started.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

class AIEngine;

struct BatchResponse {
  QString request_id;
  QString content;  // the whole reply; empty on failure
  bool success = false;
  std::optional<QString> error;
  double processing_time = 0.0;  // seconds in the engine call
};

struct BatchRequest {
  QString id;
  ModelMessages messages;
  std::function<void(const BatchResponse&)> callback;  // may be empty
  int priority = 0;                                    // above 5: urgent
  bool is_continuation = false;
  double created_at = 0.0;  // seconds since the epoch; now when 0

  bool urgent() const { return priority > 5; }
};

struct BatchMetrics {
  double total_requests = 0.0;
  double batched_requests = 0.0;
  double individual_requests = 0.0;
  double avg_batch_time = 0.0;
  double avg_individual_time = 0.0;
  double batch_efficiency = 0.0;
  nlohmann::ordered_json to_json() const;
};

class BatchProcessor {
 public:
  // Sizes left out come from the adaptive parameter batch_max_workers
  // (batch size, else 5; pool size, else 3).
  explicit BatchProcessor(AIEngine& engine, std::optional<int> batch_size = std::nullopt, double batch_timeout = 0.5,
                          std::optional<int> max_workers = std::nullopt);
  virtual ~BatchProcessor();  // stops the worker
  BatchProcessor(const BatchProcessor&) = delete;
  BatchProcessor& operator=(const BatchProcessor&) = delete;

  void start();
  // Stops the worker and joins it, after the batch in progress.
  void stop();
  bool is_running() const;

  void add_request(BatchRequest request);
  BatchMetrics get_metrics() const;
  // Drops the waiting requests without answering them.
  void clear_queue();

  int batch_size() const;
  double batch_timeout() const { return batch_timeout_; }
  int max_workers() const { return max_workers_; }
  size_t queued() const;

 protected:
  void set_batch_size(int size);

 private:
  void worker_loop(const common::StopEvent& stop);
  std::vector<BatchRequest> collect_batch(const common::StopEvent& stop);
  void process_batch(const std::vector<BatchRequest>& batch);
  BatchResponse execute(const BatchRequest& request);
  // Calls the request's callback; one that throws is logged.
  void answer(const BatchRequest& request, const BatchResponse& response);
  void update_metrics(double elapsed, size_t n);

  AIEngine& engine_;
  const double batch_timeout_;
  const int max_workers_;

  mutable std::mutex mutex_;
  std::condition_variable queue_changed_;
  std::deque<BatchRequest> queue_;
  int batch_size_ = 5;
  BatchMetrics metrics_;

  mutable std::mutex thread_mutex_;  // start and stop
  common::OwnedThread batch_thread_;
};

}  // namespace zelo::engine
