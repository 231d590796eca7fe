#include "core/operations/tool_call.h"

#include <array>
#include <utility>

namespace zelo::operations {

namespace {
constexpr std::array<std::pair<ToolType, const char*>, 5> kNames = {{
    {ToolType::READ_FILE, "read_file"},
    {ToolType::WRITE_FILE, "write_file"},
    {ToolType::SEARCH_REPLACE, "search_replace"},
    {ToolType::TERMINAL, "terminal"},
    {ToolType::WEB_SEARCH, "web_search"},
}};
}  // namespace

std::string tool_type_text(ToolType type) {
  for (const auto& [t, name] : kNames) {
    if (t == type) return name;
  }
  return "unknown";
}

std::optional<ToolType> tool_type_from_text(const std::string& text) {
  for (const auto& [t, name] : kNames) {
    if (text == name) return t;
  }
  return std::nullopt;
}

std::string ToolCall::file_path() const {
  const auto it = parameters.find("file_path");
  if (it == parameters.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace zelo::operations
