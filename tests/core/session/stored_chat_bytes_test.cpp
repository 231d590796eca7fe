// The byte splice of a project's session file against the whole road: for
// each change of the chat (an exchange added to the whole chat or to a
// loaded conversation, an entry changed or taken out, a conversation
// deleted meanwhile), the file it makes from the stored bytes holds what a
// parse, splice and dump of the whole chat would write, record and snapshot
// ids included; files of another shape are left to the whole road. A kill
// of the writing process at any moment leaves the old file or the new one.
#include "core/session/stored_chat_bytes.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/common/atomic_file.h"
#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/common/secret_mask.h"
#include "core/session/project_snapshot.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"
#include "core/session/session_writer.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

QString point(int n) { return QStringLiteral("%1-1111-4111-8111-111111111111").arg(n, 8, 10, QChar(u'0')); }

ChatMessage asked(const QString& text, int snapshot) {
  return ChatMessage::user_turn(text, "builder", "", point(snapshot), {}, 1700000000.5);
}
ChatMessage answered(const QString& text, int snapshot) {
  ChatMessage m = ChatMessage::assistant_reply(text, 1700000001);
  m.post_snapshot_id = point(snapshot);
  return m;
}

// Three conversations as the application stores them.
struct StoredFile {
  StoredFile() {
    std::vector<ChatMessage> chat;
    for (int c = 0; c < 3; ++c) {
      if (c > 0) chat.push_back(ChatMessage::new_chat_marker(10 + c));
      chat.push_back(asked(QStringLiteral("istek %1 \"tırnak\" \\ ve 😀").arg(c), 10 * c + 1));
      chat.push_back(answered(QStringLiteral("cevap %1\nsatır\t🎉").arg(c), 10 * c + 2));
      chat.push_back(asked(QStringLiteral("ikinci istek %1").arg(c), 10 * c + 3));
      chat.push_back(answered(QStringLiteral("ikinci cevap %1").arg(c), 10 * c + 4));
    }
    record = json{{"last_project", "/p"}, {"chat_messages", normalize_session_chat_messages(stored_chat_messages(chat))},
                  {"current_file", nullptr}, {"todo_data", nullptr}};
    bytes = QByteArray::fromStdString(common::dump_json(record, 4, false));
    messages = chat_messages_from_normalised(record["chat_messages"]);
  }
  // The entries of conversation `c` as Load this chat makes them the chat
  // (user ids within it).
  std::vector<ChatMessage> conversation(int c) const {
    const size_t from = c == 0 ? 0 : 5 * static_cast<size_t>(c) - 1;
    std::vector<ChatMessage> out(messages.begin() + static_cast<std::ptrdiff_t>(from),
                                 messages.begin() + static_cast<std::ptrdiff_t>(from + (c == 0 ? 4 : 5)));
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].role == ChatRole::User) out[i].id = static_cast<int>(i);
    return out;
  }
  json record;
  QByteArray bytes;
  std::vector<ChatMessage> messages;
};

// A list's entries with their members in name order and without members
// that hold nothing (null, empty text): an entry that kept its stored
// bytes may order its members otherwise than one made JSON again.
json canonical(const json& list) {
  json out = json::array();
  for (const json& entry : list) {
    std::map<std::string, json> members;
    for (auto it = entry.begin(); it != entry.end(); ++it)
      if (!it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty())) members[it.key()] = *it;
    json sorted = json::object();
    for (auto& [name, value] : members) sorted[name] = value;
    out.push_back(sorted);
  }
  return out;
}

QStringList keys_of(const std::vector<ChatMessage>& chat) {
  QStringList keys;
  for (const ChatMessage& m : chat) keys << m.message_key;
  return keys;
}

