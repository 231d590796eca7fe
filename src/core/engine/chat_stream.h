#pragma once
// A streamed reply as a pull iterator, read on the caller's thread. The
// work (sending the request, reading the answer) happens inside next(), so
// failures reach the reader; destroying the stream closes its connection.
#include <memory>
#include <optional>
#include <vector>

#include "core/engine/chat_stream_chunk.h"

namespace zelo::engine {

class ChatStream {
 public:
  virtual ~ChatStream() = default;
  // The next record, or nothing at the end of the stream (also when the
  // engine's stop event ended it).
  virtual std::optional<ChatStreamChunk> next() = 0;
};

// A stream of records known in advance (refusals, failures, replays).
class ChunkListStream final : public ChatStream {
 public:
  explicit ChunkListStream(std::vector<ChatStreamChunk> chunks) : chunks_(std::move(chunks)) {}
  std::optional<ChatStreamChunk> next() override {
    if (index_ >= chunks_.size()) return std::nullopt;
    return chunks_[index_++];
  }

 private:
  std::vector<ChatStreamChunk> chunks_;
  size_t index_ = 0;
};

// Reads a stream to its end.
std::vector<ChatStreamChunk> drain(ChatStream& stream);

}  // namespace zelo::engine
