#pragma once
// Search/replace fallbacks for ".json" files: merge the members of a
// replacement object into the file's object (each in its place, new ones at
// the end), or set `scripts.gui` from a `"gui": "..."` pair. The result is
// written as Python's json.dumps(indent=2, ensure_ascii=False) writes it,
// plus one line feed.
//
// A file or replacement that does not parse declines the whole JSON step,
// and so does one this code could not write back exactly: nesting deeper
// than the parser's limit is refused before any tree is built, and an
// integer beyond 64 bits (which would come back as a rounded float) is
// refused by a scan of the text. Pure functions; safe from any thread.
#include <QString>
#include <optional>

#include "core/agent/search_replace_outcome.h"

namespace zelo::agent {

bool is_json_file(const QString& filename);

SearchReplaceOutcome try_json_dispatch_fallback(const QString& filename, const QString& content,
                                                const QString& replacement);

// The members. Each answers nothing when
// a JSON text inside it fails to parse (the step is then declined).
std::optional<SearchReplaceOutcome> try_json_overwrite_merge_fallback(const QString& content,
                                                                      const QString& replacement);
std::optional<SearchReplaceOutcome> try_json_merge_scripts_fallback(const QString& content,
                                                                    const QString& replacement);

}  // namespace zelo::agent
