#pragma once
// Frames a server-sent-event body into JSON events, as every hosted provider
// streams its reply (the OpenAI style, Gemini, Anthropic).
//
// Before each line the stop event is tested; a set event ends reading. Lines
// lose their carriage returns and line feeds at both ends. "data:" lines are
// collected (the rest of the line, leading blanks dropped); a blank line
// joins them with "\n" and dispatches them: "[DONE]" ends reading; text that
// is not JSON is skipped by next_event(), left to the caller by
// next_event_data(). Other lines (event names, ids, comments) are
// ignored, and data lines still pending at the end of the body are dropped.
// A byte-order mark at the start of the body is skipped.
//
// One line and one event are bounded; past the bound reading fails with a
// ProviderError instead of buffering on. Failures of the connection reach
// the caller. Used on one thread (the stream's reader).
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/stop_event.h"
#include "core/engine/http/line_reader.h"
#include "core/engine/providers/provider_retry.h"

namespace zelo::engine::providers {

class SseEventReader {
 public:
  // `source` must outlive the reader. `provider_label` names the provider in
  // the size error.
  SseEventReader(http::HttpStream* source, const common::StopEvent* stop, QString provider_label,
                 size_t max_event_bytes = kMaxProviderBodyBytes);

  // The next event's data (its data lines joined), or nothing once reading
  // has ended ("[DONE]", the stop event, the end of the body). The text
  // stays valid until the next call.
  std::optional<std::string_view> next_event_data();
  // The next event that is JSON; events that are not are skipped.
  std::optional<nlohmann::ordered_json> next_event();

  // True when the stop event ended reading.
  bool stopped() const { return stopped_; }
  // True when the event last handed out is the whole body, read as one JSON
  // document because no data line came.
  bool whole_body() const { return whole_body_; }

 private:
  // Moves the pending data lines into `event_`; false for "[DONE]".
  bool dispatch();
  [[noreturn]] void raise_too_large() const;

  http::LineReader lines_;
  const common::StopEvent* stop_;
  QString label_;
  size_t max_event_bytes_;
  std::string pending_;  // data lines so far, joined by "\n"
  // The body's lines while no data line has come: a server (or a proxy)
  // that ignored the request for a stream answers with one JSON document,
  // which is then read as the one event of the reply.
  std::string plain_;
  bool seen_data_ = false;
  std::string event_;    // the event last handed out
  bool has_pending_ = false;
  bool at_start_ = true;  // no line read yet: a byte-order mark may open the body
  bool whole_body_ = false;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace zelo::engine::providers
