#pragma once
// A session file read with its chat made into messages entry by entry.
//
// The file's bytes are parsed once; each entry of `chat_messages` is
// normalised, made a ChatMessage and masked with the secrets held as soon
// as it ends, and its parsed form is let go at once. No tree of the whole
// chat and no second copy of its text is ever built, so reading a chat of
// a hundred megabytes needs its messages and the file's bytes (one block,
// given back when the read ends) and leaves no freed gaps between the
// messages' texts.
//
// A list that is not in its normal form (an entry dropped or changed by
// normalising, a `chat_messages` that is not a list or stands twice) is
// not made into messages here: `normal_form` is false and the caller reads
// it the whole way, which writes the normalised list back.
//
// Any thread.
#include <QString>
#include <memory>
#include <vector>

#include "core/session/chat_message.h"
#include "core/session/session_files.h"

namespace zelo::common {
class SecretMask;
}

namespace zelo::session {

struct SessionChatRead {
  // The record without `chat_messages`; whether the file existed, why it
  // was set aside, whether the read was stopped, the digest of its bytes.
  SessionFileRead file;
  // The file holds a `chat_messages` member.
  bool has_chat = false;
  // The list is in its normal form and `messages` are its entries.
  bool normal_form = true;
  std::vector<ChatMessage> messages;
  // The secrets held when the entries were masked, when masking changed
  // none of them: the file's entries are then the stored form of
  // `messages` under those secrets. Nothing when masking changed one.
  std::shared_ptr<const common::SecretMask> stored_under;
};

SessionChatRead read_session_chat(const QString& path, const common::StopEvent* stop = nullptr);

}  // namespace zelo::session
