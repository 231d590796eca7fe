#pragma once
// The pure rules of the write gates: the cut-off test of web page sources
// and the PHP function checks. None reads a file or a setting; the gate
// classes around them (WritePreflightGates) add the unblocked switch, the
// project's support files and the request's pages.
//
// Every rule reads a model's file content, which may be megabytes of broken
// text: comments and literals are stripped by linear scans (never by
// patterns that backtrack over an unclosed comment or quote), and the
// remaining patterns match in one pass, so each verdict comes in time
// linear in the content.
#include <QString>
#include <QStringList>
#include <set>

namespace zelo::completion {

// The ten extensions of web page and component sources, lower-case.
const QStringList& web_page_extensions();
bool has_web_page_extension(const QString& lowered_path);

// The cut-off gate: the refusal for a web page source that visibly ends in
// the middle of something (unclosed style or script block, unclosed
// document, a dangling declaration, an open tag), or the empty text. Paths
// without a web page extension and blank contents pass.
QString _should_block_partial_web_recovery(const QString& file_path, const QString& content);

// --- PHP ---
// The PHP code of a file: every "<?php" block up to its "?>" (or the end);
// without any, the whole content when it holds a short echo tag "<?=".
QStringList _extract_php_code_blocks(const QString& content);
// Lower-cased names of the functions the PHP code defines (comments are not
// removed first, so a definition in a comment counts).
std::set<QString> _extract_php_function_names(const QString& content);
// Lower-cased names defined more than once, sorted.
QStringList _get_duplicate_php_function_names(const QString& content);
// Block, line and hash comments blanked to one space, string literals
// emptied to their two quotes, in that order.
QString _strip_php_comments_and_strings(const QString& content);
// Whether a function name looks like one of the project's own helpers
// (getUser, format_price; never a bare prefix or GetUser).
bool _is_likely_project_php_helper(const QString& name);
// Names of plain function calls in the PHP code (not definitions, method or
// static calls; PHP language words dropped), as written.
std::set<QString> _extract_php_called_functions(const QString& content);
// Helper-like calls of `content` that neither it nor `known_lowered`
// defines, in the order of their lower-cased names.
QStringList unknown_php_helper_calls(const QString& content, const std::set<QString>& known_lowered);

}  // namespace zelo::completion
