/*
 * Carries a chat in both directions between the program's messages and OpenAI-style JSON. Outgoing
 * messages are mapped to an array, which is then moved into a request body; an incoming body is
 * parsed and one text is picked out of it. The functions keep no state.
 */
#include "core/engine/providers/openai_style.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/provider_json.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

ordered_json map_openai_messages(const ModelMessages& messages, ImageHandling images) {
  ordered_json out = ordered_json::array();
  for (const auto& m : messages) {
    const QString role = common::py_strip(m.role);
    // Images of any other role are left out, as are all images under DROPPED; such messages take
    // the plain text path below.
    if (images == ImageHandling::IMAGE_PARTS && role == QLatin1String("user") && !m.images.isEmpty()) {
      ordered_json parts = ordered_json::array();
      // The strip only decides whether a text part exists; the text itself is sent untrimmed. When
      // text and images are all blank, the content is an empty list.
      if (!common::py_strip(m.content).isEmpty()) parts.push_back({{"type", "text"}, {"text", to_utf8(m.content)}});
      for (const QString& image : m.images) {
        const QString data = common::py_strip(image);
        if (data.isEmpty()) continue;
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + to_utf8(data)}}}});
      }
      out.push_back({{"role", to_utf8(role)}, {"content", std::move(parts)}});
      continue;
    }
    out.push_back({{"role", to_utf8(role)}, {"content", to_utf8(m.content)}});
  }
  return out;
}

ordered_json openai_body(const std::optional<QString>& model, ordered_json messages, const CallSettings& call,
                         const char* limit_field, bool stream, bool send_stop) {
  ordered_json body = ordered_json::object();
  if (model) body["model"] = to_utf8(*model);
  body["messages"] = std::move(messages);
  body["temperature"] = call.temperature;
  // The caller names the limit field; plain_openai_call() passes "max_tokens".
  body[limit_field] = call.max_tokens;
  body["stream"] = stream;
  if (send_stop && !call.stop.isEmpty()) body["stop"] = protocol::to_json_list(call.stop);
  return body;
}

QString read_openai_reply(const std::string& body, bool body_must_be_json) {
  const ordered_json parsed = body_must_be_json ? parse_provider_json_or_throw(body) : parse_provider_json(body);
  if (parsed.is_discarded()) return from_utf8(body);
  const ordered_json& choices = protocol::plain_get(parsed, "choices");
  // Emptiness has to be ruled out before front(), which is undefined on an empty array.
  if (!choices.is_array() || choices.empty()) return {};
  const ordered_json& content = protocol::plain_get(protocol::plain_get(choices.front(), "message"), "content");
  return content.is_string() ? from_utf8(content.get_ref<const std::string&>()) : QString();
}

}  // namespace zelo::engine::providers
