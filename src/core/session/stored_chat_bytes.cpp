#include "core/session/stored_chat_bytes.h"

#include <QHash>
#include <QUuid>
#include <string>
#include <string_view>

#include "core/common/json_event_reader.h"
#include "core/common/json_io.h"
#include "core/common/secret_mask.h"
#include "core/session/chat_history.h"
#include "core/session/session_records.h"

namespace zelo::session {
namespace {

// Where one entry of the stored list stands in the file.
struct StoredEntry {
  size_t begin = 0;
  size_t end = 0;
  QString key;
  std::string role;
  // The bytes of its `id` number (user entries).
  std::optional<common::JsonEventHandler::Span> id;
  // The snapshot ids it names.
  std::vector<QString> snapshot_ids;
};

// Finds the entries of the top-level object's `chat_messages` list.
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
    if (depth_ == 2 && in_list_) entries.back().end = span().end;
    if (depth_ == 1) in_list_ = false;
    return true;
  }
  bool key(std::string& name) override {
    if (depth_ == 1 || (depth_ == 3 && in_list_)) member_ = std::move(name);
    return true;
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
  bool number_value(double) override {
    if ((depth_ == 1 && member_ == "chat_messages") || (depth_ == 2 && in_list_)) return false;
    if (depth_ == 3 && in_list_ && member_ == "id") entries.back().id = span();
    return true;
  }
  bool literal_value() override { return !((depth_ == 1 && member_ == "chat_messages") || (depth_ == 2 && in_list_)); }

  std::vector<StoredEntry> entries;
  int lists_ = 0;

 private:
  int depth_ = 0;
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

}  // namespace

std::optional<SplicedChatBytes> splice_stored_chat_bytes(const StoredChatBytes& in) {
  if (!in.chat || !in.known || !in.mask) return std::nullopt;
  const std::string_view bytes(in.bytes.constData(), static_cast<size_t>(in.bytes.size()));
  EntryScanner scanner;
  if (common::read_json_events(bytes, scanner).kind != common::JsonReadOutcome::Kind::Complete || scanner.lists_ != 1)
    return std::nullopt;
  // Every entry is one the application stored: a key of its own, a known
  // role, a user entry's id.
  QHash<QString, const StoredEntry*> by_key;
  for (const StoredEntry& entry : scanner.entries) {
    if (entry.key.isEmpty() || by_key.contains(entry.key)) return std::nullopt;
    if (entry.role != "user" && entry.role != "assistant" && entry.role != "system") return std::nullopt;
    if (entry.role == "user" && !entry.id) return std::nullopt;
    by_key.insert(entry.key, &entry);
  }
  QHash<QString, const ChatMessage*> known;
  if (in.reuse_known)
    for (const ChatMessage& m : *in.known) known.insert(m.message_key, &m);

  std::vector<Item> items;
  // An entry keeps its bytes when it holds what the file holds for its
  // key; its id is written anew either way (a deletion renumbers them).
  const auto same_but_id = [](const ChatMessage& known_entry, const ChatMessage& m) {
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
    for (const StoredEntry& entry : scanner.entries)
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

  SplicedChatBytes spliced;
  QByteArray& out = spliced.bytes;
  out.reserve(in.bytes.size() + 4096);
  out.append(dumped.data(), static_cast<qsizetype>(at));
  if (items.empty()) {
    out.append("[]");
  } else {
    out.append("[\n");
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      out.append("        ");
      if (item.stored) {
        const StoredEntry& e = *item.stored;
        spliced.snapshot_ids.insert(e.snapshot_ids.begin(), e.snapshot_ids.end());
        if (e.id && item.id) {
          out.append(bytes.data() + e.begin, static_cast<qsizetype>(e.id->begin - e.begin));
          out.append(std::to_string(*item.id).c_str());
          out.append(bytes.data() + e.id->end, static_cast<qsizetype>(e.end - e.id->end));
        } else {
          out.append(bytes.data() + e.begin, static_cast<qsizetype>(e.end - e.begin));
        }
      } else {
        nlohmann::ordered_json entry = kept_entry(*item.message, *in.mask).to_json();
        if (item.id && entry.contains("id")) entry["id"] = *item.id;
        for (const char* member : {"snapshot_id", "post_snapshot_id"})
          if (const auto it = entry.find(member); it != entry.end())
            if (const auto id = normalize_snapshot_reference_id(*it)) spliced.snapshot_ids.insert(*id);
        const std::string text = indented(common::dump_json(entry, 4, /*ensure_ascii=*/false));
        out.append(text.data(), static_cast<qsizetype>(text.size()));
      }
      out.append(i + 1 < items.size() ? ",\n" : "\n");
    }
    out.append("    ]");
  }
  const size_t after = at + quoted.size();
  out.append(dumped.data() + after, static_cast<qsizetype>(dumped.size() - after));
  return spliced;
}

}  // namespace zelo::session
