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

}  // namespace
}  // namespace zelo::session
