#pragma once
// Prompt records by id, in insertion order.
//
// Assigning to an id that is already present replaces the record in place
// and keeps its position. Pointers to records stay valid until an id is
// added or removed or the map is cleared.
#include <QString>
#include <utility>
#include <vector>

#include "core/config/prompt_config.h"

namespace zelo::config {

class PromptMap {
 public:
  using Entry = std::pair<QString, PromptConfig>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  PromptConfig* find(const QString& id);
  const PromptConfig* find(const QString& id) const;
  bool contains(const QString& id) const { return find(id) != nullptr; }

  PromptConfig& insert_or_assign(const QString& id, PromptConfig prompt);
  bool erase(const QString& id);
  void clear() { entries_.clear(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace zelo::config
