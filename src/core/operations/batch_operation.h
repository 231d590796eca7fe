#pragma once
// Records of the operation batch processor: what an operation is, where it
// stands, and what a wait reports about it.
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "core/operations/operation_value.h"
#include "core/operations/tool_call.h"

namespace zelo::operations {

enum class OperationType { FILE_READ, FILE_WRITE, FILE_DELETE, TERMINAL, WEB_SEARCH, AI_CALL };
enum class OperationStatus { PENDING, RUNNING, COMPLETED, FAILED, CANCELLED };

// "file_read", "file_write", "file_delete", "terminal", "web_search", "ai_call".
QString operation_type_value(OperationType type);
// The member's full name, e.g. "OperationType.FILE_DELETE".
QString operation_type_name(OperationType type);
// The type of a text value; nothing for an unknown text.
std::optional<OperationType> operation_type_from_value(const QString& value);
// "pending", "running", "completed", "failed", "cancelled".
QString operation_status_value(OperationStatus status);
std::optional<OperationStatus> operation_status_from_value(const QString& value);

// The arguments of an operation's handler: the same members as a tool
// call's parameters, of which the handlers read file_path, content, command
// and working_directory.
using OperationPayload = ToolParameters;

struct Operation {
  // First 8 characters of a random UUID4's text form.
  QString id;
  OperationType type = OperationType::FILE_READ;
  // Lower runs first.
  int priority = 5;
  OperationPayload payload;
  OperationStatus status = OperationStatus::PENDING;
  double created_at = 0.0;
  std::optional<double> started_at;
  std::optional<double> completed_at;
  // The handler's value; none when there is none.
  OperationValue result;
  std::optional<QString> error;
  std::set<QString> dependencies;
  // Kept with the operation; not called by the processor.
  std::function<void(double)> progress_callback;
};

// What a wait reports per finished operation.
struct BatchResult {
  QString operation_id;
  bool success = false;
  OperationValue result;
  std::optional<QString> error;
  double duration = 0.0;
};

}  // namespace zelo::operations
