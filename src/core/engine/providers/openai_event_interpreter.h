#pragma once
// The events of an OpenAI-style stream: each choice's non-empty delta
// content is one text; the last finish_reason wins, "stop" when none came.
// A body that is one whole completion instead of a stream gives each
// choice's message content; a stream event's message (a closing chunk that
// repeats the whole reply) is not read, so every text comes once.
// An event whose `error` member is an object is the provider's failure: it
// ends the stream with a ProviderError naming the provider (its label).
//
// These events arrive by the thousand, so their data is read with a
// streaming JSON reader that keeps only the delta texts and finish reasons
// instead of building each event's tree; odd events (bytes that are not
// UTF-8, a finish reason that is a list or object) take the tree road.
#include <QString>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/engine/providers/sse_chat_stream.h"

namespace zelo::engine::providers {

class OpenAIEventInterpreter final : public SseEventInterpreter {
 public:
  // `label`: the provider's name in the failure's text ("OpenAI", "Kimi").
  explicit OpenAIEventInterpreter(QString label);

  bool on_event_data(std::string_view data, std::deque<QString>& texts) override;
  bool on_whole_body(std::string_view data, std::deque<QString>& texts) override;
  void on_event(const nlohmann::ordered_json& event, std::deque<QString>& texts) override;
  QString done_reason() const override;

 private:
  QString label_;
  std::optional<QString> finish_reason_;
  bool whole_body_ = false;  // the data being read is a whole completion
};

}  // namespace zelo::engine::providers
