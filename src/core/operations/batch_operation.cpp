/*
 * Maps operation types and statuses to their texts and back through two constant tables, so both
 * directions of a mapping read the same rows. Lookups are linear scans; an enum value without a
 * row gives a null QString, and an unknown text gives nullopt instead of a default.
 */
#include "core/operations/batch_operation.h"

namespace zelo::operations {

namespace {

// A type added to the enum needs a row in kTypeNames too; without one its texts come back empty
// and its text cannot be parsed.
struct TypeName {
  OperationType type;
  const char* value;
  const char* member;
};

constexpr TypeName kTypeNames[] = {
    {OperationType::FILE_READ, "file_read", "FILE_READ"},
    {OperationType::FILE_WRITE, "file_write", "FILE_WRITE"},
    {OperationType::FILE_DELETE, "file_delete", "FILE_DELETE"},
    {OperationType::TERMINAL, "terminal", "TERMINAL"},
    {OperationType::WEB_SEARCH, "web_search", "WEB_SEARCH"},
    {OperationType::AI_CALL, "ai_call", "AI_CALL"},
};

struct StatusName {
  OperationStatus status;
  const char* value;
};

constexpr StatusName kStatusNames[] = {
    {OperationStatus::PENDING, "pending"},     {OperationStatus::RUNNING, "running"},
    {OperationStatus::COMPLETED, "completed"}, {OperationStatus::FAILED, "failed"},
    {OperationStatus::CANCELLED, "cancelled"},
};

}  // namespace

QString operation_type_value(OperationType type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return QString::fromLatin1(t.value);
  }
  return {};
}

QString operation_type_name(OperationType type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return QStringLiteral("OperationType.") + QString::fromLatin1(t.member);
  }
  return {};
}

std::optional<OperationType> operation_type_from_value(const QString& value) {
  for (const TypeName& t : kTypeNames) {
    // The match is exact and case-sensitive: "file_read" is found, "FILE_READ" is not.
    if (value == QLatin1String(t.value)) return t.type;
  }
  return std::nullopt;
}

QString operation_status_value(OperationStatus status) {
  for (const StatusName& s : kStatusNames) {
    if (s.status == status) return QString::fromLatin1(s.value);
  }
  return {};
}

std::optional<OperationStatus> operation_status_from_value(const QString& value) {
  for (const StatusName& s : kStatusNames) {
    if (value == QLatin1String(s.value)) return s.status;
  }
  return std::nullopt;
}

}  // namespace zelo::operations
