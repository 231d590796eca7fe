#pragma once
// The events of a Gemini stream: the text parts of the first candidate, in
// order; the last non-empty finishReason wins, and the output-limit reason
// "MAX_TOKENS" ends the reply as "length" (other reasons pass as received,
// in Gemini's upper case). Without one the reason is "stop". An event whose
// `error` member is an object is Gemini's failure: it ends the stream with a
// ProviderError naming the provider (its label).
#include <QString>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/engine/providers/sse_chat_stream.h"

namespace zelo::engine::providers {

class GeminiEventInterpreter final : public SseEventInterpreter {
 public:
  // `label`: the provider's name in the failure's text ("Google").
  explicit GeminiEventInterpreter(QString label);

  void on_event(const nlohmann::ordered_json& event, std::deque<QString>& texts) override;
  QString done_reason() const override;

  // The `text` of each part of a candidate's content that has one, in order.
  static std::vector<std::string> text_parts(const nlohmann::ordered_json& candidate);

 private:
  QString label_;
  QString finish_reason_;
};

}  // namespace zelo::engine::providers
