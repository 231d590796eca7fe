#pragma once
// One row of the editor's completion list: what it shows and what accepting
// it inserts.
#include <QString>

namespace zelo::assist::autocomplete {

struct CompletionItem {
  // The suggested word or line; repeats are dropped by it.
  QString text;
  // The row shown: a marker and the text.
  QString display_text;
  // "ai_suggestion", "snippet", "function", "class", "variable" or "lsp".
  QString type;
  // Higher first.
  int priority = 0;
  QString description;
  // What accepting inserts; empty: the text.
  QString insert_text;

  bool operator==(const CompletionItem&) const = default;
};

}  // namespace zelo::assist::autocomplete
