#pragma once
// A project's session file written again from its own bytes: the entries of
// the stored chat that stay as they are keep their bytes (a user entry's id
// set to its new place), and only what changed is made JSON again. A save
// that adds an exchange to a chat of a hundred megabytes then costs a copy
// of the file's bytes, not a parse and a dump of the whole chat.
//
// The bytes must be the file this copy last read or wrote (the caller
// checks their digest): what it knows its entries hold is what they hold.
// A file of another shape (a chat that is not a list of entries each with
// a key of its own and a known role, a user entry without an id) gives
// nothing, and the caller writes the chat the whole way.
//
// Any thread; pure.
#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "core/session/chat_message.h"

namespace zelo::common {
class SecretMask;
}

namespace zelo::session {

struct StoredChatBytes {
  // The file as read.
  QByteArray bytes;
  // The record to write; its `chat_messages` is made here.
  nlohmann::ordered_json record;
  // The chat in memory.
  const std::vector<ChatMessage>* chat = nullptr;
  // What the file's entries of the same keys hold (as this copy last read
  // or wrote them); an entry of the chat equal to its known one keeps its
  // bytes when `reuse_known` is set.
  const std::vector<ChatMessage>* known = nullptr;
  bool reuse_known = false;
  // As ProjectSessionWrite: the loaded conversation's keys (nothing: the
  // chat is the whole list) and the keys kept out of the file.
  std::optional<QStringList> splice_keys;
  QSet<QString> removed;
  // The secrets a message made JSON again is masked with.
  const common::SecretMask* mask = nullptr;
};

struct SplicedChatBytes {
  QByteArray bytes;
  // The snapshot ids its entries name (as snapshot_ids_named reads them).
  std::set<QString> snapshot_ids;
};

// The new file; nothing when the stored file is not of a form this can
// splice.
std::optional<SplicedChatBytes> splice_stored_chat_bytes(const StoredChatBytes& in);

}  // namespace zelo::session
