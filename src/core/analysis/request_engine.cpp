/*
 * Answers a message about one file by finding the symbol it names and building a context around
 * it. process_request first gets the file's symbols, from the cache or by indexing, then has the
 * message parsed against their names, validated and given search strategies, and hands the hit to
 * the context builder. Loading must come first, because it also fills the shared indexer that the
 * search and the import lookup read. A refused message or an exception becomes error text in the
 * result, while a search without a hit is an ordinary result with no context.
 */
#include "core/analysis/request_engine.h"

#include <exception>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/analysis/ast_indexer.h"
#include "core/analysis/cache_manager.h"
#include "core/services/app_services.h"

namespace zelo::analysis {

QString search_strategy_name(intent::SearchStrategy strategy) {
  switch (strategy) {
    case intent::SearchStrategy::AST_INDEX:
      return QStringLiteral("AST_INDEX");
    case intent::SearchStrategy::REGEX_SEARCH:
      return QStringLiteral("REGEX_SEARCH");
    case intent::SearchStrategy::VECTOR_SEARCH:
      return QStringLiteral("VECTOR_SEARCH");
  }
  return {};
}

// Keeps references only, so the indexer, cache and builder must outlive the engine.
RequestEngine::RequestEngine(ASTIndexer& indexer, CacheManager& cache, SmartContextBuilder& builder)
    : _indexer(indexer), _cache(cache), _builder(builder) {}

SymbolTable RequestEngine::_load_symbols(const QString& file_path, const QString& content) {
  // The hash of the text is part of the lookup, so an index saved for an earlier text of the same
  // path is not taken for this one.
  const QString hash = md5_of_text(content);
  if (const auto cached = _cache.get_index(file_path, hash)) {
    if (auto index = FileIndex::from_dict(*cached)) {
      // The cached index is the index of this very content; the indexer
      // gets it too, so the search below finds its symbols.
      _indexer.load_index(*index);
      return index->get_all_symbols();
    }
    spdlog::debug("Cached index of {} is malformed; indexing again", common::to_utf8(file_path));
  }
  bool parser_available = true;
  FileIndex index = _indexer.index_file(file_path, content, &parser_available);
  // An empty index made without a parser says nothing about the content.
  if (parser_available) _cache.save_index(index);
  return index.get_all_symbols();
}

SearchResult RequestEngine::_search(const QString& file_path, const intent::RequestIntent& intent,
                                    const std::vector<intent::SearchStrategy>& strategies) const {
  for (const intent::SearchStrategy strategy : strategies) {
    if (!intent.target) continue;  // every search needs a target; VECTOR_SEARCH runs nothing
    if (strategy == intent::SearchStrategy::AST_INDEX) {
      if (auto symbol = _indexer.find_symbol(file_path, *intent.target)) {
        return SearchResult{true, std::move(symbol), strategy, 1.0, {}};
      }
    } else if (strategy == intent::SearchStrategy::REGEX_SEARCH) {
      // The pattern allows any text on both sides of the target, so a hit counts 0.8 instead of
      // the 1.0 of a lookup by name. Of three matches, the first becomes the symbol and the other
      // two the alternatives.
      auto matches = _indexer.search_by_pattern(file_path, QStringLiteral(".*%1.*").arg(*intent.target));
      if (!matches.empty()) {
        SearchResult result{true, matches.front(), strategy, 0.8, {}};
        result.alternatives.assign(std::make_move_iterator(matches.begin() + 1),
                                   std::make_move_iterator(matches.end()));
        return result;
      }
    }
  }
  return SearchResult{};
}

RequestEngineResult RequestEngine::process_request(const QString& file_path, const QString& content,
                                                   const QString& message) {
  RequestEngineResult result;
  try {
    const SymbolTable symbols = _load_symbols(file_path, content);
    intent::RequestIntent intent = request_manager.parse_request(message, symbols.keys());
    const auto [valid, why] = intent::RequestManager::validate_request(intent);
    if (!valid) {
      // A refused message still returns its intent, so the caller can see how it was read.
      result.error = why;
      result.intent = std::move(intent);
      return result;
    }
    const bool target_known = intent.target && symbols.contains(*intent.target);
    const auto strategies = intent::RequestManager::select_search_strategy(intent, target_known);
    SearchResult search = _search(file_path, intent, strategies);
    if (search.found && search.symbol) {
      const auto held = _indexer.index_of(file_path);
      const QStringList imports = held ? held->imports : QStringList();
      result.context = _builder.build_context(content, *search.symbol, imports, symbols, message);
    }
    // Moved only now, because the strategy choice and the search above still read the intent.
    result.intent = std::move(intent);
    result.search_result = std::move(search);
  } catch (const std::exception& e) {
    spdlog::error("Request engine failed: {}", e.what());
    // A fresh result drops whatever was filled in before the exception, so the caller gets the
    // error alone.
    return RequestEngineResult{std::nullopt, std::nullopt, std::nullopt, QString::fromUtf8(e.what())};
  }
  return result;
}

constinit const services::SlotKey<RequestEngine> kRequestEngineSlot{"the request engine"};

RequestEngine& get_request_engine(ASTIndexer& indexer, CacheManager& cache, SmartContextBuilder& builder) {
  return *services::current().get(kRequestEngineSlot,
                                  [&] { return std::make_unique<RequestEngine>(indexer, cache, builder); });
}

}  // namespace zelo::analysis
