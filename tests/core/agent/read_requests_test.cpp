// READ_FILE calls as requests, their labels and layout, and the cap.
#include <gtest/gtest.h>

#include "core/agent/read_requests.h"

namespace zelo::agent {
namespace {

using Opt = std::optional<int64_t>;

// Checks the functions that turn a READ_FILE call into a path with optional lines, and those that
// turn a finished read into the text the model gets. The tables pair an input with its outcome, so
// that each rule is one row and a failure names its input. The paths are plain strings here: no
// file has to exist and no state is carried from one check to the next.
protocol::ToolParams params(std::initializer_list<std::pair<const char*, const char*>> values) {
  protocol::ToolParams p;
  for (const auto& [k, v] : values) p.set(QString::fromUtf8(k), QString::fromUtf8(v));
  return p;
}

TEST(ReadRequests, CallsBecomeAPathAndLines) {
  struct Case {
    protocol::ToolParams call;
    QString path;
    Opt start, end;
  };
  // A start alone gets an end 119 lines later, which makes 120 lines: 40 gives 159 and 9 gives
  // 128. Two numbers in the wrong order are swapped. An empty start_line still hides line_start,
  // so no start comes out of that row, and values such as -2 and x are dropped.
  const std::vector<Case> cases = {
      {params({{"file_path", "src/app.js:40"}}), "src/app.js", 40, 159},
      {params({{"file_path", "src/app.js:40-60"}}), "src/app.js", 40, 60},
      {params({{"file_path", "src/app.js 40 10"}}), "src/app.js", 10, 40},
      {params({{"file_path", "**src/app.js**"}}), "src/app.js", std::nullopt, std::nullopt},
      {params({{"file_path", "`a.py`"}, {"end_line", "30"}}), "a.py", std::nullopt, 30},
      {params({{"file_path", "a.py:5"}, {"start_line", "9"}}), "a.py", 9, 128},  // the parameter wins
      {params({{"file_path", "a.py"}, {"line_start", " 3 "}, {"line_end", "4"}}), "a.py", 3, 4},
      {params({{"file_path", "a.py"}, {"start_line", ""}, {"line_start", "3"}}), "a.py", std::nullopt, std::nullopt},
      {params({{"file_path", "a.py"}, {"start_line", "-2"}, {"end_line", "x"}}), "a.py", std::nullopt, std::nullopt},
      {params({{"file_path", "notes:12"}}), "notes:12", std::nullopt, std::nullopt},  // no extension
  };
  for (const Case& c : cases) {
    const ReadRequest r = normalize_read_request(c.call);
    EXPECT_EQ(r.file_path, c.path) << c.call.value("file_path").toStdString();
    EXPECT_EQ(r.start_line, c.start) << c.call.value("file_path").toStdString();
    EXPECT_EQ(r.end_line, c.end) << c.call.value("file_path").toStdString();
  }
  // A bare string goes through the same rules: 7 + 119 = 126.
  EXPECT_EQ(normalize_read_request(QStringLiteral("a.md 7")).end_line, 126);
}

TEST(ReadRequests, LabelsCapsAndTheResultLayout) {
  ReadRequest r{QStringLiteral("src/app.js"), 40, 159, {}};
  EXPECT_EQ(format_read_request_label(r), QStringLiteral("src/app.js:40-159"));
  // Lines passed in replace those of the request, so a label can show what was really read.
  EXPECT_EQ(format_read_request_label(r, 40, 100), QStringLiteral("src/app.js:40-100"));
  // Without a start the label is just the path, even though an end of 9 is known.
  EXPECT_EQ(format_read_request_label(ReadRequest{QStringLiteral("a"), std::nullopt, 9, {}}), QStringLiteral("a"));

  // The rows fit three characters a token, held between 15000 and 80000: 16000 gives 48000, 2000
  // would give 6000 and is raised, and 64000 would give 192000 and is lowered.
  for (const auto& [tokens, cap] : std::vector<std::pair<int64_t, int64_t>>{{2000, 15000}, {16000, 48000}, {64000, 80000}})
    EXPECT_EQ(read_cap_chars(tokens), cap) << tokens;

  EXPECT_EQ(cut_read_text(QStringLiteral("abcdefg"), 7), QStringLiteral("abcdefg"));
  // A limit of 5 is split into 2 characters of head and 3 of tail; the marker between them is not
  // counted. Text of exactly the limit, as above, stays whole.
  EXPECT_EQ(cut_read_text(QStringLiteral("abcdefgh"), 5), QStringLiteral("ab\n... [ara kısım kesildi] ...\nfgh"));
  EXPECT_EQ(cut_read_text(QStringLiteral("😀😀😀😀"), 3), QStringLiteral("😀\n... [ara kısım kesildi] ...\n😀😀"))
      << "characters, never half a pair";

  // The request asks for 40-159, but the label follows the lines of the result, 90-100.
  ReadResult ranged{r, QStringLiteral("js"), QStringLiteral("x\ny"), 90, 100, 100};
  EXPECT_EQ(read_result_content(ranged),
            QStringLiteral("[READ_FILE_RESULT] src/app.js:90-100\n[Requested lines 90-100 of 100]\n```js\nx\ny\n```"));
  ReadResult missing{ReadRequest{QStringLiteral("nope")}, {}, QStringLiteral("[FILE_NOT_FOUND] nope"), {}, {}, 0};
  EXPECT_EQ(read_result_content(missing), QStringLiteral("[READ_FILE_RESULT] nope\n```\n[FILE_NOT_FOUND] nope\n```"));
}

// The check looks at the text of the path and ignores case, so docs/windows.md is refused although
// it lies in a project. etc/config.json passes because it lacks the slash before etc, and
// window.js because it lacks the s.
TEST(ReadRequests, SystemLocationFragmentsAreRefusedWhereverTheyStand) {
  for (const char* path : {"C:\\Windows\\System32\\drivers", "/etc/passwd", "docs/windows.md", "../root/.ssh/key",
                           "Program Files/app.ini", "home/u/.ssh/id_rsa.pub"}) {
    EXPECT_TRUE(contains_sensitive_read_fragment(QString::fromUtf8(path))) << path;
  }
  for (const char* path : {"src/app.js", "etc/config.json", "window.js"}) {
    EXPECT_FALSE(contains_sensitive_read_fragment(QString::fromUtf8(path))) << path;
  }
}

}  // namespace
}  // namespace zelo::agent
