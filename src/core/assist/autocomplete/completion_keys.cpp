/*
 * Carries out the editor's completion keys: it reads the text and cursor, asks for suggestions
 * there, writes the chosen one back and reports the choice for learning. Tab takes the first
 * suggestion directly, while the list goes through the manager when there is one and otherwise
 * through own_list. Exceptions derived from std::exception are logged in the key handlers.
 */
#include "core/assist/autocomplete/completion_keys.h"

#include "core/assist/autocomplete/completion_manager.h"
#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/assist/feature_progress_sink.h"
#include "core/common/text_utils.h"
#include "core/assist/autocomplete/completion_log.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"

namespace zelo::assist::autocomplete {

CompletionKeys::CompletionKeys(CompletionKeysParts parts) : parts_(std::move(parts)) {}

// The text and cursor travel with the suggestions, so that Tab edits the same state the
// suggestions were computed for.
CompletionKeys::AtCursor CompletionKeys::suggestions_at_cursor() const {
  AtCursor at{parts_.editor->document_text(), parts_.editor->cursor(), {}};
  QString path = parts_.editor->active_file_path();
  if (path.isEmpty()) path = QString::fromLatin1(kUntitledFile);
  at.suggestions = get_code_completions(at.text, at.cursor.offset, path);
  return at;
}

bool CompletionKeys::_on_tab_pressed() {
  try {
    const AtCursor at = suggestions_at_cursor();
    if (at.suggestions.empty()) return false;
    apply_at(at.suggestions.front(), at.text, at.cursor);
    learn_from_completion_selection(at.suggestions.front().text, at.suggestions);
    const CompletionMetrics metrics = get_completion_metrics();
    if (parts_.progress) {
      // An average preference of 0.5 gives 60 + 0.5 * 100 * 0.1 = 65.
      parts_.progress->update_feature_progress(QString::fromLatin1(kProgressFeature),
                                               60 + metrics.average_preference * 100 * 0.1);
    }
    return true;
  } catch (const std::exception& e) {
    completion_log()->error("Completion error: {}", e.what());
    return false;
  }
}

void CompletionKeys::_apply_completion(const CompletionSuggestion& suggestion) {
  try {
    // Text and cursor are read afresh, as they may have changed since the list was made.
    apply_at(suggestion, parts_.editor->document_text(), parts_.editor->cursor());
  } catch (const std::exception& e) {
    completion_log()->error("Apply completion error: {}", e.what());
  }
}

// With offset 12 and column 3 the line starts at 9. If the prefix there is "pri", the suggestion
// "print" replaces 9 to 12, so the typed letters aren't doubled. An empty prefix matches too and
// amounts to a plain insertion.
void CompletionKeys::apply_at(const CompletionSuggestion& suggestion, const QString& text,
                              const EditorCursor& cursor) {
  const int64_t line_start = cursor.offset - cursor.column;
  const QString prefix = common::cp_slice(text, line_start, cursor.offset);
  if (suggestion.text.startsWith(prefix)) {
    parts_.editor->replace_range(line_start, cursor.offset, suggestion.text);
  } else {
    parts_.editor->replace_range(cursor.offset, cursor.offset, suggestion.text);
  }
}

void CompletionKeys::_show_completions() {
  try {
    if (parts_.manager) {
      parts_.manager->request_manual_completion();
      return;
    }
    const AtCursor at = suggestions_at_cursor();
    if (!at.suggestions.empty() && parts_.own_list) parts_.own_list->_show_completion_popup(at.suggestions);
  } catch (const std::exception& e) {
    completion_log()->error("Completion popup error: {}", e.what());
  }
}

void CompletionKeys::choose_suggestion(const CompletionSuggestion& chosen,
                                       const std::vector<CompletionSuggestion>& suggestions) {
  _apply_completion(chosen);
  learn_from_completion_selection(chosen.text, suggestions);
}

}  // namespace zelo::assist::autocomplete
