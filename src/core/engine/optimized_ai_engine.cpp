/*
 * Puts a reply cache, response timing and usage counters around the base engine's chat, and offers
 * a second road that delivers plain text pieces. written_reply asks the cache first, then the base
 * engine, and wraps a streamed reply so that it is stored after a normal end. optimized_chat
 * returns a lazy stream that picks cache, WebSocket or base engine at its first next(). The cache,
 * the learned patterns, the counters and the performance figures share cache_mutex_, which is not
 * held while the base engine is asked. The batch processor works on a reference to the engine, so
 * it starts last and stops first.
 */
#include "core/engine/optimized_ai_engine.h"

#include <exception>

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/protocol/engine_reply_texts.h"
#include "core/engine/request_id.h"
#include "core/engine/response_time_tracker.h"
#include "core/engine/scoped_metric.h"
#include "core/engine/smart_batch_processor.h"
#include "core/engine/websocket_stream_manager.h"
#include "core/logging/log.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// The static is set at the first call, and the language makes that happen once even when threads
// race for it.
std::shared_ptr<spdlog::logger> optimized_log() {
  static const auto logger = logging::get_logger("core.optimized_engine");
  return logger;
}

const QString kAiChatMetric = QStringLiteral("ai_chat");

QString enabled_text(bool enabled) { return enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"); }

// A reply read as plain text pieces (the WebSocket road), as text records
// and a final record "stop" at its end.
class TextPieceChatStream final : public ChatStream {
 public:
  explicit TextPieceChatStream(std::unique_ptr<TextPieceStream> pieces) : pieces_(std::move(pieces)) {}

  std::optional<ChatStreamChunk> next() override {
    if (ended_) return std::nullopt;
    // An empty piece is still passed on; only a missing one ends the stream.
    if (std::optional<QString> piece = pieces_->next()) return ChatStreamChunk::text(*piece);
    // Set before the final record is returned, so that record comes exactly once, even from a
    // source that gave no pieces.
    ended_ = true;
    return ChatStreamChunk::final_record(QStringLiteral("stop"));
  }

 private:
  std::unique_ptr<TextPieceStream> pieces_;
  bool ended_ = false;
};

// optimized_chat's last piece after a failure: "Error: " and its text, as a
// whole reply (bounded after the mask).
ChatReply failure_text(const std::exception& e) {
  ChatReply reply;
  reply.text = QStringLiteral("Error: ") + common::bounded_error_text(QString::fromUtf8(e.what()));
  return reply;
}

// Final reasons of streams the engine answered itself.
bool engine_reason(const QString& reason) {
  // CachingStream and PieceStream ask this before storing, which keeps texts written by the engine
  // from being replayed as a model's answer.
  return reason == QLatin1String("error") || reason == QLatin1String("rate_limited");
}

}  // namespace

ordered_json OptimizationCounters::to_json() const {
  return ordered_json{{"cache_hits", cache_hits},
                      {"cache_misses", cache_misses},
                      {"batch_processed", batch_processed},
                      {"websocket_used", websocket_used},
                      {"direct_used", direct_used}};
}

ordered_json PerformanceMetrics::to_json() const {
  return ordered_json{{"total_requests", total_requests},
                      {"cache_hits", cache_hits},
                      {"avg_response_time", avg_response_time},
                      {"connection_time", connection_time}};
}

ordered_json OptimizationStats::to_json() const {
  return ordered_json{{"cache", cache.to_json()},
                      {"batch", batch.to_json()},
                      {"system_health", system_health.to_json()},
                      {"optimization_metrics", optimization_metrics.to_json()},
                      {"websocket_enabled", websocket_enabled},
                      {"batch_enabled", batch_enabled},
                      {"cache_enabled", cache_enabled}};
}

// A stream of the base engine passed on record by record while its text is
// collected; stored once the reader pulls past a normal end.
class OptimizedAIEngine::CachingStream final : public ChatStream {
 public:
  // Engine and stop event are held by reference and must outlive the stream. The messages are kept
  // by value, because they are needed again at the end as the key under which the reply is stored.
  CachingStream(OptimizedAIEngine& engine, std::unique_ptr<ChatStream> base, ModelMessages messages,
                bool is_continuation, QString request_id, const common::StopEvent& stop, QString answered_by)
      : engine_(engine),
        stop_(stop),
        base_(std::move(base)),
        messages_(std::move(messages)),
        is_continuation_(is_continuation),
        request_id_(std::move(request_id)),
        answered_by_(std::move(answered_by)) {}

