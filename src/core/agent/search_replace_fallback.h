#pragma once
// Where a search/replace whose search text was not found looks next: the
// placeholder order of the task and the chain of fallback strategies by
// file type (placeholder comments, PHP, Python, HTML, CSS, JSON, JS). The
// strategies implement it; until they land NullSearchReplaceFallback knows
// no placeholder, no order and declines every edit, so an unmatched edit
// counts as a miss.
//
// Threads: called on the turn's worker thread under the turn lock.
// Implementations are pure over their arguments apart from the chat lines
// and no-op records they are documented to make.
#include <QString>

#include "core/common/name_table.h"

namespace zelo::agent {

// How one strategy answered.
enum class SearchReplaceStatus {
  none,     // not handled: go on to the next step
  applied,  // new content produced
  noop,     // the file already holds the edit (inner HTML strategies)
  stop,     // the operation is finished without a write
};
inline constexpr common::NameTable<SearchReplaceStatus, 4> kSearchReplaceStatusNames{{
    {SearchReplaceStatus::none, ""},
    {SearchReplaceStatus::applied, "applied"},
    {SearchReplaceStatus::noop, "noop"},
    {SearchReplaceStatus::stop, "continue"},
}};
constexpr const auto& name_table(SearchReplaceStatus) { return kSearchReplaceStatusNames; }

struct SearchReplaceOutcome {
  SearchReplaceStatus status = SearchReplaceStatus::none;
  QString new_content;  // the whole new text; empty unless applied
  QString strategy;     // the strategy's id; empty unless applied
  bool operator==(const SearchReplaceOutcome&) const = default;
};

class SearchReplaceFallback {
 public:
  virtual ~SearchReplaceFallback() = default;
  // The first NAME_PLACEHOLDER or NAME_CONTENT name the search text targets,
  // or empty.
  virtual QString extract_placeholder_name_from_search(const QString& search) const = 0;
  // The placeholder that must be filled before `name`, or empty.
  virtual QString get_placeholder_order_violation(const QString& name) const = 0;
  // The fallback chain for `path` (a "/"-separated key) over `content`:
  // applied with the new content and strategy id, stop (the operation ends,
  // already recorded), or none (declined by every strategy).
  virtual SearchReplaceOutcome try_fallbacks(const QString& path, const QString& content, const QString& search,
                                             const QString& replace, bool validation_rewrite_target) = 0;
};

class NullSearchReplaceFallback final : public SearchReplaceFallback {
 public:
  QString extract_placeholder_name_from_search(const QString&) const override { return {}; }
  QString get_placeholder_order_violation(const QString&) const override { return {}; }
  SearchReplaceOutcome try_fallbacks(const QString&, const QString&, const QString&, const QString&, bool) override {
    return {};
  }
};

}  // namespace zelo::agent
