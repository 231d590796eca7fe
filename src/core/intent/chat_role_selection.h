#pragma once
// The chat panel's role selector: the aliases a selection may be given as,
// the display labels of the canonical roles (ChatRole, request_intent.h)
// and the primary intent a manual role forces.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <utility>

#include "core/intent/request_intent.h"

namespace zelo::intent {

// Input (trimmed, lower-cased) -> canonical role; anything else is AUTO.
inline constexpr std::array<std::pair<QStringView, ChatRole>, 16> ROLE_SELECTION_ALIASES{{
    {u"", ChatRole::AUTO},
    {u"auto", ChatRole::AUTO},
    {u"chat", ChatRole::CHAT},
    {u"builder", ChatRole::BUILDER},
    {u"analyze", ChatRole::ANALYZE_EXPLAIN},
    {u"analyse", ChatRole::ANALYZE_EXPLAIN},
    {u"analyze_explain", ChatRole::ANALYZE_EXPLAIN},
    {u"debug", ChatRole::DEBUG_FIX},
    {u"debug_fix", ChatRole::DEBUG_FIX},
    {u"repair", ChatRole::DEBUG_FIX},
    {u"debug/fix", ChatRole::DEBUG_FIX},
    {u"test", ChatRole::TEST_RUN},
    {u"test_run", ChatRole::TEST_RUN},
    {u"test/run", ChatRole::TEST_RUN},
    {u"create", ChatRole::CREATE},
    {u"edit", ChatRole::EDIT},
}};

// Canonical role -> display label.
inline constexpr std::array<std::pair<ChatRole, QStringView>, 8> ROLE_SELECTION_LABELS{{
    {ChatRole::AUTO, u"Auto"},
    {ChatRole::CHAT, u"Chat"},
    {ChatRole::BUILDER, u"Builder"},
    {ChatRole::ANALYZE_EXPLAIN, u"Analyze"},
    {ChatRole::DEBUG_FIX, u"Debug/Fix"},
    {ChatRole::TEST_RUN, u"Test/Run"},
    {ChatRole::CREATE, u"Create"},
    {ChatRole::EDIT, u"Edit"},
}};

// Manual role -> the primary intent it forces (auto and builder force none).
inline constexpr std::array<std::pair<ChatRole, PrimaryIntent>, 6> MANUAL_ROLE_TO_PRIMARY_INTENT{{
    {ChatRole::CHAT, PrimaryIntent::CHAT},
    {ChatRole::ANALYZE_EXPLAIN, PrimaryIntent::ANALYZE_EXPLAIN},
    {ChatRole::EDIT, PrimaryIntent::EDIT},
    {ChatRole::DEBUG_FIX, PrimaryIntent::DEBUG_FIX},
    {ChatRole::TEST_RUN, PrimaryIntent::TEST_RUN},
    {ChatRole::CREATE, PrimaryIntent::CREATE},
}};

// The canonical role of any selection text (a label or an alias); AUTO for
// anything not listed.
ChatRole normalize_chat_role_selection(const QString& value);

// The selector labels in menu order; "Builder" is not offered.
QStringList get_chat_role_selector_options();

// Display label of a role, and of the canonical role of a selection text.
QString format_chat_role_selection(ChatRole role);
QString format_chat_role_selection(const QString& value);

// The primary intent a role forces, if any.
std::optional<PrimaryIntent> manual_role_primary_intent(ChatRole role);

}  // namespace zelo::intent