  std::optional<ChatStreamChunk> next() override {
    if (ended_) return std::nullopt;
    try {
      std::optional<ChatStreamChunk> chunk = base_->next();
      if (!chunk) {
        // A reader has to pull until nothing comes back. Taking the final record alone does not
        // reach finish(), which stores the text and closes the request's timing.
        ended_ = true;
        finish();
        return std::nullopt;
      }
      if (chunk->content) text_ += *chunk->content;
      if (chunk->done) final_reason_ = chunk->done_reason.value_or(QString());
      return chunk;
    } catch (const std::exception& e) {
      // The failure reaches the reader as a last record and not as an exception. The text
      // collected so far is not cached, and later calls give nothing.
      ended_ = true;
      engine_.response_tracker_->end_request(request_id_, false);
      optimized_log()->error("Optimized stream chat error: {}", e.what());
      return ChatStreamChunk::broken_stream_record(QString::fromUtf8(e.what()), answered_by_);
    }
  }

 private:
  void finish() {
    // Only a reply that ended with its final record is whole: a stream the
    // stop event ended simply stops, and the engine's own refusals and
    // failures end with their own reasons.
    if (final_reason_ && !engine_reason(*final_reason_) && !stop_.is_set()) {
      engine_._cache_response_if_possible(messages_, text_, is_continuation_);
    }
    // A stream that was stopped or refused also ends as a success in the tracker; here only an
    // exception is booked as a failure.
    engine_.response_tracker_->end_request(request_id_, true);
  }

  OptimizedAIEngine& engine_;
  // The event that ends the call: its own, or the engine's.
  const common::StopEvent& stop_;
  std::unique_ptr<ChatStream> base_;
  const ModelMessages messages_;
  const bool is_continuation_;
  const QString request_id_;
  const QString answered_by_;
  QString text_;
  // Unset until a record marked done was read, and empty when that record named no reason. The
  // difference matters in finish(): an empty reason still marks a whole reply, an unset one means
  // the stream broke off.
  std::optional<QString> final_reason_;
  bool ended_ = false;
};

// optimized_chat: the cache, the WebSocket stream or the base engine, as
// text pieces.
class OptimizedAIEngine::PieceStream final : public TextPieceStream {
 public:
  // Nothing is looked up or sent here; begin() does that inside the first next(). The engine is
  // held by reference and must outlive the stream.
  PieceStream(OptimizedAIEngine& engine, ModelMessages messages, bool is_continuation, bool use_stream)
      : engine_(engine), messages_(std::move(messages)), is_continuation_(is_continuation), use_stream_(use_stream) {}

  std::optional<QString> next() override {
    std::optional<QString> piece = next_piece();
    // The request's time, once its last piece was read.
    if (!piece && started_ && !timed_) {
      // timed_ keeps further calls past the end from adding a second time for the same request.
      // The measured span runs from begin() to this point, so it includes cache replays and the
      // pauses the reader makes between pieces.
      timed_ = true;
      engine_.record_response_time(engine_.clock_.steady_now() - *started_);
    }
    return piece;
  }

 private:
  // START leads to one of the three middle states, chosen in begin(), and each of them to DONE. A
  // failure goes to DONE from wherever it happens.
  enum class State { START, PIECES, WEBSOCKET, DIRECT_STREAM, DONE };

  std::optional<QString> next_piece() {
    try {
      // begin() leaves START unless it throws, and the switch below then runs in the same call, so
      // the first next() already returns a piece.
      if (state_ == State::START) begin();
      switch (state_) {
        case State::PIECES:
          if (pieces_index_ < pieces_.size()) return pieces_[pieces_index_++];
          state_ = State::DONE;
          return std::nullopt;
        case State::WEBSOCKET:
          // Records without text are read over, so the reader gets no empty pieces. Unlike the
          // direct road, this one does not put its text into response_cache_.
          while (auto chunk = base_->next()) {
            if (chunk->content && !chunk->content->isEmpty()) return *chunk->content;
          }
          state_ = State::DONE;
          engine_.response_tracker_->end_request(request_id_, true);
          return std::nullopt;
        case State::DIRECT_STREAM:
          return next_direct_piece();
        default:
          return std::nullopt;
      }
    } catch (const std::exception& e) {
      // With the state at DONE, the error text is the last piece; the call after it gives nothing
      // and lets next() record the time.
      state_ = State::DONE;
      engine_.response_tracker_->end_request(request_id_, false);
      optimized_log()->error("Optimized chat error: {}", e.what());
      return shown_reply(failure_text(e)).text;
    }
  }

