#pragma once
// The engine the window builds: AIEngine with a reply cache in front of
// chat, every call timed for the performance monitor, and the chat batch
// queue and WebSocket stream it carries.
//
// chat(): a conversation already answered in the same clock hour, within
// the cache's lifetime, is answered from the cache without a model call (a
// stream replays as the whole text and a final record "cache"). The cache
// keeps (in memory only) the reply as the model wrote it; a replay passes
// the engine's one mask as a fresh reply does. Otherwise
// the base engine answers; a whole reply is stored, and a stream is stored
// once its reader has pulled past its final record. The engine's own texts
// are never stored (the communication-failure prefix, "[SECURITY] "
// refusals, the loop recovery text, streams ending "error" or
// "rate_limited", a stream the stop event cut short), so a retry after a
// failure or a lifted block reaches the model. A failure while a stream is
// read becomes one final record "Error: <why>" with reason "error". Each
// call is timed as "ai_chat" (until chat returns) and "response_time"
// (until the answer is complete). A cache failure is logged and the call
// goes on as a miss; only a failure while the system message is built
// reaches the caller, as from the base engine.
//
// Threads: chat() runs on callers' threads; the cache, the pattern memory
// and the counters sit under one lock. The batch queue's worker runs from
// construction (idle on its queue) and is joined by the destructor, which
// must run when no stream of this engine is being read. Streams must not
// outlive the engine.
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/clock.h"
#include "core/engine/ai_engine.h"
#include "core/engine/batch_processor.h"
#include "core/engine/performance_monitor.h"
#include "core/engine/response_cache.h"
#include "core/engine/smart_cache.h"
#include "core/engine/text_piece_stream.h"

namespace zelo::engine {

class ResponseTimeTracker;
class SmartBatchProcessor;
class WebSocketStreamManager;

struct OptimizationCounters {
  int64_t cache_hits = 0;
  int64_t cache_misses = 0;
  int64_t batch_processed = 0;
  int64_t websocket_used = 0;
  int64_t direct_used = 0;
  nlohmann::ordered_json to_json() const;
};

// The running figures of optimized_chat: the requests begun and the mean
// time, in seconds on the engine's clock, from a request's start to the end
// of its pieces (a reader that stops early adds no time). `cache_hits` and
// `connection_time` are kept for the record's readers and stay 0: the
// engine's cache hits are counted in OptimizationCounters.
struct PerformanceMetrics {
  double total_requests = 0.0;
  double cache_hits = 0.0;
  double avg_response_time = 0.0;
  double connection_time = 0.0;
  nlohmann::ordered_json to_json() const;
};

struct OptimizationStats {
  CacheStats cache;
  BatchMetrics batch;
  SystemHealth system_health;
  OptimizationCounters optimization_metrics;
  bool websocket_enabled = false;
  bool batch_enabled = true;
  bool cache_enabled = true;
  nlohmann::ordered_json to_json() const;
};

struct OptimizedEngineOptions {
  // Null: the system clock (the cache's hour and lifetime).
  const common::Clock* clock = nullptr;
  // Null: the process-wide monitor (get_monitor(), which starts sampling).
  std::shared_ptr<PerformanceMonitor> monitor;
  // Empty: WebSocketStreamManager::kDefaultUrl.
  QString websocket_url;
  // Pool size of the batch queue; empty: the adaptive parameter.
  std::optional<int> batch_workers;
};

class OptimizedAIEngine : public AIEngine {
 public:
  explicit OptimizedAIEngine(const QString& model_name = QString::fromLatin1(kDefaultModelName),
                             workspace::FileManager* file_manager = nullptr,
                             std::shared_ptr<config::PromptManager> prompt_manager = nullptr,
                             EngineDependencies deps = {}, OptimizedEngineOptions options = {});
  ~OptimizedAIEngine() override;

  // Cache lifetime from the hit rate (above 70 %: 4 h, below 30 %: 1 h),
  // batch size from the batch efficiency, the WebSocket switch from the
  // health score (below 70 off, above 90 on).
  void optimize_settings();
  OptimizationStats get_optimization_stats() const;

