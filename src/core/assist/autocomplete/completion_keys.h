#pragma once
// The editor's completion keys, Tab and Ctrl+Space, as the window runs them.
//
// Tab asks the process-wide smart completion engine for the cursor (the
// whole text with its closing line break, the open file or
// "untitled.txt"), applies the best suggestion, teaches the engine that
// choice and pushes "code_completion" = 60 + 10 x the mean learned
// preference to the progress sink; the key is then swallowed. With no
// suggestion, or on any failure (logged), the key goes through and the
// editor inserts its tab.
//
// Applying a suggestion: when its text starts with the line's text before
// the cursor (exact letter case) it replaces that text, else it is inserted
// at the cursor; one undo step either way. A word at a line's start is
// therefore completed ("pri" -> "print"), and one typed in another case is
// extended ("PRI" -> "PRIprint").
//
// Ctrl+Space goes to the completion manager; without one, the smart
// suggestions open the window's own list. It is always swallowed.
//
// UI thread only.
#include <QString>
#include <memory>
#include <vector>

#include "core/assist/autocomplete/completion_suggestion.h"
#include "core/assist/editor_port.h"

namespace zelo::assist {
class FeatureProgressSink;
}

namespace zelo::assist::autocomplete {

class CompletionManager;

// The window's own list of smart suggestions.
class SmartSuggestionList {
 public:
  virtual ~SmartSuggestionList() = default;
  virtual void _show_completion_popup(const std::vector<CompletionSuggestion>& suggestions) = 0;
};

struct CompletionKeysParts {
  // Required; outlives the keys.
  EditorPort* editor = nullptr;
  // Null: nothing is pushed.
  std::shared_ptr<FeatureProgressSink> progress;
  // Either may be null.
  CompletionManager* manager = nullptr;
  SmartSuggestionList* own_list = nullptr;
};

class CompletionKeys {
 public:
  static constexpr const char* kUntitledFile = "untitled.txt";
  static constexpr const char* kProgressFeature = "code_completion";

  explicit CompletionKeys(CompletionKeysParts parts);

  // Tab; true when a suggestion was applied (the key is swallowed).
  bool _on_tab_pressed();
  void _apply_completion(const CompletionSuggestion& suggestion);
  // Ctrl+Space.
  void _show_completions();
  // A suggestion chosen in the own list: applied as Tab applies it, then
  // learned against the whole list.
  void choose_suggestion(const CompletionSuggestion& chosen, const std::vector<CompletionSuggestion>& suggestions);

 private:
  // The suggestions for the cursor, with the text and cursor they are for.
  struct AtCursor {
    QString text;
    EditorCursor cursor;
    std::vector<CompletionSuggestion> suggestions;
  };
  AtCursor suggestions_at_cursor() const;
  void apply_at(const CompletionSuggestion& suggestion, const QString& text, const EditorCursor& cursor);

  CompletionKeysParts parts_;
};

}  // namespace zelo::assist::autocomplete
