/*
 * Ranks completion candidates for a cursor and learns from what the user picks. A request analyses
 * the text, scores the database words of its language, adds names from the text and from earlier
 * choices, then filters, sorts and cuts the list. Learning raises a text's preference and notes it
 * as recent, and both feed the scores of later requests. Public methods take the engine's mutex,
 * while the private helpers rely on the caller holding it. The free functions at the end forward
 * to the process-wide engine.
 */
#include "core/assist/autocomplete/smart_completion_engine.h"

#include <algorithm>

#include "core/assist/autocomplete/completion_database.h"
#include "core/common/text_utils.h"
#include "core/services/app_services.h"

namespace zelo::assist::autocomplete {

// The list of string-and-value pairs becomes a JSON object, and the ordered type keeps the keys in
// the order written here.
nlohmann::ordered_json CompletionSuggestion::to_json() const {
  return {{"text", text.toStdString()},
          {"type", type.toStdString()},
          {"confidence", confidence},
          {"priority", priority},
          {"description", description.toStdString()},
          {"insert_text", insert_text.toStdString()},
          {"documentation", documentation.toStdString()},
          {"context_relevance", context_relevance}};
}

namespace {

// Builds a suggestion with scores fixed by the caller, bypassing score_item. The text also serves
// as the inserted text, and the documentation stays empty.
CompletionSuggestion extra(const QString& text, const char* type, double confidence, int priority,
                           const QString& description, double relevance) {
  return {text, QString::fromLatin1(type), confidence, priority, description, text, QString(), relevance};
}

}  // namespace

// Reads the learned state without locking, so the caller must hold mutex_; locking here would
// deadlock, as the mutex is not recursive.
CompletionSuggestion SmartCompletionEngine::score_item(const QString& text, const QString& type,
                                                       const QString& description, const CodeContext& context,
                                                       const QString& lower_line,
                                                       const QHash<QString, int>& hint_types) const {
  // Summed in this order, as doubles, then capped.
  double relevance = 0.0;
  if (lower_line.contains(common::py_lower(text))) relevance += 0.3;
  if (context.function_scope && !context.function_scope->isEmpty() &&
      (type == QLatin1String("function") || type == QLatin1String("method"))) {
    relevance += 0.2;
  }
  if (context.import_statements.contains(text)) relevance += 0.4;
  // Adds 0.2 once per hint that uses this text as its type, so two names hinted as int give the
  // item "int" 0.4.
  for (int i = hint_types.value(text); i > 0; --i) relevance += 0.2;
  relevance = std::min(relevance, 0.8);

  // The index holds positions in user_preferences_. They stay valid because entries are only
  // appended, never removed or reordered.
  const auto learned = preference_index_.find(text);
  const double preference = learned == preference_index_.end() ? 0.0 : user_preferences_[*learned].second;
  const double recency = recent_completions_.contains(text) ? 0.1 : 0.0;
  // An unknown item with no match in the context gets 0.5. One that is on the current line and was
  // chosen once gets 0.5 + 0.3 + 0.1 + 0.1, about 1.0.
  const double confidence = std::min(((0.5 + relevance) + preference) + recency, 1.0);
  return {text, type, confidence, static_cast<int>(confidence * 100), description, text, QString(), relevance};
}

// Also runs under the caller's lock. Nothing is deduplicated, so one text can appear as a
// variable, a preference and a recent choice at once.
std::vector<CompletionSuggestion> SmartCompletionEngine::extra_suggestions(const CodeContext& context) const {
  std::vector<CompletionSuggestion> out;
  for (const QString& var : context.variable_scope) {
    out.push_back(extra(var, "variable", 0.8, 80, QStringLiteral("Variable: ") + var, 0.9));
  }
  for (const QString& module : context.import_statements) {
    out.push_back(extra(module, "module", 0.7, 70, QStringLiteral("Imported module: ") + module, 0.8));
  }
  // The five highest preferences, equal values in the order first learned.
  std::vector<std::pair<QString, double>> ranked = user_preferences_;
  // Sorts a copy, since reordering the member itself would break the positions kept in
  // preference_index_.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
    const auto& [keyword, value] = ranked[i];
    // A text needs three choices to pass: two leave it at 0.2, the third brings it to
    // 0.30000000000000004.
    if (value <= 0.3) continue;
    out.push_back(extra(keyword, "preference", value, static_cast<int>(value * 100),
                        QStringLiteral("Frequently used: ") + keyword, 0.6));
  }
  // Takes the newest ten, older ones first: with 12 entries the loop runs from index 2 to 11. The
  // max keeps the start at 0 for shorter lists.
  for (qsizetype i = std::max<qsizetype>(0, recent_completions_.size() - 10); i < recent_completions_.size(); ++i) {
    const QString& recent = recent_completions_[i];
    out.push_back(extra(recent, "recent", 0.4, 40, QStringLiteral("Recently used: ") + recent, 0.5));
  }
  return out;
}

