#pragma once
// The chat panel's role selector: canonical roles, the aliases a selection
// may be given as, the display labels and the primary intent a manual role
// forces.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zelo::intent {

using RoleTableEntry = std::pair<std::string_view, std::string_view>;

// Input (trimmed, lower-cased) -> canonical role; anything else is "auto".
inline constexpr std::array<RoleTableEntry, 16> ROLE_SELECTION_ALIASES{{
    {"", "auto"},
    {"auto", "auto"},
    {"chat", "chat"},
    {"builder", "builder"},
    {"analyze", "analyze_explain"},
    {"analyse", "analyze_explain"},
    {"analyze_explain", "analyze_explain"},
    {"debug", "debug_fix"},
    {"debug_fix", "debug_fix"},
    {"repair", "debug_fix"},
    {"debug/fix", "debug_fix"},
    {"test", "test_run"},
    {"test_run", "test_run"},
    {"test/run", "test_run"},
    {"create", "create"},
    {"edit", "edit"},
}};

// Canonical role -> display label.
inline constexpr std::array<RoleTableEntry, 8> ROLE_SELECTION_LABELS{{
    {"auto", "Auto"},
    {"chat", "Chat"},
    {"builder", "Builder"},
    {"analyze_explain", "Analyze"},
    {"debug_fix", "Debug/Fix"},
    {"test_run", "Test/Run"},
    {"create", "Create"},
    {"edit", "Edit"},
}};

// Manual role -> the primary intent it forces (auto and builder force none).
inline constexpr std::array<RoleTableEntry, 6> MANUAL_ROLE_TO_PRIMARY_INTENT{{
    {"chat", "chat"},
    {"analyze_explain", "analyze_explain"},
    {"edit", "edit"},
    {"debug_fix", "debug_fix"},
    {"test_run", "test_run"},
    {"create", "create"},
}};

// The canonical role of any selection text (a label or an alias); "auto"
// for anything not listed.
QString normalize_chat_role_selection(const QString& value);

// The selector labels in menu order; "Builder" is not offered.
QStringList get_chat_role_selector_options();

// Display label of the value's canonical role.
QString format_chat_role_selection(const QString& value);

// The primary intent a canonical role forces, if any.
std::optional<QString> manual_role_primary_intent(const QString& role);

}  // namespace zelo::intent
