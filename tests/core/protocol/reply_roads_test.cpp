// The two roads that read the calls of a reply: the batch parse of the
// finished reply and the streaming extractor fed while it arrives. For the
// same reply both must give the same calls, in order, with their values
// intact, whatever the size of a body.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>

#include "core/common/text_utils.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/protocol/tool_call_format.h"
#include "call_text.h"

using namespace zelo::protocol;
using namespace zelo::protocol::test;

namespace {

struct SeenCall {
  QString tool;
  ToolParams params;
  bool operator==(const SeenCall&) const = default;
};

std::vector<SeenCall> batch_road(const QString& reply) {
  std::vector<SeenCall> out;
  for (const auto& call : parse_reply_tool_calls(reply)) out.push_back({call.tool_name, call.params});
  return out;
}

// The reply arrives in pieces of `chunk` characters; the extractor is asked
// after every piece.
std::vector<SeenCall> streaming_road(const QString& reply, qsizetype chunk) {
  StreamingCallExtractor extractor;
  std::vector<SeenCall> out;
  QString so_far;
  for (qsizetype pos = 0; pos < reply.size(); pos += chunk) {
    so_far.append(QStringView(reply).mid(pos, chunk));
    for (auto& call : extractor.extract_new_complete_calls(so_far)) out.push_back({call.tool_name, call.params});
  }
  return out;
}

std::string names(const std::vector<SeenCall>& calls) {
  std::string out;
  for (const auto& c : calls) out += c.tool.toStdString() + "(" + c.params.value("file_path").toStdString() + ") ";
  return out;
}

}  // namespace

TEST(ReplyRoads, TwelveMillionCharacterBodyBetweenTwoSmallCalls) {
  // The regular-expression engine gave up on bodies of this size and
  // reported "no match", losing this call and every call behind it.
  QString big;
  big.reserve(12'000'100);
  for (int line = 0; big.size() < 12'000'000; ++line) {
    big += QStringLiteral("<div class=\"row\" id=\"r%1\"><p>Satır %1 — çalışma 😀</p></div>\n").arg(line);
  }
  big += QStringLiteral("</html>");  // values are trimmed: the body ends in text
  const QString reply = u("Writing three files.\n") + write_call("a.txt", "first") + "\n" +
                        write_call("big.html", big) + "\n" +
                        u("<invoke name=\"read_file\"><parameter name=\"file_path\">c.txt</parameter></INVOKE> done");

  const auto batch = batch_road(reply);
  ASSERT_EQ(batch.size(), 3u) << names(batch);
  EXPECT_EQ(batch[0].params.value("content"), "first");
  EXPECT_EQ(batch[1].params.value("file_path"), "big.html");
  EXPECT_TRUE(batch[1].params.value("content") == big) << "the big body changed";
  EXPECT_EQ(batch[2].tool, "READ_FILE");
  EXPECT_EQ(batch[2].params.value("file_path"), "c.txt");

  EXPECT_TRUE(streaming_road(reply, 1 << 20) == batch);
}

