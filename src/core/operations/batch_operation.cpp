#include "core/operations/batch_operation.h"

namespace zelo::operations {

namespace {

struct TypeNames {
  OperationType type;
  const char* value;
  const char* name;
};

constexpr TypeNames kTypes[] = {
    {OperationType::FILE_READ, "file_read", "FILE_READ"},   {OperationType::FILE_WRITE, "file_write", "FILE_WRITE"},
    {OperationType::FILE_DELETE, "file_delete", "FILE_DELETE"}, {OperationType::TERMINAL, "terminal", "TERMINAL"},
    {OperationType::WEB_SEARCH, "web_search", "WEB_SEARCH"}, {OperationType::AI_CALL, "ai_call", "AI_CALL"},
};

}  // namespace

std::string operation_type_value(OperationType type) {
  for (const TypeNames& t : kTypes) {
    if (t.type == type) return t.value;
  }
  return {};
}

std::string operation_type_name(OperationType type) {
  for (const TypeNames& t : kTypes) {
    if (t.type == type) return std::string("OperationType.") + t.name;
  }
  return {};
}

std::optional<OperationType> operation_type_from_value(const std::string& value) {
  for (const TypeNames& t : kTypes) {
    if (value == t.value) return t.type;
  }
  return std::nullopt;
}

std::string operation_status_value(OperationStatus status) {
  switch (status) {
    case OperationStatus::PENDING: return "pending";
    case OperationStatus::RUNNING: return "running";
    case OperationStatus::COMPLETED: return "completed";
    case OperationStatus::FAILED: return "failed";
    case OperationStatus::CANCELLED: return "cancelled";
  }
  return {};
}

}  // namespace zelo::operations
