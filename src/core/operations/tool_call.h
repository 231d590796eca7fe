#pragma once
// The records of a batch of tool calls for the parallel tool executor.
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>

#include "core/operations/operation_value.h"

namespace zelo::operations {

enum class ToolType { READ_FILE, WRITE_FILE, SEARCH_REPLACE, TERMINAL, WEB_SEARCH };

// "read_file", "write_file", "search_replace", "terminal", "web_search";
// "unknown" for a value outside the set.
QString tool_type_text(ToolType type);
std::optional<ToolType> tool_type_from_text(const QString& text);

// The arguments a tool call's or a batch operation's handler reads. Absent
// when not given (or, read from a plain record, not of the kind the handler
// needs).
struct ToolParameters {
  std::optional<QString> file_path;
  std::optional<QString> content;
  std::optional<QString> search;
  std::optional<QString> replace;
  std::optional<QString> command;
  std::optional<QString> working_directory;
  std::optional<QString> url;

  // From the plain key-value form. Text members are taken as they are;
  // members of another kind count as absent, except `url`, which any value
  // other than null gives (a non-text one as its JSON text).
  static ToolParameters from_json(const nlohmann::ordered_json& record);
  bool operator==(const ToolParameters&) const = default;
};

struct ToolCall {
  QString id;  // unique within a batch
  ToolType tool_type = ToolType::READ_FILE;
  ToolParameters parameters;
  int priority = 5;                // not used for ordering
  std::set<QString> dependencies;  // ids of calls that must finish first

  // The `file_path` parameter, empty when missing.
  QString file_path() const { return parameters.file_path.value_or(QString()); }
};

struct ToolResult {
  QString tool_id;
  bool success = false;
  // Text for reads, terminal runs and web fetches, a flag for writes and
  // replacements; none on failure.
  OperationValue result;
  std::optional<QString> error;
  double duration = 0.0;  // seconds
};

}  // namespace zelo::operations
