#pragma once
// Keyword completion without a language server: the keywords of Python or
// JavaScript that begin with the word before the cursor.
#include <QString>
#include <QStringList>
#include <vector>

#include "core/lsp/lsp_records.h"

namespace zelo::lsp {

class SimpleLSPFallback {
 public:
  // `cursor_position` is a character (code point) offset into `text`. The
  // word is the run of letters, digits and "_" ending right before it.
  std::vector<LSPCompletion> get_completions(const QString& text, qsizetype cursor_position,
                                             const QString& file_path) const;

  static const QStringList& python_keywords();
  static const QStringList& javascript_keywords();
};

}  // namespace zelo::lsp
