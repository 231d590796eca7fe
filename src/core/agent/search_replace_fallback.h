#pragma once
// Where a search/replace whose search text was not found looks next: the
// placeholder order of the task and the chain of fallback strategies by
// file type (placeholder comments, PHP, Python, HTML, CSS, JSON, JS).
// SearchReplaceFallbackChain serves it from the strategies;
// NullSearchReplaceFallback knows no placeholder, no order and declines
// every edit, so an unmatched edit counts as a miss.
//
// Threads: called on the turn's worker thread under the turn lock.
// Implementations are pure over their arguments apart from the chat lines
// and no-op records they are documented to make.
#include <QString>

#include "core/agent/search_replace_outcome.h"

namespace zelo::agent {

class SearchReplaceFallback {
 public:
  virtual ~SearchReplaceFallback() = default;
  // The first NAME_PLACEHOLDER or NAME_CONTENT name the search text targets,
  // or empty.
  virtual QString extract_placeholder_name_from_search(const QString& search) const = 0;
  // The placeholder that must be filled before `name`, or empty.
  virtual QString get_placeholder_order_violation(const QString& name) const = 0;
  // The fallback chain for `path` (a "/"-separated key) over `content`:
  // Applied with the new content and strategy, Continue (the operation ends
  // without a write; the note is the no-op line the caller records), or
  // NotHandled (declined by every strategy).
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
