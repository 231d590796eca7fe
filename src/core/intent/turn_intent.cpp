/*
 * Decides what a chat turn inherits from the turn before it and turns a resolved intent into text.
 * The carry-forward test weighs the shape of the message against the detected intent and its
 * confidence. For a chosen primary intent, the derive step computes matching execution fields from
 * a base record, and apply_to writes them into a record. The two text builders work from such a
 * record, one for the system prompt and one for the user.
 */
#include "core/intent/turn_intent.h"

#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::intent {

using zelo::common::cp_length;
using zelo::common::py_lower;
using zelo::common::py_split_whitespace;
using zelo::common::py_strip;

namespace {

bool contains(const IntentList& list, PrimaryIntent intent) {
  return std::find(list.begin(), list.end(), intent) != list.end();
}

}  // namespace

// With EDIT as primary, the list TEST_RUN, EDIT, TEST_RUN, DEBUG_FIX becomes TEST_RUN, DEBUG_FIX.
IntentList _dedupe_intents(const IntentList& values, PrimaryIntent primary_intent) {
  IntentList out;
  for (const auto value : values) {
    if (value == primary_intent || contains(out, value)) continue;
    out.push_back(value);
  }
  return out;
}

// The secondary list is replaced, not merged. Fields outside the execution state, such as target,
// confidence and from_scratch, keep the values the record already had.
void IntentExecutionState::apply_to(RequestIntent& intent) const {
  intent.primary_intent = primary_intent;
  intent.secondary_intents = secondary_intents;
  intent.mode = mode;
  intent.requires_tools = requires_tools;
  intent.needs_terminal = needs_terminal;
  intent.read_only = read_only;
  intent.should_plan = should_plan;
  intent.should_validate = should_validate;
  intent.should_modify_files = should_modify_files;
  intent.should_run_tests = should_run_tests;
}

// The base's own primary intent is not read, so it does not turn up among the secondaries when
// another primary replaces it. TEST_RUN with DEBUG_FIX as a secondary gives BUILDER mode with
// terminal, test run and file changes all on and read_only off.
IntentExecutionState _derive_intent_execution_state(PrimaryIntent primary_intent, const IntentInput& base_intent) {
  using P = PrimaryIntent;
  const P p = primary_intent;
  const RequestIntent& base = base_intent.intent();
  const bool is_test_run = p == P::TEST_RUN;
  const bool changes_files = p == P::CREATE || p == P::EDIT || p == P::DEBUG_FIX;
  const bool is_chat = p == P::CHAT;

  IntentExecutionState out;
  out.primary_intent = p;
  // Must be filled before should_modify_files below, which looks for DEBUG_FIX in this cleaned
  // list.
  out.secondary_intents = _dedupe_intents(base.secondary_intents, p);
  out.mode = is_chat ? IntentMode::CHAT : IntentMode::BUILDER;
  out.requires_tools = !is_chat;
  out.needs_terminal = base.needs_terminal || is_test_run;
  out.read_only = is_chat || p == P::ANALYZE_EXPLAIN;
  out.should_plan = base.should_plan || p == P::CREATE || p == P::DEBUG_FIX;
  out.should_validate = base.should_validate || changes_files;
  // A run that must also fix what fails is expected to change files.
  out.should_modify_files =
      base.should_modify_files || changes_files || (is_test_run && contains(out.secondary_intents, P::DEBUG_FIX));
  out.should_run_tests = base.should_run_tests || is_test_run;
  return out;
}

bool _looks_like_short_followup(const QString& text) {
  const QString lower = py_lower(py_strip(text));
  if (lower.isEmpty()) return false;
  // Either limit is enough: a six-word message holding a 90-character path still counts as short.
  // The opening-phrase pattern below therefore decides only for texts of more than 80 characters
  // and more than 8 words.
  if (cp_length(lower) <= 80 || py_split_whitespace(lower).size() <= 8) return true;
  static const QRegularExpression followup_start = zelo::common::make_regex(QStringLiteral(
      "^(?:devam et|continue|sürdür|simdi|şimdi|bunu|şunu|onu|burayı|orayı|aynı|tekrar|yeniden|hallet|run it|do "
      "it)\\b"));
  return zelo::common::re_search(followup_start, lower, 0, u"the request").hasMatch();
}

