#pragma once
// The single-file request flow behind the code context pipeline: index the
// open file (or take its index from the cache), read the message the legacy
// way (action, target symbol, context level), refuse messages of the wrong
// length, search the index for the target and build the minimal context
// around what it finds.
//
// A cache hit also gives the indexer the cached index, so lookups work for a
// file this process has not parsed yet.
#include <QString>
#include <optional>
#include <vector>

#include "core/analysis/file_index.h"
#include "core/intent/request_intent.h"
#include "core/intent/request_manager.h"
#include "core/analysis/smart_context_builder.h"
#include "core/services/slot_key.h"

namespace zelo::analysis {

class ASTIndexer;
class CacheManager;

// "AST_INDEX", "REGEX_SEARCH" or "VECTOR_SEARCH".
QString search_strategy_name(intent::SearchStrategy strategy);

struct SearchResult {
  bool found = false;
  std::optional<CodeSymbol> symbol;
  std::optional<intent::SearchStrategy> strategy_used;
  double confidence = 1.0;
  std::vector<CodeSymbol> alternatives;  // further pattern matches after the first
};

struct RequestEngineResult {
  std::optional<intent::RequestIntent> intent;
  std::optional<SearchResult> search_result;
  std::optional<ContextChunk> context;
  // Set when the message was refused or the flow failed; then only `intent`
  // may be set as well.
  std::optional<QString> error;
};

class RequestEngine {
 public:
  RequestEngine(ASTIndexer& indexer, CacheManager& cache, SmartContextBuilder& builder);

  RequestEngineResult process_request(const QString& file_path, const QString& content, const QString& message);

  // Tries the strategies in order and stops at the first hit.
  SearchResult _search(const QString& file_path, const intent::RequestIntent& intent,
                       const std::vector<intent::SearchStrategy>& strategies) const;

 private:
  // The file's symbol table, from the cache or from a fresh index.
  SymbolTable _load_symbols(const QString& file_path, const QString& content);

  intent::RequestManager request_manager;
  ASTIndexer& _indexer;
  CacheManager& _cache;
  SmartContextBuilder& _builder;
};

// The slot of the process-wide request engine in the application services.
extern const services::SlotKey<RequestEngine> kRequestEngineSlot;

// The process-wide engine, created on the first call from its arguments;
// later arguments are ignored.
RequestEngine& get_request_engine(ASTIndexer& indexer, CacheManager& cache, SmartContextBuilder& builder);

}  // namespace zelo::analysis
