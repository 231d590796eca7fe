#pragma once
// The prose of a Python source text: its comments and the values of its
// string literals, each with the line it starts on. The spell checker reads
// these and nothing else of a Python file, so identifiers, keywords and
// code are never judged.
//
// A small lexer, not an interpreter:
//   - a comment gives its text without the leading "#" characters and
//     without surrounding white space;
//   - a string literal gives its value (prefixes in any case, single and
//     triple quotes, raw strings, backslash-newline continuations and
//     escapes resolved as Python resolves them; "\N{name}" is kept as
//     written), trimmed, at the line where the literal begins; a literal
//     with an escape Python refuses ("\x4") gives nothing;
//   - byte literals and formatted literals give nothing; a formatted
//     literal is skipped whole, replacement fields with nested quotes and
//     nested formatted literals included;
//   - empty values give nothing;
//   - at an unterminated literal the lexer stops and keeps what it found.
// "\n", "\r\n" and a lone "\r" each end a line. Linear in the text's
// length; nesting is tracked on a heap stack, so no input runs deep
// recursion. Pure and thread-safe.
#include <QString>
#include <vector>

namespace zelo::diagnostics {

struct TextChunk {
  // 1-based; 0 when the text has no line (never for Python chunks).
  int line = 0;
  QString text;

  bool operator==(const TextChunk& other) const = default;
};

using TextChunks = std::vector<TextChunk>;

TextChunks python_text_chunks(const QString& source);

}  // namespace zelo::diagnostics
