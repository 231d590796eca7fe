#pragma once
// The fallback chain of a search/replace edit whose search text is not in
// the file (neither as written nor trimmed): the one entry point the reply
// executor calls.
//
// The strategies are tried in a fixed order, each only for its own file
// types, until one applies: placeholder comment fill (every type), PHP
// block, Python, markup family, CSS, JSON, scripts. The answer is
//  - Applied: the whole new text and the strategy that produced it, which
//    the caller writes and reports as " SR fallback applied ({id}): {file}";
//  - Continue: the file already holds the edit; `note` is the no-op line to
//    record, and nothing is written;
//  - NotHandled: a miss, with the reason in `note`. A strategy whose result
//    is empty or equal to the file counts as a miss too.
// Pure: reads and writes nothing, logs only the informational lines of the
// placeholder fill. Safe from any thread.
#include <QString>

#include "core/agent/search_replace_outcome.h"

namespace zelo::agent {

struct SearchReplaceFallbackRequest {
  QString filename;     // the file's path; the lower-cased suffix picks the strategies
  QString content;      // its current text
  QString search;       // the search text that was not found
  QString replacement;  // the text the edit puts in its place
  // The file is the active validation rewrite target: no inline placeholder
  // fill in ".html"/".htm", no HTML-comment fill, no append before the body.
  bool validation_rewrite_active = false;
};

SearchReplaceOutcome apply_search_replace_fallbacks(const SearchReplaceFallbackRequest& request);

}  // namespace zelo::agent
