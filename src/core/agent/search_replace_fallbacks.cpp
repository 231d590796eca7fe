/*
 * Offers one edit request to the strategy dispatchers in turn and returns the first answer that
 * settles it. first_applied holds the order, and apply_search_replace_fallbacks checks the winning
 * answer before handing it out. Each dispatcher receives the request's original text, not the
 * output of an earlier one, so a miss leaves no trace.
 */
#include "core/agent/search_replace_fallbacks.h"

#include "core/agent/code_fallbacks.h"
#include "core/agent/json_fallbacks.h"
#include "core/agent/markup_fallbacks.h"

namespace zelo::agent {

namespace {

SearchReplaceOutcome first_applied(const SearchReplaceFallbackRequest& r) {
  const QString& file = r.filename;
  if (auto o = try_placeholder_replacement_fallback(r.content, r.search, r.replacement, file,
                                                    r.validation_rewrite_active);
      o.is_applied()) {
    return o;
  }
  if (auto o = try_php_dispatch_fallback(file, r.content, r.search, r.replacement); o.is_applied()) return o;
  if (auto o = try_python_dispatch_fallback(file, r.content, r.replacement); o.is_applied()) return o;
  // Continue ends the chain here as well; testing is_applied() alone would let a finished edit
  // fall through to the CSS, JSON and script steps.
  if (auto o = try_html_dispatch_fallback(file, r.content, r.search, r.replacement, r.validation_rewrite_active);
      o.status == SearchReplaceStatus::Applied || o.status == SearchReplaceStatus::Continue) {
    return o;
  }
  if (auto o = try_css_dispatch_fallback(file, r.content, r.replacement); o.is_applied()) return o;
  if (auto o = try_json_dispatch_fallback(file, r.content, r.replacement); o.is_applied()) return o;
  if (auto o = try_js_dispatch_fallback(file, r.content, r.replacement); o.is_applied()) return o;
  return SearchReplaceOutcome::declined(QStringLiteral("no fallback strategy applied"));
}

}  // namespace

SearchReplaceOutcome apply_search_replace_fallbacks(const SearchReplaceFallbackRequest& request) {
  SearchReplaceOutcome outcome = first_applied(request);
  // Limited to Applied because a Continue outcome carries no new text and has to pass through
  // unchanged.
  if (outcome.is_applied() && (outcome.new_content.isEmpty() || outcome.new_content == request.content)) {
    return SearchReplaceOutcome::declined(QStringLiteral("fallback result equals the file (%1)")
                                              .arg(outcome.strategy_name()));
  }
  return outcome;
}

}  // namespace zelo::agent
