#include "core/agent/interactive_calls.h"

#include <optional>

#include "core/common/text_utils.h"
#include "core/protocol/call_scanner.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::agent {
namespace {

using json = nlohmann::ordered_json;

// The first parameter named `name` (tag and name exactly as written),
// trimmed and read out of a "[BASE64:...]" wrapper; a wrapper whose payload
// does not decode is kept as written.
std::optional<QString> exact_param(QStringView body, const QString& name) {
  for (const protocol::ParamSpan& p : protocol::scan_params(body, protocol::ParamForm::Strict)) {
    if (!p.whole.of(body).startsWith(QLatin1String("<parameter"))) continue;
    if (p.name.of(body) == name) return protocol::decode_base64_content(common::py_strip(p.value.of(body).toString()));
  }
  return std::nullopt;
}

QString text_member(const json& option, const char* key) {
  const auto it = option.find(key);
  return it != option.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

common::Result<InteractiveQuestion> read_question(const QString& question, const QString& options_text) {
  json options;
  try {
    options = json::parse(common::to_utf8(common::py_strip(options_text)));
  } catch (const std::exception& e) {
    return common::Err(QString::fromUtf8(e.what()));
  }
  if (!options.is_array()) return common::Err("options is not a list");
  InteractiveQuestion out;
  out.question = common::py_strip(question);
  for (const json& option : options) {
    if (!option.is_object()) continue;
    const QString id = text_member(option, "id");
    if (id.isEmpty()) continue;
    tracking::UserOption button;
    button.id = id;
    const QString text =
        common::py_strip(text_member(option, "emoji") + QLatin1Char(' ') + text_member(option, "label"));
    button.label = text.isEmpty() ? id : text;
    button.description = text_member(option, "description");
    out.options.push_back(std::move(button));
  }
  return out;
}

}  // namespace

std::vector<common::Result<InteractiveQuestion>> parse_interactive_calls(const QString& reply) {
  std::vector<common::Result<InteractiveQuestion>> out;
  if (reply.isEmpty()) return out;
  // Every value a reader could misread (markup, a CDATA wrapper, a long
  // list) is first written as Base64 of what readers read, as the other
  // readers of a reply see it; then each value is read back out of it.
  const QString encoded = protocol::encode_parameter_values_base64(reply);
  const QStringView text(encoded);
  for (const protocol::CallSpan& call : protocol::scan_calls(text)) {
    if (call.name.of(text).compare(QLatin1String("ask_user_option"), Qt::CaseInsensitive) != 0) continue;
    const QStringView body = call.body.of(text);
    const std::optional<QString> question = exact_param(body, QStringLiteral("question"));
    const std::optional<QString> options = exact_param(body, QStringLiteral("options"));
    if (!question || !options) continue;
    out.push_back(read_question(*question, *options));
  }
  return out;
}

}  // namespace zelo::agent
