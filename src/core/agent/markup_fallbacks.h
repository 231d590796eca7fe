#pragma once
// Search/replace fallbacks for placeholders and markup: tried when the
// search text of an edit is not in the file.
//
// - The placeholder replacement fills a placeholder comment that an earlier
//   write left (`/* CSS_PLACEHOLDER */`, `<!-- HERO_CONTENT -->`), for every
//   file type.
// - The PHP strategy replaces the inner text of a `<?php ... ?>` block.
// - The markup strategies (".html", ".htm", ".php", ".jsp", ".asp", ".aspx",
//   ".vue", ".svelte") move the profile picture into the hero element,
//   replace a named function of an inline script, land an anchor that
//   differs from the file only in white space, replace an element found by
//   its id or class, or append a section before the end of the body.
//
// Each strategy is a pure function of the file's current text, the search
// text and the replacement: it reads and writes nothing and answers a
// SearchReplaceOutcome. Whatever the input, a strategy either declines or
// keeps every character outside the unit it replaces. Safe to call from any
// thread.
#include <QString>

#include "core/agent/search_replace_outcome.h"

namespace zelo::agent {

// The file types of the markup strategies, told by the lower-cased suffix.
bool is_html_family_file(const QString& filename);
bool is_php_file(const QString& filename);

// Placeholder comment fill. `validation_rewrite_active`: the file is the
// active validation rewrite target, which stops the inline fills in
// ".html"/".htm" files and every HTML-comment fill.
SearchReplaceOutcome try_placeholder_replacement_fallback(const QString& content, const QString& search,
                                                          const QString& replacement, const QString& filename = {},
                                                          bool validation_rewrite_active = false);

// ".php" files only: both texts must be whole PHP blocks.
SearchReplaceOutcome try_php_dispatch_fallback(const QString& filename, const QString& content,
                                               const QString& search, const QString& replacement);
SearchReplaceOutcome try_php_inner_block_replace_fallback(const QString& content, const QString& search,
                                                          const QString& replacement);

// The markup family: Applied, Continue (with the no-op line to record in
// `note`) or NotHandled.
SearchReplaceOutcome try_html_dispatch_fallback(const QString& filename, const QString& content,
                                                const QString& search, const QString& replacement,
                                                bool validation_rewrite_active = false);

// Its members. The profile move answers Noop when the profile element
// already sits inside the hero element.
SearchReplaceOutcome try_html_move_profile_to_hero_fallback(const QString& content, const QString& replacement);
SearchReplaceOutcome try_html_js_named_block_replace_fallback(const QString& content, const QString& replacement);
SearchReplaceOutcome try_html_candidate_dispatch_fallback(const QString& content, const QString& search,
                                                          const QString& replacement,
                                                          bool validation_rewrite_active = false);
// The search text found once in the file when white space runs are read as
// one blank: that span is replaced by the trimmed replacement.
SearchReplaceOutcome try_html_normalized_anchor_replace_fallback(const QString& content, const QString& search,
                                                                 const QString& candidate);
SearchReplaceOutcome try_html_element_replace_fallback(const QString& content, const QString& candidate);
SearchReplaceOutcome try_html_append_before_body_fallback(const QString& content, const QString& candidate,
                                                          bool validation_rewrite_active = false);

}  // namespace zelo::agent
