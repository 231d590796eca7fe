// Token estimates, chunk priorities and fitting into the context window.
#include <gtest/gtest.h>

#include "core/engine/context_window_manager.h"
#include "engine_fixture.h"
#include "support/file_gateway_fakes.h"

using namespace zelo;
using namespace zelo::engine;

namespace {

QString rep(const char* piece, int n) { return QString::fromUtf8(piece).repeated(n); }

// `count` lines of `width` characters: "L000 xxxx…".
QString numbered_lines(int count, int width) {
  QStringList lines;
  for (int i = 0; i < count; ++i) {
    const QString head = QStringLiteral("L%1 ").arg(i, 3, 10, QChar('0'));
    // The width includes the five-character head, so it must be at least 5: width 40 gives "L000 "
    // and 35 x's. The newline between lines comes on top of that.
    lines << head + QString(width - head.size(), 'x');
  }
  return lines.join('\n');
}

// The token count is set by hand and need not match the content, so a one-letter chunk can fill
// most of the budget and the expected text stays short.
ContextChunk piece(const QString& content, int64_t tokens, ContextSource source, int priority = 1) {
  return ContextChunk{content, tokens, priority, source};
}

}  // namespace

TEST(ContextWindowManagerTest, TokenEstimates) {
  // The estimate is the larger of a count based on words and characters / 4. The emoji row
  // separates code points from UTF-16 units: 8 / 4 = 2, where 16 units would give 4.
  struct Case {
    QString text;
    int64_t tokens;
  } cases[] = {
      {"", 0},
      {"ab", 1},
      {rep("abcd ", 8), 12},  // 40 characters in 8 words: 8 + 4, more than 40 / 4
      {rep("a", 400), 100},   // one long word: 400 / 4
      {rep("😀", 8), 2},      // characters are code points
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContextWindowManager::estimate_tokens(c.text), c.tokens) << c.text.toStdString();
  }
}

TEST(ContextWindowManagerTest, SizesAndTheReserveFixUp) {
  {
    // With no adaptive settings, the built-in defaults of 25000 and 1000 show through. The block
    // ends this override before the next one is set up below.
    test::gateway::ScopedAdaptive none({});
    struct Case {
      std::optional<int64_t> max, reserve;
      int64_t want_max, want_reserve;
    } cases[] = {
        {std::nullopt, std::nullopt, 25000, 1000},
        {2000, 2000, 2000, 500},  // the reserve must stay below the size
        {800, std::nullopt, 800, 256},
        {0, -5, 25000, 1000},  // not positive: not given
    };
    for (const auto& c : cases) {
      const ContextWindowManager m(c.max, c.reserve);
      EXPECT_EQ(m.max_tokens(), c.want_max);
      EXPECT_EQ(m.reserve_tokens(), c.want_reserve);
      EXPECT_EQ(m.available_tokens(), c.want_max - c.want_reserve);
    }
  }
  test::gateway::ScopedAdaptive adaptive({{"ai_context_max_tokens", 30000}, {"ai_context_reserve_tokens", 2000}});
  const ContextWindowManager from_adaptive(0);
  EXPECT_EQ(from_adaptive.max_tokens(), 30000);
  EXPECT_EQ(from_adaptive.reserve_tokens(), 2000);
}

