#include "core/protocol/streaming_call_extractor.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"
#include "call_text.h"

using namespace zelo::protocol;
using namespace zelo::protocol::test;

namespace {

// Feeds the reply in pieces of `step` characters and collects every record.
std::vector<StreamedToolCall> feed(StreamingCallExtractor& ex, const QString& reply, int step) {
  std::vector<StreamedToolCall> all;
  for (int n = step; n < reply.size() + step; n += step) {
    for (auto& c : ex.extract_new_complete_calls(reply.left(n))) all.push_back(std::move(c));
  }
  return all;
}

}  // namespace

TEST(StreamingCallExtractor, EachCallIsReturnedOnce) {
  StreamingCallExtractor ex;
  const QString first = "intro " + write_call("a.txt", "A");
  const auto r1 = ex.extract_new_complete_calls(first);
  ASSERT_EQ(r1.size(), 1u);
  EXPECT_EQ(r1[0].tool_name, "WRITE_FILE");
  EXPECT_EQ(r1[0].params.value("file_path"), "a.txt");
  EXPECT_EQ(r1[0].end_pos, first.size());
  EXPECT_TRUE(ex.extract_new_complete_calls(first).empty());

  const QString both = first + "\n<invoke name='read_file'><parameter name=\"file_path\">b.txt</parameter></INVOKE>";
  const auto r2 = ex.extract_new_complete_calls(both);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0].tool_name, "READ_FILE");
  EXPECT_EQ(r2[0].end_pos, both.size());

  ex.reset();
  EXPECT_EQ(ex.extract_new_complete_calls(both).size(), 2u);
}

TEST(StreamingCallExtractor, ChunkedFeedMatchesOneFullScan) {
  // Calls with closers of mixed case, a call inside a thought block (not
  // returned, as the batch pass drops it), content holding HTML closers and
  // CDATA, an emoji before the calls (offsets count code points), a stray
  // closer and an opener that never closes.
  const QString reply = u("😀 start <thought><call name=\"TERMINAL\"><parameter name=\"command\">ls</parameter></CALL></thought>\n") +
                        write_call("p.html", u("<![CDATA[<div>ş</div></p>]]>")) + u("\n</call> stray\n") +
                        write_call("q.css", "a { }") + u("\n<call name=\"WRITE_FILE\"><parameter name=\"file_path\">r");
  StreamingCallExtractor whole;
  const auto expected = whole.extract_new_complete_calls(reply);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0].params.value("content"), u("<div>ş</div></p>"));
  const qsizetype first_end = reply.indexOf("</call>", reply.indexOf("p.html")) + 7;
  EXPECT_EQ(expected[0].end_pos, zelo::common::cp_length(reply.left(first_end)));
  EXPECT_EQ(expected[1].params.value("file_path"), "q.css");
  for (int step : {1, 3, 7, 64}) {
    StreamingCallExtractor ex;
    EXPECT_EQ(feed(ex, reply, step), expected) << "step " << step;
  }
}

TEST(StreamingCallExtractor, FollowUpRepliesShareTheOffsets) {
  StreamingCallExtractor ex;
  const QString first = write_call("a.txt", "A");
  ASSERT_EQ(ex.extract_new_complete_calls(first).size(), 1u);
  // A new reply whose call ends at the same offset is left to the batch pass;
  // one that ends elsewhere is returned.
  EXPECT_TRUE(ex.extract_new_complete_calls(write_call("b.txt", "B")).empty());
  const QString longer = write_call("bb.txt", "B");
  const auto r = ex.extract_new_complete_calls(longer);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].params.value("file_path"), "bb.txt");
  // A longer new reply that does not extend the previous text is read from
  // its start: its first call is found although it lies before the old end.
  const QString other = u("new reply ") + write_call("c.txt", "C") + u(" and more text beyond the old end");
  const auto r3 = ex.extract_new_complete_calls(other);
  ASSERT_EQ(r3.size(), 1u);
  EXPECT_EQ(r3[0].params.value("file_path"), "c.txt");
}

TEST(StreamingCallExtractor, ParameterValues) {
  StreamingCallExtractor ex;
  struct Case {
    QString raw;
    QString expected;
  } cases[] = {
      {"  text  \n", "text"},
      {" <![CDATA[ inner ]]> ", " inner "},
      // A value that merely holds a CDATA section is written whole.
      {"<svg><style><![CDATA[.a{}]]></style></svg>", "<svg><style><![CDATA[.a{}]]></style></svg>"},
      {"[BASE64:" + QString::fromLatin1(QByteArray("</call>").toBase64()) + "]", "</call>"},
      {"[BASE64:aGk]", "[BASE64:aGk]"},
  };
  for (const auto& c : cases) {
    const auto params = ex._parse_params("<parameter name=\"content\">" + c.raw);
    EXPECT_EQ(params.value("content"), c.expected) << c.raw.toStdString();
  }
  // A WRITE_FILE that names its path "path" gets no file_path here.
  const auto calls = ex.extract_new_complete_calls(
      u("<call name=\"WRITE_FILE\"><parameter name=\"path\">a</parameter><parameter name=\"content\">x</parameter></call>"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].params.contains("file_path"));
}

TEST(StreamingCallExtractor, PartialWriteSalvage) {
  const QString twenty = "12345678901234567890";
  const QString open = u("<call name=\"write_file\"><parameter name=\"file_path\"> a.txt </parameter><parameter name=\"content\">");
  struct Case {
    const char* name;
    QString reply;
    std::optional<QString> content;
  } cases[] = {
      {"exactly 20", open + twenty + "  \n", twenty},
      {"19", open + twenty.left(19), std::nullopt},
      {"20 code points", open + u("😀😀😀😀😀😀😀😀😀😀ççççççççç"), std::nullopt},
      {"closed", open + twenty + "</parameter></call>", std::nullopt},
      {"closed by a later call", open + twenty + "</parameter><call name=\"X\">y</invoke>", std::nullopt},
      {"cut in the path", u("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.tx"), std::nullopt},
      {"no content", u("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.txt</parameter>"), std::nullopt},
      {"cdata without closer", open + "  <![CDATA[" + twenty + "<parameter name=\"x\">zz", twenty},
      {"cdata with closer", open + "<![CDATA[" + twenty + "]]></parameter>", twenty},
      {"closed content, cut next param", open + "  " + twenty + "</parameter>\n<parameter name=\"mode\">ov",
       "  " + twenty},
      {"close tag at the end", open + twenty + "</parameter>  \n", twenty},
      {"no write", u("<call name=\"READ_FILE\"><parameter name=\"file_path\">a</parameter>"), std::nullopt},
  };
  StreamingCallExtractor ex;
  for (const auto& c : cases) {
    const auto got = ex.extract_partial_write_file(c.reply);
    ASSERT_EQ(got.has_value(), c.content.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->content, *c.content) << c.name;
      EXPECT_EQ(got->file_path, "a.txt") << c.name;
      EXPECT_TRUE(got->is_partial);
    }
  }
  // Twenty code points outside the BMP are enough.
  EXPECT_TRUE(ex.extract_partial_write_file(open + u("😀😀😀😀😀😀😀😀😀😀çççççççççç")).has_value());
  // The last opener counts: an earlier closed write does not hide a cut one.
  EXPECT_TRUE(ex.extract_partial_write_file(write_call("x", "y") + open + twenty).has_value());
}
