#pragma once
// The code context pipeline: one entry that indexes the open file (or takes
// its index from the cache), reads the request, finds the target symbol and
// returns a compact context text for the model, with a summary of what was
// found for logs and the reasoning step.
//
// Used on the worker thread of a model turn. The process-wide pipeline and
// its parts are created together on first use; the parts lock their own
// state.
#include <QString>
#include <map>
#include <optional>

#include "core/analysis/request_engine.h"
#include "core/services/slot_key.h"

namespace zelo::analysis {

class ASTIndexer;
class CacheManager;

// The prompt used when the caller passes none.
extern const char* const kDefaultPipelineSystemPrompt;

// The context handed to the model: the chunk's text and what it holds.
struct AiContext {
  QString prompt;
  int token_estimate = 0;
  nlohmann::ordered_json includes;  // the chunk's inclusion flags
  std::map<int, int> line_mapping;
};

struct PipelineOutcome {
  QString status;  // "success" or "error"
  QString error;
  std::optional<intent::RequestIntent> intent;
  std::optional<SearchResult> search_result;
  std::optional<AiContext> ai_context;
  nlohmann::ordered_json reasoning_context;
  nlohmann::ordered_json summary;
};

// What create_ai_request_from_pipeline returns: everything, or only `error`.
struct PipelineRequest {
  std::optional<QString> error;
  QString system_prompt;
  QString context;  // empty when no symbol was found
  std::optional<intent::RequestIntent> intent;
  std::optional<SearchResult> search_result;
  nlohmann::ordered_json metadata;           // target, action, context_level, found, strategy_used, confidence
  nlohmann::ordered_json reasoning_context;  // file_path, user_message, intent, search, context_summary

  bool ok() const { return !error.has_value(); }
};

class AIEditorPipeline {
 public:
  AIEditorPipeline(ASTIndexer& indexer, CacheManager& cache, SmartContextBuilder& builder, RequestEngine& engine);

  PipelineOutcome process_ai_request(const QString& file_path, const QString& content, const QString& message);
  // "```python" fence around the chunk's text plus the "[CONTEXT: ...]" line;
  // nothing without a context.
  static std::optional<QString> prepare_ai_input(const std::optional<AiContext>& ai_context);
  // The whole request: context text, summaries and the system prompt (the
  // default one when `system_prompt` is empty).
  PipelineRequest create_request(const QString& file_path, const QString& content, const QString& message,
                                 const QString& system_prompt = {});

  nlohmann::ordered_json get_cache_stats() const;
  void clear_cache();
  // {"indexed_files", "indices": per path the counts of functions, classes,
  // async_functions and imports}.
  nlohmann::ordered_json get_indexer_stats() const;

 private:
  ASTIndexer& _indexer;
  CacheManager& _cache;
  SmartContextBuilder& _builder;
  RequestEngine& _engine;
};

// The slot of the process-wide code context pipeline in the application services.
extern const services::SlotKey<AIEditorPipeline> kAIEditorPipelineSlot;

// The process-wide pipeline over the process-wide indexer, cache manager
// (".cache" under the working folder unless get_cache_manager was called
// first), context builder and request engine. nullptr with `error` set when
// the cache folder cannot be made; the next call tries again.
AIEditorPipeline* get_pipeline(QString* error = nullptr);

// The code context for a request about the open file. A pipeline that
// cannot be created gives a result with only `error`, as does a refused
// message.
PipelineRequest create_ai_request_from_pipeline(const QString& file_path, const QString& content,
                                                const QString& message, const QString& system_prompt = {});

}  // namespace zelo::analysis