TEST(ReplyRoads, ThoughtTextInsideFileContentIsWrittenUnchanged) {
  const QString notes = u("Use a <thought> tag to think;\n  close it with </thought>.\n<thought>\nleft open");
  const QString open_only = u("Mention <thought> once and never close it.");
  struct Case {
    const char* name;
    QString reply;
    std::vector<std::pair<QString, QString>> calls;  // file_path, content
  } cases[] = {
      {"content holds <thought>, no prose thought", write_call("a.md", open_only) + " done",
       {{"a.md", open_only}}},
      {"content holds <thought>, prose thought block later",
       write_call("a.md", open_only) + u(" <thought>is it right?</thought> ") + write_call("b.md", "B"),
       {{"a.md", open_only}, {"b.md", "B"}}},
      {"content holds both tags", write_call("notes.md", notes) + u("<thought>x</thought>"), {{"notes.md", notes}}},
      {"a call inside a prose thought block is dropped",
       u("<thought>maybe ") + write_call("no.txt", "never") + u(" no</THOUGHT>") + write_call("yes.txt", "Y"),
       {{"yes.txt", "Y"}}},
      {"a call inside a prose think block is dropped, as in a thought block",
       u("<think>maybe ") + write_call("no.txt", "never") + u(" no</think>") + write_call("yes.txt", "Y"),
       {{"yes.txt", "Y"}}},
      {"a think block closes at its own closer only",
       u("<think>a</thought> ") + write_call("no.txt", "never") + u("</think><thought>b</think> ") +
           write_call("gone.txt", "G") + u("</thought>") + write_call("yes.txt", "Y"),
       {{"yes.txt", "Y"}}},
      {"a prose thought whose closer lies in a later call's body takes the call with it",
       u("<thought>plan ") + write_call("gone.md", u("ends </thought> here")) + " " + write_call("kept.md", "K"),
       {{"kept.md", "K"}}},
  };
  for (const auto& c : cases) {
    std::vector<SeenCall> expected;
    for (const auto& [path, content] : c.calls) {
      expected.push_back({"WRITE_FILE", ToolParams{{"file_path", path}, {"content", content}}});
    }
    EXPECT_EQ(batch_road(c.reply), expected) << c.name << ": " << names(batch_road(c.reply));
    for (qsizetype chunk : {1, 7, 4096}) {
      EXPECT_EQ(streaming_road(c.reply, chunk), expected) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(ReplyRoads, AnOpenProseThoughtHoldsLaterCallsBackFromTheStreamingRoad) {
  // While a thought block is open its closer may still come and take the
  // calls behind it along, so the streaming road leaves them to the batch
  // pass, which keeps them when the reply ends with the block still open.
  const QString reply = u("I never close this <thought> tag. ") + write_call("a.txt", "A");
  ASSERT_EQ(batch_road(reply).size(), 1u);
  EXPECT_TRUE(streaming_road(reply, 5).empty());
  // Once it closes, the calls behind it are returned.
  const QString closed = reply + u("</thought>") + write_call("b.txt", "B");
  const auto streamed = streaming_road(closed, 5);
  ASSERT_EQ(streamed.size(), 1u);
  EXPECT_EQ(streamed[0].params.value("file_path"), "b.txt");
  EXPECT_EQ(batch_road(closed), streamed);
}

TEST(ReplyRoads, GeneratedRepliesGiveTheirCallsOnBothRoads) {
  // Well-formed replies whose calls are known: values of every kind (plain,
  // padded, CDATA, Base64 of text holding closers, "<thought>" text, several
  // scripts), closers and tags in any case, thought blocks in the prose
  // (their calls do not count), and prose with stray tag fragments.
  std::mt19937 rng(7);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  auto any_case = [&](QString word) {
    for (auto& c : word) {
      if (c.isLetter() && pick(0, 1)) c = c.toUpper();
    }
    return word;
  };
  const QString texts[] = {u("plain"), u("<div>ş</div>\n<p>ç</p>"), u("a <thought> b"), u("😀 İ ğ"),
                           u("line1\r\nline2"), u("x = \"</para\" + 'meter>'"), u("</thought> stray")};
  auto value_of = [&](const QString& text) -> QString {
    switch (pick(0, 3)) {
      case 0: return u("  ") + text + u(" \n");
      case 1: return u("<![CDATA[") + text + u("]]>");
      case 2: return u("[BASE64:") + QString::fromLatin1((text + u("</call>")).toUtf8().toBase64()) + u("]");
      default: return text;
    }
  };
  auto decoded = [&](const QString& written, const QString& text) {
    return written.startsWith(u"[BASE64:") ? text + u("</call>") : text;
  };

  for (int round = 0; round < 300; ++round) {
    QString reply;
    std::vector<SeenCall> expected;
    const int parts = pick(1, 12);
    for (int part = 0; part < parts; ++part) {
      const int kind = pick(0, 5);
      if (kind <= 2) {
        const QString tool = kind == 0 ? u("write_file") : kind == 1 ? u("READ_FILE") : u("Terminal");
        const QString path = QStringLiteral("f%1_%2.txt").arg(round).arg(part);
        const QString text = texts[pick(0, 6)];
        const QString written = value_of(text);
        QString body;
        ToolParams params;
        if (tool == u("Terminal")) {
          body = u("<parameter name=\"command\">") + written + any_case(u("</parameter>"));
          params.set("command", decoded(written, text));
        } else {
          body = u("<parameter name='file_path'>") + path + u("</parameter>");
          params.set("file_path", path);
          if (tool == u("write_file")) {
            // The last value may go without its close tag.
            body += u("<parameter\nname=\"content\">") + written + (pick(0, 1) ? u("</parameter>") : QString());
            params.set("content", decoded(written, text));
          }
        }
        reply += u("<") + any_case(pick(0, 1) ? u("call") : u("invoke")) + u(" name=\"") + tool + u("\">") + body +
                 u("</") + any_case(pick(0, 1) ? u("call") : u("invoke")) + u(">");
        expected.push_back({tool.toUpper(), params});
      } else if (kind == 3) {
        reply += u("<thought>maybe <call name=\"WRITE_FILE\"><parameter name=\"file_path\">x</parameter>"
                   "<parameter name=\"content\">y</parameter></call></") + any_case(u("thought")) + u(">");
      } else {
        const char* prose[] = {"Done. ", "AI: next\n", "</call> stray ", "<call name=\"X\"", " <param ", "😀\n"};
        reply += u(prose[pick(0, 5)]);
      }
    }
    ASSERT_EQ(batch_road(reply), expected) << reply.toStdString();
    ASSERT_EQ(streaming_road(reply, pick(1, 64)), expected) << reply.toStdString();
  }
}
