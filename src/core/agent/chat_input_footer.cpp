/*
 * Derives two short labels by falling through candidate values, from the most specific to a fixed
 * default. Blank or missing values count as absent, so neither label comes out empty.
 */
#include "core/agent/chat_input_footer.h"

#include "core/engine/ai_engine.h"
#include "core/intent/chat_role_selection.h"

namespace zelo::agent {
namespace {

QString text_at(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return QString();
  return QString::fromStdString(it->get<std::string>()).trimmed();
}

}  // namespace

// auto_detected_intent is read only when primary_intent is missing, blank or not a string. An
// intent whose own label is "Auto" falls through to the last line, which avoids "Auto Mode
// (Auto)".
QString chat_mode_footer_text(const QString& selected, const nlohmann::ordered_json& last_intent) {
  const QString label =
      intent::format_chat_role_selection(selected.trimmed().isEmpty() ? QStringLiteral("Auto") : selected);
  if (label == QLatin1String("Auto")) {
    QString effective = text_at(last_intent, "primary_intent");
    if (effective.isEmpty()) effective = text_at(last_intent, "auto_detected_intent");
    if (!effective.isEmpty()) {
      const QString effective_label = intent::format_chat_role_selection(effective);
      if (effective_label != QLatin1String("Auto")) return QStringLiteral("Auto Mode (%1)").arg(effective_label);
    }
  }
  return QStringLiteral("%1 Mode").arg(label);
}

// With the auto name selected and an effective model of "qwen3:8b" the result is "(qwen3:8b)".
// With a blank effective model the auto name itself is shown; engine_model counts only when
// model_var is blank.
QString chat_model_footer_text(const QString& model_var, const QString& effective_model,
                               const QString& engine_model) {
  const QLatin1String auto_model(engine::kAutoModelName);
  QString name = model_var.trimmed();
  if (name == auto_model) {
    const QString effective = effective_model.trimmed();
    if (!effective.isEmpty() && effective != auto_model) name = effective;
  }
  if (name.isEmpty()) name = engine_model.trimmed();
  if (name.isEmpty()) name = QStringLiteral("No model selected");
  return QStringLiteral("(%1)").arg(name);
}

}  // namespace zelo::agent
