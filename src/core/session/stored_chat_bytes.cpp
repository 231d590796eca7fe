#include "core/session/stored_chat_bytes.h"

#include <QHash>
#include <QUuid>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "core/common/atomic_file.h"
#include "core/common/json_event_reader.h"
#include "core/common/json_io.h"
#include "core/common/secret_mask.h"
#include "core/session/chat_history.h"
#include "core/session/session_records.h"
#include "core/session/stored_digest.h"

namespace zelo::session {
namespace {

// Finds the entries of the top-level object's `chat_messages` list. Only the
// few strings it reads are copied; the rest (the messages' texts) are
// checked and passed over.
class EntryScanner final : public common::JsonEventHandler {
 public:
  bool start_container(bool object) override {
    if (depth_ == 0 && !object) return false;
    if (depth_ == 1 && member_ == "chat_messages") {
      if (object || ++lists_ > 1) return false;
      in_list_ = true;
    } else if (depth_ == 2 && in_list_) {
      if (!object) return false;
      entries.emplace_back();
      entries.back().begin = span().begin;
    }
    ++depth_;
    member_.clear();
    return true;
  }
  bool end_container() override {
    --depth_;
    if (depth_ == 2 && in_list_) {
      entries.back().end = span().end;
      // Asked now and then: a scan its caller no longer needs stops.
      if (go_on && entries.size() % 1024 == 0 && !(*go_on)()) return false;
    }
    if (depth_ == 1) in_list_ = false;
    return true;
  }
  bool key(std::string& name) override {
    if (depth_ == 1 || (depth_ == 3 && in_list_)) member_ = std::move(name);
    return true;
  }
  bool wants_string_text() override {
    return depth_ == 3 && in_list_ &&
           (member_ == "key" || member_ == "role" || member_ == "snapshot_id" || member_ == "post_snapshot_id");
  }
  bool string_value(std::string& text) override {
    if (depth_ == 1 && member_ == "chat_messages") return false;
    if (depth_ == 2 && in_list_) return false;
    if (depth_ == 3 && in_list_) {
      if (member_ == "key") {
        entries.back().key = QString::fromStdString(text);
      } else if (member_ == "role") {
        entries.back().role = std::move(text);
      } else if (member_ == "snapshot_id" || member_ == "post_snapshot_id") {
        if (const auto id = normalize_snapshot_reference_id(nlohmann::ordered_json(std::move(text))))
          entries.back().snapshot_ids.push_back(*id);
      }
    }
    return true;
  }
  bool number_value(double value) override {
    if ((depth_ == 1 && member_ == "chat_messages") || (depth_ == 2 && in_list_)) return false;
    if (depth_ == 3 && in_list_ && member_ == "id") {
      entries.back().id = std::make_pair(span().begin, span().end);
      entries.back().id_value = value;
    }
    return true;
  }
  bool literal_value() override { return !((depth_ == 1 && member_ == "chat_messages") || (depth_ == 2 && in_list_)); }

  // The layout, when the read was complete and every entry is one the
  // application stored: a key of its own and a known role.
  std::optional<StoredChatLayout> layout(const common::JsonReadOutcome& outcome) {
    if (outcome.kind != common::JsonReadOutcome::Kind::Complete || lists_ != 1) return std::nullopt;
    QSet<QString> keys;
    for (StoredEntry& entry : entries) {
      if (entry.key.isEmpty() || keys.contains(entry.key)) return std::nullopt;
      if (entry.role != "user" && entry.role != "assistant" && entry.role != "system") return std::nullopt;
      keys.insert(entry.key);
    }
    return std::move(entries);
  }

  StoredChatLayout entries;
  const std::function<bool()>* go_on = nullptr;

 private:
  int depth_ = 0;
  int lists_ = 0;
  std::string member_;
  bool in_list_ = false;
};

// One entry of the new list: stored bytes or a message made JSON again,
// and the id a user entry gets.
struct Item {
  const StoredEntry* stored = nullptr;
  const ChatMessage* message = nullptr;
  std::optional<int64_t> id;
};

// Lines of a value dumped at the top level, moved in to stand in the list.
std::string indented(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 64);
  for (const char c : text) {
    out += c;
    if (c == '\n') out += "        ";
  }
  return out;
}

// The pieces of a plan, neighbours joined: a run that goes on where the last
// one ended, text after text.
class PieceList {
 public:
  explicit PieceList(std::vector<SplicedChat::Piece>& pieces) : pieces_(pieces) {}
  void text(std::string_view text) {
    if (text.empty()) return;
    if (pieces_.empty() || pieces_.back().text.empty()) pieces_.emplace_back();
    pieces_.back().text.append(text);
  }
  void stored(size_t begin, size_t end) {
    if (begin >= end) return;
    if (!pieces_.empty() && pieces_.back().text.empty() && pieces_.back().end == begin) {
      pieces_.back().end = end;
      return;
    }
    pieces_.push_back(SplicedChat::Piece{begin, end, {}});
  }