// The checks run from cheap vetoes to confidence limits, and what passes them all is carried
// forward. After an EDIT turn, "devam et" read as CHAT is carried forward even at confidence 0.9,
// while the same text read as CREATE at 0.8 keeps its own intent.
bool _should_carry_forward_previous_intent(const QString& user_text, const IntentInput& detected_intent,
                                           const IntentInput& previous_intent) {
  const auto previous = previous_intent.primary();
  if (!previous) return false;
  if (detected_intent.intent().from_scratch) return false;
  if (!_looks_like_short_followup(user_text)) return false;
  const auto detected = detected_intent.primary();
  const double confidence = detected_intent.intent().confidence;
  // The same intent found again with fair confidence needs no inheritance; the classifier's result
  // stands.
  if (detected == previous && confidence >= 0.55) return false;
  // CHAT and ANALYZE_EXPLAIN are exempt from the 0.72 limit, so a confident reading as talk does
  // not stop a follow-up from continuing earlier work.
  const bool explains = detected == PrimaryIntent::CHAT || detected == PrimaryIntent::ANALYZE_EXPLAIN;
  if (!explains && confidence >= 0.72) return false;
  return true;
}

QString build_intent_prompt_hints(const IntentInput& intent) {
  if (intent.empty()) return {};
  const RequestIntent& record = intent.intent();
  QStringList lines;
  const QString target = py_strip(record.target.value_or(QString()));
  if (!target.isEmpty()) lines.append(QStringLiteral("ACTIVE TARGET: ") + target);
  if (!record.secondary_intents.empty()) {
    lines.append(QStringLiteral("SECONDARY INTENTS: ") + intent_names(record.secondary_intents).join(QStringLiteral(", ")));
  }
  if (record.should_plan) {
    lines.append(QStringLiteral("EXECUTION HINT: Briefly plan the work before making multi-step changes."));
  }
  if (record.should_validate) {
    lines.append(QStringLiteral("EXECUTION HINT: Validate edits or results before claiming completion."));
  }
  // Only this direction adds the order and rerun lines; a DEBUG_FIX primary with TEST_RUN as
  // secondary does not, although is_test_fix_hybrid accepts both.
  if (intent.primary() == PrimaryIntent::TEST_RUN && record.has_secondary(PrimaryIntent::DEBUG_FIX)) {
    lines.append(QStringLiteral(
        "EXECUTION ORDER: Run or inspect failing tests first, then apply the smallest necessary fix."));
    lines.append(
        QStringLiteral("COMPLETION RULE: After any fix, rerun a verification command before claiming completion."));
  }
  return lines.join(QLatin1Char('\n'));
}

// Without a primary intent the request is treated as CHAT, which adds no question of its own. EDIT
// with TEST_RUN as a secondary gets both optional questions, six lines in all.
QString build_intent_clarification_message(const IntentInput& intent) {
  const PrimaryIntent primary = intent.primary().value_or(PrimaryIntent::CHAT);
  QStringList lines{
      QStringLiteral("İsteğini uygulayabilirim ama önce yönü netleştirmem gerekiyor."),
      QStringLiteral("Lütfen aşağıdakilerden en az birini belirt:"),
      QStringLiteral("- Hangi dosya, fonksiyon veya ekran üzerinde çalışmamı istiyorsun?"),
  };
  if (primary == PrimaryIntent::EDIT || primary == PrimaryIntent::DEBUG_FIX) {
    lines.append(QStringLiteral("- Sadece inceleme mi yapayım, yoksa doğrudan değişiklik de uygulayayım?"));
  }
  if (primary == PrimaryIntent::TEST_RUN || intent.intent().has_secondary(PrimaryIntent::TEST_RUN)) {
    lines.append(QStringLiteral(
        "- Sadece testleri çalıştırmamı mı istiyorsun, yoksa failing sonucu da düzeltmemi ister misin?"));
  }
  lines.append(QStringLiteral("- İstersen hedef dosya adını veya hatayı tek cümleyle yazman yeterli."));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zelo::intent
