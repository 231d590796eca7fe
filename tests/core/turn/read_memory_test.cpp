// The read memory: entries and their overlap, what counts as read this
// turn or recently, the last-read lookups by base name, and the loop test.
#include <gtest/gtest.h>

#include "core/turn/read_memory.h"

namespace zelo::turn {
namespace {

using Opt = std::optional<int64_t>;

// Checks how file reads are normalised, compared and remembered, so that a later step can tell
// whether a file's lines are already known. Raw paths and line numbers become ReadRangeEntry
// values, ReadMemory stores them with a turn number, and its queries match a requested range
// against them. Starting a turn ends the fresh reads but keeps recent context, which a new request
// then clears. This helper builds entries directly, without normalisation, so expected values
// don't rely on the function under test.
ReadRangeEntry range(const QString& path, Opt start = std::nullopt, Opt end = std::nullopt, Opt total = std::nullopt) {
  return ReadRangeEntry{path, start, end, total, std::nullopt};
}

TEST(ReadMemoryEntry, NormalisesPathsAndLinesInItsOrder) {
  struct Case {
    const char* why;
    QString path;
    Opt start, end, total;
    std::optional<ReadRangeEntry> expected;
  };
  // The steps build on one another: missing ends are filled in, reversed ends swapped, and the
  // result cut to the total. For 90 to 300 in a file of 100 lines the end becomes 100. Values
  // below 1 are treated as absent, so 0 and -4 leave an entry with no range at all.
  const std::vector<Case> cases = {
      {"an empty key is no entry", "  ", 1, 2, 3, std::nullopt},
      {"the key is the path as written without ./", "./Src/App.JS", 3, 9, std::nullopt, range("Src/App.JS", 3, 9)},
      {"a backslash is part of a Linux name", "Src\\App.JS", 3, 9, std::nullopt, range("Src\\App.JS", 3, 9)},
      {"a start alone reads one line", "a.js", 7, std::nullopt, std::nullopt, range("a.js", 7, 7)},
      {"an end alone starts at 1", "a.js", std::nullopt, 5, std::nullopt, range("a.js", 1, 5)},
      {"a total alone is the whole file", "a.js", std::nullopt, std::nullopt, 40, range("a.js", 1, 40, 40)},
      {"a reversed range is swapped", "a.js", 9, 3, std::nullopt, range("a.js", 3, 9)},
      {"clamped to the total", "a.js", 90, 300, 100, range("a.js", 90, 100, 100)},
      {"numbers below 1 do not count", "a.js", 0, -4, std::nullopt, range("a.js")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_read_memory_entry(c.path, c.start, c.end, c.total), c.expected) << c.why;
  }
  // A record may carry its lines under actual_start and actual_end, as a numeric string or a
  // floating-point number; "4" and 6.0 both become whole line numbers.
  const auto record =
      normalize_read_memory_record(nlohmann::ordered_json{{"path", "B.js"}, {"actual_start", "4"}, {"actual_end", 6.0}});
  EXPECT_EQ(record, range("B.js", 4, 6)) << "the record's other names and number forms";
}

TEST(ReadMemoryEntry, OverlapIsMeasuredAgainstTheShorterRange) {
  struct Case {
    ReadRangeEntry a, b;
    bool overlap;
  };
  const std::vector<Case> cases = {
      {range("a.js", 1, 100), range("a.js", 31, 100), true},    // 70 of 70
      {range("a.js", 1, 100), range("a.js", 71, 200), false},   // 30 of 100
      {range("a.js", 1, 10), range("a.js", 11, 20), false},     // disjoint
      {range("a.js"), range("a.js", 500, 510), true},           // a whole file covers everything
      {range("a.js", 1, 10), range("b.js", 1, 10), false},      // another file
      {range("A.js", 5, 5), range("A.js", 5, 5), true},         // same key
      {range("A.js", 5, 5), range("a.js", 5, 5), false},        // two Linux names
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranges_meaningfully_overlap(c.a, c.b), c.overlap)
        << c.a.start_line.value_or(0) << "-" << c.a.end_line.value_or(0) << " / " << c.b.start_line.value_or(0);
  }
  // The same pair passes when the threshold is given as 0.3, so a share exactly equal to the
  // threshold counts as an overlap.
  EXPECT_TRUE(ranges_meaningfully_overlap(range("a.js", 1, 100), range("a.js", 71, 200), 0.3));
}

TEST(ReadMemory, AFreshReadIsJudgedByTheRangesReadThisTurn) {
  ReadMemory memory;
  memory.add_read_file("src/app.js");
  memory.remember_read("src/app.js", normalize_read_memory_entry("src/app.js", 1, 50), 1);
  // Having read the file is not enough once a range is asked for: 200-250 shares no line with the
  // remembered 1-50, while 10-40 below lies wholly inside it.
  EXPECT_FALSE(memory.has_fresh_read_for_file("src/app.js", range("src/app.js", 200, 250)));
  EXPECT_TRUE(memory.has_fresh_read_for_file("src/app.js", range("src/app.js", 10, 40)));
  EXPECT_TRUE(memory.has_fresh_read_for_file("src/app.js"));
  EXPECT_TRUE(memory.has_fresh_read_for_file("app.js")) << "a file of the same base name";
  EXPECT_FALSE(memory.has_fresh_read_for_file("other.js"));
  // Starting a turn empties what counts as fresh, so even the question without a range is now
  // answered with false.
  memory.on_turn_start();
  EXPECT_FALSE(memory.has_fresh_read_for_file("src/app.js"));
}

TEST(ReadMemory, RecentContextLastsThreeOrchestrationTurns) {
  ReadMemory memory;
  memory.remember_read("a.js", normalize_read_memory_entry("a.js", 1, 50), 2);
  // This ends the fresh read from turn 2, leaving only the recent context for the checks below.
  memory.on_turn_start();
  // The age is the current turn minus the remembered one: 5 - 2 = 3 is still within the limit, 6 -
  // 2 = 4 is not. Turn 0 passes without such an age.
  EXPECT_TRUE(memory.has_recent_read_context_for_file("a.js", 5));
  EXPECT_FALSE(memory.has_recent_read_context_for_file("a.js", 6));
  EXPECT_TRUE(memory.has_recent_read_context_for_file("a.js", 0)) << "the request's first reply is running";
  EXPECT_FALSE(memory.has_recent_read_context_for_file("a.js", 3, 3, range("a.js", 300, 320)))
      << "the last range does not cover it";
  EXPECT_FALSE(memory.has_recent_read_context_for_file("b.js", 3));
  // A new request drops the context altogether, so turn 0, accepted above, now fails too.
  memory.on_new_request();
  EXPECT_FALSE(memory.has_recent_read_context_for_file("a.js", 0));
}

TEST(ReadMemory, LastReadLookupsFallBackOnFilesOfTheSameBaseName) {
  ReadMemory memory;
  memory.remember_read("src/app.js", normalize_read_memory_entry("src/app.js", 1, 5), 2);
  memory.remember_read("lib/app.js", normalize_read_memory_entry("lib/app.js", 8, 9), 2);
  // Remembered last but with the older turn 1, this entry shows that the turn number decides which
  // read is latest, not the order of the calls.
  memory.remember_read("old/app.js", normalize_read_memory_entry("old/app.js", 3, 4), 1);
  EXPECT_EQ(memory.last_read_turn_for_file("src/app.js"), 2);
  // No entry has the bare key app.js, so the lookup goes to the three files with that base name
  // and takes their highest turn. A name without any match gives 0.
  EXPECT_EQ(memory.last_read_turn_for_file("app.js"), 2);
  EXPECT_EQ(memory.last_read_turn_for_file("none.js"), 0);
  const auto last = memory.last_read_range_for_file("app.js");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->file_path, QStringLiteral("src/app.js")) << "the first remembered among equal turns";
  // The entry was normalised without a turn, so this 2 comes from the number passed to
  // remember_read.
  EXPECT_EQ(last->turn, 2);
}

TEST(ReadMemory, SixEqualSignaturesInARowAreALoop) {
  ReadMemory memory;
  const ReadLoopSignature same{{"a.js|1|5"}, 3};
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(memory.record_reading_reply({range("a.js", 1, 5)}, same));
  EXPECT_EQ(memory.recent_read_ranges().size(), ReadMemory::kRecentRangeReplies);
  // The sixth equal reply reports the loop and also empties both histories, so counting starts
  // again from nothing instead of reporting on each further reply.
  EXPECT_TRUE(memory.record_reading_reply({range("a.js", 1, 5)}, same));
  EXPECT_TRUE(memory.recent_read_ranges().empty());
  EXPECT_TRUE(memory.recent_read_history().empty());
  // Five equal replies bring the restarted count to one short of a loop. The next has the same
  // range text but 4 in place of 3, so the signatures differ and the run is broken.
  for (int i = 0; i < 5; ++i) memory.record_reading_reply({}, same);
  EXPECT_FALSE(memory.record_reading_reply({}, {{"a.js|1|5"}, 4})) << "a file changed in between";
}

}  // namespace
}  // namespace zelo::turn