 private:
  std::vector<SplicedChat::Piece>& pieces_;
};

// The output of a write: a buffer used again, digested and written out
// whenever it is full.
class BlockWriter {
 public:
  BlockWriter(int out, StoredDigest& digest, const std::function<bool()>& go_on)
      : out_(out), digest_(digest), go_on_(go_on) {
    buffer_.reserve(kBlockBytes);
  }
  // Room for `size` more bytes at the end of the buffer (flushed first
  // when there is none); commit() then says how many were put there.
  char* room(size_t& size) {
    if (buffer_.size() == kBlockBytes && !flush()) return nullptr;
    size = std::min(size, kBlockBytes - buffer_.size());
    const size_t at = buffer_.size();
    buffer_.resize(at + size);
    return buffer_.data() + at;
  }
  void commit(size_t reserved, size_t used) { buffer_.resize(buffer_.size() - reserved + used); }
  bool append(std::string_view bytes) {
    while (!bytes.empty()) {
      size_t size = bytes.size();
      char* to = room(size);
      if (!to) return false;
      std::memcpy(to, bytes.data(), size);
      bytes.remove_prefix(size);
    }
    return true;
  }
  bool flush() {
    if (go_on_ && !go_on_()) {
      errno = ECANCELED;
      return false;
    }
    digest_.add(std::string_view(buffer_.data(), buffer_.size()));
    if (!common::write_all(out_, buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    return true;
  }

 private:
  static constexpr size_t kBlockBytes = 1 << 20;
  int out_;
  StoredDigest& digest_;
  const std::function<bool()>& go_on_;
  std::vector<char> buffer_;
};

}  // namespace

std::optional<StoredChatLayout> scan_stored_chat(std::string_view bytes) {
  EntryScanner scanner;
  const common::JsonReadOutcome outcome = common::read_json_events(bytes, scanner);
  return scanner.layout(outcome);
}

std::optional<StoredChatLayout> scan_stored_chat(int fd, StoredDigest& digest, const std::function<bool()>& go_on) {
  EntryScanner scanner;
  if (go_on) scanner.go_on = &go_on;
  const common::JsonReadOutcome outcome =
      common::read_json_events(fd, scanner, [&digest](std::string_view block) { digest.add(block); });
  return scanner.layout(outcome);
}

std::optional<SplicedChat> plan_chat_splice(const StoredChatLayout& layout, const StoredChatBytes& in) {
  if (!in.chat || !in.known || !in.mask) return std::nullopt;
  QHash<QString, const StoredEntry*> by_key;
  for (const StoredEntry& entry : layout) by_key.insert(entry.key, &entry);
  QHash<QString, const ChatMessage*> known;
  if (in.reuse_known)
    for (const ChatMessage& m : *in.known) known.insert(m.message_key, &m);

  std::vector<Item> items;
  // An entry keeps its bytes when it holds what the file holds for its
  // key; its id is written anew either way (a deletion renumbers them).
  const auto same_but_id = [](const ChatMessage& known_entry, const ChatMessage& m) {
    if (known_entry.id == m.id) return known_entry == m;
    ChatMessage renumbered = known_entry;
    renumbered.id = m.id;
    return renumbered == m;
  };
  const auto chat_item = [&](const ChatMessage& m) {
    Item item;
    const auto was = known.constFind(m.message_key);
    const auto stored = by_key.constFind(m.message_key);
    if (was != known.constEnd() && stored != by_key.constEnd() && same_but_id(**was, m) &&
        (m.role != ChatRole::User || m.id.has_value() == (*stored)->id.has_value()))
      item.stored = *stored;
    else
      item.message = &m;
    if (m.role == ChatRole::User && m.id) item.id = *m.id;
    return item;
  };
  if (!in.splice_keys) {
    for (const ChatMessage& m : *in.chat) items.push_back(chat_item(m));
  } else {
    // As splice_chat_messages: the stored list without the removed keys,
    // the range of the conversation's keys (and the chat's own) replaced
    // by the chat, user ids their new places.
    std::vector<const StoredEntry*> list;
    for (const StoredEntry& entry : layout)
      if (!in.removed.contains(entry.key)) list.push_back(&entry);
    QSet<QString> placed(in.splice_keys->begin(), in.splice_keys->end());
    for (const ChatMessage& m : *in.chat) placed.insert(m.message_key);
    std::optional<size_t> first;
    size_t last = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!placed.contains(list[i]->key)) continue;
      if (!first) first = i;
      last = i;
    }
    const size_t head = first ? *first : list.size();
    const size_t tail = first ? last + 1 : list.size();
    for (size_t i = 0; i < head; ++i) items.push_back(Item{list[i], nullptr, std::nullopt});
    for (const ChatMessage& m : *in.chat) items.push_back(chat_item(m));
    for (size_t i = tail; i < list.size(); ++i) items.push_back(Item{list[i], nullptr, std::nullopt});
    for (size_t i = 0; i < items.size(); ++i) {
      const bool user = items[i].stored ? items[i].stored->role == "user" : items[i].message->role == ChatRole::User;
      const bool has_id = items[i].stored ? items[i].stored->id.has_value() : items[i].message->id.has_value();
      items[i].id = user && has_id ? std::optional<int64_t>(static_cast<int64_t>(i)) : std::nullopt;
    }
  }

