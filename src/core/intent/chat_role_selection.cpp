#include "core/intent/chat_role_selection.h"

#include "core/common/text_utils.h"

namespace zelo::intent {

namespace {

QString view_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

template <size_t N>
std::optional<QString> lookup(const std::array<RoleTableEntry, N>& table, const QString& key) {
  const std::string utf8 = zelo::common::to_utf8(key);
  for (const auto& [from, to] : table) {
    if (from == utf8) return view_text(to);
  }
  return std::nullopt;
}

}  // namespace

QString normalize_chat_role_selection(const QString& value) {
  const QString key = zelo::common::py_lower(zelo::common::py_strip(value));
  return lookup(ROLE_SELECTION_ALIASES, key).value_or(QStringLiteral("auto"));
}

QStringList get_chat_role_selector_options() {
  return {QStringLiteral("Auto"),      QStringLiteral("Chat"),     QStringLiteral("Analyze"), QStringLiteral("Edit"),
          QStringLiteral("Debug/Fix"), QStringLiteral("Test/Run"), QStringLiteral("Create")};
}

QString format_chat_role_selection(const QString& value) {
  return lookup(ROLE_SELECTION_LABELS, normalize_chat_role_selection(value)).value_or(QStringLiteral("Auto"));
}

std::optional<QString> manual_role_primary_intent(const QString& role) {
  return lookup(MANUAL_ROLE_TO_PRIMARY_INTENT, role);
}

}  // namespace zelo::intent
