/*
 * Turns a source file, its text and a user message into prompt context plus JSON summaries of how
 * that context was found. The request engine does the analysis; process_ai_request flattens its
 * result into an outcome, and create_request reshapes a successful outcome into a request with a
 * system prompt and labelled context. One pipeline per current AppServices is built on first use,
 * and the free function at the end goes through it. Failures reported by the engine, or thrown by
 * it as std::exception, come back as error text in the returned value.
 */
#include "core/analysis/ai_editor_pipeline.h"

#include <exception>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/analysis/ast_indexer.h"
#include "core/analysis/cache_manager.h"
#include "core/services/app_services.h"

namespace zelo::analysis {

using common::to_utf8;

// Stands in whenever create_request receives an empty system prompt, so a caller cannot ask for no
// prompt by passing an empty one.
const char* const kDefaultPipelineSystemPrompt =
    "You are an expert code assistant. Analyze the provided code and help with the user's request. "
    "Always provide clear, actionable suggestions.";

namespace {

// A default-constructed json value is null, so a missing text shows up as null under its key and
// the key itself stays.
nlohmann::ordered_json opt_text(const std::optional<QString>& value) {
  return value ? nlohmann::ordered_json(to_utf8(*value)) : nlohmann::ordered_json();
}

// Null covers two cases: no search took place, or a search ran without recording a strategy.
nlohmann::ordered_json strategy_json(const std::optional<SearchResult>& search) {
  if (!search || !search->strategy_used) return nlohmann::ordered_json();
  return to_utf8(search_strategy_name(*search->strategy_used));
}

// The set of keys is the same for any input. With neither intent nor search, found is false,
// confidence is 0.0 and the other four values are null.
nlohmann::ordered_json summary_of(const std::optional<intent::RequestIntent>& intent, const std::optional<SearchResult>& search) {
  return nlohmann::ordered_json{
      {"target", intent ? opt_text(intent->target) : nlohmann::ordered_json()},
      {"action", intent ? nlohmann::ordered_json(to_utf8(common::name_of(intent->action))) : nlohmann::ordered_json()},
      {"context_level", intent ? nlohmann::ordered_json(to_utf8(common::name_of(intent->context_level))) : nlohmann::ordered_json()},
      {"found", search ? search->found : false},
      {"strategy_used", strategy_json(search)},
      {"confidence", search ? search->confidence : 0.0},
  };
}

}  // namespace

AIEditorPipeline::AIEditorPipeline(ASTIndexer& indexer, CacheManager& cache, SmartContextBuilder& builder,
                                   RequestEngine& engine)
    : _indexer(indexer), _cache(cache), _builder(builder), _engine(engine) {}

PipelineOutcome AIEditorPipeline::process_ai_request(const QString& file_path, const QString& content,
                                                     const QString& message) {
  PipelineOutcome out;
  try {
    RequestEngineResult result = _engine.process_request(file_path, content, message);
    // An error that is present but empty does not count as a failure; processing carries on with
    // whatever the result holds.
    if (result.error && !result.error->isEmpty()) {
      out.status = QStringLiteral("error");
      out.error = *result.error;
      return out;
    }
    if (result.context) {
      const ContextChunk& chunk = *result.context;
      out.ai_context = AiContext{chunk.to_prompt(), chunk.total_tokens_estimate, chunk.inclusion_flags(),
                                 chunk.line_mapping};
    }
    // Stays null when the engine found no intent, so reasoning_context still carries the key. The
    // search summary works the same way, while a missing context falls back to an empty object.
    nlohmann::ordered_json intent_summary;
    if (result.intent) {
      intent_summary = nlohmann::ordered_json{{"target", opt_text(result.intent->target)},
                                    {"action", to_utf8(common::name_of(result.intent->action))},
                                    {"context_level", to_utf8(common::name_of(result.intent->context_level))},
                                    {"raw_text", to_utf8(result.intent->raw_text)}};
    }
    nlohmann::ordered_json search_summary;
    if (result.search_result) {
      search_summary = nlohmann::ordered_json{{"found", result.search_result->found},
                                    {"confidence", result.search_result->confidence},
                                    {"strategy_used", strategy_json(result.search_result)}};
    }
    out.reasoning_context = nlohmann::ordered_json{
        {"file_path", to_utf8(file_path)},
        {"user_message", to_utf8(message)},
        {"intent", intent_summary},
        {"search", search_summary},
        {"context_summary", out.ai_context ? out.ai_context->includes : nlohmann::ordered_json::object()},
    };
    // Has to run before the moves below, which leave the intent and search result with unspecified
    // contents.
    out.summary = summary_of(result.intent, result.search_result);
    out.status = QStringLiteral("success");
    out.intent = std::move(result.intent);
    out.search_result = std::move(result.search_result);
  } catch (const std::exception& e) {
    spdlog::error("Pipeline error: {}", e.what());
    // Starting from a fresh outcome discards whatever was filled in before the throw, so an error
    // never arrives with a half-built context.
    PipelineOutcome failed;
    failed.status = QStringLiteral("error");
    failed.error = QStringLiteral("Pipeline işleminde hata: ") + QString::fromUtf8(e.what());
    return failed;
  }
  return out;
}

// Wraps the prompt in a code fence and adds a label. With an estimate of 120 tokens and only
// imports and related_code set, the label reads "[CONTEXT: 120 tokens approx, includes: imports,
// related_code]".
std::optional<QString> AIEditorPipeline::prepare_ai_input(const std::optional<AiContext>& ai_context) {
  if (!ai_context) return std::nullopt;
  QStringList names;
  for (const char* key : {"imports", "target_code", "related_code"}) {
    // A key absent from includes counts as false; the array above fixes the order of names in the
    // label.
    if (ai_context->includes.value(key, false)) names << QLatin1String(key);
  }
  // The multi-argument arg() substitutes in a single pass, so a literal %2 inside the prompt text
  // survives. Chained arg() calls would replace it.
  return QStringLiteral("```python\n%1\n```\n\n[CONTEXT: %2 tokens approx, includes: %3]")
      .arg(ai_context->prompt, QString::number(ai_context->token_estimate), names.join(QStringLiteral(", ")));
}

PipelineRequest AIEditorPipeline::create_request(const QString& file_path, const QString& content,
                                                 const QString& message, const QString& system_prompt) {
  PipelineRequest request;
  PipelineOutcome outcome = process_ai_request(file_path, content, message);
  // On failure only the error is filled in; the other fields keep their defaults, so check error
  // before using the request.
  if (outcome.status != QLatin1String("success")) {
    request.error = outcome.error;
    return request;
  }
  request.system_prompt = system_prompt.isEmpty() ? QString::fromUtf8(kDefaultPipelineSystemPrompt) : system_prompt;
  // A missing context is not a failure here: the request goes out with an empty context string.
  request.context = prepare_ai_input(outcome.ai_context).value_or(QString());
  request.intent = std::move(outcome.intent);
  request.search_result = std::move(outcome.search_result);
  request.metadata = std::move(outcome.summary);
  request.reasoning_context = std::move(outcome.reasoning_context);
  return request;
}

nlohmann::ordered_json AIEditorPipeline::get_cache_stats() const { return _cache.get_stats(); }

void AIEditorPipeline::clear_cache() { _cache.clear_all(); }

nlohmann::ordered_json AIEditorPipeline::get_indexer_stats() const {
  nlohmann::ordered_json per_path = nlohmann::ordered_json::object();
  // Works on one local copy of the list, so the total and the per-path counts describe the same
  // set of indices.
  const auto all = _indexer.all_indices();
  for (const auto& index : all) {
    per_path[to_utf8(index.file_path)] = nlohmann::ordered_json{{"functions", index.functions.size()},
                                                      {"classes", index.classes.size()},
                                                      {"async_functions", index.async_functions.size()},
                                                      {"imports", index.imports.size()}};
  }
  return nlohmann::ordered_json{{"indexed_files", all.size()}, {"indices", per_path}};
}

// constinit forces compile-time initialisation, so the key is ready whatever order static objects
// are initialised in.
constinit const services::SlotKey<AIEditorPipeline> kAIEditorPipelineSlot{"the code context pipeline"};

// Returns null only when the cache manager cannot be obtained, with error passed along for it to
// explain why. The services slot keeps ownership of the pipeline, so callers must not delete the
// pointer.
AIEditorPipeline* get_pipeline(QString* error) {
  services::AppServices& services = services::current();
  // An existing pipeline is returned before its collaborators are looked up, which also leaves
  // error untouched on this path.
  if (auto existing = services.peek(kAIEditorPipelineSlot)) return existing.get();
  ASTIndexer& indexer = get_indexer();
  CacheManager* cache = get_cache_manager(QStringLiteral(".cache"), error);
  if (!cache) return nullptr;
  SmartContextBuilder& builder = get_context_builder();
  RequestEngine& engine = get_request_engine(indexer, *cache, builder);
  return services
      .get(kAIEditorPipelineSlot, [&] { return std::make_unique<AIEditorPipeline>(indexer, *cache, builder, engine); })
      .get();
}

PipelineRequest create_ai_request_from_pipeline(const QString& file_path, const QString& content,
                                                const QString& message, const QString& system_prompt) {
  QString why;
  AIEditorPipeline* pipeline = get_pipeline(&why);
  if (!pipeline) {
    PipelineRequest failed;
    // The fallback text keeps the error from being empty, so a caller testing for an error message
    // still sees the failure.
    failed.error = why.isEmpty() ? QStringLiteral("Pipeline could not be created") : why;
    return failed;
  }
  return pipeline->create_request(file_path, content, message, system_prompt);
}

}  // namespace zelo::analysis