  // The record with a stand-in for the list, which is then put in its place.
  const std::string stand_in = "\x01" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "\x01";
  nlohmann::ordered_json record = in.record;
  record["chat_messages"] = stand_in;
  const std::string dumped = common::dump_json(record, 4, /*ensure_ascii=*/false);
  const std::string quoted = common::dump_json(nlohmann::ordered_json(stand_in), -1, /*ensure_ascii=*/false);
  const size_t at = dumped.find(quoted);
  if (at == std::string::npos || dumped.find(quoted, at + 1) != std::string::npos) return std::nullopt;

  SplicedChat plan;
  PieceList pieces(plan.pieces);
  pieces.text(std::string_view(dumped).substr(0, at));
  if (items.empty()) {
    pieces.text("[]");
  } else {
    pieces.text("[\n");
    // The stored entry written last: the next one of the file follows it
    // with the file's own separator, so a long stretch of kept entries is
    // one run.
    const StoredEntry* previous = nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.stored) {
        const StoredEntry& e = *item.stored;
        plan.snapshot_ids.insert(e.snapshot_ids.begin(), e.snapshot_ids.end());
        if (previous && previous + 1 == &e) {
          pieces.stored(previous->end, e.begin);
        } else {
          if (i > 0) pieces.text(",\n");
          pieces.text("        ");
        }
        // A number of the same value keeps its bytes.
        if (e.id && item.id && e.id_value != static_cast<double>(*item.id)) {
          pieces.stored(e.begin, e.id->first);
          pieces.text(std::to_string(*item.id));
          pieces.stored(e.id->second, e.end);
        } else {
          pieces.stored(e.begin, e.end);
        }
        previous = &e;
      } else {
        nlohmann::ordered_json entry = kept_entry(*item.message, *in.mask).to_json();
        if (item.id && entry.contains("id")) entry["id"] = *item.id;
        for (const char* member : {"snapshot_id", "post_snapshot_id"})
          if (const auto it = entry.find(member); it != entry.end())
            if (const auto id = normalize_snapshot_reference_id(*it)) plan.snapshot_ids.insert(*id);
        if (i > 0) pieces.text(",\n");
        pieces.text("        ");
        pieces.text(indented(common::dump_json(entry, 4, /*ensure_ascii=*/false)));
        previous = nullptr;
      }
    }
    pieces.text("\n    ]");
  }
  pieces.text(std::string_view(dumped).substr(at + quoted.size()));
  return plan;
}

QByteArray spliced_chat_bytes(const SplicedChat& plan, std::string_view stored) {
  QByteArray out;
  qsizetype size = 0;
  for (const SplicedChat::Piece& piece : plan.pieces)
    size += static_cast<qsizetype>(piece.text.empty() ? piece.end - piece.begin : piece.text.size());
  out.reserve(size);
  for (const SplicedChat::Piece& piece : plan.pieces) {
    const std::string_view bytes =
        piece.text.empty() ? stored.substr(std::min(piece.begin, stored.size()), piece.end - piece.begin) : piece.text;
    out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return out;
}

bool write_spliced_chat(const SplicedChat& plan, int stored, int out, StoredDigest& digest,
                        const std::function<bool()>& go_on) {
  BlockWriter writer(out, digest, go_on);
  for (const SplicedChat::Piece& piece : plan.pieces) {
    if (!piece.text.empty()) {
      if (!writer.append(piece.text)) return false;
      continue;
    }
    // A run is read straight into the output's buffer.
    for (size_t at = piece.begin; at < piece.end;) {
      size_t size = piece.end - at;
      char* to = writer.room(size);
      if (!to) return false;
      const ssize_t n = ::pread(stored, to, size, static_cast<off_t>(at));
      writer.commit(size, n > 0 ? static_cast<size_t>(n) : 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        // The stored file ends before the run: it is not the file scanned.
        errno = EIO;
        return false;
      }
      at += static_cast<size_t>(n);
    }
  }
  return writer.flush();
}

std::optional<SplicedChatBytes> splice_stored_chat_bytes(const StoredChatBytes& in) {
  const std::string_view bytes(in.bytes.constData(), static_cast<size_t>(in.bytes.size()));
  const std::optional<StoredChatLayout> layout = scan_stored_chat(bytes);
  if (!layout) return std::nullopt;
  std::optional<SplicedChat> plan = plan_chat_splice(*layout, in);
  if (!plan) return std::nullopt;
  SplicedChatBytes spliced;
  spliced.bytes = spliced_chat_bytes(*plan, bytes);
  spliced.snapshot_ids = std::move(plan->snapshot_ids);
  return spliced;
}

}  // namespace zelo::session
