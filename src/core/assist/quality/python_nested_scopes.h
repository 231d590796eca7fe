#pragma once
// Where a Python text holds code that runs in a scope of its own, later
// than, or apart from, the statement it stands in: a lambda's body and the
// parts of a comprehension or generator expression that its own scope
// evaluates (everything but its first iterable, which is read where the
// expression stands). A name read there is read through the enclosing
// scope when that code runs, so it may see a variable mid-way through a
// loop, or after a rewrite rebinds it.
//
// A lexical reading, not a parser: strings (any prefix, single or triple
// quotes) and comments are passed over, brackets are matched, and the
// keywords `lambda`, `for` and `in` are found as words. It errs towards
// longer spans: a lambda's body runs to the next comma, colon, `for` or
// closing bracket of its own level, or the end of its logical line; a formatted
// string that holds `lambda` or `for` counts as a span of its own, since
// its replacement fields are code. Pure and thread-safe.
#include <QString>
#include <utility>
#include <vector>

namespace zelo::assist::quality {

// The spans [start, end) of such code that begin in [from, to), in text
// order; spans of nested constructs overlap those around them.
std::vector<std::pair<int, int>> python_nested_scope_spans(const QString& code, int from, int to);

}  // namespace zelo::assist::quality
