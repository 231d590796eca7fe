/*
 * Turns the parsed events of one reply stream into text for the caller and into the facts known
 * only at the end. Text goes straight to the caller's queue, while the stop reason, the token
 * counts and the end flag are kept as state between calls. done_reason and on_finish read that
 * state, so what they give is final only after the last event. One instance serves one reply,
 * since nothing resets the state.
 */
#include "core/engine/providers/anthropic_event_interpreter.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/anthropic_style.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_log.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;
using protocol::plain_get;

AnthropicEventInterpreter::AnthropicEventInterpreter(QString fingerprint) : fingerprint_(std::move(fingerprint)) {}

void AnthropicEventInterpreter::on_event(const ordered_json& event, std::deque<QString>& texts) {
  const ordered_json& type = plain_get(event, "type");
  // The check comes first because get_ref throws on a value that is no string; an event without a
  // usable type is ignored like an unknown one.
  if (!type.is_string()) return;
  const std::string& name = type.get_ref<const std::string&>();
  if (name == "content_block_delta") {
    const ordered_json& delta = plain_get(event, "delta");
    const ordered_json& text = plain_get(delta, "text");
    if (plain_get(delta, "type") == "text_delta" && text.is_string() && !text.get_ref<const std::string&>().empty()) {
      texts.push_back(common::from_utf8(text.get_ref<const std::string&>()));
    }
  } else if (name == "message_start") {
    const ordered_json& usage = plain_get(plain_get(event, "message"), "usage");
    if (usage.is_object()) usage_ = usage;
  } else if (name == "message_delta") {
    const ordered_json& reason = plain_get(plain_get(event, "delta"), "stop_reason");
    if (!reason.is_null()) stop_reason_ = protocol::plain_text(reason);
    // The counts may come in the delta or beside it (where the API puts
    // them); they update the counts of message_start member by member, so
    // the final output count does not erase the input and cache counts.
    const ordered_json* usage = &plain_get(plain_get(event, "delta"), "usage");
    if (!usage->is_object() || usage->empty()) usage = &plain_get(event, "usage");
    // For example, kept counts of {input_tokens: 25, output_tokens: 1} and a delta of
    // {output_tokens: 40} end as 25 in and 40 out.
    if (usage->is_object() && !usage->empty()) {
      if (!usage_.is_object()) usage_ = ordered_json::object();
      for (const auto& [key, value] : usage->items()) usage_[key] = value;
    }
  } else if (name == "error") {
    const ordered_json& error = plain_get(event, "error");
    throw ProviderError(QStringLiteral("Anthropic API error (") + text_or_none(plain_get(error, "type")) +
                        QStringLiteral("): ") + text_or_none(plain_get(error, "message")) +
                        QStringLiteral(" request_id=") + text_or_none(plain_get(event, "request_id")));
  } else if (name == "message_stop") {
    ended_ = true;
  } else if (name == "message") {
    // A whole message in place of the stream (a proxy that ignored it).
    const ordered_json& content = plain_get(event, "content");
    if (content.is_array()) {
      for (const ordered_json& block : content) {
        const ordered_json& text = plain_get(block, "text");
        if (plain_get(block, "type") == "text" && text.is_string() && !text.get_ref<const std::string&>().empty())
          texts.push_back(common::from_utf8(text.get_ref<const std::string&>()));
      }
    }
    const ordered_json& reason = plain_get(event, "stop_reason");
    if (!reason.is_null()) stop_reason_ = protocol::plain_text(reason);
    const ordered_json& usage = plain_get(event, "usage");
    // Replaces whatever counts were kept, unlike the member-by-member update of message_delta.
    if (usage.is_object()) usage_ = usage;
    ended_ = true;
  }
}

QString AnthropicEventInterpreter::done_reason() const {
  // The reason is unset until a message_delta or a whole message brings one that is not null, so
  // asking earlier also gives "stop".
  if (!stop_reason_) return QStringLiteral("stop");
  return *stop_reason_ == QLatin1String("max_tokens") ? QStringLiteral("length") : *stop_reason_;
}

void AnthropicEventInterpreter::on_finish() {
  // No usage was seen, for instance in a stream cut before message_start, so there is nothing to
  // log.
  if (usage_.is_null()) return;
  provider_log()->info("Anthropic stream usage: {} fp={}", anthropic_usage_counts(usage_), fingerprint_);
}

}  // namespace zelo::engine::providers
