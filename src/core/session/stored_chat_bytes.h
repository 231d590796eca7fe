#pragma once
// A project's session file written again from its own bytes: the entries of
// the stored chat that stay as they are keep their bytes (a user entry's id
// set to its new place), and only what changed is made JSON again. A save
// that adds an exchange to a chat of a hundred megabytes then costs a scan
// and a copy of the file's bytes, not a parse and a dump of the whole chat.
//
// Three steps: a scan finds where the stored list's entries stand
// (scan_stored_chat); a plan says what the new file is made of, runs of the
// stored file and text made here (plan_chat_splice); the plan is then
// written out, the runs read again from the stored file as they are copied
// (write_spliced_chat), or made into bytes in memory (spliced_chat_bytes).
// Neither step holds the file whole: a scan of the descriptor and the
// copy each go through a buffer used again, and digest what they pass.
//
// The bytes must be the file this copy last read or wrote (the caller
// checks their digest): what it knows its entries hold is what they hold.
// A file of another shape (a chat that is not a list of entries each with
// a key of its own and a known role) gives nothing, and the caller writes
// the chat the whole way. A user entry without an id keeps having none, as
// on the whole road.
//
// Any thread; the scan and the plan are pure.
#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/chat_message.h"

namespace zelo::common {
class SecretMask;
}

namespace zelo::session {

class StoredDigest;

struct StoredChatBytes {
  // The file as read (spliced_chat_bytes' road; the file's own road reads
  // it from its descriptor).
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

// Where one entry of the stored list stands in the file (offsets from its
// first byte).
struct StoredEntry {
  size_t begin = 0;
  size_t end = 0;
  QString key;
  std::string role;
  // The bytes of its `id` number (user entries) and its value.
  std::optional<std::pair<size_t, size_t>> id;
  double id_value = 0;
  // The snapshot ids it names.
  std::vector<QString> snapshot_ids;
};

// The entries of a stored file in its order; nothing when the file is not
// of a form this can splice.
using StoredChatLayout = std::vector<StoredEntry>;
std::optional<StoredChatLayout> scan_stored_chat(std::string_view bytes);
// The same, reading the descriptor from its position to its end; every byte
// read is handed to `digest` (a scan that fails may stop before the end).
// `go_on` is asked every 1024 entries: false stops the scan (nothing).
std::optional<StoredChatLayout> scan_stored_chat(int fd, StoredDigest& digest,
                                                 const std::function<bool()>& go_on = {});

// What the new file is made of, in order: runs of the stored file
// [begin, end) where `text` is empty, else `text`.
struct SplicedChat {
  struct Piece {
    size_t begin = 0;
    size_t end = 0;
    std::string text;
  };
  std::vector<Piece> pieces;
  // The snapshot ids its entries name (as snapshot_ids_named reads them).
  std::set<QString> snapshot_ids;
};
std::optional<SplicedChat> plan_chat_splice(const StoredChatLayout& layout, const StoredChatBytes& in);

// The new file in memory, its runs cut out of `stored`.
QByteArray spliced_chat_bytes(const SplicedChat& plan, std::string_view stored);
// Writes the new file into `out` (at its position), its runs read from
// `stored` by their offsets, in blocks of a buffer used again; every byte
// written is handed to `digest`. `go_on` is asked between blocks: false
// ends the write with ECANCELED. False with errno set on a failure (a run
// past the end of the stored file is EIO).
bool write_spliced_chat(const SplicedChat& plan, int stored, int out, StoredDigest& digest,
                        const std::function<bool()>& go_on);

// The three steps over bytes in memory.
struct SplicedChatBytes {
  QByteArray bytes;
  std::set<QString> snapshot_ids;
};
std::optional<SplicedChatBytes> splice_stored_chat_bytes(const StoredChatBytes& in);

}  // namespace zelo::session
