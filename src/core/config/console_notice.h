#pragma once
// Console notices: the load and save outcomes of the configuration managers
// go to standard output, one line each.
#include <QString>
#include <functional>

namespace zelo::config {

// Where a manager sends its notices; tests install a recorder.
using NoticeSink = std::function<void(const QString &text)>;

// Prints the text and a line break to standard output (UTF-8). When the
// console's character set is not UTF-8, every non-ASCII character is printed
// as "?". Output failures are ignored.
void print_console_notice(const QString &text);

// The text with every non-ASCII character (code point) replaced by "?".
QString ascii_fallback(const QString &text);

}  // namespace zelo::config
