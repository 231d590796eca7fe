#pragma once
// The files one model reply asks to write: path (exactly as the model wrote
// it, trimmed) to full content, in the order in which each path was first
// named. A later call for the same path replaces the content and keeps the
// place, so the last call per path wins at the first call's position.
//
// A value type used on one thread.
#include <QString>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/text_utils.h"

namespace zelo::agent {

class WriteFileBatch {
 public:
  using Entry = std::pair<QString, QString>;

  void put(const QString& path, const QString& content) {
    const auto found = index_.find(path);
    if (found != index_.end()) {
      entries_[found->second].second = content;
      return;
    }
    index_.emplace(path, entries_.size());
    entries_.emplace_back(path, content);
  }
  bool contains(const QString& path) const { return index_.count(path) > 0; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  struct Hash {
    std::size_t operator()(const QString& s) const { return qHash(s); }
  };
  std::vector<Entry> entries_;
  std::unordered_map<QString, std::size_t, Hash> index_;
};

}  // namespace zelo::agent