TEST(ContextWindowManagerTest, ChunksInPriorityOrder) {
  const ContextWindowManager m(25000, 1000);
  const QString small = rep("s ", 10);
  const QString medium = rep("medium ", 300);  // 525 tokens
  const QString large = rep("large ", 1200);   // more than 1000
  const QString tiny = "t";
  const ModelMessages history = {ModelMessage::user("oldest"), ModelMessage::assistant(""),
                                 ModelMessage::user("newest")};
  // The files are passed in mixed order of size, so the sorted result must come from
  // chunk_context() itself.
  const auto chunks =
      m.chunk_context("SYS", "USER", {{"l.py", large}, {"s.py", small}, {"m.py", medium}, {"t.py", tiny}}, history);
  struct Want {
    ContextSource source;
    int priority;
    QString content;
  } want[] = {
      {ContextSource::SYSTEM, 1, "SYS"},
      {ContextSource::USER, 2, "USER"},
      // Files by size: the smallest first within a priority.
      {ContextSource::FILE, 3, "File: t.py\n```\nt\n```"},
      {ContextSource::FILE, 3, "File: s.py\n```\n" + small + "\n```"},
      {ContextSource::FILE, 4, "File: m.py\n```\n" + medium + "\n```"},
      {ContextSource::FILE, 5, "File: l.py\n```\n" + large + "\n```"},
      // Newest first; the empty message takes number 1 all the same.
      {ContextSource::HISTORY, 6, "newest"},
      {ContextSource::HISTORY, 8, "oldest"},
  };
  // Must stop the test on a mismatch, because the loop below uses the chunk count to index want.
  ASSERT_EQ(chunks.size(), std::size(want));
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].source, want[i].source) << i;
    EXPECT_EQ(chunks[i].priority, want[i].priority) << i;
    EXPECT_EQ(chunks[i].content, want[i].content) << i;
  }
  // The estimate covers the bare content "t", not the wrapped text with its file name and fences;
  // the fixed 10 is added for those.
  EXPECT_EQ(chunks[2].tokens, 1 + 10) << "a file's estimate plus 10";
  EXPECT_EQ(chunks[6].tokens, ContextWindowManager::estimate_tokens("newest"));
  EXPECT_TRUE(m.chunk_context("", "", {}).empty());
}

TEST(ContextWindowManagerTest, FittingSkipsAndContinues) {
  const ContextWindowManager m(1000, 500);  // 500 available
  struct Case {
    const char* why;
    std::vector<ContextChunk> chunks;
    QString text;
    // total is the sum of the given token counts of the chunks taken; the blank lines that join
    // them are not counted.
    int64_t total, included, truncated;
  } cases[] = {
      {"everything fits",
       {piece("a", 100, ContextSource::SYSTEM), piece("b", 400, ContextSource::USER)},
       "a\n\nb",
       500,
       2,
       0},
      {"a file that does not fit with 100 or fewer tokens left is skipped; a later piece is still taken",
       {piece("a", 400, ContextSource::SYSTEM), piece(rep("f", 2000), 510, ContextSource::FILE),
        piece("h", 60, ContextSource::HISTORY), piece("late", 50, ContextSource::HISTORY)},
       "a\n\nh",
       460,
       2,
       0},
      {"only files are shortened",
       {piece("a", 200, ContextSource::SYSTEM), piece(rep("u", 4000), 1000, ContextSource::USER),
        piece("b", 10, ContextSource::HISTORY)},
       "a\n\nb",
       210,
       2,
       0},
  };
  // In the second row 400 tokens are used and 100 remain, so the file is passed over, h brings the
  // total to 460, and late would make 510 and is left out. The first row shows that reaching
  // exactly 500 is allowed. In the third, 300 tokens remain, but a user chunk is never cut, so it
  // is dropped whole.
  for (const auto& c : cases) {
    const FittedContext fitted = m.optimize_context(c.chunks);
    EXPECT_EQ(fitted.text, c.text) << c.why;
    EXPECT_EQ(fitted.metadata.total_tokens, c.total) << c.why;
    EXPECT_EQ(fitted.metadata.chunks_included, c.included) << c.why;
    EXPECT_EQ(fitted.metadata.chunks_total, static_cast<int64_t>(c.chunks.size())) << c.why;
    EXPECT_EQ(fitted.metadata.truncated_files, c.truncated) << c.why;
    EXPECT_EQ(fitted.metadata.max_tokens, 1000) << c.why;
    EXPECT_EQ(fitted.metadata.available_tokens, 500) << c.why;
  }
}

