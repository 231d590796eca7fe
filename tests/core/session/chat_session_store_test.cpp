// The store of named chat sessions, over real files in a temporary folder
// with a settable clock.
#include "core/session/chat_session_store.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "core/common/json_io.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

// Drives a ChatSessionStore over a folder that belongs to one test, with its messages, settings
// and clock supplied by the fixture. Tests act through the store and then check the file on disk
// with read, so they see what was written and not what the store remembers. The callbacks point
// back into the fixture: assigning now moves the store's clock, and messages collects what the
// user would be shown. Messages are added without naming a session, so one has to be created
// first.
class ChatSessionStoreTest : public ::testing::Test {
 protected:
  // The callbacks hold the address of the fixture, so a store must not outlive the test that made
  // it.
  ChatSessionStore make() {
    ChatSessionStore::Dependencies deps;
    deps.session_dir = dir.file("sessions");
    deps.show_message = [this](const QString& text, ChatSessionStore::MessageKind kind) {
      // The kind is put before the text, so one list can tell an error from an information with
      // the same wording.
      messages << (kind == ChatSessionStore::MessageKind::Error ? "error|" : "info|") + text;
    };
    // Any key but current_model gets an empty string, which is what brings out the fallback
    // provider in the first test.
    deps.setting = [](const QString& key) { return key == "current_model" ? QStringLiteral("gpt-x") : QString(); };
    deps.now = [this] { return now; };
    return ChatSessionStore(std::move(deps));
  }
  // A file that cannot be read gives a null json, whose fields do not equal the expected values,
  // so the comparison fails and the test goes on.
  json read(const QString& id) {
    auto parsed = common::read_json_file(dir.file("sessions/" + id + ".json"));
    return parsed ? *parsed : json();
  }

  test::TempDir dir;
  // Read as 2026-03-05 14:07:09, this gives the id 20260305_140709. The milliseconds are zero, so
  // created_at has no fraction.
  QDateTime now{QDate(2026, 3, 5), QTime(14, 7, 9)};
  QStringList messages;
};

TEST_F(ChatSessionStoreTest, ANewSessionIsTitledAfterItsIdAndCountsTokens) {
  ChatSessionStore store = make();
  const auto id = store.create_new_session();
  ASSERT_EQ(id, QStringLiteral("20260305_140709"));
  json record = read(*id);
  EXPECT_EQ(record["title"], "Chat 20260305_140709");
  EXPECT_EQ(record["created_at"], "2026-03-05T14:07:09");
  EXPECT_EQ(record["provider"], "openai") << "the fallback provider";
  EXPECT_EQ(record["model"], "gpt-x");
  EXPECT_EQ(record["metadata"].dump(), R"({"message_count":0,"token_count":0,"tags":[]})");
  EXPECT_TRUE(messages.contains("info|New session created: 20260305_140709"));

  ASSERT_TRUE(store.add_message_to_session("user", "Merhaba 🌍", 120));
  ASSERT_TRUE(store.add_message_to_session("assistant", "Selam", 30));
  // The earlier record is a copy from before the two messages, so the file is read again: 120 + 30
  // gives the 150 below.
  record = read(*id);
  EXPECT_EQ(record["metadata"]["message_count"], 2);
  EXPECT_EQ(record["metadata"]["token_count"], 150);
  EXPECT_EQ(store.get_session_stats()->total_tokens, 150);
  // Looks at the raw bytes because parsing would hide both points: an escaped character reads back
  // the same as a plain one, and indentation is lost.
  QFile raw(dir.file("sessions/" + *id + ".json"));
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll();
  EXPECT_TRUE(bytes.contains("Merhaba 🌍")) << "non-ASCII kept";
  EXPECT_TRUE(bytes.startsWith("{\n  \"id\"")) << "indent 2";
}

