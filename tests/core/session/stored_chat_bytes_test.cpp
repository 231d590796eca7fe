// The byte splice of a project's session file against the whole road: for
// each change of the chat (an exchange added to the whole chat or to a
// loaded conversation, an entry changed or taken out, a conversation
// deleted meanwhile), the file it makes from the stored bytes holds what a
// parse, splice and dump of the whole chat would write, record and snapshot
// ids included, and the same bytes whether it is made in memory or copied
// from the stored file through descriptors (a file the whole road wrote:
// byte for byte what the whole road writes); files of another shape are
// left to the whole road. A stored file cut short during the copy fails
// it; a kill of the writing process at any moment, and between the write
// and the rename, leaves the old file or the new one.
#include "core/session/stored_chat_bytes.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>

#include "core/common/atomic_file.h"
#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/common/secret_mask.h"
#include "core/common/unique_fd.h"
#include "core/session/project_snapshot.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"
#include "core/session/session_writer.h"
#include "core/session/stored_digest.h"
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

// `requests` numbered requests, each answered by `reply`.
std::vector<ChatMessage> long_chat(int requests, const QString& reply) {
  std::vector<ChatMessage> chat;
  for (int i = 0; i < requests; ++i) {
    chat.push_back(asked(QStringLiteral("istek %1").arg(i), 1));
    chat.back().id = static_cast<int>(chat.size() - 1);
    chat.push_back(answered(reply, 2));
  }
  return chat;
}

// The chat with one more numbered request.
std::vector<ChatMessage> with_request(std::vector<ChatMessage> chat, const QString& text) {
  chat.push_back(asked(text, 3));
  chat.back().id = static_cast<int>(chat.size() - 1);
  return chat;
}

// A session file of a long chat as the whole road writes it, in a folder of
// its own, and the splice of one more request into it.
struct GrownFile {
  GrownFile(int requests, const QString& reply)
      : chat(long_chat(requests, reply)), grown(with_request(chat, "bir istek daha")) {
    json record = json{{"last_project", "/p"}};
    record["chat_messages"] = stored_chat_messages(chat, mask);
    old_bytes = QByteArray::fromStdString(common::dump_json(record, 4, false));
    path = dir.write("sessions/demo_session.json", old_bytes);
    in.bytes = old_bytes;
    in.record = json{{"last_project", "/p"}, {"chat_messages", json::array()}};
    in.chat = &grown;
    in.known = &chat;
    in.reuse_known = true;
    in.mask = &mask;
  }
  GrownFile(const GrownFile&) = delete;
  GrownFile& operator=(const GrownFile&) = delete;

  test::TempDir dir;
  const common::SecretMask mask;
  const std::vector<ChatMessage> chat;
  const std::vector<ChatMessage> grown;
  QByteArray old_bytes;
  QString path;
  StoredChatBytes in;
};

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

