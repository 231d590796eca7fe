#pragma once
// The events of an OpenAI-style stream: each choice's non-empty delta
// content is one text; the last finish_reason wins, "stop" when none came.
#include <QString>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/engine/providers/sse_chat_stream.h"

namespace zelo::engine::providers {

class OpenAIEventInterpreter final : public SseEventInterpreter {
 public:
  void on_event(const nlohmann::ordered_json& event, std::deque<QString>& texts) override;
  QString done_reason() const override;

 private:
  std::optional<QString> finish_reason_;
};

}  // namespace zelo::engine::providers
