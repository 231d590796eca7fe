#pragma once
// De-duplication of the rows the diagnostics pipeline publishes, and the
// syntax-error tests it relies on.
//
// The compile check, ruff and pyright often report one fault each: a syntax
// error seen by all three, or an undefined name seen by ruff and pyright.
// The list keeps one row per fault: per (file, line) one syntax row (the
// compile check over ruff over pyright) and per (file, line, name) one
// undefined-name row (ruff over pyright), names compared by Unicode case
// folding. A replacing row takes the slot of the one it replaces, so rows
// never jump about. Pure functions.
#include <QString>

#include "core/diagnostics/problem_entry.h"

namespace zelo::diagnostics {

// True when the message reads as a syntax error ("invalid syntax", "was
// never closed", "unterminated", ...; 14 markers, case ignored).
bool is_syntaxish_diagnostic_message(const QString& message);

// True when some row of `base_rows` (the buffer pass) is a compile-check row
// of `file_path` (exact text) with a syntax-like message: the checkers would
// only repeat it, so they are not run.
bool has_blocking_base_syntax_diagnostics(const ProblemList& base_rows, const QString& file_path);

// The rows with repeats dropped, in first-seen order (see above).
ProblemList dedupe_problem_entries(const ProblemList& items);

}  // namespace zelo::diagnostics
