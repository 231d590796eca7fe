/*
 * Translates between the program's messages and options and the shapes of the Messages API. On the
 * way out it maps messages, stop sequences, speed and model names into body values; on the way
 * back it reads the reply text, token counts and error fields. It also orders the models to try
 * when the requested one is not found. The functions keep no state between calls, and the provider
 * combines their results.
 */
#include "core/engine/providers/anthropic_style.h"

#include <QCryptographicHash>
#include <QSet>
#include <utility>

#include "core/common/text_utils.h"
#include "core/engine/providers/provider_json.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::from_utf8;
using common::py_lower;
using common::py_strip;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

constexpr const char* kDefaultModel = "claude-3-5-sonnet-20240620";

// Lower-cased names with "-" for ".", and the id each stands for.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"claude-opus-4-6", "claude-opus-4-6"},
    {"claude-3-opus", "claude-3-opus-20240229"},
    {"claude-3-sonnet", "claude-3-sonnet-20240229"},
    {"claude-3-haiku", "claude-3-haiku-20240307"},
    {"claude-3-5-sonnet", "claude-3-5-sonnet-20240620"},
    {"claude-3-7", "claude-3-5-sonnet-20240620"},
    {"claude-3-7-sonnet", "claude-3-5-sonnet-20240620"},
    {"claude-3-7-opus", "claude-3-opus-20240229"},
    {"claude-3-7-haiku", "claude-3-haiku-20240307"},
};

// The order counts: the first family found in the requested name decides which models come first.
constexpr const char* kFamilies[] = {"opus", "sonnet", "haiku"};

bool is_blank(const QString& text) { return py_strip(text).isEmpty(); }

ordered_json text_block(const QString& text) { return {{"type", "text"}, {"text", to_utf8(text)}}; }

}  // namespace

