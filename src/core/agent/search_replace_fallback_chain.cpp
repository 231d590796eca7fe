/*
 * Forwards the applier's fallback questions to free functions, holding no edit logic itself; only
 * the order check depends on member state, the snapshot source.
 */
#include "core/agent/search_replace_fallback_chain.h"

#include "core/agent/search_replace_fallbacks.h"

namespace zelo::agent {

QString SearchReplaceFallbackChain::extract_placeholder_name_from_search(const QString& search) const {
  return turn::extract_placeholder_name_from_search(search);
}

QString SearchReplaceFallbackChain::get_placeholder_order_violation(const QString& name) const {
  // With no snapshot source there is no order to check: the empty answer means "no violation", so
  // the edit is not held back.
  if (!snapshot_) return {};
  // The snapshot is fetched anew on each call, never kept between checks.
  return turn::get_placeholder_order_violation(snapshot_(), name);
}

SearchReplaceOutcome SearchReplaceFallbackChain::try_fallbacks(const QString& path, const QString& content,
                                                               const QString& search, const QString& replace,
                                                               bool validation_rewrite_target) {
  SearchReplaceFallbackRequest request;
  request.filename = path;
  request.content = content;
  request.search = search;
  request.replacement = replace;
  request.validation_rewrite_active = validation_rewrite_target;
  // The outcome goes back unchanged; writing the new content or recording the no-op note is left
  // to the caller.
  return apply_search_replace_fallbacks(request);
}

}  // namespace zelo::agent
