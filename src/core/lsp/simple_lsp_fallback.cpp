/*
 * Offers keyword completions without a language server. The word to the left of the cursor is
 * compared with a fixed keyword list chosen by the file's language, and the keywords that start
 * with it are returned in list order. Only the arguments and these lists are read, so calls do not
 * depend on each other.
 */
#include "core/lsp/simple_lsp_fallback.h"

#include "core/common/text_utils.h"
#include "core/lsp/lsp_language.h"

namespace zelo::lsp {

const QStringList& SimpleLSPFallback::python_keywords() {
  static const QStringList words = {"def",    "class",  "if",     "else",     "elif",   "for",    "while", "try",
                                    "except", "import", "from",   "as",       "return", "yield",  "lambda", "with",
                                    "pass",   "break",  "continue", "global", "nonlocal", "assert", "del",  "in",
                                    "is",     "and",    "or",     "not",      "True",   "False",  "None"};
  return words;
}

const QStringList& SimpleLSPFallback::javascript_keywords() {
  static const QStringList words = {"function", "var",      "let",   "const",  "if",     "else",       "for",
                                    "while",    "do",       "switch", "case",  "default", "break",     "continue",
                                    "return",   "try",      "catch", "finally", "throw", "new",        "this",
                                    "typeof",   "instanceof", "in",  "of",     "true",   "false",      "null",
                                    "undefined", "async",   "await", "class",  "extends"};
  return words;
}

std::vector<LSPCompletion> SimpleLSPFallback::get_completions(const QString& text, qsizetype cursor_position,
                                                              const QString& file_path) const {
  const QStringList* words = nullptr;
  QString label;
  // `words` is used below without a null check, so each language must either set it here or
  // return. A language added to the enum needs its own case.
  switch (detect_language_from_file(file_path)) {
    case LspLanguage::PYTHON:
      words = &python_keywords();
      label = QStringLiteral("Python");
      break;
    case LspLanguage::JAVASCRIPT:
      words = &javascript_keywords();
      label = QStringLiteral("JavaScript");
      break;
    case LspLanguage::HTML:
    case LspLanguage::CSS:
      return {};
  }
  // Walk back from the cursor over letters, digits and "_" by code point.
  const QVector<uint> points = common::cp_slice(text, 0, std::max<qsizetype>(0, cursor_position)).toUcs4();
  // The slice ends at the cursor, so text after it has no influence. For "x = imp" with the cursor
  // at 7, start moves from 7 to 4 and the word is "imp". Working in code points keeps a character
  // outside the basic plane from being split into two surrogates.
  qsizetype start = points.size();
  while (start > 0) {
    const uint cp = points[start - 1];
    if (cp != '_' && !QChar::isLetterOrNumber(cp)) break;
    --start;
  }
  const QString word = QString::fromUcs4(points.constData() + start, static_cast<int>(points.size() - start));
  std::vector<LSPCompletion> out;
  for (const QString& keyword : *words) {
    // The comparison respects case: in Python "t" finds "try" and "T" finds "True". An empty word,
    // as after a space, matches every keyword, so the whole list is offered.
    if (!keyword.startsWith(word)) continue;
    LSPCompletion c;
    c.label = keyword;
    c.insert_text = keyword;
    c.kind = 1;
    c.detail = QStringLiteral("Keyword: %1").arg(keyword);
    c.documentation = QStringLiteral("%1 keyword: %2").arg(label, keyword);
    c.priority = 5;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace zelo::lsp
