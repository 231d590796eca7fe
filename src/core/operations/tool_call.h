#pragma once
// The records of a batch of tool calls for the parallel tool executor.
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace zelo::operations {

enum class ToolType { READ_FILE, WRITE_FILE, SEARCH_REPLACE, TERMINAL, WEB_SEARCH };

// "read_file", "write_file", "search_replace", "terminal", "web_search".
std::string tool_type_text(ToolType type);
std::optional<ToolType> tool_type_from_text(const std::string& text);

struct ToolCall {
  std::string id;  // unique within a batch
  ToolType tool_type = ToolType::READ_FILE;
  // Keys read: file_path, content, search, replace, command,
  // working_directory, url.
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
  int priority = 5;  // not used for ordering
  std::set<std::string> dependencies;  // ids of calls that must finish first

  // The `file_path` parameter, empty when missing or not a text.
  std::string file_path() const;
};

struct ToolResult {
  std::string tool_id;
  bool success = false;
  // Text for reads, terminal runs and web fetches, a flag for writes and
  // replacements; null on failure.
  nlohmann::ordered_json result;
  std::optional<std::string> error;
  double duration = 0.0;  // seconds
};

}  // namespace zelo::operations
