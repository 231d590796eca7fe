/*
 * Sorts a chat request by the words and length of its last message, raises its priority
 * accordingly and hands it to the base class's queue. Apart from that path, the tuner reads the
 * base class's efficiency figure, moves the batch size by a step and notes the outcome in a
 * bounded history. The history has its own lock.
 */
#include "core/engine/smart_batch_processor.h"

#include <algorithm>
#include <chrono>

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/engine/request_id.h"
#include "core/logging/log.h"

namespace zelo::engine {

namespace {

// Plain substring search, so a word also matches inside a longer one. The listed words are lower
// case; the caller lowers the text first.
bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.contains(QLatin1String(w)); });
}

}  // namespace

// The first matching rule wins, so their order matters: a long text with "devam" is a
// continuation, not a complex request, and "fix" counts only in texts of at most 100 characters.
// "add a test" (10 characters) is a simple command; from 30 characters on, the same words no
// longer make it one.
RequestClass SmartBatchProcessor::classify_request(const ModelMessages& messages) {
  if (messages.empty()) return RequestClass::UNKNOWN;
  const ModelMessage& last = messages.back();
  if (last.role != QLatin1String("user")) return RequestClass::GENERAL;
  const QString content = common::py_lower(last.content);
  const qsizetype length = common::cp_length(content);
  if (contains_any(content, {"continue", "devam", "keep going"})) return RequestClass::CONTINUATION;
  if (length < 30 && contains_any(content, {"create", "write", "make", "add"})) return RequestClass::SIMPLE_COMMAND;
  if (length > 100) return RequestClass::COMPLEX_REQUEST;
  if (contains_any(content, {"debug", "fix", "error", "help"})) return RequestClass::DEBUG_COMMAND;
  return RequestClass::GENERAL;
}

// Only ever raises: a simple command given priority 5 keeps 5, one given 0 gets 3.
int SmartBatchProcessor::smart_priority(RequestClass request_class, int priority) {
  switch (request_class) {
    case RequestClass::CONTINUATION:
      return std::max(priority, 8);
    case RequestClass::SIMPLE_COMMAND:
      return std::max(priority, 3);
    default:
      return priority;
  }
}

QString SmartBatchProcessor::add_smart_request(const ModelMessages& messages,
                                               std::function<void(const BatchResponse&)> callback, int priority,
                                               bool is_continuation) {
  BatchRequest request;
  request.id = next_request_id();
  request.messages = messages;
  request.callback = std::move(callback);
  // The priority follows from the text alone; the is_continuation flag is passed on without
  // affecting it.
  request.priority = smart_priority(classify_request(messages), priority);
  request.is_continuation = is_continuation;
  // Copied before the request is moved into the queue, since the moved-from request can no longer
  // be relied on for its id.
  const QString id = request.id;
  add_request(std::move(request));
  return id;
}

// Exactly 0.8 or 0.5 changes nothing. The limits also pull in sizes outside them: 15 at 0.9 gives
// 10, and 1 at 0.4 gives 2.
int SmartBatchProcessor::tuned_batch_size(int batch_size, double efficiency) {
  if (efficiency > 0.8) return std::min(batch_size + 1, 10);
  if (efficiency < 0.5) return std::max(batch_size - 1, 2);
  return batch_size;
}

void SmartBatchProcessor::optimize_batch_size() {
  const double efficiency = get_metrics().batch_efficiency;
  const int size = tuned_batch_size(batch_size(), efficiency);
  set_batch_size(size);
  logging::get_logger("core.batch_processor")->info("Batch size optimized to: {}", size);
  std::lock_guard lock(history_mutex_);
  optimization_history_.push_back({common::unix_time(std::chrono::system_clock::now()), size, efficiency});
  // The 101st entry triggers the cut, which leaves the newest 50, so trimming happens once in a
  // while and not on each call.
  if (optimization_history_.size() > 100) {
    optimization_history_.erase(optimization_history_.begin(), optimization_history_.end() - 50);
  }
}

std::vector<BatchTuning> SmartBatchProcessor::optimization_history() const {
  std::lock_guard lock(history_mutex_);
  return optimization_history_;
}

}  // namespace zelo::engine
