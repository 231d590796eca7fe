#pragma once
// The executor's search/replace fallback port served by the strategies of
// search_replace_fallbacks.h and the placeholder order of
// placeholder_progress.h.
//
// The placeholder order is judged over the snapshot the given source makes
// (the open placeholders of the task); without a source there is no open
// placeholder, so no edit is out of order.
#include <functional>

#include "core/turn/placeholder_progress.h"
#include "core/agent/search_replace_fallback.h"

namespace zelo::agent {

class SearchReplaceFallbackChain final : public SearchReplaceFallback {
 public:
  explicit SearchReplaceFallbackChain(std::function<turn::PlaceholderProgressSnapshot()> snapshot = nullptr)
      : snapshot_(std::move(snapshot)) {}

  QString extract_placeholder_name_from_search(const QString& search) const override;
  QString get_placeholder_order_violation(const QString& name) const override;
  SearchReplaceOutcome try_fallbacks(const QString& path, const QString& content, const QString& search,
                                     const QString& replace, bool validation_rewrite_target) override;

 private:
  std::function<turn::PlaceholderProgressSnapshot()> snapshot_;
};

}  // namespace zelo::agent
