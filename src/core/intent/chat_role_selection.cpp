/*
 * Turns selector text into a canonical role, and a role into its label or forced intent, by
 * scanning the header's constant tables from front to back; a miss yields a fixed default instead
 * of an error.
 */
#include "core/intent/chat_role_selection.h"

#include "core/common/text_utils.h"

namespace zelo::intent {

ChatRole normalize_chat_role_selection(const QString& value) {
  const QString key = zelo::common::py_lower(zelo::common::py_strip(value));
  for (const auto& [alias, role] : ROLE_SELECTION_ALIASES) {
    if (alias == key) return role;
  }
  return ChatRole::AUTO;
}

QStringList get_chat_role_selector_options() {
  return {QStringLiteral("Auto"),      QStringLiteral("Chat"),     QStringLiteral("Analyze"), QStringLiteral("Edit"),
          QStringLiteral("Debug/Fix"), QStringLiteral("Test/Run"), QStringLiteral("Create")};
}

QString format_chat_role_selection(ChatRole role) {
  for (const auto& [member, label] : ROLE_SELECTION_LABELS) {
    if (member == role) return label.toString();
  }
  return QStringLiteral("Auto");
}

// The text goes through the role and back, so " Debug " becomes "debug", then DEBUG_FIX, then
// "Debug/Fix".
QString format_chat_role_selection(const QString& value) {
  return format_chat_role_selection(normalize_chat_role_selection(value));
}

std::optional<PrimaryIntent> manual_role_primary_intent(ChatRole role) {
  for (const auto& [member, intent] : MANUAL_ROLE_TO_PRIMARY_INTENT) {
    if (member == role) return intent;
  }
  return std::nullopt;
}

}  // namespace zelo::intent