std::vector<CompletionSuggestion> SmartCompletionEngine::generate_completions(const QString& code, int64_t position,
                                                                              const QString& file_path) const {
  // Held for the whole request, so every score comes from the same learned state.
  std::lock_guard lock(mutex_);
  const CodeContext context = context_analyzer_.analyze_context(code, position, file_path);
  const QString language = ContextAnalyzer::detect_language(file_path, code);

  const QString lower_line = common::py_lower(context.current_line);
  QHash<QString, int> hint_types;
  // Counts how many hinted names share each type, for score_item to look up by item text.
  for (const auto& hint : context.type_hints) ++hint_types[hint.second];
  std::vector<CompletionSuggestion> all;
  for (const CompletionDatabaseItem& item : CompletionDatabase::instance().items_of(language)) {
    all.push_back(score_item(item.text, item.type, item.description, context, lower_line, hint_types));
  }
  for (CompletionSuggestion& s : extra_suggestions(context)) all.push_back(std::move(s));

  // The prefix is the whole line up to the cursor, indentation included.
  const QString prefix = common::py_lower(common::cp_left(context.current_line, context.column_number));
  std::vector<CompletionSuggestion> kept;
  for (CompletionSuggestion& s : all) {
    // The limit is strict, so a variable at exactly 0.8 still has to match the prefix. With the
    // cursor at column 0 the prefix is empty and every candidate is kept.
    if (s.confidence > 0.8 || common::py_lower(s.text).startsWith(prefix)) kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const CompletionSuggestion& a, const CompletionSuggestion& b) {
    // Relevance decides first, confidence breaks ties. A database item capped at 0.8 relevance has
    // confidence 1.0 and so precedes an imported module at 0.8 and 0.7. Full ties keep the order
    // of insertion, database items first.
    if (a.context_relevance != b.context_relevance) return a.context_relevance > b.context_relevance;
    return a.confidence > b.confidence;
  });
  if (kept.size() > kMaxSuggestions) kept.resize(kMaxSuggestions);
  return kept;
}

void SmartCompletionEngine::learn_from_selection(const QString& selected_text,
                                                 const std::vector<CompletionSuggestion>& all_suggestions) {
  // Reads only the arguments, so it runs before the lock is taken. A text that was not offered
  // changes nothing.
  const bool offered = std::any_of(all_suggestions.begin(), all_suggestions.end(),
                                   [&](const CompletionSuggestion& s) { return s.text == selected_text; });
  if (!offered) return;
  std::lock_guard lock(mutex_);
  auto it = preference_index_.find(selected_text);
  if (it == preference_index_.end()) {
    // Must come before the append: the current size is the position the new entry is about to get.
    it = preference_index_.insert(selected_text, user_preferences_.size());
    user_preferences_.emplace_back(selected_text, 0.0);
  }
  // Taken after the append, which may move the vector's elements and leave an earlier reference
  // dangling.
  double& preference = user_preferences_[*it].second;
  preference = std::min(preference + kLearningRate, 1.0);
  // Choosing a text again does not move it to the newest end, so it can still be the next one
  // dropped. Its preference outlives its removal from this list.
  if (!recent_completions_.contains(selected_text)) {
    recent_completions_ << selected_text;
    if (recent_completions_.size() > kMaxRecentSize) recent_completions_.removeFirst();
  }
}

CompletionMetrics SmartCompletionEngine::get_completion_metrics() const {
  std::lock_guard lock(mutex_);
  CompletionMetrics metrics;
  // Counts distinct learned texts, not the number of selections made.
  metrics.total_completions = static_cast<int>(user_preferences_.size());
  metrics.recent_completions = static_cast<int>(recent_completions_.size());
  // Skips the average when nothing is learned, which avoids dividing by zero.
  if (!user_preferences_.empty()) {
    double sum = 0.0;
    for (const auto& entry : user_preferences_) sum += entry.second;
    metrics.average_preference = sum / static_cast<double>(user_preferences_.size());
  }
  metrics.language_support = CompletionDatabase::instance().languages();
  metrics.learning_rate = kLearningRate;
  return metrics;
}

double SmartCompletionEngine::preference_of(const QString& text) const {
  std::lock_guard lock(mutex_);
  const auto it = preference_index_.find(text);
  return it == preference_index_.end() ? 0.0 : user_preferences_[*it].second;
}

QStringList SmartCompletionEngine::recent_completions() const {
  std::lock_guard lock(mutex_);
  return recent_completions_;
}

constinit const services::SlotKey<SmartCompletionEngine> kSmartCompletionEngineSlot{"the smart completion engine"};

std::shared_ptr<SmartCompletionEngine> get_smart_completion_engine() {
  return services::current().get(kSmartCompletionEngineSlot, [] { return std::make_shared<SmartCompletionEngine>(); });
}

std::vector<CompletionSuggestion> get_code_completions(const QString& code, int64_t position,
                                                       const QString& file_path) {
  // The temporary shared pointer keeps the engine alive until the call returns, even if the slot
  // is changed meanwhile.
  return get_smart_completion_engine()->generate_completions(code, position, file_path);
}

void learn_from_completion_selection(const QString& selected_text,
                                     const std::vector<CompletionSuggestion>& all_suggestions) {
  get_smart_completion_engine()->learn_from_selection(selected_text, all_suggestions);
}

CompletionMetrics get_completion_metrics() { return get_smart_completion_engine()->get_completion_metrics(); }

}  // namespace zelo::assist::autocomplete