  void begin() {
    // Taken before the lookup and any connection attempt, so both count towards the response time.
    started_ = engine_.clock_.steady_now();
    engine_.count_performance_request();
    request_id_ = next_request_id();
    engine_.response_tracker_->start_request(request_id_);
    if (engine_.use_cache_) {
      if (auto hit = engine_.lookup(messages_, is_continuation_)) {
        // A replay ends the timing nowhere: it was no request.
        ChatReply replay;
        replay.text = *hit;
        pieces_ = QStringList{shown_reply(std::move(replay)).text};
        state_ = State::PIECES;
        return;
      }
    }
    if (engine_.use_websocket_ && use_stream_) {
      try {
        // Counted before the attempt: a request whose WebSocket fails here adds one to
        // websocket_used and, after the fallback, one to direct_used.
        engine_.count(&OptimizationCounters::websocket_used);
        // The WebSocket road passes the engine's chat by; its pieces pass
        // the same entry as the engine's replies.
        ChatReply pieces;
        pieces.stream = std::make_unique<TextPieceChatStream>(
            engine_.websocket_manager_->stream_chat(messages_, is_continuation_, &engine_.stop_event));
        base_ = shown_reply(std::move(pieces)).stream;
        state_ = State::WEBSOCKET;
        return;
      } catch (const std::exception& e) {
        optimized_log()->warn("WebSocket failed, falling back to direct: {}", e.what());
        // Switches the WebSocket off for the whole engine, not just this request. It stays off
        // until enable_websocket(true) or an optimize_settings() run that finds a health score
        // above 90. A failure later, while pieces are being read, does not come here but ends in
        // next_piece()'s error text.
        engine_.use_websocket_ = false;
      }
    }
    engine_.count(&OptimizationCounters::direct_used);
    // The qualified call goes past this class's own written_reply, which would ask the cache again
    // and open a second request in the tracker.
    ChatReply reply = engine_.AIEngine::written_reply(messages_, {}, is_continuation_, use_stream_, engine_.stop_event);
    // The base engine may answer a streaming request without a stream; such a reply is handled
    // below as one whole text.
    if (use_stream_ && reply.stream) {
      base_ = shown_reply(std::move(reply)).stream;
      state_ = State::DIRECT_STREAM;
      return;
    }
    // Must come before shown_reply, which takes the reply over. The cache keeps the text as
    // written, and a replay passes through shown_reply by itself, so storing the shown form would
    // put it through twice.
    if (!reply.stopped) engine_._cache_response_if_possible(messages_, reply.text, is_continuation_);
    engine_.response_tracker_->end_request(request_id_, true);
    pieces_ = QStringList{shown_reply(std::move(reply)).text};
    state_ = State::PIECES;
  }

  std::optional<QString> next_direct_piece() {
    while (auto chunk = base_->next()) {
      if (chunk->done) final_reason_ = chunk->done_reason.value_or(QString());
      // The cache keeps what the model wrote; the pieces are what it shows.
      written_ += chunk->text_for_project_files();
      if (chunk->content && !chunk->content->isEmpty()) return *chunk->content;
    }
    state_ = State::DONE;
    // Half a reply must not be replayed as a whole one. The reason "stop" is stored; "error",
    // "rate_limited", a stream without a final record and one during which the engine's stop event
    // was set are not.
    if (final_reason_ && !engine_reason(*final_reason_) && !engine_.stop_event.is_set()) {
      engine_._cache_response_if_possible(messages_, written_, is_continuation_);
    }
    engine_.response_tracker_->end_request(request_id_, true);
    return std::nullopt;
  }

  OptimizedAIEngine& engine_;
  const ModelMessages messages_;
  const bool is_continuation_;
  const bool use_stream_;
  State state_ = State::START;
  QString request_id_;
  QStringList pieces_;
  qsizetype pieces_index_ = 0;
  std::unique_ptr<ChatStream> base_;
  QString written_;
  std::optional<QString> final_reason_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  bool timed_ = false;
};