TEST(ContextWindowManagerTest, AFileIsShortenedFromTheMiddleToFit) {
  const ContextWindowManager m(1000, 500);
  test::NamedLogCapture log("core.context_window_manager");
  const QString file = numbered_lines(100, 40);
  // 300 tokens remain for a file counted as 1010, which is more than the 100 that shortening
  // requires.
  const FittedContext fitted = m.optimize_context(
      {piece("a", 200, ContextSource::SYSTEM), piece(file, 1010, ContextSource::FILE, 3)});
  EXPECT_EQ(fitted.metadata.truncated_files, 1);
  EXPECT_EQ(fitted.metadata.chunks_included, 2);
  EXPECT_LE(fitted.metadata.total_tokens, 500);
  const QString shortened = fitted.text.mid(3);  // after "a\n\n"
  // The shortened text is estimated again and that number is added, not the 1010 the chunk came
  // with.
  EXPECT_EQ(fitted.metadata.total_tokens, 200 + ContextWindowManager::estimate_tokens(shortened));
  // Ten head lines, middle lines while they fit, ten tail lines.
  EXPECT_TRUE(shortened.startsWith(numbered_lines(10, 40) + "\n...\nL010 "));
  EXPECT_TRUE(shortened.endsWith("...\nL090 " + QString(35, 'x') + "\n" + file.section('\n', 91)));
  EXPECT_FALSE(shortened.contains("L050 "));
  EXPECT_TRUE(log.contains("[SECURITY] Context truncated: 1 files shortened"));

  // Head and tail lines too long for the space left: the shortened text
  // would still exceed the budget, so the file is skipped.
  const FittedContext skipped = m.optimize_context({piece("a", 200, ContextSource::SYSTEM),
                                                    piece(numbered_lines(30, 2000), 15000, ContextSource::FILE, 5),
                                                    piece("h", 20, ContextSource::HISTORY, 6)});
  EXPECT_EQ(skipped.text, "a\n\nh");
  EXPECT_EQ(skipped.metadata.truncated_files, 0);
}

TEST(ContextWindowManagerTest, FileShortening) {
  const ContextWindowManager m(25000, 1000);
  struct Case {
    const char* why;
    QString content;
    int64_t tokens;
    QString expected;
  } cases[] = {
      {"within the target", "kısa", 10, "kısa"},
      {"two long lines: no head or tail, shortened from the middle", rep("a", 300) + "\n" + rep("b", 300), 100,
       "\n...\n" + rep("a", 300) + "\n...\n"},
      {"no room beside head and tail", numbered_lines(30, 50), 200,
       numbered_lines(10, 50) + "\n...\n[content truncated]\n...\n" +
           numbered_lines(30, 50).section('\n', 20)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m._truncate_file_content(c.content, c.tokens).toStdString(), c.expected.toStdString()) << c.why;
  }
}

TEST(ContextWindowManagerTest, SizeCheck) {
  const ContextWindowManager m(1000, 500);
  test::NamedLogCapture log("core.context_window_manager");
  // The limit is the available 500, not the full 1000, and it is inclusive: 2000 / 4 = 500 passes
  // and 2004 / 4 = 501 does not.
  EXPECT_EQ(m.check_context_size(rep("a", 2000)), (std::pair<bool, int64_t>{true, 500}));
  EXPECT_FALSE(log.contains("Context overflow"));
  EXPECT_EQ(m.check_context_size(rep("a", 2004)), (std::pair<bool, int64_t>{false, 501}));
  EXPECT_TRUE(log.contains("[SECURITY] Context overflow: 501 tokens (limit: 500)"));
}

// get_context_manager() keeps one manager between calls, so each test first asks for a size of its
// own to start from a known state.
class SharedContextManagerTest : public test::EngineTest {};

TEST_F(SharedContextManagerTest, RebuiltOnlyForADifferentPositiveSize) {
  const auto first = get_context_manager(4321);
  EXPECT_EQ(first->max_tokens(), 4321);
  EXPECT_EQ(get_context_manager(4321), first);
  set("ai_context_max_tokens", 0);
  EXPECT_EQ(get_context_manager(), first) << "no wanted size: the current manager";
  EXPECT_EQ(get_context_manager(-3), first);
  set("ai_context_max_tokens", 6000);
  // The setting is now positive and differs from 4321, so a new manager is built and becomes the
  // current one. The old object is not resized in place, so code that still holds it sees a
  // constant size.
  const auto resized = get_context_manager();
  EXPECT_EQ(resized->max_tokens(), 6000);
  EXPECT_EQ(_get_context_manager(), resized);
  EXPECT_EQ(first->max_tokens(), 4321) << "a holder of the old manager keeps it";
}

TEST_F(SharedContextManagerTest, AChatCallMakesSureOfTheManager) {
  server.route("POST", "/api/chat", test::ScriptedReply::json(R"({"message":{"content":"ok"}})"));
  // Leaves a manager whose size differs from the setting made next, so finding 7777 at the end
  // means that it was rebuilt after this point.
  get_context_manager(1111);
  set("ai_context_max_tokens", 7777);
  auto engine = make_engine();
  engine->chat_text(ModelMessages{ModelMessage::user("x")});
  // Asked without a wanted size: whatever the chat call left.
  EXPECT_EQ(get_context_manager(-1)->max_tokens(), 7777);
}