TEST(StoredChatBytesTest, TheSplicedFileHoldsWhatTheWholeRoadWrites) {
  const StoredFile f;
  const common::SecretMask mask;
  const json new_record = json{{"last_project", "/p"}, {"chat_messages", json::array()},
                               {"current_file", "a.py"}, {"todo_data", {{"tasks", json::array({"x"})}}}};
  struct Case {
    const char* name;
    std::vector<ChatMessage> known;
    std::vector<ChatMessage> chat;
    std::optional<QStringList> splice_keys;
    QSet<QString> removed;
  };
  const auto plus = [](std::vector<ChatMessage> chat, std::vector<ChatMessage> more) {
    for (ChatMessage& m : more) {
      if (m.role == ChatRole::User) m.id = static_cast<int>(chat.size());
      chat.push_back(std::move(m));
    }
    return chat;
  };
  std::vector<ChatMessage> edited = f.conversation(2);
  edited[2].content = QStringLiteral("düzeltilmiş cevap");
  std::vector<ChatMessage> dropped = f.messages;
  dropped.erase(dropped.begin() + 1, dropped.begin() + 3);
  for (size_t i = 0; i < dropped.size(); ++i)
    if (dropped[i].role == ChatRole::User) dropped[i].id = static_cast<int>(i);
  const QStringList first = keys_of(f.conversation(0));
  const QSet<QString> first_keys(first.begin(), first.end());
  const std::vector<Case> cases = {
      {"nothing changed, the whole chat", f.messages, f.messages, std::nullopt, {}},
      {"an exchange added to the whole chat", f.messages, plus(f.messages, {asked("yeni", 91), answered("yeni cevap", 92)}),
       std::nullopt, {}},
      {"an entry taken out of the whole chat", f.messages, dropped, std::nullopt, {}},
      {"an exchange added to the first conversation", f.conversation(0),
       plus(f.conversation(0), {asked("yeni", 91), answered("yeni cevap", 92)}), keys_of(f.conversation(0)), {}},
      {"an exchange added to the middle one", f.conversation(1),
       plus(f.conversation(1), {asked("yeni", 91)}), keys_of(f.conversation(1)), {}},
      {"a reply of the last one changed", f.conversation(2), edited, keys_of(f.conversation(2)), {}},
      {"the first conversation deleted meanwhile", f.conversation(2),
       plus(f.conversation(2), {asked("yeni", 91)}), keys_of(f.conversation(2)),
       first_keys},
      {"a conversation not found in the file", {}, {asked("başka", 93)}, QStringList{QStringLiteral("absent")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool reuse : {true, false}) {
      SCOPED_TRACE(reuse ? "unchanged entries keep their bytes" : "every entry made again");
      StoredChatBytes in;
      in.bytes = f.bytes;
      in.record = new_record;
      in.chat = &c.chat;
      in.known = &c.known;
      in.reuse_known = reuse;
      in.splice_keys = c.splice_keys;
      in.removed = c.removed;
      in.mask = &mask;
      const std::optional<SplicedChatBytes> spliced = splice_stored_chat_bytes(in);
      ASSERT_TRUE(spliced);
      json whole = new_record;
      whole["chat_messages"] = stored_chat_messages(c.chat, mask);
      if (c.splice_keys)
        whole["chat_messages"] =
            splice_chat_messages(f.record["chat_messages"], whole["chat_messages"], *c.splice_keys, c.removed);
      auto parsed = common::parse_json_checked(spliced->bytes.toStdString());
      ASSERT_TRUE(parsed) << parsed.error().toStdString();
      EXPECT_EQ(canonical((*parsed)["chat_messages"]), canonical(whole["chat_messages"]));
      parsed->erase("chat_messages");
      whole.erase("chat_messages");
      EXPECT_EQ(*parsed, whole);
      json named = json{{"chat_messages", canonical((*common::parse_json_checked(spliced->bytes.toStdString()))["chat_messages"])}};
      EXPECT_EQ(spliced->snapshot_ids, snapshot_ids_named(named).value_or(std::set<QString>{}));
    }
  }
}

// Files the splice leaves to the whole road.
TEST(StoredChatBytesTest, AFileOfAnotherShapeIsLeftToTheWholeRoad) {
  const common::SecretMask mask;
  const std::vector<ChatMessage> chat = {asked("a", 1)};
  const std::vector<std::pair<const char*, std::string>> files = {
      {"not JSON", "{\"chat_messages\": [ {\"role\": \"user\""},
      {"a list at the top", "[]"},
      {"no list of entries", "{\"chat_messages\": {\"role\": \"user\"}}"},
      {"the list twice", "{\"chat_messages\": [], \"chat_messages\": []}"},
      {"an entry that is not an object", "{\"chat_messages\": [\"text\"]}"},
      {"an entry without a key", "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"x\"}]}"},
      {"two entries with one key",
       "{\"chat_messages\": [{\"role\": \"assistant\", \"key\": \"k\"}, {\"role\": \"system\", \"key\": \"k\"}]}"},
      {"a role of another kind", "{\"chat_messages\": [{\"role\": \"tool\", \"key\": \"k\"}]}"},
      {"a user entry without an id", "{\"chat_messages\": [{\"role\": \"user\", \"key\": \"k\"}]}"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    StoredChatBytes in;
    in.bytes = QByteArray::fromStdString(text);
    in.record = json{{"chat_messages", json::array()}};
    in.chat = &chat;
    in.known = &chat;
    in.mask = &mask;
    EXPECT_FALSE(splice_stored_chat_bytes(in));
  }
}

// The writer's road end to end in a process of its own, killed at moments
// spread over its write: the file is always the old one or the new one,
// whole (the kill may come before the write begins or after it ends).
TEST(StoredChatBytesTest, AKillDuringTheWriteLeavesTheOldFileOrTheNewOne) {
  test::TempDir dir;
  const QString path = dir.file("sessions/demo_session.json");
  QDir().mkpath(dir.file("sessions"));
  std::vector<ChatMessage> chat;
  const QString long_reply(4000, QChar(u'ş'));
  for (int i = 0; i < 100; ++i) {
    chat.push_back(asked(QStringLiteral("istek %1").arg(i), 1));
    chat.back().id = static_cast<int>(chat.size() - 1);
    chat.push_back(answered(long_reply, 2));
  }
  const json record = json{{"last_project", "/p"}, {"chat_messages", json::array()}};
  json old_record = record;
  old_record["chat_messages"] = stored_chat_messages(chat);
  // Stored with another indent than the writer's own: the entries that
  // stay show whether they kept their bytes.
  const QByteArray old_bytes = QByteArray::fromStdString(common::dump_json(old_record, 2, false));
  std::vector<ChatMessage> grown = chat;
  grown.push_back(asked("bir istek daha", 3));
  grown.back().id = static_cast<int>(grown.size() - 1);
  json new_record = record;
  new_record["chat_messages"] = stored_chat_messages(grown);

  // The write as the writer makes it: the file known, one request added
  // (written on this thread: a closed writer starts none).
  const auto write_in_child = [&]() {
    SessionWriter writer(nullptr);
    writer.close();
    StoredCopy known;
    known.identity = stored_identity(path);
    known.digest = stored_digest(old_bytes);
    known.record = record;
    known.record.erase("chat_messages");
    known.chat = chat;
    known.stored_under = common::held_secret_mask();
    writer.note_stored(path, known);
    ProjectSessionWrite write;
    write.path = path;
    write.read_path = path;
    write.record = record;
    write.chat = grown;
    writer.submit(SessionSave{QString(), json::object(), write});
    const std::optional<StoredCopy> after = writer.stored(path);
    ::_exit(after && after->identity == stored_identity(path) ? 0 : 3);
  };
  const auto run = [&](std::optional<std::chrono::microseconds> kill_after) {
    EXPECT_TRUE(common::atomic_write_file(path, old_bytes));
    const pid_t pid = ::fork();
    if (pid == 0) write_in_child();
    const auto started = std::chrono::steady_clock::now();
    int status = -1;
    if (pid <= 0) return std::make_pair(std::chrono::steady_clock::duration{}, status);
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    return std::make_pair(std::chrono::steady_clock::now() - started, status);
  };
  const auto [whole_run, status] = run(std::nullopt);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write ran through";
  const auto parsed = common::read_json_file(path);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, new_record) << "the request was added by the bytes of the file";
  const QByteArray new_bytes = [&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  EXPECT_TRUE(new_bytes.contains("\n      \"content\"")) << "the entries that stayed kept their bytes";
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole_run);
  for (int k = 0; k <= 8; ++k) {
    SCOPED_TRACE(k);
    run(span * k / 8);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "a file of " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace zelo::session