  // The reply as text pieces: from the cache, over the WebSocket stream
  // when that switch is on, else from the base engine (stored when whole).
  // A failure ends it with the piece "Error: <why>".
  std::unique_ptr<TextPieceStream> optimized_chat(const ModelMessages& messages, bool is_continuation = false,
                                                  bool use_stream = true);
  // Queues the request on the batch queue; its id.
  QString chat_with_callback(const ModelMessages& messages, std::function<void(const BatchResponse&)> callback,
                             bool is_continuation = false);
  // {"ai_engine": the optimisation statistics, "performance": the monitor's
  // report, "system": its health}
  nlohmann::ordered_json get_performance_report() const;

  void enable_websocket(bool enabled);
  void enable_batch(bool enabled);
  void enable_cache(bool enabled);
  bool websocket_enabled() const { return use_websocket_.load(); }
  bool batch_enabled() const { return use_batch_.load(); }
  bool cache_enabled() const { return use_cache_.load(); }

  // Empties the reply cache, the WebSocket replies and the batch queue.
  void clear_all_caches();
  // Stops the batch queue, closes the WebSocket connection and stops the
  // monitor.
  void shutdown();

  CacheStats cache_stats() const;
  std::chrono::hours cache_ttl() const;
  OptimizationCounters optimization_metrics() const;
  // A copy: streams of other threads update the record.
  PerformanceMetrics get_performance_metrics() const;
  std::optional<QString> pattern_suggestion(const ModelMessages& messages) const;
  WebSocketStreamManager& websocket_manager() { return *websocket_manager_; }
  SmartBatchProcessor& batch_processor() { return *batch_processor_; }
  PerformanceMonitor& monitor() const { return *monitor_; }
  ResponseTimeTracker& response_tracker() { return *response_tracker_; }

 protected:
  // The cache in front of the base engine. The cache keeps the reply as
  // the model wrote it, and a hit is handed on as such: chat() masks it
  // like any reply, with the secrets held at replay time, and the tool
  // calls that write project files write what the model wrote.
  ChatReply written_reply(const ModelMessages& messages, const ChatOptions& options, bool is_continuation,
                          bool stream, const common::StopEvent& stop) override;

 private:
  class CachingStream;
  class PieceStream;

  // The stored reply (counted as a hit) or nothing (a miss); a failing
  // lookup is logged and is a miss.
  std::optional<QString> lookup(const ModelMessages& messages, bool is_continuation);
  // Stores a reply that came from a model: non-empty and none of the
  // engine's own texts.
  void _cache_response_if_possible(const ModelMessages& messages, const QString& text, bool is_continuation);
  bool is_engine_text(const QString& text);
  void count(int64_t OptimizationCounters::*counter);
  // optimized_chat's figures: one more request; the time of one that ended.
  void count_performance_request();
  void record_response_time(std::chrono::steady_clock::duration elapsed);

  const common::Clock& clock_;
  std::unique_ptr<WebSocketStreamManager> websocket_manager_;
  mutable std::mutex cache_mutex_;  // the reply cache, the pattern memory and the counters
  ResponseCache response_cache_;
  SmartCache smart_cache_;
  OptimizationCounters counters_;
  PerformanceMetrics performance_metrics_;
  std::shared_ptr<PerformanceMonitor> monitor_;
  std::unique_ptr<ResponseTimeTracker> response_tracker_;
  std::atomic<bool> use_websocket_{false};
  std::atomic<bool> use_batch_{true};
  std::atomic<bool> use_cache_{true};
  // Last: stopped first, while everything its chats use still exists.
  std::unique_ptr<SmartBatchProcessor> batch_processor_;
};

// The engine with optimize_settings applied once.
std::unique_ptr<OptimizedAIEngine> create_optimized_engine(
    const QString& model_name = QString::fromLatin1(kDefaultModelName), workspace::FileManager* file_manager = nullptr,
    std::shared_ptr<config::PromptManager> prompt_manager = nullptr, EngineDependencies deps = {},
    OptimizedEngineOptions options = {});

}  // namespace zelo::engine