// System messages are gathered from any position and joined with a blank line, since the API takes
// them apart from the conversation. Roles other than user and assistant are dropped, and
// neighbouring messages of one role stay separate.
AnthropicMapping map_anthropic_messages(const ModelMessages& messages) {
  AnthropicMapping out;
  QStringList system_parts;
  for (const auto& m : messages) {
    const QString role = py_strip(m.role);
    if (role == QLatin1String("system")) {
      if (!m.content.isEmpty()) system_parts << m.content;
      continue;
    }
    const bool user = role == QLatin1String("user");
    if (!user && role != QLatin1String("assistant")) continue;
    ordered_json blocks = ordered_json::array();
    // Trimming only decides whether there is text; the block itself keeps the original spaces and
    // line breaks.
    if (!is_blank(m.content)) blocks.push_back(text_block(m.content));
    if (user) {
      for (const QString& image : m.images) {
        const QString data = py_strip(image);
        if (data.isEmpty()) continue;
        blocks.push_back({{"type", "image"},
                          {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", to_utf8(data)}}}});
      }
    }
    // A message left without blocks, such as an assistant message with only images, still gets one
    // empty text block, so it keeps its place and counts in the fingerprint.
    if (blocks.empty()) blocks.push_back(text_block(QString()));
    out.messages.push_back({{"role", to_utf8(role)}, {"content", std::move(blocks)}});
  }
  out.system_text = py_strip(system_parts.join(QStringLiteral("\n\n")));
  return out;
}

// A list is taken item by item without trimming, so ["", null, "\nX"] gives only "\nX", while a
// single string is trimmed. An empty list under `stop` gives no sequences at all; with a blank
// string or neither option, the three role headings at the end apply.
QStringList anthropic_stop_sequences(const ordered_json& options) {
  const ordered_json* stop = &protocol::plain_get(options, "stop_sequences");
  if (!protocol::plain_truthy(*stop)) stop = &protocol::plain_get(options, "stop");
  if (stop->is_array()) {
    QStringList out;
    for (const auto& item : *stop) {
      if (item.is_null()) continue;
      const QString text = protocol::plain_text(item);
      if (!text.isEmpty()) out << text;
    }
    return out;
  }
  if (stop->is_string()) {
    const QString text = py_strip(from_utf8(stop->get_ref<const std::string&>()));
    if (!text.isEmpty()) return {text};
  }
  return {QStringLiteral("\n\nUser:"), QStringLiteral("\n\nAssistant:"), QStringLiteral("\n\nSystem:")};
}

bool anthropic_fast_mode(const ordered_json& options) {
  const ordered_json* speed = &protocol::plain_get(options, "speed");
  // The second option is read only when `speed` is not truthy, so a `speed` of "slow" wins over an
  // `anthropic_speed` of "fast".
  if (!protocol::plain_truthy(*speed)) speed = &protocol::plain_get(options, "anthropic_speed");
  if (!speed->is_string()) return false;
  return py_lower(py_strip(from_utf8(speed->get_ref<const std::string&>()))) == QLatin1String("fast");
}

// "Claude-3.5-Sonnet" becomes the key "claude-3-5-sonnet" and so "claude-3-5-sonnet-20240620". The
// dots are replaced only for the alias lookup: an unlisted name starting with "claude-" is
// returned with its dots. Anything else, such as "sonnet" or an empty name, gives the default
// model.
QString _resolve_anthropic_model(const QString& raw_model) {
  const QString name = py_strip(raw_model);
  const QString key = py_lower(QString(name).replace('.', '-'));
  for (const auto& [alias, id] : kAliases) {
    if (key == QLatin1String(alias)) return QString::fromLatin1(id);
  }
  if (name.startsWith(QLatin1String("claude-"))) return name;
  return QString::fromLatin1(kDefaultModel);
}

const QStringList& anthropic_builtin_fallback_models() {
  static const QStringList models = {"claude-3-5-sonnet-20240620", "claude-3-opus-20240229", "claude-3-sonnet-20240229",
                                     "claude-3-haiku-20240307", "claude-opus-4-6"};
  return models;
}

QStringList _choose_anthropic_fallback_models(const QString& requested, const QStringList& candidates) {
  const QString wanted = py_lower(requested);
  QStringList ordered;
  QSet<QString> seen;
  for (const QString& candidate : candidates) {
    const QString id = py_strip(candidate);
    const QString lower = py_lower(id);
    // Skips blanks, the requested model and repeats, comparing without regard to case; the first
    // spelling of an id is the one kept.
    if (id.isEmpty() || lower == wanted || seen.contains(lower)) continue;
    seen.insert(lower);
    ordered << id;
  }
  // Also reached when the listing held nothing but the requested model.
  if (ordered.isEmpty()) {
    for (const QString& id : anthropic_builtin_fallback_models()) {
      if (py_lower(id) != wanted) ordered << id;
    }
  }
  // Both groups keep their order. With "claude-3-opus-20240229" requested and nothing listed,
  // "claude-opus-4-6" moves to the front, followed by the two sonnets and the haiku. A name
  // without a known family leaves the list as it is.
  for (const char* family : kFamilies) {
    if (!wanted.contains(QLatin1String(family))) continue;
    QStringList same;
    QStringList others;
    for (const QString& id : ordered) (py_lower(id).contains(QLatin1String(family)) ? same : others) << id;
    return same + others;
  }
  return ordered;
}

// A short label for matching log lines, not a unique id: it covers the number of messages but not
// their text, so calls with the same model, system text and count share it.
QString anthropic_prompt_fingerprint(const QString& model, const QString& system_text, qsizetype message_count) {
  const QByteArray text = (model + '|' + system_text + '|' + QString::number(message_count)).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(10));
}

QString text_or_none(const ordered_json& value) {
  return value.is_null() ? QStringLiteral("None") : protocol::plain_text(value);
}

QString anthropic_usage_counts(const ordered_json& usage) {
  // The single arg call with four values fills all places in one pass, so a "%2" inside a value is
  // not replaced.
  return QStringLiteral("in=%1 out=%2 cache_read=%3 cache_create=%4")
      .arg(text_or_none(protocol::plain_get(usage, "input_tokens")),
           text_or_none(protocol::plain_get(usage, "output_tokens")),
           text_or_none(protocol::plain_get(usage, "cache_read_input_tokens")),
           text_or_none(protocol::plain_get(usage, "cache_creation_input_tokens")));
}

// Joins the text blocks without a separator and skips other kinds. The result is empty when there
// are none, which try_fallback_models takes as no answer.
QString anthropic_reply_text(const ordered_json& reply) {
  QString text;
  const ordered_json& content = protocol::plain_get(reply, "content");
  if (!content.is_array()) return text;
  for (const auto& block : content) {
    const ordered_json& part = protocol::plain_get(block, "text");
    if (protocol::plain_get(block, "type") == "text" && part.is_string())
      text += from_utf8(part.get_ref<const std::string&>());
  }
  return text;
}

AnthropicErrorFields AnthropicErrorFields::from_body(std::string_view body) {
  AnthropicErrorFields fields;
  const ordered_json parsed = parse_provider_json(body);
  const ordered_json& error = protocol::plain_get(parsed, "error");
  // Fields are read only from an object whose `error` is absent, null or an object. Otherwise the
  // raw body is the message: "Bad gateway" with status 502 reads "Anthropic API error (502 None):
  // Bad gateway".
  if (parsed.is_object() && (error.is_null() || error.is_object())) {
    fields.type = protocol::plain_get(error, "type");
    fields.message = protocol::plain_get(error, "message");
    fields.request_id = protocol::plain_get(parsed, "request_id");
  } else {
    fields.message = std::string(body);
  }
  return fields;
}

QString AnthropicErrorFields::message_text() const { return text_or_none(message); }

QString AnthropicErrorFields::api_error_text(int status) const {
  QString text = QStringLiteral("Anthropic API error (") + QString::number(status) + ' ' + text_or_none(type) +
                 QStringLiteral("): ") + message_text();
  // Not text_or_none here, so that a missing id adds nothing instead of "request_id=None".
  const QString id = protocol::plain_text(request_id);
  if (!id.isEmpty()) text += QStringLiteral(" request_id=") + id;
  return text;
}

}  // namespace zelo::engine::providers
