#pragma once
// The chat batch queue with a priority rule read from the last user message
// and a batch-size tuner. (Not the operation processor of
// core/operations, which runs tool operations.)
//
// A continuation request ("continue", "devam", "keep going") is raised to
// priority 8, so it is urgent; a short command (under 30 characters naming
// create, write, make or add) to 3. The tuner grows the batch by one up to
// 10 while the batch efficiency is above 0.8 and shrinks it by one down to
// 2 while it is below 0.5. Threads as BatchProcessor; the tuner may run on
// any thread.
#include <QString>
#include <functional>
#include <mutex>
#include <vector>

#include "core/common/name_table.h"
#include "core/engine/batch_processor.h"

namespace zelo::engine {

enum class RequestClass { UNKNOWN, CONTINUATION, SIMPLE_COMMAND, COMPLEX_REQUEST, DEBUG_COMMAND, GENERAL };
inline constexpr common::NameTable<RequestClass, 6> kRequestClassNames{{{RequestClass::UNKNOWN, "unknown"},
                                                                        {RequestClass::CONTINUATION, "continuation"},
                                                                        {RequestClass::SIMPLE_COMMAND, "simple_command"},
                                                                        {RequestClass::COMPLEX_REQUEST, "complex_request"},
                                                                        {RequestClass::DEBUG_COMMAND, "debug_command"},
                                                                        {RequestClass::GENERAL, "general"}}};
constexpr const auto& name_table(RequestClass) { return kRequestClassNames; }

struct BatchTuning {
  double timestamp = 0.0;  // seconds since the epoch
  int batch_size = 0;
  double efficiency = 0.0;
};

class SmartBatchProcessor final : public BatchProcessor {
 public:
  using BatchProcessor::BatchProcessor;

  static RequestClass classify_request(const ModelMessages& messages);
  // The priority the request is queued with: at least 8 for a continuation,
  // at least 3 for a simple command, else the given one.
  static int smart_priority(RequestClass request_class, int priority);

  // Queues the request with the id "req_<milliseconds since the epoch>" and
  // gives the id.
  QString add_smart_request(const ModelMessages& messages, std::function<void(const BatchResponse&)> callback,
                            int priority = 0, bool is_continuation = false);

  // The next batch size for an efficiency: one more up to 10 above 0.8,
  // one less down to 2 below 0.5, else the same.
  static int tuned_batch_size(int batch_size, double efficiency);
  void optimize_batch_size();
  std::vector<BatchTuning> optimization_history() const;

 private:
  mutable std::mutex history_mutex_;
  std::vector<BatchTuning> optimization_history_;
};

}  // namespace zelo::engine
