#pragma once
// A model's reply with the secrets masked: the one step (made by
// AIEngine::shown_reply) between every backend (each hosted provider, the
// local model server, the engine's own failure and refusal texts, the
// reply cache, the WebSocket road) and everything that reads a reply (the
// turn, the chat, the session, the log, the next request).
//
// Text records are masked on the joined reply (common::StreamedTextMask):
// a key split across records is found whole, and the end that may still
// be the beginning of one waits for the next record, or for the end of the
// stream, when it goes out as a record of its own before the final one.
// The thinking is masked the same way, apart from the text. A final or
// error record's text is masked whole, the backend's raw record gets the
// masked texts, and a failure thrown while the stream is read goes on with
// its text masked, after what was held back. Each text record carries the
// reply as the model wrote it for the tool calls that write project files
// (ChatStreamChunk::text_for_project_files).
//
// Read on one thread, like every ChatStream.
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "core/common/secret_mask.h"
#include "core/common/streamed_text_mask.h"
#include "core/engine/chat_stream.h"

namespace zelo::engine {

class MaskedChatStream final : public ChatStream {
 public:
  MaskedChatStream(std::unique_ptr<ChatStream> inner, common::SecretMask mask);

  std::optional<ChatStreamChunk> next() override;

 private:
  // A record with what is still held back, if anything is.
  std::optional<ChatStreamChunk> held_back();
  ChatStreamChunk masked_text_record(ChatStreamChunk chunk);
  ChatStreamChunk masked_final_record(ChatStreamChunk chunk) const;

  std::unique_ptr<ChatStream> inner_;
  common::SecretMask mask_;
  common::StreamedTextMask content_;
  common::StreamedTextMask thinking_;
  std::deque<ChatStreamChunk> ready_;
  std::exception_ptr failure_;
  bool ended_ = false;
};

}  // namespace zelo::engine