OptimizedAIEngine::OptimizedAIEngine(const QString& model_name, workspace::FileManager* file_manager,
                                     std::shared_ptr<config::PromptManager> prompt_manager, EngineDependencies deps,
                                     OptimizedEngineOptions options)
    : AIEngine(model_name, file_manager, std::move(prompt_manager), std::move(deps)),
      clock_(options.clock ? *options.clock : common::system_clock()),
      websocket_manager_(std::make_unique<WebSocketStreamManager>(
          this, options.websocket_url.isEmpty() ? QString::fromLatin1(WebSocketStreamManager::kDefaultUrl)
                                                : options.websocket_url)),
      response_cache_(50, 2, clock_),
      monitor_(options.monitor ? options.monitor : get_monitor()),
      response_tracker_(std::make_unique<ResponseTimeTracker>(monitor_)),
      batch_processor_(std::make_unique<SmartBatchProcessor>(*this, 5, 0.5, options.batch_workers)) {
  // Started in the body, when the members have been built, since the processor was given *this and
  // may call into the engine from then on.
  batch_processor_->start();
  optimized_log()->info("Optimized AI Engine initialized");
}

// The batch processor is stopped while the engine it refers to is still whole. The WebSocket
// manager holds a pointer to the engine too, so it is destroyed here, before the remaining members
// go.
OptimizedAIEngine::~OptimizedAIEngine() {
  batch_processor_->stop();
  websocket_manager_.reset();
}

std::unique_ptr<OptimizedAIEngine> create_optimized_engine(const QString& model_name,
                                                           workspace::FileManager* file_manager,
                                                           std::shared_ptr<config::PromptManager> prompt_manager,
                                                           EngineDependencies deps, OptimizedEngineOptions options) {
  auto engine = std::make_unique<OptimizedAIEngine>(model_name, file_manager, std::move(prompt_manager),
                                                    std::move(deps), std::move(options));
  // The constructor does not do this, so an engine made here can start with another cache lifetime
  // and WebSocket switch than one constructed directly.
  engine->optimize_settings();
  return engine;
}

// The caller names the counter by member pointer, as in count(&OptimizationCounters::direct_used).
// Takes cache_mutex_ itself, which is why lookup(), already holding it, raises its counters
// directly.
void OptimizedAIEngine::count(int64_t OptimizationCounters::*counter) {
  std::lock_guard lock(cache_mutex_);
  ++(counters_.*counter);
}

// A failing cache must not cost the user the answer, so an exception is logged and the caller goes
// on as after a miss, though neither counter moves. A stored empty text counts as a miss.
std::optional<QString> OptimizedAIEngine::lookup(const ModelMessages& messages, bool is_continuation) {
  try {
    std::lock_guard lock(cache_mutex_);
    std::optional<QString> hit = response_cache_.get(messages, is_continuation);
    if (hit && !hit->isEmpty()) {
      ++counters_.cache_hits;
      return hit;
    }
    ++counters_.cache_misses;
  } catch (const std::exception& e) {
    optimized_log()->warn("Cache lookup failed, asking the model: {}", e.what());
  }
  return std::nullopt;
}

// The comparison with the recovery message is exact: a model reply that merely contains that text
// can still be cached. An empty recovery message matches nothing.
bool OptimizedAIEngine::is_engine_text(const QString& text) {
  if (protocol::is_engine_reply_text(text)) return true;
  const QString recovery = _get_loop_recovery_message();
  return !recovery.isEmpty() && text == recovery;
}

// The one gate through which replies enter the cache; callers check beforehand that the reply is
// whole. is_continuation is passed to put() just as lookup() passes it to get(), so both must
// change together. An exception is only logged, because the reply itself is good without being
// stored.
void OptimizedAIEngine::_cache_response_if_possible(const ModelMessages& messages, const QString& text,
                                                    bool is_continuation) {
  if (!use_cache_ || text.isEmpty() || is_engine_text(text)) return;
  try {
    const double now = common::unix_time(clock_.system_now());
    std::lock_guard lock(cache_mutex_);
    response_cache_.put(messages, text, is_continuation);
    smart_cache_.learn_pattern(messages, text, now);
  } catch (const std::exception& e) {
    optimized_log()->warn("Reply not cached: {}", e.what());
  }
}

