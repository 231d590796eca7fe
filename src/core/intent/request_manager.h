#pragma once
// Classifies a user request (Turkish or English) into a RequestIntent and
// resolves the intent of a chat turn from the classifier's answer, the role
// picked in the chat panel and the previous turn's intent.
//
// Pure: no model call, no file access, no state between calls. The pattern
// tables are compiled once per process and shared by every instance.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/intent/intent_input.h"
#include "core/intent/request_intent.h"

namespace zelo::intent {

class RequestManager {
 public:
  // A legacy action keyword family: the first family whose pattern is found
  // in the lower-cased text gives the action ("help" when none does).
  struct ActionFamily {
    IntentAction action;
    QRegularExpression pattern;
  };
  struct IntentPatterns {
    PrimaryIntent intent;
    std::vector<QRegularExpression> patterns;
  };
  // Scores in the order of kAllPrimaryIntents.
  using IntentScores = std::array<double, 6>;

  RequestManager();

  const std::vector<ActionFamily>& action_patterns() const { return *action_patterns_; }
  const std::vector<IntentPatterns>& intent_patterns() const { return *intent_patterns_; }

  // The intent of one request. `project_files` are project-relative paths
  // with either separator.
  RequestIntent classify_intent(const QString& user_text, const QStringList& project_files = {}) const;

  // The scores the classifier compares (word patterns plus cue weights).
  IntentScores _score_intents(const QString& user_text, const QStringList& project_files = {}) const;

  // The turn's final intent: a manual role forces the primary intent, the
  // builder role forces the agent prompt, and a short follow-up the
  // classifier cannot place inherits the previous turn's intent and target.
  RequestIntent resolve_chat_turn_intent(const QString& user_text, const QStringList& project_files = {},
                                         const QString& role_selection = QStringLiteral("auto"),
                                         const IntentInput& previous_intent = nullptr) const;

  // The file or identifier the request is about, if any.
  static std::optional<QString> _extract_target_from_prompt(const QString& text, const QStringList& project_files);

  static IntentAction _map_primary_intent_to_action(PrimaryIntent intent);

  static ContextLevel determine_context_level(const QString& text);

  // The legacy action of a text: the first matching family of
  // action_patterns(), HELP when none matches.
  IntentAction legacy_action(const QString& text) const;

  // --- legacy reading of a request about one open file ---

  // The message's action, target symbol and context level, with the intent
  // fields that follow from the action. `symbol_names` are the names of the
  // file's symbol table in table order; a name that occurs in the message as
  // a whole word (any letter case) is the target, written as in the table.
  RequestIntent parse_request(const QString& message, const QStringList& symbol_names = {}) const;
  // (valid, message): "Boş request", "Request çok uzun (max 1000 char)",
  // "Request çok kısa" or "OK".
  static std::pair<bool, QString> validate_request(const RequestIntent& intent);
  // AST_INDEX when the target is a symbol of the file, REGEX_SEARCH always,
  // VECTOR_SEARCH for explain and help requests without a target.
  static std::vector<SearchStrategy> select_search_strategy(const RequestIntent& intent,
                                                            bool target_exists_in_ast = false);

 private:
  const std::vector<ActionFamily>* action_patterns_;
  const std::vector<IntentPatterns>* intent_patterns_;
};

}  // namespace zelo::intent
