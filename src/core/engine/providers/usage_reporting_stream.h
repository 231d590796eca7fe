#pragma once
// A provider's stream passed on record by record, reporting the call's
// outcome once: at the final record (before it is passed on; success unless
// its reason, trimmed and lower-cased, is "error"), or when reading fails
// before that (failure; the error then reaches the reader). A stream that is
// abandoned before its final record reports nothing.
#include <functional>
#include <memory>

#include "core/engine/chat_stream.h"

namespace zelo::engine::providers {

class UsageReportingStream final : public ChatStream {
 public:
  using Report = std::function<void(bool success)>;

  UsageReportingStream(std::unique_ptr<ChatStream> inner, Report report);

  std::optional<ChatStreamChunk> next() override;

 private:
  std::unique_ptr<ChatStream> inner_;
  Report report_;
  bool reported_ = false;
};

}  // namespace zelo::engine::providers