ChatReply OptimizedAIEngine::written_reply(const ModelMessages& messages, const ChatOptions& options,
                                           bool is_continuation, bool stream, const common::StopEvent& stop) {
  const QString request_id = next_request_id();
  response_tracker_->start_request(request_id);
  // Lives until this method returns, so for a streamed reply it ends before the records are read.
  // The request's entry in response_tracker_ stays open until CachingStream closes it.
  const auto timer = track_performance(*monitor_, kAiChatMetric, QStringLiteral("chat"));

  if (use_cache_) {
    if (std::optional<QString> hit = lookup(messages, is_continuation)) {
      optimized_log()->info("Cache hit for request: {}", request_id);
      response_tracker_->end_request(request_id, true);
      ChatReply reply;
      // A hit takes the form the caller asked for: as a stream it is one text record with the
      // whole reply, then a final record with the reason "cache".
      if (stream) {
        reply.stream = std::make_unique<ChunkListStream>(
            std::vector<ChatStreamChunk>{ChatStreamChunk::text(*hit), ChatStreamChunk::final_record("cache")});
      } else {
        reply.text = *hit;
      }
      return reply;
    }
  }

  count(&OptimizationCounters::direct_used);
  ChatReply reply;
  try {
    reply = AIEngine::written_reply(messages, options, is_continuation, stream, stop);
  } catch (const std::exception&) {
    response_tracker_->end_request(request_id, false);
    // Rethrows the same exception object, so the caller still sees its type and details, such as
    // the status of an HttpStatusError.
    throw;
  }
  if (!stream || !reply.stream) {
    // Only a whole reply that was asked for as one is stored here. A text that came in place of a
    // requested stream is returned uncached.
    if (!stream && !reply.stopped) _cache_response_if_possible(messages, reply.text, is_continuation);
    response_tracker_->end_request(request_id, true);
    return reply;
  }
  // From here CachingStream owns the end of the request: it stores the text and calls end_request,
  // so this method must not. It keeps a reference to `stop`, which therefore has to live as long
  // as the stream.
  reply.stream =
      std::make_unique<CachingStream>(*this, std::move(reply.stream), messages, is_continuation, request_id, stop,
                                      reply.answered_by);
  return reply;
}

void OptimizedAIEngine::optimize_settings() {
  // The figures are copied first, since this call takes cache_mutex_ itself and the lock below is
  // needed just for the new lifetime.
  const OptimizationStats stats = get_optimization_stats();
  const double hit_rate = stats.cache.hit_rate_percent;
  // A hit rate of 85 percent sets four hours and one of 20 sets one hour; from 30 to 70, both
  // included, the lifetime stays as it was.
  if (hit_rate > 70 || hit_rate < 30) {
    std::lock_guard lock(cache_mutex_);
    response_cache_.set_ttl(std::chrono::hours(hit_rate > 70 ? 4 : 1));
  }
  if (stats.batch.batch_efficiency > 0.8) batch_processor_->optimize_batch_size();
  const int64_t health = stats.system_health.health_score;
  if (health < 70) {
    // exchange returns the previous value, so the change is logged only when the switch really
    // flips. Scores from 70 to 90 change nothing, which avoids flapping: a drop to 65 turns the
    // WebSocket off, 80 leaves it off, and 95 turns it on again.
    if (use_websocket_.exchange(false)) optimized_log()->info("WebSocket disabled due to low system health");
  } else if (health > 90) {
    if (!use_websocket_.exchange(true)) optimized_log()->info("WebSocket enabled due to good system health");
  }
  optimized_log()->info("Optimization settings updated");
}

OptimizationStats OptimizedAIEngine::get_optimization_stats() const {
  OptimizationStats stats;
  {
    // The lock covers the cache figures and counters alone. Batch and health figures are read
    // after its release, so the parts of the result need not belong to the same instant.
    std::lock_guard lock(cache_mutex_);
    stats.cache = response_cache_.get_stats();
    stats.optimization_metrics = counters_;
  }
  stats.batch = batch_processor_->get_metrics();
  stats.system_health = monitor_->get_system_health();
  stats.websocket_enabled = use_websocket_;
  stats.batch_enabled = use_batch_;
  stats.cache_enabled = use_cache_;
  return stats;
}

