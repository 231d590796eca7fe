// The session file read entry by entry against the whole read it stands
// in for (a parse of the file into a tree, normalised, then made into
// messages and masked): for every shape of stored chat both reach the same
// verdict on the file, the same record and, for a list in its normal
// form, the same messages; any other list is left to the whole read.
#include "core/session/session_chat_read.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "core/common/held_secrets.h"
#include "core/session/chat_history.h"
#include "core/session/session_records.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

// The reason without the name the file was kept under (a time in it).
QString reason_of(const std::optional<QString>& reason) {
  if (!reason) return QString();
  // The name after this mark can differ between the two reads, so the text is cut there: "bad
  // (kept as x)" becomes "bad". A reason without the mark is returned whole, and no reason gives a
  // null string.
  const qsizetype kept = reason->indexOf(QLatin1String(" (kept as"));
  return kept < 0 ? *reason : reason->left(kept);
}

// Each text is written twice and read by both roads. The expected values are built from the whole
// read step by step: take the chat out, normalise it, make messages, mask them. A new stored shape
// needs only a line in `files`, since only the doubled chat is judged by its name.
TEST(SessionChatReadTest, EveryStoredShapeReadsAsTheWholeReadReadsIt) {
  // The chat stands between other members, so the read by entries has to keep what comes before
  // and after it. The reply quotes the key that the second round holds, which gives masking
  // something to change.
  const std::string normal = json{{"last_project", "/p"},
                                  {"chat_messages", normalize_session_chat_messages(stored_chat_messages(
                                                        {ChatMessage::user_turn("istek", "builder", "seçili", std::nullopt,
                                                                                std::nullopt, 1.5),
                                                         ChatMessage::assistant_reply("cevap sk-held-0123456789abcdef", 2),
                                                         ChatMessage::new_chat_marker(3)}))},
                                  {"current_file", "a.py"}}
                                .dump(4);
  // The texts are std::string, since one of them holds a NUL byte, at which a plain character
  // pointer would end.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty file", ""},
      {"cut short", normal.substr(0, normal.size() / 2)},
      {"not UTF-8", "{\"chat_messages\": [{\"role\": \"user\", \"content\": \"\xff\"}]}"},
      {"a NUL byte after the object", normal + std::string(1, '\0')},
      {"nested too deep", std::string(600, '[') + std::string(600, ']')},
      {"a list at the top", "[1, 2]"},
      {"no chat", "{\"last_project\": \"/p\", \"todo_data\": null}"},
      {"an empty chat", "{\"chat_messages\": [], \"last_model\": \"m\"}"},
      {"as the application writes it", normal},
      {"after a byte-order mark", "\xEF\xBB\xBF" + normal},
      {"escapes and surrogate pairs",
       "{\"chat_messages\": [{\"role\": \"user\", \"content\": \"\\u00e7 \\ud83d\\ude00 \\\" \\\\ \\n \\t \\/ \xc3\xa7\", "
       "\"selected_text\": \"\", \"timestamp\": 1, \"snapshot_id\": null, \"id\": 0, \"key\": \"k0\"}, "
       "{\"role\": \"assistant\", \"content\": \"\\ud83c\\udf89 ok\", \"selected_text\": \"\", \"timestamp\": 2, "
       "\"post_snapshot_id\": null, \"key\": \"k1\"}]}"},
      {"members a save leaves out", "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"x\", \"key\": \"k\"}]}"},
      {"a lone surrogate", "{\"chat_messages\": [{\"role\": \"user\", \"content\": \"\\ud83d\", \"key\": \"k\"}]}"},
      {"an older role name", "{\"chat_messages\": [{\"role\": \"Bot\", \"content\": \"x\", \"key\": \"k\"}]}"},
      {"an entry without a key", "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"x\"}]}"},
      {"a system line of the older form", "{\"chat_messages\": [{\"role\": \"system\", \"text\": \" eski \", \"key\": \"k\"}]}"},
      {"an entry that is not an object", "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"x\", \"key\": \"k\"}, 5]}"},
      {"content that is not text", "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": 5, \"key\": \"k\"}]}"},
      {"a reply with a thought block",
       "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"a<thought>b</thought>c\", \"key\": \"k\"}]}"},
      {"a user id out of place",
       "{\"chat_messages\": [{\"role\": \"user\", \"content\": \"x\", \"id\": 4, \"key\": \"k\"}]}"},
      {"a chat that is not a list", "{\"chat_messages\": {\"role\": \"user\"}}"},
      {"the chat twice",
       "{\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"a\", \"key\": \"k\"}], "
       "\"chat_messages\": [{\"role\": \"assistant\", \"content\": \"b\", \"key\": \"j\"}]}"},
  };
  for (const bool masking : {false, true}) {
    common::HeldSecretShare held;
    if (masking) held.publish({QStringLiteral("sk-held-0123456789abcdef")});
    for (const auto& [name, text] : files) {
      SCOPED_TRACE(std::string(name) + (masking ? ", a secret held" : ""));
      test::TempDir dir;
      // Each read gets a copy of its own: a read may move its file away, and the other would then
      // find none.
      const QString streamed_path = dir.write("a/demo_session.json", QByteArray::fromStdString(text));
      const QString whole_path = dir.write("b/demo_session.json", QByteArray::fromStdString(text));

      const SessionChatRead streamed = read_session_chat(streamed_path);
      SessionFileRead whole = read_session_file(whole_path);
      EXPECT_EQ(reason_of(streamed.file.set_aside_reason), reason_of(whole.set_aside_reason));
      EXPECT_EQ(streamed.file.existed, whole.existed);
      EXPECT_EQ(streamed.file.digest, whole.digest);
      EXPECT_EQ(QFile::exists(streamed_path), QFile::exists(whole_path)) << "set aside alike";
      // Asked before the member is erased below, and before `operator[]`, which would add a null
      // member where there is none.
      const bool had_chat = whole.object.contains("chat_messages");
      EXPECT_EQ(streamed.has_chat, had_chat);
      const json stored = had_chat ? whole.object["chat_messages"] : json::array();
      const json normalised = normalize_session_chat_messages(stored);
      std::vector<ChatMessage> messages = chat_messages_from_normalised(normalised);
      // Copied before `keep_entries` masks the list in place; the last check compares the two to
      // learn whether anything was masked.
      const std::vector<ChatMessage> unmasked = messages;
      keep_entries(messages);
      // The streamed record comes without the chat, so it leaves the expected one too.
      // ordered_json compares members in their order, so that order has to match as well.
      whole.object.erase("chat_messages");
      EXPECT_EQ(streamed.file.object, whole.object);
      // A text without a chat counts as normal form: `differs` is false and the expected messages
      // are empty. Where normalising changes anything in a stored list, the streamed read has to
      // decline it.
      const bool differs = had_chat && normalised_chat_differs(normalised, stored);
      // A chat that stands twice is left to the whole read too (which keeps
      // the last one), though that one is in its normal form.
      const bool twice = std::string(name) == "the chat twice";
      EXPECT_EQ(streamed.normal_form, !differs && !twice);
      if (!streamed.normal_form) {
        // A declined list hands over no messages, not even entries read before the one out of
        // form, so a caller cannot take part of a chat for all of it.
        EXPECT_TRUE(streamed.messages.empty());
        continue;
      }
      EXPECT_EQ(streamed.messages, messages);
      // Where masking changed nothing, the pointer has to be set. With the key held, the reply in
      // the normal text changes, so the pointer has to be null: the messages are no longer those
      // the file stores.
      EXPECT_EQ(streamed.stored_under != nullptr, messages == unmasked) << "known only when nothing was masked";
    }
  }
}

}  // namespace
}  // namespace zelo::session
