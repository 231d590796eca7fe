#pragma once
// Records of the operation batch processor: what an operation is, where it
// stands, and what a wait reports about it.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelo::operations {

enum class OperationType { FILE_READ, FILE_WRITE, FILE_DELETE, TERMINAL, WEB_SEARCH, AI_CALL };
enum class OperationStatus { PENDING, RUNNING, COMPLETED, FAILED, CANCELLED };

// "file_read", "file_write", "file_delete", "terminal", "web_search", "ai_call".
std::string operation_type_value(OperationType type);
// The member's full name, e.g. "OperationType.FILE_DELETE".
std::string operation_type_name(OperationType type);
// The type of a text value; nothing for an unknown text.
std::optional<OperationType> operation_type_from_value(const std::string& value);
// "pending", "running", "completed", "failed", "cancelled".
std::string operation_status_value(OperationStatus status);

struct Operation {
  // First 8 characters of a random UUID4's text form.
  std::string id;
  OperationType type = OperationType::FILE_READ;
  // Lower runs first.
  int priority = 5;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  OperationStatus status = OperationStatus::PENDING;
  double created_at = 0.0;
  std::optional<double> started_at;
  std::optional<double> completed_at;
  // The handler's value; null when there is none.
  nlohmann::ordered_json result;
  std::optional<std::string> error;
  std::set<std::string> dependencies;
  // Kept with the operation; not called by the processor.
  std::function<void(double)> progress_callback;
};

// What a wait reports per finished operation.
struct BatchResult {
  std::string operation_id;
  bool success = false;
  nlohmann::ordered_json result;
  std::optional<std::string> error;
  double duration = 0.0;
};

// The pending operations of one pass of the worker and their edges.
struct DependencyGraph {
  // Identifiers in queue order.
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> dependencies;
  std::map<std::string, std::set<std::string>> dependents;
};

}  // namespace zelo::operations