std::unique_ptr<TextPieceStream> OptimizedAIEngine::optimized_chat(const ModelMessages& messages,
                                                                   bool is_continuation, bool use_stream) {
  // The stream gets its own copy of the messages, so the caller may change or drop the list before
  // the first next().
  return std::make_unique<PieceStream>(*this, messages, is_continuation, use_stream);
}

QString OptimizedAIEngine::chat_with_callback(const ModelMessages& messages,
                                              std::function<void(const BatchResponse&)> callback,
                                              bool is_continuation) {
  return batch_processor_->add_smart_request(messages, std::move(callback), 0, is_continuation);
}

ordered_json OptimizedAIEngine::get_performance_report() const {
  // The health figures appear twice, inside "ai_engine" and under "system", from two separate
  // readings that may differ.
  return ordered_json{{"ai_engine", get_optimization_stats().to_json()},
                      {"performance", monitor_->get_performance_report().to_json()},
                      {"system", monitor_->get_system_health().to_json()}};
}

void OptimizedAIEngine::enable_websocket(bool enabled) {
  use_websocket_ = enabled;
  optimized_log()->info("WebSocket {}", enabled_text(enabled));
}

void OptimizedAIEngine::enable_batch(bool enabled) {
  use_batch_ = enabled;
  optimized_log()->info("Batch processing {}", enabled_text(enabled));
}

// Switching the cache off stops lookups and stores but keeps the entries, so switching it on again
// can bring back earlier replies. clear_all_caches() is what removes them.
void OptimizedAIEngine::enable_cache(bool enabled) {
  use_cache_ = enabled;
  optimized_log()->info("Cache {}", enabled_text(enabled));
}

// Also empties the batch queue, so requests still waiting there are dropped. The counters and the
// patterns learned by smart_cache_ stay. The lock ends before the other two objects are called, so
// cache_mutex_ is not held during their work.
void OptimizedAIEngine::clear_all_caches() {
  {
    std::lock_guard lock(cache_mutex_);
    response_cache_.clear();
  }
  websocket_manager_->clear_cache();
  batch_processor_->clear_queue();
  optimized_log()->info("All caches cleared");
}

void OptimizedAIEngine::shutdown() {
  optimized_log()->info("Shutting down Optimized AI Engine...");
  // The batch processor goes first, so that it is no longer working when the connection is closed.
  // The destructor calls stop() again later, so stop() has to bear repeated calls.
  batch_processor_->stop();
  websocket_manager_->disconnect();
  monitor_->stop_monitoring();
  optimized_log()->info("Optimized AI Engine shutdown complete");
}

CacheStats OptimizedAIEngine::cache_stats() const {
  std::lock_guard lock(cache_mutex_);
  return response_cache_.get_stats();
}

std::chrono::hours OptimizedAIEngine::cache_ttl() const {
  std::lock_guard lock(cache_mutex_);
  return response_cache_.ttl();
}

OptimizationCounters OptimizedAIEngine::optimization_metrics() const {
  std::lock_guard lock(cache_mutex_);
  return counters_;
}

PerformanceMetrics OptimizedAIEngine::get_performance_metrics() const {
  std::lock_guard lock(cache_mutex_);
  return performance_metrics_;
}

// Has to run before record_response_time() for the same request, because that method divides by
// total_requests; begin() keeps this order.
void OptimizedAIEngine::count_performance_request() {
  std::lock_guard lock(cache_mutex_);
  performance_metrics_.total_requests += 1;
}

// With a mean of 2.0 s after one request, a second one of 4.0 s gives (2.0 * 1 + 4.0) / 2 = 3.0 s.
// total_requests must already include the request being recorded and so be at least 1.
void OptimizedAIEngine::record_response_time(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::lock_guard lock(cache_mutex_);
  PerformanceMetrics& m = performance_metrics_;
  // The running mean over the requests counted so far.
  m.avg_response_time = (m.avg_response_time * (m.total_requests - 1) + seconds) / m.total_requests;
}

// The patterns come from _cache_response_if_possible, so a reply that was refused there, or that
// came while the cache was off, teaches nothing.
std::optional<QString> OptimizedAIEngine::pattern_suggestion(const ModelMessages& messages) const {
  std::lock_guard lock(cache_mutex_);
  return smart_cache_.get_pattern_suggestion(messages);
}

}  // namespace zelo::engine
