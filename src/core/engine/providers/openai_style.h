#pragma once
// The OpenAI-style chat completions shared by the OpenAI, xAI, DeepSeek,
// Kimi, Azure and OpenRouter adapters: the message mapping, the request
// body and the whole reply (the events of a stream:
// OpenAIEventInterpreter).
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/engine/model_message.h"
#include "core/engine/providers/call_settings.h"

namespace zelo::engine::providers {

enum class ImageHandling { IMAGE_PARTS, DROPPED };

// Each message as {role (trimmed), content}. With image parts, a user
// message with images gets a list of parts: a text part when its text is not
// blank, then one "image_url" part per non-blank image as a PNG data URL.
nlohmann::ordered_json map_openai_messages(const ModelMessages& messages, ImageHandling images);

// {model (when given), messages, temperature, <limit_field>: max_tokens,
// stream, stop (when there are stop sequences)}.
nlohmann::ordered_json openai_body(const std::optional<QString>& model, nlohmann::ordered_json messages,
                                   const CallSettings& call, const char* limit_field, bool stream,
                                   bool send_stop = true);

// The text of choices[0].message.content, or empty text for any other
// shape. A body that is not JSON comes back as it came (decoded as UTF-8),
// unless `body_must_be_json`, when the JSON reader's error is thrown.
QString read_openai_reply(const std::string& body, bool body_must_be_json = false);

}  // namespace zelo::engine::providers
