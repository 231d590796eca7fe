#pragma once
// Symbol index of a file's content, read as Python source: imports,
// functions, classes and async functions with their line ranges.
//
// The latest index of each path (as the caller wrote it) stays in memory for
// lookups by name and by pattern. Content that does not parse gives an empty
// index that is not kept, so lookups still answer from the last index that
// parsed. One lock guards the in-memory table.
#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/analysis/file_index.h"
#include "core/services/slot_key.h"

namespace zelo::analysis {

class PythonSyntaxService;

class ASTIndexer {
 public:
  // `python` parses the content; nullptr uses the process-wide service.
  explicit ASTIndexer(PythonSyntaxService* python = nullptr);

  // The index of the content. When it does not parse (or no Python
  // interpreter could be asked), an empty index with the content's hash,
  // which is not kept. `parser_available` (optional) tells whether a parser
  // could be asked at all: an empty index made without one must not be
  // cached as the content's index.
  FileIndex index_file(const QString& path, const QString& content, bool* parser_available = nullptr);

  // Keeps an index taken from the cache as the path's in-memory index. An
  // index without any imports or symbols does not replace one already held
  // (the content may merely fail to parse now).
  void load_index(const FileIndex& index);

  std::optional<CodeSymbol> find_symbol(const QString& path, const QString& name) const;
  // Symbols whose name contains a case-insensitive match of the pattern, in
  // get_all_symbols order; an invalid pattern gives none.
  std::vector<CodeSymbol> search_by_pattern(const QString& path, const QString& pattern, int limit = 10) const;

  std::optional<FileIndex> index_of(const QString& path) const;
  size_t indexed_file_count() const;
  std::vector<FileIndex> all_indices() const;

  // Lines start..end (1-based, inclusive) of the content split at line feeds.
  static QString get_line_range(const QString& content, int start, int end);
  // {"symbol", "imports", "same_type": up to five other symbols of the same
  // type}, or an empty map when the path or symbol is unknown.
  nlohmann::ordered_json get_dependencies(const QString& path, const QString& symbol_name) const;
  // The in-memory index of the path exists and has the content's hash.
  bool is_cache_valid(const QString& path, const QString& content) const;

 private:
  PythonSyntaxService& _python() const;

  PythonSyntaxService* _python_service;
  mutable std::mutex _mutex;
  std::map<QString, FileIndex> indices;
};

// The slot of the process-wide code indexer in the application services.
extern const services::SlotKey<ASTIndexer> kASTIndexerSlot;

// The process-wide indexer.
ASTIndexer& get_indexer();

}  // namespace zelo::analysis
