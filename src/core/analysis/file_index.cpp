/*
 * Turns the file index records into JSON and back, merges a file's symbol groups and hashes text.
 * Writing goes from FileIndex through the group helpers down to CodeSymbol, and reading takes the
 * same path upwards. Reading is strict about structure: a bad symbol makes its group fail, and a
 * failed group makes the whole FileIndex fail, so a caller gets a complete record or nothing.
 */
#include "core/analysis/file_index.h"

#include "core/common/ids.h"
#include "core/common/text_utils.h"

namespace zelo::analysis {

using common::from_utf8;
using common::to_utf8;

namespace {

nlohmann::ordered_json texts_json(const QStringList& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : list) out.push_back(to_utf8(s));
  return out;
}

// One item that is not a string rejects the whole list; it is not skipped, so a damaged list can't
// pass as a shorter one. An empty array is valid and gives an empty list.
std::optional<QStringList> texts_from(const nlohmann::ordered_json& value) {
  if (!value.is_array()) return std::nullopt;
  QStringList out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out << from_utf8(item.get_ref<const std::string&>());
  }
  return out;
}

// A missing key and a value of another type, null included, give the same nullopt. The caller
// decides what that means: an error for "name", simply no value for "parent".
std::optional<QString> text_from(const nlohmann::ordered_json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return from_utf8(it->get_ref<const std::string&>());
}

nlohmann::ordered_json group_json(const SymbolTable& group) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, symbol] : group) out[to_utf8(name)] = symbol.to_dict();
  return out;
}

// The table key is taken from the JSON key, not from the symbol's own "name". A missing group is a
// failure, while an empty object is a valid empty group.
std::optional<SymbolTable> group_from(const nlohmann::ordered_json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_object()) return std::nullopt;
  SymbolTable out;
  for (const auto& item : it->items()) {
    auto symbol = CodeSymbol::from_dict(item.value());
    if (!symbol) return std::nullopt;
    out.set(from_utf8(item.key()), std::move(*symbol));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json CodeSymbol::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = to_utf8(name);
  out["type"] = to_utf8(type);
  out["start_line"] = start_line;
  out["end_line"] = end_line;
  // An absent parent is written as null, so the key is present in every record; from_dict reads
  // null back as absent.
  out["parent"] = parent ? nlohmann::ordered_json(to_utf8(*parent)) : nlohmann::ordered_json();
  out["decorators"] = texts_json(decorators);
  out["arguments"] = texts_json(arguments);
  out["docstring"] = docstring ? nlohmann::ordered_json(to_utf8(*docstring)) : nlohmann::ordered_json();
  return out;
}

std::optional<CodeSymbol> CodeSymbol::from_dict(const nlohmann::ordered_json& map) {
  if (!map.is_object()) return std::nullopt;
  CodeSymbol s;
  auto name = text_from(map, "name");
  auto type = text_from(map, "type");
  const auto start = map.find("start_line");
  const auto end = map.find("end_line");
  // The end() tests must come before the type tests, because an end iterator may not be
  // dereferenced. A number such as 3.0 is not an integer here and rejects the symbol.
  if (!name || !type || start == map.end() || !start->is_number_integer() || end == map.end() ||
      !end->is_number_integer()) {
    return std::nullopt;
  }
  s.name = *name;
  s.type = *type;
  s.start_line = start->get<int>();
  s.end_line = end->get<int>();
  s.parent = text_from(map, "parent");
  s.docstring = text_from(map, "docstring");
  // A missing list is accepted and stays empty, but one of the wrong type rejects the symbol. The
  // contains() test is needed because operator[] on a const JSON object requires the key to exist.
  if (map.contains("decorators")) {
    auto d = texts_from(map["decorators"]);
    if (!d) return std::nullopt;
    s.decorators = *d;
  }
  if (map.contains("arguments")) {
    auto a = texts_from(map["arguments"]);
    if (!a) return std::nullopt;
    s.arguments = *a;
  }
  return s;
}

SymbolTable FileIndex::get_all_symbols() const {
  SymbolTable all;
  // With functions a, b and a class a, the result is a, b, where a now holds the class.
  for (const SymbolTable* group : {&functions, &classes, &async_functions}) {
    for (const auto& [name, symbol] : *group) all.set(name, symbol);
  }
  return all;
}

nlohmann::ordered_json FileIndex::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["file_path"] = to_utf8(file_path);
  out["file_hash"] = to_utf8(file_hash);
  out["language"] = to_utf8(language);
  out["imports"] = texts_json(imports);
  out["functions"] = group_json(functions);
  out["classes"] = group_json(classes);
  out["async_functions"] = group_json(async_functions);
  return out;
}

std::optional<FileIndex> FileIndex::from_dict(const nlohmann::ordered_json& map) {
  if (!map.is_object()) return std::nullopt;
  FileIndex index;
  auto path = text_from(map, "file_path");
  auto hash = text_from(map, "file_hash");
  if (!path || !hash) return std::nullopt;
  index.file_path = *path;
  index.file_hash = *hash;
  // The language is the one lenient field: missing or not a string, it becomes "python".
  index.language = text_from(map, "language").value_or(QStringLiteral("python"));
  const auto imports = map.find("imports");
  if (imports == map.end()) return std::nullopt;
  auto import_list = texts_from(*imports);
  auto functions = group_from(map, "functions");
  auto classes = group_from(map, "classes");
  auto async_functions = group_from(map, "async_functions");
  if (!import_list || !functions || !classes || !async_functions) return std::nullopt;
  index.imports = *import_list;
  index.functions = std::move(*functions);
  index.classes = std::move(*classes);
  index.async_functions = std::move(*async_functions);
  return index;
}

QString md5_of_text(const QString& text) { return QString::fromStdString(common::md5_hex(to_utf8(text))); }

}  // namespace zelo::analysis
