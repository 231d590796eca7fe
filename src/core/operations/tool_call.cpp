/*
 * Converts tool types to their names and back, and reads a plain JSON record into typed call
 * arguments. Both name lookups scan one table, so the two directions cannot drift apart.
 */
#include "core/operations/tool_call.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace zelo::operations {

namespace {

// A new enumerator needs a row here and a larger array count; without a row it prints as "unknown"
// and no text parses to it.
constexpr std::array<std::pair<ToolType, const char*>, 5> kNames = {{
    {ToolType::READ_FILE, "read_file"},
    {ToolType::WRITE_FILE, "write_file"},
    {ToolType::SEARCH_REPLACE, "search_replace"},
    {ToolType::TERMINAL, "terminal"},
    {ToolType::WEB_SEARCH, "web_search"},
}};

// An empty string still counts as given, so it stays distinct from a missing key.
std::optional<QString> text_member(const nlohmann::ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString tool_type_text(ToolType type) {
  for (const auto& [t, name] : kNames) {
    if (t == type) return QString::fromLatin1(name);
  }
  return QStringLiteral("unknown");
}

std::optional<ToolType> tool_type_from_text(const QString& text) {
  for (const auto& [t, name] : kNames) {
    if (text == QLatin1String(name)) return t;
  }
  return std::nullopt;
}

ToolParameters ToolParameters::from_json(const nlohmann::ordered_json& record) {
  ToolParameters out;
  if (!record.is_object()) return out;
  out.file_path = text_member(record, "file_path");
  out.content = text_member(record, "content");
  out.search = text_member(record, "search");
  out.replace = text_member(record, "replace");
  out.command = text_member(record, "command");
  out.working_directory = text_member(record, "working_directory");
  // A number 42 becomes the text "42"; a string is taken directly because dump() would put quotes
  // around it.
  if (const auto it = record.find("url"); it != record.end() && !it->is_null()) {
    out.url = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
  }
  return out;
}

}  // namespace zelo::operations
