#include "core/engine/masked_chat_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/engine/http/network_error.h"

namespace zelo::engine {
namespace {

common::SecretMask key_mask() {
  common::SecretMask mask;
  mask.add(QStringLiteral("sk-Ab/9+x=Z"));
  return mask;
}

// Records given in advance, then (optionally) a failure.
class ScriptedStream final : public ChatStream {
 public:
  ScriptedStream(std::vector<ChatStreamChunk> chunks, std::function<void()> fail = nullptr)
      : chunks_(std::move(chunks)), fail_(std::move(fail)) {}
  std::optional<ChatStreamChunk> next() override {
    if (index_ < chunks_.size()) return chunks_[index_++];
    if (fail_) std::exchange(fail_, nullptr)();
    return std::nullopt;
  }

 private:
  std::vector<ChatStreamChunk> chunks_;
  size_t index_ = 0;
  std::function<void()> fail_;
};

struct Read {
  std::vector<ChatStreamChunk> chunks;
  QString shown;
  QString written;
  QString thinking;
  std::optional<std::string> failure;
};

Read read_all(ChatStream& stream) {
  Read out;
  try {
    while (auto chunk = stream.next()) {
      out.shown += chunk->content.value_or(QString());
      out.written += chunk->text_for_project_files();
      out.thinking += chunk->thinking.value_or(QString());
      out.chunks.push_back(*chunk);
    }
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  return out;
}

ChatStreamChunk thought(const QString& text) {
  ChatStreamChunk c;
  c.thinking = text;
  return c;
}

// A key split across records, in the text and in the thinking: no record
// shows a part of it, the joined text is the reply masked, and the records
// carry the reply as written for the tool calls. What waited for the next
// record goes out before the final one.
TEST(MaskedChatStream, ASplitKeyIsMaskedWholeAndTheWrittenTextKept) {
  const QString reply = QStringLiteral("Your key sk-Ab/9+x=Z has no credit left. sk-Ab");
  MaskedChatStream stream(std::make_unique<ScriptedStream>(std::vector<ChatStreamChunk>{
                              thought(QStringLiteral("the user's key sk-A")), thought(QStringLiteral("b/9+x=Z.")),
                              ChatStreamChunk::text(reply.left(12)), ChatStreamChunk::text(reply.mid(12, 10)),
                              ChatStreamChunk::text(reply.mid(22)), ChatStreamChunk::final_record(QStringLiteral("stop"))}),
                          key_mask());
  const Read read = read_all(stream);
  EXPECT_FALSE(read.failure);
  EXPECT_EQ(read.shown, key_mask().apply(reply));
  EXPECT_EQ(read.written, reply);
  EXPECT_EQ(read.thinking, QStringLiteral("the user's key ***********."));
  // No record before the last shows the key's beginning: it waited until
  // the key was whole. (The reply's own last "sk-Ab" is no key.)
  for (const ChatStreamChunk& c : read.chunks) {
    if (!c.done) {
      EXPECT_FALSE(c.content.value_or(QString()).contains(QStringLiteral("sk-A"))) << c.content->toStdString();
    }
  }
  ASSERT_FALSE(read.chunks.empty());
  EXPECT_TRUE(read.chunks.back().done);
  EXPECT_EQ(read.chunks.back().content.value_or(QString()), QStringLiteral("sk-Ab"))
      << "the held end rides on the final record, part of the reply";
}

// The local server's final record carries text and its own record: both
// masked.
TEST(MaskedChatStream, TheBackendsRecordIsMaskedToo) {
  const nlohmann::ordered_json record = {{"model", "m"},
                                         {"message", {{"role", "assistant"}, {"content", "key sk-Ab/9+x=Z"}}},
                                         {"done", true},
                                         {"done_reason", "stop"}};
  MaskedChatStream stream(std::make_unique<ScriptedStream>(std::vector<ChatStreamChunk>{ChatStreamChunk::from_json(record)}),
                          key_mask());
  const Read read = read_all(stream);
  ASSERT_EQ(read.chunks.size(), 1u);
  EXPECT_EQ(read.shown, QStringLiteral("key ***********"));
  EXPECT_EQ(read.chunks[0].to_json()["message"]["content"], "key ***********");
  EXPECT_EQ(read.chunks[0].to_json()["model"], "m");
}

// A failure: what came before goes out first (what waited included), then
// the failure with its text masked; an error record likewise after the
// reply's last text, its own text masked whole.
TEST(MaskedChatStream, FailuresComeAfterTheTextTheirTextsMasked) {
  {
    MaskedChatStream stream(std::make_unique<ScriptedStream>(
                                std::vector<ChatStreamChunk>{ChatStreamChunk::text(QStringLiteral("part one sk-Ab/9"))},
                                [] { throw std::runtime_error("Kimi API error (401): bad key sk-Ab\\/9+x=Z"); }),
                            key_mask());
    const Read read = read_all(stream);
    EXPECT_EQ(read.shown, QStringLiteral("part one sk-Ab/9")) << "not the key: it never came whole";
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(*read.failure, "Kimi API error (401): bad key ************");
  }
  {
    // Nothing to mask: the failure goes on as it was thrown.
    MaskedChatStream stream(std::make_unique<ScriptedStream>(std::vector<ChatStreamChunk>{},
                                                             [] { throw http::NetworkError("timed out", true, true); }),
                            key_mask());
    try {
      stream.next();
      ADD_FAILURE() << "no failure";
    } catch (const http::NetworkError& e) {
      EXPECT_STREQ(e.what(), "timed out");
    }
  }
  {
    MaskedChatStream stream(
        std::make_unique<ScriptedStream>(std::vector<ChatStreamChunk>{
            ChatStreamChunk::text(QStringLiteral("almost sk-")),
            ChatStreamChunk::broken_stream_record(QStringLiteral("refused sk-Ab/9+x=Z"), QStringLiteral("Kimi"))}),
        key_mask());
    const Read read = read_all(stream);
    ASSERT_EQ(read.chunks.size(), 3u);
    EXPECT_EQ(read.chunks[1].content.value_or(QString()), QStringLiteral("sk-"));
    EXPECT_EQ(read.chunks[2].content.value_or(QString()), QStringLiteral("Error: refused ***********"));
    EXPECT_EQ(read.chunks[2].broken_stream.value_or(QString()), QStringLiteral("Kimi"));
  }
}

// A 15 MB one-line error is kept to its beginning and a line saying how
// much was left out.
TEST(MaskedChatStream, ErrorRecordsAreBounded) {
  const QString huge(15 * 1024 * 1024, QLatin1Char('x'));
  const ChatStreamChunk record = ChatStreamChunk::broken_stream_record(huge, QStringLiteral("OpenAI"));
  const QString text = record.content.value_or(QString());
  EXPECT_LT(text.size(), 70 * 1024);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Error: xxxx")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n[15663104 more characters of this text were left out]")))
      << text.right(80).toStdString();
}

}  // namespace
}  // namespace zelo::engine
