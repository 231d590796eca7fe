/*
 * Pulls records until next() returns nothing, moving each into the returned list.
 */
#include "core/engine/chat_stream.h"

namespace zelo::engine {

std::vector<ChatStreamChunk> drain(ChatStream& stream) {
  std::vector<ChatStreamChunk> out;
  while (auto chunk = stream.next()) out.push_back(std::move(*chunk));
  return out;
}

}  // namespace zelo::engine
