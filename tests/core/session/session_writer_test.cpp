// The session writer over real files in a temporary folder: what it
// records for the snapshot prune about a project's file it wrote.
#include "core/session/session_writer.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/session/project_snapshot.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

const QString kRequestPoint = "11111111-1111-4111-8111-111111111111";
const QString kReplyPoint = "22222222-2222-4222-8222-222222222222";
const QString kStoredPoint = "33333333-3333-4333-8333-333333333333";

ChatMessage request(const QString& text, const QString& point) {
  return ChatMessage::user_turn(text, "builder", "", point, {}, 1700000000.5);
}
ChatMessage reply_after(const QString& text, const QString& point) {
  ChatMessage m = ChatMessage::assistant_reply(text, 1700000001);
  m.post_snapshot_id = point;
  return m;
}

// The ids the writer records for a project's file are the ids the prune
// reads from it, whichever road made what the file holds: a chat written
// whole, a loaded conversation spliced into the stored list (whose other
// conversations name points too) and a chat another copy stored meanwhile,
// kept ahead of this copy's.
TEST(SessionWriterTest, WhatItRecordsForThePruneIsWhatTheFileItWroteNames) {
  test::TempDir dir;
  const QString sessions = dir.file("sessions");
  const QString path = dir.file("sessions/demo_session.json");
  const std::vector<ChatMessage> mine = {request("istek", kRequestPoint), reply_after("cevap", kReplyPoint)};
  const ChatMessage stored_request = request("önceki", kStoredPoint);
  const json stored_record = {
      {"chat_messages", normalize_session_chat_messages(stored_chat_messages(
                            {stored_request, ChatMessage::new_chat_marker(2), request("yüklenen", kRequestPoint)}))}};

  struct Road {
    const char* name;
    // Puts the stored file and what the writer knows of it in place; the
    // keys of the loaded conversation, if any.
    std::function<std::optional<QStringList>(SessionWriter&)> before;
    std::set<QString> named;
  };
  const std::vector<Road> roads = {
      {"a chat written whole", [](SessionWriter&) { return std::optional<QStringList>(); },
       {kRequestPoint, kReplyPoint}},
      {"a loaded conversation spliced into the stored list",
       [&](SessionWriter& writer) {
         EXPECT_TRUE(write_session_file(path, stored_record));
         const std::vector<ChatMessage> read = chat_messages_from_normalised(stored_record["chat_messages"]);
         StoredCopy copy;
         copy.identity = stored_identity(path);
         copy.chat = {read[2]};
         copy.splice_keys = QStringList{read[2].message_key};
         writer.note_stored(path, copy);
         return copy.splice_keys;
       },
       {kRequestPoint, kReplyPoint, kStoredPoint}},
      {"another copy's chat kept ahead",
       [&](SessionWriter& writer) {
         EXPECT_TRUE(write_session_file(path, json{{"chat_messages", json::array()}}));
         StoredCopy copy;
         copy.identity = stored_identity(path);
         writer.note_stored(path, copy);
         EXPECT_TRUE(write_session_file(path, json{{"chat_messages", stored_chat_messages({stored_request})}}));
         return std::optional<QStringList>();
       },
       {kRequestPoint, kReplyPoint, kStoredPoint}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    QFile::remove(path);
    SessionWriter writer([](const QString& error) { ADD_FAILURE() << error.toStdString(); });
    const std::optional<QStringList> splice_keys = road.before(writer);
    std::vector<ChatMessage> chat = mine;
    if (splice_keys) chat = {chat_messages_from_normalised(stored_record["chat_messages"])[2], mine[1]};
    ProjectSessionWrite write;
    write.path = path;
    write.read_path = path;
    write.record = json{{"last_project", "/p"}};
    write.chat = chat;
    write.splice_keys = splice_keys;
    writer.submit(SessionSave{dir.file("session.json"), json::object(), write});
    writer.flush();

    const auto read = collect_referenced_snapshot_ids({}, sessions);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, road.named);
    std::set<QString> recorded;
    ASSERT_TRUE(writer.chat_ids().add_named(path, stored_identity(path), recorded)) << "a record of the file written";
    EXPECT_EQ(recorded, *read);
    writer.close();
  }
}

// A write of a project's file from its bytes that a newer save of the same
// file overtakes (the close's save behind the one a turn asked for) stops
// and leaves the file as it was; the newer save is written at once, so a
// wait for the saves is that of one write. Never twice in a row: a save
// asked while the one after a stopped write runs waits for it.
TEST(SessionWriterTest, AWriteOvertakenByANewerSaveOfItsFileLeavesItToTheNewer) {
  test::TempDir dir;
  const QString path = dir.file("sessions/demo_session.json");
  std::vector<ChatMessage> chat;
  for (int i = 0; i < 6; ++i) {
    chat.push_back(request(QStringLiteral("istek %1").arg(i), kRequestPoint));
    chat.back().id = static_cast<int>(chat.size() - 1);
    chat.push_back(reply_after(QString(200000, QChar(u'ş')), kReplyPoint));
  }
  const auto with = [&](std::vector<ChatMessage> messages, const QString& text) {
    messages.push_back(request(text, kRequestPoint));
    messages.back().id = static_cast<int>(messages.size() - 1);
    return messages;
  };
  const auto save_of = [&](const std::vector<ChatMessage>& messages) {
    ProjectSessionWrite write;
    write.path = path;
    write.read_path = path;
    write.record = json{{"last_project", "/p"}};
    write.chat = messages;
    return SessionSave{QString(), json::object(), write};
  };
  const auto stored_requests = [&] {
    QStringList texts;
    for (const ChatMessage& m : chat_messages_from_normalised(read_session_file(path).object["chat_messages"]))
      if (m.role == ChatRole::User) texts << m.content;
    return texts.mid(6);
  };
  const auto left_over = [&] {
    return QDir(dir.file("sessions")).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp"));
  };

  SessionWriter writer([](const QString& error) { ADD_FAILURE() << error.toStdString(); });
  // What the probe does at its next calls: submit a save, or nothing.
  std::vector<std::function<void()>> at_block;
  writer.set_block_probe([&](const QString& written) {
    EXPECT_EQ(written, path);
    if (at_block.empty()) return;
    const std::function<void()> next = at_block.front();
    at_block.erase(at_block.begin());
    next();
  });
  writer.submit(save_of(chat));
  writer.flush();
  ASSERT_EQ(writer.project_writes(), 1u);

  {
    SCOPED_TRACE("a save asked while one is written");
    at_block = {[&] { writer.submit(save_of(with(with(chat, "a"), "b"))); }};
    writer.submit(save_of(with(chat, "a")));
    writer.flush();
    EXPECT_EQ(stored_requests(), (QStringList{"a", "b"}));
    EXPECT_EQ(writer.project_writes(), 2u) << "the first never reached the file";
    EXPECT_TRUE(left_over().isEmpty()) << "its temporary went";
  }
  {
    SCOPED_TRACE("one more asked while the newer one is written");
    const std::vector<ChatMessage> base = with(with(chat, "a"), "b");
    at_block = {[&] { writer.submit(save_of(with(with(base, "c"), "d"))); },
                [&] { writer.submit(save_of(with(with(with(base, "c"), "d"), "e"))); }};
    writer.submit(save_of(with(base, "c")));
    writer.close();
    EXPECT_EQ(stored_requests(), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(writer.project_writes(), 4u) << "the save after a stopped one was written whole";
    EXPECT_TRUE(left_over().isEmpty());
  }
}

}  // namespace
}  // namespace zelo::session
