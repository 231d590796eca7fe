/*
 * Checks that a signed-in session is split in two: the user record goes to user_session.json and
 * the token only to a protected setting, reached through a pair of read and write callbacks. Each
 * test works in its own temporary folder with an in-memory slot behind those callbacks, then looks
 * at the file and the slot separately. Storing writes the file first and the token second, and
 * loading also moves a token found in an older file into the slot. The last tests cover the device
 * id, a separate small text file in the same folder.
 */
#include "core/config/saved_profile_session_store.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using nlohmann::ordered_json;
using zelo::config::SavedProfileSessionStore;
using zelo::config::SessionTokenAccess;

// The protected setting in memory: nothing of it reaches a file.
struct TokenSlot {
  QString value;
  // Makes the write callback fail without touching the value, as a protected store that rejects a
  // token would.
  bool refuse = false;
  SessionTokenAccess access() {
    // Both callbacks capture this, so the slot must outlive the store that holds them. As a
    // fixture member it outlives the stores local to each test.
    return {[this] { return value; },
            [this](const QString& t) {
              if (refuse) return false;
              value = t;
              return true;
            }};
  }
};

class SavedProfileSession : public ::testing::Test {
 protected:
  ordered_json file_json(const char* name = "user_session.json") const {
    return ordered_json::parse(dir.read(name).toStdString());
  }
  zelo::test::TempDir dir;
  TokenSlot token;
};

TEST_F(SavedProfileSession, StoreWritesTheUserOnlyAndClearUndoesAll) {
  SavedProfileSessionStore store(dir.path(), token.access());
  // The extra member shows that the user object is kept whole, not reduced to known fields.
  const ordered_json user{{"username", "ada"}, {"email", "ada@example.invalid"}, {"extra", 1}};
  ASSERT_TRUE(store.store_session(user, "tok-123"));
  EXPECT_EQ(file_json(), (ordered_json{{"user", user}}));
  EXPECT_FALSE(dir.read("user_session.json").contains("tok-123"));
  EXPECT_TRUE(dir.read("user_session.json").startsWith("{\n  \"user\""));  // indent 2
  EXPECT_EQ(token.value, "tok-123");
  const auto loaded = store.load_saved_profile_session();
  EXPECT_EQ(loaded.user, user);
  EXPECT_EQ(loaded.token, QString("tok-123"));

  store.clear_session();
  EXPECT_FALSE(dir.exists("user_session.json"));
  EXPECT_TRUE(token.value.isEmpty());
  const auto after = store.load_saved_profile_session();
  EXPECT_FALSE(after.user);
  EXPECT_FALSE(after.token);
}

TEST_F(SavedProfileSession, UnreadableOrOddFilesReadAsNoUser) {
  SavedProfileSessionStore store(dir.path(), token.access());
  // An empty file, broken JSON, a list, and a user that is text or null all load as no user
  // instead of raising an error.
  for (const char* content : {"", "not json", "[1]", R"({"user": "ada"})", R"({"user": null})"}) {
    SCOPED_TRACE(content);
    dir.write("user_session.json", content);
    EXPECT_FALSE(store.load_saved_profile_session().user);
  }
  QDir(dir.path()).remove("user_session.json");
  QDir(dir.path()).mkdir("user_session.json");  // a folder where the file was
  EXPECT_FALSE(store.load_saved_profile_session().user);
  EXPECT_FALSE(store.store_session(ordered_json{{"username", "ada"}}, "t"));
  EXPECT_TRUE(token.value.isEmpty());  // the file failed first: no token stored
}

TEST_F(SavedProfileSession, LegacyTokenMovesIntoTheProtectedSetting) {
  dir.write("user_session.json", R"({"user": {"username": "ada"}, "token": " old-tok "})");
  SavedProfileSessionStore store(dir.path(), token.access());
  const auto loaded = store.load_saved_profile_session();
  EXPECT_EQ(loaded.token, QString("old-tok"));
  EXPECT_EQ(token.value, "old-tok");
  // After a successful move the file is rewritten without the token, so only the protected copy is
  // left.
  EXPECT_EQ(file_json(), ordered_json::parse(R"({"user": {"username": "ada"}})"));

  // A token already protected is newer: the file's is dropped, not used.
  dir.write("user_session.json", R"({"user": {"username": "ada"}, "token": "stale"})");
  token.value = "current";
  EXPECT_EQ(store.load_saved_profile_session().token, QString("current"));
  EXPECT_FALSE(file_json().contains("token"));

  // When the protected store refuses, the file keeps it rather than lose it.
  dir.write("user_session.json", R"({"user": {"username": "ada"}, "token": "kept"})");
  token.value.clear();
  token.refuse = true;
  (void)store.load_saved_profile_session();
  EXPECT_TRUE(file_json().contains("token"));
}

TEST_F(SavedProfileSession, DeviceIdIsMadeOnceAndReused) {
  const QString first = zelo::config::read_or_make_device_id(dir.path());
  // The pattern is that of a random UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                  .match(first)
                  .hasMatch());
  EXPECT_EQ(dir.read("device_id.txt"), first.toUtf8());  // no line end
  EXPECT_EQ(zelo::config::read_or_make_device_id(dir.path()), first);
  // An id already in the file is used whatever its form; only the surrounding blanks are removed.
  dir.write("device_id.txt", "  given-id \n");
  EXPECT_EQ(zelo::config::read_or_make_device_id(dir.path()), "given-id");
}

// A write cut short by a full disk leaves an empty file (or one of blanks):
// the id is made anew and stored, not sent empty for good.
TEST_F(SavedProfileSession, EmptyDeviceIdIsMadeAnew) {
  for (const QByteArray& empty : {QByteArray(), QByteArray(" \n")}) {
    dir.write("device_id.txt", empty);
    const QString made = zelo::config::read_or_make_device_id(dir.path());
    EXPECT_FALSE(made.isEmpty());
    EXPECT_EQ(dir.read("device_id.txt"), made.toUtf8());
    // The second call returns the same id, so the new one was stored and is not made again each
    // time.
    EXPECT_EQ(zelo::config::read_or_make_device_id(dir.path()), made);
  }
}

}  // namespace
