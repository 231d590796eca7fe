/*
 * Keeps the pairs in a plain vector that is searched front to back with exact comparison. Entries
 * come in only through set(), so a name occurs at most once and lookups can stop at the first
 * match.
 */
#include "core/protocol/tool_params.h"

namespace zelo::protocol {

ToolParams::ToolParams(std::initializer_list<Entry> entries) {
  // Going through set() folds repeated names: {a=1, b=2, a=3} ends as a=3, b=2.
  for (const auto& [name, value] : entries) set(name, value);
}

bool ToolParams::contains(const QString& name) const { return get(name).has_value(); }

std::optional<QString> ToolParams::get(const QString& name) const {
  for (const auto& [key, val] : _entries) {
    if (key == name) return val;
  }
  return std::nullopt;
}

QString ToolParams::value(const QString& name, const QString& fallback) const {
  auto found = get(name);
  return found ? *found : fallback;
}

void ToolParams::set(const QString& name, const QString& value) {
  for (auto& entry : _entries) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  _entries.emplace_back(name, value);
}

bool ToolParams::remove(const QString& name) {
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->first == name) {
      // The rest keeps its order; a name removed and set again goes to the end.
      _entries.erase(it);
      return true;
    }
  }
  return false;
}

QStringList ToolParams::keys() const {
  QStringList out;
  out.reserve(static_cast<int>(_entries.size()));
  for (const auto& entry : _entries) out.append(entry.first);
  return out;
}

}  // namespace zelo::protocol
