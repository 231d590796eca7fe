#pragma once
// The events of an Anthropic Messages stream:
// - "content_block_delta" with a "text_delta": its non-empty text;
// - "message_start": the usage of `message` is kept;
// - "message_delta": a stop reason that is not null is kept; its usage (in
//   the delta, or beside it) updates the counts kept;
// - "error": the stream fails with "Anthropic API error (<type>):
//   <message> request_id=<id>" ("None" for what the event lacks);
// - "message_stop": the reply is over.
// Other events are ignored. The final reason is "length" for the stop reason
// "max_tokens", the stop reason as received for any other, else "stop".
// When reading ends, the usage kept is logged with the request's
// fingerprint.
#include <QString>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/engine/providers/sse_chat_stream.h"

namespace zelo::engine::providers {

class AnthropicEventInterpreter final : public SseEventInterpreter {
 public:
  explicit AnthropicEventInterpreter(QString fingerprint);

  void on_event(const nlohmann::ordered_json& event, std::deque<QString>& texts) override;
  bool ended() const override { return ended_; }
  QString done_reason() const override;
  void on_finish() override;

 private:
  QString fingerprint_;
  std::optional<QString> stop_reason_;
  nlohmann::ordered_json usage_;  // null until one is seen
  bool ended_ = false;
};

}  // namespace zelo::engine::providers
