#pragma once
// Records of the code symbol index: one indexed definition (CodeSymbol) and
// the index of one file (FileIndex), with their plain map forms, which are
// also the layout of the index cache file.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/json_io.h"

namespace zelo::analysis {

using common::ordered_json;

// A map that keeps insertion order; setting an existing key replaces its
// value in place.
template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<QString, V>;
  void set(const QString& key, V value) {
    for (auto& e : _entries) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    _entries.emplace_back(key, std::move(value));
  }
  const V* find(const QString& key) const {
    for (const auto& e : _entries) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }
  QStringList keys() const {
    QStringList out;
    for (const auto& e : _entries) out << e.first;
    return out;
  }
  size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  auto begin() const { return _entries.begin(); }
  auto end() const { return _entries.end(); }
  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<Entry> _entries;
};

struct CodeSymbol {
  QString name;
  QString type;  // "function", "async_function" or "class"
  int start_line = 0;  // line of the def/class keyword; decorators lie above
  int end_line = 0;
  std::optional<QString> parent;  // never set by the indexer
  QStringList decorators;         // source text without "@"; empty for classes
  QStringList arguments;          // ordinary positional parameters; empty for classes
  std::optional<QString> docstring;

  nlohmann::ordered_json to_dict() const;
  // nullopt when the map lacks a field or holds a wrong type.
  static std::optional<CodeSymbol> from_dict(const nlohmann::ordered_json& map);
  bool operator==(const CodeSymbol&) const = default;
};

// Name -> symbol, in the order the table was built.
using SymbolTable = OrderedMap<CodeSymbol>;

struct FileIndex {
  QString file_path;
  QString file_hash;  // MD5 of the content's UTF-8 bytes, lower-case hex
  QString language = QStringLiteral("python");
  QStringList imports;
  SymbolTable functions;
  SymbolTable classes;
  SymbolTable async_functions;

  // Functions, then classes, then async functions; a later group's entry
  // replaces an earlier one of the same name in place.
  SymbolTable get_all_symbols() const;
  bool has_content() const { return !imports.isEmpty() || !functions.empty() || !classes.empty() || !async_functions.empty(); }

  nlohmann::ordered_json to_dict() const;
  static std::optional<FileIndex> from_dict(const nlohmann::ordered_json& map);
  bool operator==(const FileIndex&) const = default;
};

// MD5 of the text's UTF-8 bytes as 32 lower-case hex digits.
QString md5_of_text(const QString& text);

}  // namespace zelo::analysis
