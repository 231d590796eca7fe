/*
 * Stores the records in one vector that is searched from the front, so lookups take linear time.
 * Insertion looks the id up before appending, which keeps ids unique.
 */
#include "core/config/prompt_map.h"

#include <algorithm>

namespace zelo::config {

PromptConfig* PromptMap::find(const QString& id) {
  for (Entry& e : entries_)
    if (e.first == id) return &e.second;
  return nullptr;
}

const PromptConfig* PromptMap::find(const QString& id) const {
  for (const Entry& e : entries_)
    if (e.first == id) return &e.second;
  return nullptr;
}

PromptConfig& PromptMap::insert_or_assign(const QString& id, PromptConfig prompt) {
  if (PromptConfig* existing = find(id)) {
    *existing = std::move(prompt);
    return *existing;
  }
  entries_.emplace_back(id, std::move(prompt));
  return entries_.back().second;
}

bool PromptMap::erase(const QString& id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == id; });
  if (it == entries_.end()) return false;
  // Later entries move down one slot, so pointers to them no longer lead to the same record.
  entries_.erase(it);
  return true;
}

}  // namespace zelo::config