QByteArray bytes_of(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The splice through the file's road: the stored bytes in a file scanned
// through its descriptor, the new file written from it into another.
struct FileRoad {
  QByteArray bytes;
  QByteArray read_digest;
  QByteArray written_digest;
};
FileRoad through_files(const QByteArray& stored_bytes, const StoredChatBytes& in) {
  test::TempDir dir;
  FileRoad road;
  const QString stored_path = dir.write("stored.json", stored_bytes);
  common::UniqueFd stored(::open(QFile::encodeName(stored_path).constData(), O_RDONLY | O_CLOEXEC));
  StoredDigest read;
  const std::optional<StoredChatLayout> layout = scan_stored_chat(stored.get(), read);
  road.read_digest = read.result();
  const std::optional<SplicedChat> plan = layout ? plan_chat_splice(*layout, in) : std::nullopt;
  EXPECT_TRUE(plan);
  if (!plan) return road;
  const QString out_path = dir.file("out.json");
  common::UniqueFd out(::open(QFile::encodeName(out_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  StoredDigest written;
  EXPECT_TRUE(write_spliced_chat(*plan, stored.get(), out.get(), written, nullptr));
  road.written_digest = written.result();
  road.bytes = bytes_of(out_path);
  return road;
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
      // The file's own road, through descriptors and a buffer used again,
      // writes the same bytes and digests what it read and wrote.
      const FileRoad road = through_files(f.bytes, in);
      EXPECT_EQ(road.read_digest, stored_digest(f.bytes));
      EXPECT_EQ(road.bytes, spliced->bytes);
      EXPECT_EQ(road.written_digest, stored_digest(spliced->bytes));
    }
  }
}

// A file the whole road wrote (as the application writes every file it
// makes) is written again by its bytes exactly as the whole road would
// write the changed chat: the kept entries' bytes, the separators and the
// entries made JSON again are the dump's own.
TEST(StoredChatBytesTest, AFileOfTheWholeRoadIsWrittenAsTheWholeRoadWouldWriteIt) {
  const common::SecretMask mask;
  std::vector<ChatMessage> chat;
  for (int i = 0; i < 6; ++i) {
    chat.push_back(asked(QStringLiteral("istek %1 ğüşİ 😀 \"q\"").arg(i), i));
    chat.back().id = static_cast<int>(chat.size() - 1);
    chat.push_back(answered(QStringLiteral("cevap %1\n\tsatır").arg(i), 50 + i));
  }
  const auto numbered = [](std::vector<ChatMessage> messages) {
    for (size_t i = 0; i < messages.size(); ++i)
      if (messages[i].role == ChatRole::User) messages[i].id = static_cast<int>(i);
    return messages;
  };
  const auto whole_road = [&](const std::vector<ChatMessage>& messages) {
    json record = json{{"last_project", "/p"}, {"chat_messages", stored_chat_messages(messages, mask)},
                       {"current_file", "a.py"}};
    return QByteArray::fromStdString(common::dump_json(record, 4, false));
  };
  std::vector<ChatMessage> grown = chat;
  grown.push_back(asked("yeni", 91));
  grown.push_back(answered("yeni cevap", 92));
  std::vector<ChatMessage> first_gone(chat.begin() + 2, chat.end());
  std::vector<ChatMessage> middle_changed = chat;
  middle_changed[5].content = QStringLiteral("düzeltildi");
  // A request stored without an id (added to the history as it came).
  std::vector<ChatMessage> unnumbered = chat;
  unnumbered[4].id.reset();
  std::vector<ChatMessage> unnumbered_grown = unnumbered;
  unnumbered_grown.push_back(asked("yeni", 91));
  const struct {
    const char* why;
    std::vector<ChatMessage> chat;
    std::vector<ChatMessage> stored;
  } cases[] = {
      {"nothing changed", chat, chat},
      {"an exchange added", numbered(grown), chat},
      {"the first exchange taken out: every user id moves", numbered(first_gone), chat},
      {"a reply in the middle changed", middle_changed, chat},
      {"every entry taken out", {}, chat},
      {"a request without an id stays without one", unnumbered_grown, unnumbered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const QByteArray stored = whole_road(c.stored);
    StoredChatBytes in;
    in.bytes = stored;
    in.record = json{{"last_project", "/p"}, {"chat_messages", json::array()}, {"current_file", "a.py"}};
    in.chat = &c.chat;
    in.known = &c.stored;
    in.reuse_known = true;
    in.mask = &mask;
    const std::optional<SplicedChatBytes> spliced = splice_stored_chat_bytes(in);
    ASSERT_TRUE(spliced);
    EXPECT_EQ(spliced->bytes.toStdString(), whole_road(c.chat).toStdString());
    EXPECT_EQ(through_files(stored, in).bytes, spliced->bytes);
  }
}

// The copy checks what it copies from: a stored file cut short since its
// scan fails the write (EIO) rather than write a file of two moments, and a
// write its caller gives up on (ECANCELED) leaves the old file and no
// temporary. Both between two blocks of the output's buffer.
TEST(StoredChatBytesTest, AStoredFileCutDuringTheCopyOrAWriteGivenUpLeavesTheOldFile) {
  GrownFile f(8, QString(300000, QChar(u'ş')));
  const QString& path = f.path;
  const QByteArray& old_bytes = f.old_bytes;
  ASSERT_GT(old_bytes.size(), 3 << 20) << "more than a few blocks of the output";
  const auto plan_of = [&](int fd) {
    StoredDigest read;
    const std::optional<StoredChatLayout> layout = scan_stored_chat(fd, read);
    EXPECT_TRUE(layout);
    return plan_chat_splice(layout.value_or(StoredChatLayout{}), f.in);
  };
  const auto files_in_folder = [&] { return QDir(f.dir.file("sessions")).entryList(QDir::Files | QDir::Hidden); };
  {
    SCOPED_TRACE("the stored file cut short after the first block");
    common::UniqueFd stored(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
    const std::optional<SplicedChat> plan = plan_of(stored.get());
    ASSERT_TRUE(plan);
    common::UniqueFd out(::open(QFile::encodeName(f.dir.file("out.json")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    StoredDigest written;
    int blocks = 0;
    const bool ok = write_spliced_chat(*plan, stored.get(), out.get(), written, [&] {
      if (++blocks == 1) {
        EXPECT_EQ(::ftruncate(stored.get(), old_bytes.size() / 2), 0);
      }
      return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(common::atomic_write_file(path, old_bytes));
  }
  {
    SCOPED_TRACE("the write given up at its second block");
    common::UniqueFd stored(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    const std::optional<SplicedChat> plan = plan_of(stored.get());
    ASSERT_TRUE(plan);
    int blocks = 0;
    StoredDigest written;
    const common::Result<void> result = write_session_content(path, [&](int out) {
      return write_spliced_chat(*plan, stored.get(), out, written, [&] { return ++blocks < 2; });
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().contains(QString::fromLocal8Bit(std::strerror(ECANCELED)))) << result.error().toStdString();
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(bytes_of(path), old_bytes);
    EXPECT_EQ(files_in_folder(), QStringList{QStringLiteral("demo_session.json")}) << "no temporary is left";
  }
}

// The moment between the write of the new file and its rename into place:
// a kill there leaves the old file whole at its name, the new one whole
// beside it under its temporary name only.
TEST(StoredChatBytesTest, AKillBetweenTheWriteAndTheRenameKeepsTheOldFileWhole) {
  GrownFile f(50, QString(4000, QChar(u'ç')));
  const QString& path = f.path;
  const std::optional<SplicedChatBytes> expected = splice_stored_chat_bytes(f.in);
  ASSERT_TRUE(expected);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int stored = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    StoredDigest read;
    const std::optional<StoredChatLayout> layout = scan_stored_chat(stored, read);
    if (!layout) ::_exit(3);
    const std::optional<SplicedChat> plan = plan_chat_splice(*layout, f.in);
    if (!plan) ::_exit(4);
    StoredDigest written;
    (void)write_session_content(path, [&](int out) {
      const bool ok = write_spliced_chat(*plan, stored, out, written, nullptr);
      // Written whole; the rename comes after this.
      ::raise(SIGSTOP);
      return ok;
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended before its rename: " << status;
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(bytes_of(path), f.old_bytes) << "the old file is whole at its name";
  const QStringList others =
      QDir(f.dir.file("sessions")).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp"));
  ASSERT_EQ(others.size(), 1);
  EXPECT_EQ(bytes_of(f.dir.file("sessions/" + others.front())), expected->bytes) << "the new file whole beside it";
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
  const std::vector<ChatMessage> chat = long_chat(100, QString(4000, QChar(u'ş')));
  const json record = json{{"last_project", "/p"}, {"chat_messages", json::array()}};
  json old_record = record;
  old_record["chat_messages"] = stored_chat_messages(chat);
  // Stored with another indent than the writer's own: the entries that
  // stay show whether they kept their bytes.
  const QByteArray old_bytes = QByteArray::fromStdString(common::dump_json(old_record, 2, false));
  const std::vector<ChatMessage> grown = with_request(chat, "bir istek daha");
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
