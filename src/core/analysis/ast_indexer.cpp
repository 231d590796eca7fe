/*
 * Turns Python source into a table of imports and symbols per path and answers lookups from it.
 * index_file hashes and parses the content, sorts the outline's nodes into imports, classes, async
 * functions and functions, and stores a parsed result; load_index puts in a ready-made one. The
 * lookups go through index_of, which copies the entry under the lock, so they then work on their
 * own copy. A path has to be indexed or loaded first, otherwise they return empty results.
 */
#include "core/analysis/ast_indexer.h"

#include <spdlog/spdlog.h>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/analysis/python_syntax_service.h"
#include "core/services/app_services.h"

namespace zelo::analysis {

ASTIndexer::ASTIndexer(PythonSyntaxService* python) : _python_service(python) {}

PythonSyntaxService& ASTIndexer::_python() const {
  return _python_service ? *_python_service : get_python_syntax_service();
}

FileIndex ASTIndexer::index_file(const QString& path, const QString& content, bool* parser_available) {
  FileIndex index;
  index.file_path = path;
  // Set before parsing, so the empty index returned after a failed parse still carries the
  // content's hash.
  index.file_hash = md5_of_text(content);

  const PythonParseResult parsed = _python().outline(content);
  // Written before the early return, so a caller can tell a failed parse from an absent parser
  // although both give an empty index.
  if (parser_available) *parser_available = parsed.status != PythonParseResult::Status::Unavailable;
  if (!parsed.parsed()) {
    if (parsed.status == PythonParseResult::Status::Invalid) {
      spdlog::debug("Index of {} not built: {}", common::to_utf8(path), common::to_utf8(parsed.message));
    }
    return index;
  }

  for (const auto& node : parsed.nodes) {
    if (node.kind == PythonOutlineNode::Kind::Import) {
      const auto& imp = node.import;
      for (const QString& name : imp.names) {
        // One entry per imported name: `from os import path, sep` becomes "from os import path"
        // and "from os import sep".
        index.imports << (imp.is_from ? QStringLiteral("from %1 import %2").arg(imp.module, name) : name);
      }
      continue;
    }
    const auto& d = node.definition;
    // An end line of zero or below is replaced by the start line, which makes the symbol a
    // one-line range.
    CodeSymbol symbol{d.name, d.kind, d.line, d.end_line > 0 ? d.end_line : d.line, std::nullopt,
                      d.decorators, d.arguments, d.docstring};
    SymbolTable& group = d.kind == "class"            ? index.classes
                         : d.kind == "async_function" ? index.async_functions
                                                      : index.functions;
    group.set(d.name, std::move(symbol));
  }

  // Locked only now, so a slow parse does not hold up lookups on other threads. When two calls
  // index the same path, the one that stores last wins.
  std::lock_guard lock(_mutex);
  indices[path] = index;
  return index;
}

void ASTIndexer::load_index(const FileIndex& index) {
  std::lock_guard lock(_mutex);
  if (!index.has_content() && indices.count(index.file_path)) return;
  indices[index.file_path] = index;
}

std::optional<FileIndex> ASTIndexer::index_of(const QString& path) const {
  std::lock_guard lock(_mutex);
  const auto it = indices.find(path);
  if (it == indices.end()) return std::nullopt;
  return it->second;
}

std::optional<CodeSymbol> ASTIndexer::find_symbol(const QString& path, const QString& name) const {
  const auto index = index_of(path);
  if (!index) return std::nullopt;
  const auto all = index->get_all_symbols();
  const CodeSymbol* symbol = all.find(name);
  if (!symbol) return std::nullopt;
  return *symbol;
}

std::vector<CodeSymbol> ASTIndexer::search_by_pattern(const QString& path, const QString& pattern, int limit) const {
  std::vector<CodeSymbol> out;
  const auto index = index_of(path);
  if (!index) return out;
  const QRegularExpression re = common::make_regex(pattern, common::RegexFlag::IgnoreCase);
  if (!re.isValid()) return out;
  for (const auto& [name, symbol] : index->get_all_symbols()) {
    // Tested before the match, so a limit of zero or less gives an empty result.
    if (static_cast<int>(out.size()) >= limit) break;
    if (common::re_search(re, name).hasMatch()) out.push_back(symbol);
  }
  return out;
}

size_t ASTIndexer::indexed_file_count() const {
  std::lock_guard lock(_mutex);
  return indices.size();
}

std::vector<FileIndex> ASTIndexer::all_indices() const {
  std::lock_guard lock(_mutex);
  std::vector<FileIndex> out;
  for (const auto& [path, index] : indices) out.push_back(index);
  return out;
}

QString ASTIndexer::get_line_range(const QString& content, int start, int end) {
  const QStringList lines = content.split(QLatin1Char('\n'));
  // Turns the 1-based inclusive range into a 0-based half-open one: start 2 and end 3 give from 1
  // and to 3, thus two lines. An end past the text is cut to the last line, a start below 1 begins
  // at the first, and a reversed range gives an empty string.
  const int from = std::max(0, start - 1);
  const int to = std::min(static_cast<int>(lines.size()), std::max(0, end));
  if (from >= to) return {};
  return lines.mid(from, to - from).join(QLatin1Char('\n'));
}

nlohmann::ordered_json ASTIndexer::get_dependencies(const QString& path, const QString& symbol_name) const {
  const auto index = index_of(path);
  if (!index) return nlohmann::ordered_json::object();
  const auto all = index->get_all_symbols();
  const CodeSymbol* symbol = all.find(symbol_name);
  if (!symbol) return nlohmann::ordered_json::object();
  nlohmann::ordered_json same_type = nlohmann::ordered_json::array();
  for (const auto& [name, other] : all) {
    if (same_type.size() >= 5) break;
    if (other.type == symbol->type && name != symbol_name) same_type.push_back(common::to_utf8(name));
  }
  nlohmann::ordered_json imports = nlohmann::ordered_json::array();
  for (const auto& i : index->imports) imports.push_back(common::to_utf8(i));
  return nlohmann::ordered_json{{"symbol", symbol->to_dict()}, {"imports", imports}, {"same_type", same_type}};
}

// Compares hashes without parsing; a path that is not in memory counts as not valid.
bool ASTIndexer::is_cache_valid(const QString& path, const QString& content) const {
  const auto index = index_of(path);
  return index && index->file_hash == md5_of_text(content);
}

constinit const services::SlotKey<ASTIndexer> kASTIndexerSlot{"the code indexer"};

ASTIndexer& get_indexer() {
  return *services::current().get(kASTIndexerSlot, [] { return std::make_unique<ASTIndexer>(); });
}

}  // namespace zelo::analysis
