#pragma once
// Offline completion: at most 20 words for a cursor, drawn from the
// built-in database of the file's language, from names the text assigns and
// imports, and from what the user chose before, best first. No model and no
// disk: what is learned (a preference per chosen text, the last 100 distinct
// choices) lasts for the life of the process.
//
// Scores are doubles summed in a fixed order, so that learning the same text
// three times crosses the 0.8 filter at exactly the third choice
// (0.30000000000000004) and not at the second (0.7999999999999999).
//
// The process-wide engine sits in an AppServices slot; the module functions
// below reach it. The chat engine builds an engine of its own.
//
// Threads: one lock per engine; the editor calls it on the UI thread.
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/assist/autocomplete/completion_suggestion.h"
#include "core/assist/autocomplete/context_analyzer.h"
#include "core/services/slot_key.h"

namespace zelo::assist::autocomplete {

class SmartCompletionEngine {
 public:
  static constexpr double kLearningRate = 0.1;
  static constexpr int kMaxRecentSize = 100;
  static constexpr size_t kMaxSuggestions = 20;

  SmartCompletionEngine() = default;

  // `position` is the cursor's code-point offset into `code` (each line
  // break one); `file_path` may be a placeholder such as "untitled.txt".
  std::vector<CompletionSuggestion> generate_completions(const QString& code, int64_t position,
                                                         const QString& file_path) const;
  // Learns `selected_text` when it is the text of one of `all_suggestions`.
  void learn_from_selection(const QString& selected_text, const std::vector<CompletionSuggestion>& all_suggestions);
  CompletionMetrics get_completion_metrics() const;

  // The learned preference of a text (0 when never chosen), and the recent
  // list, oldest first.
  double preference_of(const QString& text) const;
  QStringList recent_completions() const;

 private:
  std::vector<CompletionSuggestion> extra_suggestions(const CodeContext& context) const;
  CompletionSuggestion score_item(const QString& text, const QString& type, const QString& description,
                                  const CodeContext& context, const QString& lower_line,
                                  const QHash<QString, int>& hint_types) const;

  mutable std::mutex mutex_;
  ContextAnalyzer context_analyzer_;
  // Chosen text -> preference, in the order the texts were first learned.
  std::vector<std::pair<QString, double>> user_preferences_;
  QHash<QString, size_t> preference_index_;
  QStringList recent_completions_;
};

// The slot of the process-wide smart completion engine in the application services.
extern const services::SlotKey<SmartCompletionEngine> kSmartCompletionEngineSlot;

// The process-wide engine (built on first use).
std::shared_ptr<SmartCompletionEngine> get_smart_completion_engine();
std::vector<CompletionSuggestion> get_code_completions(const QString& code, int64_t position,
                                                       const QString& file_path);
void learn_from_completion_selection(const QString& selected_text,
                                     const std::vector<CompletionSuggestion>& all_suggestions);
CompletionMetrics get_completion_metrics();

}  // namespace zelo::assist::autocomplete