TEST_F(ChatSessionStoreTest, TwoSessionsInOneSecondAreBothKept) {
  ChatSessionStore store = make();
  const auto first = store.create_new_session(QStringLiteral("bir"));
  const auto second = store.create_new_session(QStringLiteral("iki"));
  ASSERT_TRUE(first && second);
  // The clock stands still, so both sessions ask for the same id and the second gets a suffix
  // instead of overwriting the first.
  EXPECT_EQ(*second, *first + "_2");
  EXPECT_EQ(read(*first)["title"], "bir");
  EXPECT_EQ(read(*second)["title"], "iki");
  store.export_session(*first, dir.file("export.json"));
  const auto imported = store.import_session(dir.file("export.json"));
  // The exported file carries the id of the first session, which is still there. The import
  // therefore takes the next free suffix after _2 and replaces nothing.
  EXPECT_EQ(imported, *first + "_3");
  EXPECT_EQ(store.list_all_sessions().size(), 3u);
}

TEST_F(ChatSessionStoreTest, IdsThatAreNotTheStoresFormNeverBecomePaths) {
  ChatSessionStore store = make();
  // Lies beside the sessions folder, exactly where "../victim" with .json added would lead, so a
  // delete that took the id as a path would remove it.
  dir.write("victim.json", R"({"keep": true})");
  // Two ids with path parts, an empty one, one with a digit too few in the time, and one whose
  // suffix has no number. The accepted id after the loop shows that a complete suffix is fine.
  for (const char* id : {"../victim", "20260305_140709/../../victim", "", "20260305_14070", "20260305_140709_"}) {
    EXPECT_FALSE(store.get_session_file_path(id)) << id;
    EXPECT_FALSE(store.delete_session(id)) << id;
    EXPECT_FALSE(store.save_session(id, json::object())) << id;
    EXPECT_FALSE(store.load_session(id)) << id;
  }
  EXPECT_TRUE(dir.exists("victim.json"));
  EXPECT_TRUE(store.get_session_file_path("20260305_140709_12"));
}

TEST_F(ChatSessionStoreTest, TagsListsAndCleanUp) {
  ChatSessionStore store = make();
  const auto old_id = store.create_new_session(QStringLiteral("Eski konu"));
  // Makes the first session 40 days old and the second new, so the clean-up with a limit of 30
  // days removes one.
  now = now.addDays(40);
  const auto new_id = store.create_new_session(QStringLiteral("Yeni konu"));
  ASSERT_TRUE(old_id && new_id);
  EXPECT_TRUE(store.add_session_tag("iş", *new_id));
  EXPECT_TRUE(store.add_session_tag("iş", *new_id));
  EXPECT_EQ(read(*new_id)["metadata"]["tags"].dump(), R"(["iş"])") << "one copy";
  EXPECT_TRUE(store.remove_session_tag("yok", *new_id)) << "an absent tag still gives true";
  EXPECT_EQ(store.get_sessions_by_tag("iş").size(), 1u);
  // Both titles contain "konu" in small letters, so the search has to ignore case.
  EXPECT_EQ(store.search_sessions("KONU").size(), 2u);

  // A per-project session file shares the folder.
  dir.write("sessions/demo_bf1ca5734342_session.json", R"({"last_project": "/p", "chat_messages": []})");
  dir.write("sessions/broken.json", "{");
  const auto all = store.list_all_sessions();
  ASSERT_EQ(all.size(), 3u) << "the broken file is skipped";
  EXPECT_EQ(all[0].id, *new_id) << "newest first";
  EXPECT_FALSE(all[2].id) << "the project file sorts last, without an id";

  EXPECT_EQ(store.cleanup_old_sessions(30), 1);
  EXPECT_FALSE(dir.exists("sessions/" + *old_id + ".json"));
  EXPECT_TRUE(dir.exists("sessions/demo_bf1ca5734342_session.json")) << "never deleted by the clean-up";
  // Creating sessions has already left messages in the list; they must go before its emptiness can
  // say something about the delete.
  messages.clear();
  EXPECT_FALSE(store.delete_session("20200101_000000"));
  EXPECT_TRUE(messages.isEmpty()) << "no file: false without a message";
}

TEST_F(ChatSessionStoreTest, IsoTimesCarryMicrosecondsOnlyWhenNotZero) {
  EXPECT_EQ(iso_local_time(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "2026-01-02T03:04:05");
  // 70 is in milliseconds, which makes 70,000 microseconds, written with six digits as .070000.
  EXPECT_EQ(iso_local_time(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 70))), "2026-01-02T03:04:05.070000");
}

}  // namespace
}  // namespace zelo::session
