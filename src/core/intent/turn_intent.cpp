#include "core/intent/turn_intent.h"

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::intent {

using zelo::common::cp_length;
using zelo::common::py_lower;
using zelo::common::py_split_whitespace;
using zelo::common::py_strip;

namespace {

bool is_one_of(const QString& value, std::initializer_list<const char*> options) {
  for (const char* option : options) {
    if (value == QLatin1String(option)) return true;
  }
  return false;
}

}  // namespace

QStringList _dedupe_intents(const QStringList& values, const QString& primary_intent) {
  const QString primary = py_lower(py_strip(primary_intent));
  QStringList out;
  for (const auto& value : values) {
    const QString cleaned = py_lower(py_strip(value));
    if (cleaned.isEmpty() || cleaned == primary || out.contains(cleaned)) continue;
    out.append(cleaned);
  }
  return out;
}

nlohmann::ordered_json _derive_intent_execution_state(const QString& primary_intent, const IntentInput& base_intent) {
  QString p = py_lower(py_strip(primary_intent));
  if (p.isEmpty()) p = QStringLiteral("chat");
  const QStringList secondary =
      _dedupe_intents(protocol::plain_text_list(protocol::plain_get(base_intent.state(), "secondary_intents")), p);
  const bool is_test_run = p == QLatin1String("test_run");
  const bool changes_files = is_one_of(p, {"create", "edit", "debug_fix"});
  const bool is_chat = p == QLatin1String("chat");

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["primary_intent"] = protocol::json_text(p);
  out["secondary_intents"] = protocol::to_json_list(secondary);
  out["mode"] = is_chat ? "chat" : "builder";
  out["requires_tools"] = !is_chat;
  out["needs_terminal"] = base_intent.flag("needs_terminal") || is_test_run;
  out["read_only"] = is_chat || p == QLatin1String("analyze_explain");
  out["should_plan"] = base_intent.flag("should_plan") || is_one_of(p, {"create", "debug_fix"});
  out["should_validate"] = base_intent.flag("should_validate") || changes_files;
  // A run that must also fix what fails is expected to change files.
  out["should_modify_files"] = base_intent.flag("should_modify_files") || changes_files ||
                               (is_test_run && secondary.contains(QStringLiteral("debug_fix")));
  out["should_run_tests"] = base_intent.flag("should_run_tests") || is_test_run;
  return out;
}

bool _looks_like_short_followup(const QString& text) {
  const QString lower = py_lower(py_strip(text));
  if (lower.isEmpty()) return false;
  if (cp_length(lower) <= 80 || py_split_whitespace(lower).size() <= 8) return true;
  static const QRegularExpression followup_start = zelo::common::make_regex(QStringLiteral(
      "^(?:devam et|continue|sürdür|simdi|şimdi|bunu|şunu|onu|burayı|orayı|aynı|tekrar|yeniden|hallet|run it|do "
      "it)\\b"));
  return zelo::common::re_search(followup_start, lower).hasMatch();
}

bool _should_carry_forward_previous_intent(const QString& user_text, const IntentInput& detected_intent,
                                           const IntentInput& previous_intent) {
  const QString previous = previous_intent.primary();
  if (previous.isEmpty()) return false;
  if (detected_intent.flag("from_scratch")) return false;
  if (!_looks_like_short_followup(user_text)) return false;
  const QString detected = detected_intent.primary();
  const double confidence = protocol::plain_number(protocol::plain_get(detected_intent.state(), "confidence"), 0.0);
  if (detected == previous && confidence >= 0.55) return false;
  if (!is_one_of(detected, {"chat", "analyze_explain"}) && confidence >= 0.72) return false;
  return true;
}

QString build_intent_prompt_hints(const IntentInput& intent) {
  if (intent.empty()) return {};
  QStringList lines;
  const QString target = py_strip(protocol::plain_text(protocol::plain_get(intent.state(), "target")));
  if (!target.isEmpty()) lines.append(QStringLiteral("ACTIVE TARGET: ") + target);
  const QStringList secondary = intent.secondaries();
  if (!secondary.isEmpty()) lines.append(QStringLiteral("SECONDARY INTENTS: ") + secondary.join(QStringLiteral(", ")));
  if (intent.flag("should_plan")) {
    lines.append(QStringLiteral("EXECUTION HINT: Briefly plan the work before making multi-step changes."));
  }
  if (intent.flag("should_validate")) {
    lines.append(QStringLiteral("EXECUTION HINT: Validate edits or results before claiming completion."));
  }
  if (intent.primary() == QLatin1String("test_run") && secondary.contains(QStringLiteral("debug_fix"))) {
    lines.append(QStringLiteral(
        "EXECUTION ORDER: Run or inspect failing tests first, then apply the smallest necessary fix."));
    lines.append(
        QStringLiteral("COMPLETION RULE: After any fix, rerun a verification command before claiming completion."));
  }
  return lines.join(QLatin1Char('\n'));
}

QString build_intent_clarification_message(const IntentInput& intent) {
  QString primary = intent.primary();
  if (primary.isEmpty()) primary = QStringLiteral("chat");
  QStringList lines{
      QStringLiteral("İsteğini uygulayabilirim ama önce yönü netleştirmem gerekiyor."),
      QStringLiteral("Lütfen aşağıdakilerden en az birini belirt:"),
      QStringLiteral("- Hangi dosya, fonksiyon veya ekran üzerinde çalışmamı istiyorsun?"),
  };
  if (is_one_of(primary, {"edit", "debug_fix"})) {
    lines.append(QStringLiteral("- Sadece inceleme mi yapayım, yoksa doğrudan değişiklik de uygulayayım?"));
  }
  if (primary == QLatin1String("test_run") || intent.secondaries().contains(QStringLiteral("test_run"))) {
    lines.append(QStringLiteral(
        "- Sadece testleri çalıştırmamı mı istiyorsun, yoksa failing sonucu da düzeltmemi ister misin?"));
  }
  lines.append(QStringLiteral("- İstersen hedef dosya adını veya hatayı tek cümleyle yazman yeterli."));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zelo::intent
