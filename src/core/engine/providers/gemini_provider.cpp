/*
 * Maps chat messages and settings to Gemini's request format and reads its whole replies and model
 * listing back. prepare_call() builds the body with gemini_body() and picks the endpoint for a
 * stream or a whole reply. Whole replies then go through read_reply(), while streams use the
 * interpreter from make_interpreter(); both take text from the first candidate through the same
 * text_parts().
 */
#include "core/engine/providers/gemini_provider.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/gemini_event_interpreter.h"
#include "core/engine/providers/provider_json.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

GeminiProvider::GeminiProvider(ProviderServices services, const QString& base_url)
    : ProviderAdapter(QStringLiteral("google"), QStringLiteral("Google"), std::move(services), base_url) {}

// list_models() takes the prefix off, so an id chosen from the listing gets it back here; the
// check keeps an id that already has it from getting it twice.
QString GeminiProvider::resource_name(const QString& model_id) {
  return model_id.startsWith(QLatin1String("models/")) ? model_id : QStringLiteral("models/") + model_id;
}

// System texts are lifted out of the conversation wherever they stand, and the remaining turns
// keep their order. Roles are compared trimmed and lower-cased, messages of other roles are
// dropped, and neighbours of one role are not merged.
ordered_json GeminiProvider::gemini_body(const ModelMessages& messages, const CallSettings& call) {
  ordered_json contents = ordered_json::array();
  QStringList system_texts;
  for (const auto& m : messages) {
    const QString role = common::py_lower(common::py_strip(m.role));
    if (role == QLatin1String("system")) {
      const QString text = common::py_strip(m.content);
      if (!text.isEmpty()) system_texts << text;
    } else if (role == QLatin1String("user")) {
      ordered_json parts = ordered_json::array();
      // The text is tested and sent untrimmed, so a text of spaces still makes a part; image data
      // is trimmed, and blank entries are skipped.
      if (!m.content.isEmpty()) parts.push_back({{"text", to_utf8(m.content)}});
      for (const QString& image : m.images) {
        const QString data = common::py_strip(image);
        if (!data.isEmpty()) parts.push_back({{"inlineData", {{"mimeType", "image/png"}, {"data", to_utf8(data)}}}});
      }
      // A user message with neither text nor image is left out, since its turn would have no
      // parts. An assistant message is added even when its text is empty.
      if (!parts.empty()) contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    } else if (role == QLatin1String("assistant")) {
      contents.push_back({{"role", "model"}, {"parts", ordered_json::array({{{"text", to_utf8(m.content)}}})}});
    }
  }
  ordered_json generation = {{"temperature", call.temperature}, {"maxOutputTokens", call.max_tokens}};
  if (!call.stop.isEmpty()) generation["stopSequences"] = protocol::to_json_list(call.stop);
  ordered_json body = {{"contents", std::move(contents)}, {"generationConfig", std::move(generation)}};
  // The field is left out when there is no system text. Otherwise the texts share one part: "A"
  // and "B" are sent as "A", a blank line, then "B".
  if (!system_texts.isEmpty()) {
    body["systemInstruction"] = {
        {"parts", ordered_json::array({{{"text", to_utf8(system_texts.join(QStringLiteral("\n\n")))}}})}};
  }
  return body;
}

ProviderAdapter::PreparedCall GeminiProvider::prepare_call(const ModelMessages& messages, const QString& raw_model,
                                                           const ordered_json& options, bool stream) {
  const QString key = effective_key();
  QString model = common::py_strip(raw_model);
  if (model.isEmpty()) model = QStringLiteral("gemini-1.5-pro");
  const CallSettings call = call_settings(options);
  // Gemini selects streaming by the method name in the URL, not by a body field. The alt=sse query
  // makes it answer with server-sent events, the form the stream interpreter is fed from.
  const std::string action = stream ? ":streamGenerateContent?alt=sse" : ":generateContent";
  http::HttpRequest request =
      post_json(url("/v1beta/") + to_utf8(resource_name(model)) + action, gemini_body(messages, call), stream);
  request.headers.emplace_back("x-goog-api-key", to_utf8(key));
  return {std::move(request), model};
}

// A body that isn't JSON is returned as it stands, so its content still reaches the caller. JSON
// without a usable candidates list gives an empty text. The parts are joined without a separator,
// because they are consecutive pieces of one answer.
QString GeminiProvider::read_reply(const std::string& body) const {
  const ordered_json parsed = parse_provider_json(body);
  if (parsed.is_discarded()) return from_utf8(body);
  const ordered_json& candidates = protocol::plain_get(parsed, "candidates");
  if (!candidates.is_array() || candidates.empty()) return {};
  std::string text;
  for (const std::string& part : GeminiEventInterpreter::text_parts(candidates.front())) text += part;
  return from_utf8(text);
}

// Each call makes a new interpreter because it holds the finish reason of one stream; sharing it
// would carry a reason over into the next reply.
std::unique_ptr<SseEventInterpreter> GeminiProvider::make_interpreter() const {
  return std::make_unique<GeminiEventInterpreter>(label());
}

QStringList GeminiProvider::list_models(const common::StopEvent* stop) {
  http::HttpRequest request = http::HttpRequest::get(url("/v1beta/models"));
  request.headers.emplace_back("x-goog-api-key", to_utf8(saved_key()));
  const ordered_json listing = fetch_listing(std::move(request), stop);
  QStringList ids;
  const ordered_json& models = protocol::plain_get(listing, "models");
  // A listing without a models array gives an empty list, not an error; entries without a usable
  // name are skipped below.
  if (!models.is_array()) return ids;
  for (const auto& entry : models) {
    const ordered_json& name = protocol::plain_get(entry, "name");
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
    QString id = from_utf8(name.get_ref<const std::string&>());
    // The 7 is the length of "models/", so "models/gemini-1.5-pro" becomes "gemini-1.5-pro". The
    // two must change together.
    if (const qsizetype at = id.indexOf(QLatin1String("models/")); at >= 0) id.remove(at, 7);
    ids << id;
  }
  return ids;
}

}  // namespace zelo::engine::providers
