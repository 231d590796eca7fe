#pragma once
// What a tool call or a batch operation gives back: nothing (it failed), a
// flag (writes and replacements) or a text (reads, terminal runs, fetches).
#include <QString>
#include <variant>

namespace zelo::operations {

using OperationValue = std::variant<std::monostate, bool, QString>;

}  // namespace zelo::operations
