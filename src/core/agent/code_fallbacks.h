#pragma once
// Search/replace fallbacks for code files, tried when the search text of an
// edit is not in the file. They read the replacement as one unit of the
// file's language, find the unit of the same name in the file and replace
// it, or else add the replacement where it fits; the search text plays no
// part.
//
// - Python (".py"): the definition of the replacement's `def` name, its range
//   told by indentation; otherwise the replacement goes into the first class
//   (or the class before the first "theme") or to the end.
// - CSS (".css"): the rule block whose selector line matches the
//   replacement's (ignoring case); otherwise appended after a blank line.
// - Scripts (".js", ".ts", ".jsx", ".tsx", and inline scripts of markup
//   files): the function, arrow-function constant or class of the
//   replacement's name; otherwise appended after a blank line.
//
// Pure functions of the file's text and the replacement; each either
// declines or keeps every character outside the unit it replaces (a unit
// whose braces never close, or a declaration without a block of its own,
// declines). Safe from any thread.
#include <QString>

#include "core/agent/search_replace_outcome.h"

namespace zelo::agent {

bool is_python_file(const QString& filename);
bool is_css_file(const QString& filename);
bool is_script_file(const QString& filename);

SearchReplaceOutcome try_python_dispatch_fallback(const QString& filename, const QString& content,
                                                  const QString& replacement);
SearchReplaceOutcome try_python_def_replace_fallback(const QString& content, const QString& replacement);
SearchReplaceOutcome try_python_insert_fallback(const QString& content, const QString& replacement);

SearchReplaceOutcome try_css_dispatch_fallback(const QString& filename, const QString& content,
                                               const QString& replacement);
// The replacement's selector line: the text before its first "{", trimmed,
// and of several lines the last non-blank one. Empty when there is none.
QString css_selector_header(const QString& replacement);
SearchReplaceOutcome try_css_selector_block_replace_fallback(const QString& content, const QString& replacement);
SearchReplaceOutcome try_css_append_block_fallback(const QString& content, const QString& replacement);

SearchReplaceOutcome try_js_dispatch_fallback(const QString& filename, const QString& content,
                                              const QString& replacement);
SearchReplaceOutcome try_js_named_block_replace_fallback(const QString& content, const QString& replacement);
SearchReplaceOutcome try_js_append_block_fallback(const QString& content, const QString& replacement);

}  // namespace zelo::agent
