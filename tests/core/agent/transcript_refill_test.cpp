// A stored chat written back into the transcript in slices: what each turn
// of the UI loop writes, where long lines are cut, and how lines of other
// writers, a new refill and a cleared transcript meet one that runs.
#include "core/agent/transcript_refill.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "core/common/held_secrets.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"

namespace zelo::agent {
namespace {

// The transcript as the refill writes it: each write recorded, and the
// text as it reads (a continued line joins its line).
class RecordingTranscript final : public TranscriptRefill::Sink {
 public:
  void write_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key,
                  const QString& entry_key, At at) override {
    writes << QStringLiteral("line %1 %2%3").arg(tag, restore_key ? *restore_key + QStringLiteral(" ") : QString()).arg(text.size());
    if (at == At::Earlier) {
      earlier << tag + QStringLiteral(":") + text;
    } else {
      lines << tag + QStringLiteral(":") + text;
      entries << entry_key;
    }
    pieces << text;
    if (on_write) on_write();
  }
  void continue_line(const QString& text, const QString& tag, At at) override {
    writes << QStringLiteral("more %1 %2").arg(tag).arg(text.size());
    (at == At::Earlier ? earlier : lines).last() += text;
    pieces << text;
    if (on_write) on_write();
  }
  void window_starts_at(const std::optional<QString>& first_key) override { window_start = first_key; }
  bool begin_earlier(const QString& before_key) override {
    earlier_before << before_key;
    earlier.clear();
    return shows_earlier_entry;
  }
  void end_earlier(const std::optional<QString>& first_key) override {
    // What came in goes above what was shown.
    lines = earlier + lines;
    earlier.clear();
    window_start = first_key;
    ++earlier_ended;
  }
  QStringList writes;
  QStringList lines;
  QStringList entries;
  QStringList pieces;
  QStringList earlier;
  QStringList earlier_before;
  std::optional<QString> window_start = QStringLiteral("(never told)");
  bool shows_earlier_entry = true;
  int earlier_ended = 0;
  std::function<void()> on_write;
};

// The UI loop as the refill sees it: each turn runs the calls that were
// scheduled before it began (a call scheduled meanwhile waits for the
// next). Calls may be posted from any thread.
class LoopTurns final : public common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({++next_, std::move(fn)});
    return next_;
  }
  void cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    std::erase_if(calls_, [id](const auto& c) { return c.first == id; });
  }
  // One turn; how many calls ran.
  size_t turn() {
    std::deque<std::pair<TimerId, std::function<void()>>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(calls_);
    }
    for (auto& call : now) call.second();
    return now.size();
  }
  size_t pending() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  TimerId next_ = 0;
  std::deque<std::pair<TimerId, std::function<void()>>> calls_;
};

// Runs a refill's jobs where they are asked for: on the test's thread.
void inline_worker(std::function<void()> job) { job(); }

// A loop without timers: call_later schedules nothing.
class NoTimer final : public common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
};

session::ReplayLine line(const QString& text, const QString& tag = QStringLiteral("ai"),
                         std::optional<QString> note = std::nullopt) {
  return session::ReplayLine{text, tag, std::nullopt, std::move(note)};
}

class TranscriptRefillTest : public ::testing::Test {
 protected:
  // Runs the slices the refill schedules, one turn of the loop each; how
  // many turns it took.
  int run_out() {
    int turns = 0;
    while (refill.running() && turns < 10000) {
      const size_t before = transcript.writes.size();
      loop.turn();
      ++turns;
      slice_sizes.push_back(written_since(before));
    }
    return turns;
  }
  qsizetype written_since(size_t write_index) const {
    qsizetype n = 0;
    for (int i = static_cast<int>(write_index); i < transcript.pieces.size(); ++i) n += transcript.pieces[i].size();
    return n;
  }

  LoopTurns loop;
  RecordingTranscript transcript;
  TranscriptRefill refill{loop, transcript, nullptr, TranscriptRefill::Limits{16, 16}, inline_worker};
  std::vector<qsizetype> slice_sizes;
};

TEST_F(TranscriptRefillTest, AChatThatFitsOneSliceIsWrittenAtOnce) {
  refill.start({line("You: hi", "user"), line("AI: yes")});
  EXPECT_FALSE(refill.running());
  EXPECT_EQ(transcript.lines, QStringList({"user:You: hi", "ai:AI: yes"}));
  EXPECT_EQ(loop.pending(), 0u);
}

// Each turn of the loop writes at most one slice; the pieces of a line read
// as the line, cut where the live road cuts its batches.
TEST_F(TranscriptRefillTest, LongLinesAreWrittenInSlicesCutWhereNothingBreaks) {
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  struct Case {
    const char* why;
    QString text;
    QStringList pieces;
  };
  const Case cases[] = {
      {"full slices", QString(40, 'a'), {QString(16, 'a'), QString(16, 'a'), QString(8, 'a')}},
      {"a surrogate pair stays in one piece", QString(15, 'a') + face + "b", {QString(15, 'a'), face + "b"}},
      {"a written line break stays in one piece", QString(15, 'a') + "\\n!", {QString(15, 'a'), "\\n!"}},
      // The transcript reads a "\r" that ends a write as a line break of its
      // own: a "\r\n" cut in two would be two.
      {"a \\r\\n stays in one piece", QString(15, 'a') + "\r\nb", {QString(15, 'a'), "\r\nb"}},
      // A piece never leaves a word for the next one to lengthen when a
      // place to wrap is near: the line it ends is never laid out again
      // narrower.
      {"a piece ends after the last space before its cut", "aaaa bbbb cccc dddd eeee",
       {"aaaa bbbb cccc ", "dddd eeee"}},
      {"or after the last line break", "aaaaaaaaaa\nbbb bbbbbbbbbbbbbbbb",
       {"aaaaaaaaaa\nbbb ", "bbbbbbbbbbbbbbbb"}},
      {"a no-break space is no place to wrap", QString(10, 'a') + QChar::Nbsp + QString(10, 'b'),
       {QString(10, 'a') + QChar::Nbsp + QString(5, 'b'), QString(5, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    transcript = RecordingTranscript{};
    slice_sizes.clear();
    refill.start({line(c.text)});
    run_out();
    EXPECT_EQ(transcript.pieces, c.pieces);
    EXPECT_EQ(transcript.lines, QStringList{"ai:" + c.text}) << "one line, continued";
    EXPECT_TRUE(transcript.writes.first().startsWith("line ai"));
    for (int i = 1; i < transcript.writes.size(); ++i) EXPECT_TRUE(transcript.writes[i].startsWith("more ai"));
  }
}

TEST_F(TranscriptRefillTest, ManyLinesShareSlicesAndNotesFollowTheirLine) {
  std::vector<session::ReplayLine> lines;
  QStringList expected;
  for (int i = 0; i < 6; ++i) {
    const QString text = QStringLiteral("m%1 ").arg(i) + QString(i * 5, 'x');
    lines.push_back(line(text, QStringLiteral("ai"), i == 3 ? std::optional<QString>(QStringLiteral("[note]")) : std::nullopt));
    expected << "ai:" + text;
    if (i == 3) expected << "system:[note]";
  }
  refill.start(std::move(lines));
  const qsizetype first_slice = written_since(0);
  run_out();
  EXPECT_EQ(transcript.lines, expected);
  EXPECT_LE(first_slice, 16 + 6) << "the first slice is written at once, and no more";
  for (qsizetype n : slice_sizes) EXPECT_LE(n, 16 + 6) << "a slice, plus a note that comes with it";
}

// A transcript that lays out slowly ends a slice at its time budget, long
// before its characters: no turn of the loop waits on more than a piece
// past the budget.
TEST_F(TranscriptRefillTest, ASliceEndsOnceItHasTakenItsTime) {
  test::FakeClock clock;
  RecordingTranscript slow;
  slow.on_write = [&] { clock.advance(std::chrono::milliseconds(5)); };
  TranscriptRefill timed{loop, slow, &clock, TranscriptRefill::Limits{64, 16, std::chrono::milliseconds(8)}, inline_worker};
  timed.start({line(QString(100, 'a'))});
  EXPECT_EQ(slow.pieces, QStringList({QString(16, 'a'), QString(16, 'a')})) << "two writes of 5 ms pass the 8 ms budget";
  while (timed.running()) loop.turn();
  EXPECT_EQ(slow.lines, QStringList{"ai:" + QString(100, 'a')});
}

// A stored line is masked whole before it is cut into pieces: a key the
// application holds that runs across the cut between two pieces (a user's
// pasted text, kept as typed) reaches the transcript masked all the same.
TEST_F(TranscriptRefillTest, AHeldKeyAcrossTheCutBetweenTwoPiecesIsMaskedWhole) {
  const QString key = QStringLiteral("sk-live-REFILL-42f0");
  common::HeldSecretShare held;
  held.publish({key});
  const QString text = QString(10, 'a') + key + QString(10, 'b');  // the key spans the cut at 16
  refill.start({line(text, QStringLiteral("user"))});
  run_out();
  ASSERT_GT(transcript.pieces.size(), 1);
  EXPECT_EQ(transcript.lines, QStringList{"user:" + QString(10, 'a') + QString(key.size(), '*') + QString(10, 'b')});
  for (const QString& piece : transcript.pieces) EXPECT_FALSE(piece.contains("REFILL")) << piece.toStdString();
}

TEST_F(TranscriptRefillTest, LinesOfOtherWritersWaitBehindItAndACancelDropsTheRest) {
  EXPECT_FALSE(refill.queue_line("alone", "system")) << "without a refill the caller writes the line";
  refill.start({line(QString(40, 'a')), line(QString(20, 'b'))});
  ASSERT_TRUE(refill.running());
  EXPECT_TRUE(refill.queue_line("System: Project opened - demo", "system"));
  run_out();
  ASSERT_EQ(transcript.lines.size(), 3);
  EXPECT_EQ(transcript.lines.last(), "system:System: Project opened - demo") << "in the order written";

  transcript = RecordingTranscript{};
  refill.start({line(QString(64, 'a')), line("later")});
  refill.queue_line("queued", "system");
  refill.cancel();
  EXPECT_FALSE(refill.running());
  EXPECT_EQ(loop.turn(), 1u) << "the slice already scheduled finds nothing to write";
  EXPECT_EQ(transcript.lines, QStringList{"ai:" + QString(16, 'a')});
}

TEST_F(TranscriptRefillTest, AStoredChatIsWrittenFromTheCallersListEntryByEntry) {
  auto reply = session::ChatMessage::assistant_reply(QString(40, 'r'), 2);
  auto tool = session::ChatMessage::assistant_reply(QStringLiteral("[TERMINAL_RESULT] ok"), 3);
  tool.is_tool_output = true;
  tool.role = session::ChatRole::User;
  const auto chat = std::make_shared<const std::vector<session::ChatMessage>>(std::vector<session::ChatMessage>{
      session::ChatMessage::user_turn(QStringLiteral("hi"), "chat", "", std::nullopt, std::nullopt, 1), tool, reply,
      reply});
  // Earlier entries are read from the chat itself: the list is not kept.
  refill.set_chat_source([chat] { return *chat; });
  refill.start(chat, session::ReplayStyle::SessionLoad);
  EXPECT_TRUE(refill.queue_line("System: Project opened - demo", "system"));
  run_out();
  const QString shown_reply = "ai:AI: " + QString(40, 'r') + "\n\n";
  EXPECT_EQ(transcript.lines,
            QStringList({"user:You: hi\n\n", shown_reply, shown_reply, "system:System: Project opened - demo"}))
      << "a tool's output has no line; a line queued meanwhile follows the whole chat";
  EXPECT_EQ(transcript.entries, QStringList({(*chat)[0].message_key, (*chat)[2].message_key, (*chat)[3].message_key, ""}))
      << "each line names its entry";
  EXPECT_EQ(transcript.window_start, std::nullopt) << "the whole chat is shown";
  EXPECT_EQ(chat.use_count(), 2) << "the refill keeps nothing of it (the source holds the other)";
  EXPECT_EQ(transcript.writes.first(), "line user " + (*chat)[0].message_key + " 9");
}

// A chat that ends with a tool's output (an entry with no line) is filled
// once its last line is written, also when that line used up its slice:
// the refill says so once, and then no longer runs.
// A stored reply longer than the transcript shows of one is written from
// its entry a piece at a time: its lead, its first kShownReplyChars, its
// closing break and the note that says how much more there is, exactly as
// the whole line would read, with and without a key held that runs across
// the cuts.
TEST_F(TranscriptRefillTest, AStoredReplyLongerThanTheTranscriptShowsIsWrittenAsItsLineReads) {
  const QString key = QStringLiteral("sk-live-FLOOD-77aa");
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "a key held" : "no key held");
    common::HeldSecretShare held;
    if (hold) held.publish({key});
    QString content = QString(7, 'a') + key;
    while (content.size() < session::kShownReplyChars + 50) content += key + QStringLiteral("b\\nc");
    const auto reply = std::make_shared<const std::vector<session::ChatMessage>>(
        std::vector<session::ChatMessage>{session::ChatMessage::assistant_reply(content, 1)});
    const session::ReplayLine whole = *session::replay_line((*reply)[0], session::ReplayStyle::SessionLoad);
    transcript = RecordingTranscript{};
    TranscriptRefill wide{loop, transcript, nullptr, TranscriptRefill::Limits{64 * 1024, 4 * 1024}, inline_worker};
    wide.start(reply, session::ReplayStyle::SessionLoad);
    while (wide.running()) loop.turn();
    const QString shown = hold ? common::held_secret_mask()->apply(whole.whole()) : whole.whole();
    ASSERT_EQ(transcript.lines.size(), 2);
    EXPECT_TRUE(transcript.lines[0] == "ai:" + shown) << "the line reads as it would written whole";
    EXPECT_EQ(transcript.lines[1], "system:" + *whole.note);
    EXPECT_EQ(transcript.lines[0].contains("FLOOD"), !hold);
    for (const QString& piece : transcript.pieces) EXPECT_LE(piece.size(), 4 * 1024 + 6);
  }
}

TEST_F(TranscriptRefillTest, AChatEndingInEntriesWithoutALineSaysItIsFilled) {
  auto tool = session::ChatMessage::assistant_reply(QStringLiteral("[TERMINAL_RESULT] ok"), 3);
  tool.is_tool_output = true;
  tool.role = session::ChatRole::User;
  struct Case {
    const char* why;
    qsizetype reply_chars;
    bool slow;
  };
  // "AI: " + reply + "\n\n": 10 characters fill the 16 of a slice.
  const Case cases[] = {
      {"the last line ends the slice's characters", 10, false},
      {"the last line ends the slice's time", 4, true},
      {"the slice goes on past the last line", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::FakeClock clock;
    RecordingTranscript shown;
    if (c.slow) shown.on_write = [&] { clock.advance(std::chrono::milliseconds(10)); };
    TranscriptRefill timed{loop, shown, &clock, TranscriptRefill::Limits{16, 16, std::chrono::milliseconds(8)}, inline_worker};
    int finished = 0;
    timed.on_finished([&] { ++finished; });
    timed.start(std::vector<session::ChatMessage>{
                    session::ChatMessage::assistant_reply(QString(c.reply_chars, 'r'), 2), tool, tool},
                session::ReplayStyle::SessionLoad);
    for (int turn = 0; timed.running() && turn < 100; ++turn) loop.turn();
    EXPECT_FALSE(timed.running());
    EXPECT_EQ(shown.lines, QStringList{"ai:AI: " + QString(c.reply_chars, 'r') + "\n\n"});
    EXPECT_EQ(finished, 1);
    while (loop.pending()) loop.turn();
  }
}

// Random stored lines (words, spaces, no-break spaces, tabs, line breaks,
// written "\n", surrogate pairs, thought markers, lines cut at `shown`,
// notes, a held key) written with small slices and pieces, with and without
// a slow transcript against a time budget: every line reads as it would
// written whole (masked when the key is held), every turn writes something
// until the refill ends, the end is told once, and a piece that ends inside
// a word has no place to wrap in it.
TEST_F(TranscriptRefillTest, RandomLinesReadWholeWhateverTheLimits) {
  const QString key = QStringLiteral("sk-live-FUZZ-9c1e");
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QStringList tokens = {"word", "ab", "x", " ", " ", QString(QChar::Nbsp), QString(QChar(0x202F)), "\t", "\n",
                              "\\n", "\\", face, "<thought>", "</thought>", "<", "<tho", key, QString(20, 'w'), "\r\n", "\r"};
  const auto breaks_after = [](QChar c) {
    return c == '\n' || c == '\t' || (c.category() == QChar::Separator_Space && c != QChar::Nbsp && c != QChar(0x2007) &&
                                      c != QChar(0x202F));
  };
  std::mt19937 random(20261217);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const bool hold = pick(0, 3) == 0;
    const bool slow = pick(0, 2) == 0;
    const bool timer = pick(0, 5) != 0;
    common::HeldSecretShare held;
    if (hold) held.publish({key});
    std::vector<session::ReplayLine> lines;
    QStringList expected;
    // Each line's text as its pieces cut it, and what goes before it.
    QStringList leads, bodies;
    const int count = pick(1, 5);
    for (int i = 0; i < count; ++i) {
      session::ReplayLine l;
      const int n = pick(0, 40);
      for (int t = 0; t < n; ++t) l.text += tokens[pick(0, static_cast<int>(tokens.size()) - 1)];
      l.tag = pick(0, 1) ? QStringLiteral("ai") : QStringLiteral("user");
      if (pick(0, 1)) l.lead = QStringLiteral("AI: ");
      if (pick(0, 1)) l.tail = QStringLiteral("\n\n");
      if (pick(0, 2) == 0) l.shown = pick(0, static_cast<int>(l.text.size()) + 2);
      if (pick(0, 3) == 0) l.note = QStringLiteral("[note %1]").arg(i);
      expected << l.tag + ":" + (hold ? common::held_secret_mask()->apply(l.whole()) : l.whole());
      leads << (hold ? QString() : l.lead);
      bodies << (hold ? common::held_secret_mask()->apply(l.whole()) : l.text.left(l.shown_size()));
      if (l.note) {
        expected << "system:" + *l.note;
        leads << QString();
        bodies << *l.note;
      }
      lines.push_back(std::move(l));
    }
    const qsizetype piece = pick(16, 64);
    const qsizetype slice = pick(1, 96);
    test::FakeClock clock;
    LoopTurns turns;
    NoTimer none;
    RecordingTranscript shown;
    if (slow) shown.on_write = [&] { clock.advance(std::chrono::milliseconds(pick(0, 6))); };
    TranscriptRefill fill{timer ? static_cast<common::UiScheduler&>(turns) : none, shown, slow ? &clock : nullptr,
                          TranscriptRefill::Limits{slice, piece, std::chrono::milliseconds(8)}, inline_worker};
    int finished = 0;
    fill.on_finished([&] { ++finished; });
    fill.start(std::move(lines));
    if (pick(0, 1) && fill.queue_line(QStringLiteral("[queued]"), QStringLiteral("system"))) {
      expected << QStringLiteral("system:[queued]");
      leads << QString();
      bodies << QStringLiteral("[queued]");
    }
    int stalled = 0;
    for (int turn = 0; fill.running() && turn < 10000; ++turn) {
      const qsizetype before = shown.pieces.size();
      turns.turn();
      if (shown.pieces.size() == before) ++stalled;
    }
    EXPECT_FALSE(fill.running());
    EXPECT_EQ(stalled, 0) << "every turn writes while lines are left";
    EXPECT_EQ(finished, 1);
    // The transcript masks each write (a line written whole, without a
    // timer, is masked there).
    QStringList read;
    for (int i = 0; i < shown.pieces.size(); ++i) {
      const QString masked = common::held_secret_mask()->apply(shown.pieces[i]);
      if (shown.writes[i].startsWith("line")) read << shown.lines[read.size()].section(':', 0, 0) + ":" + masked;
      else read.last() += masked;
    }
    EXPECT_EQ(read.join("|").toStdString(), expected.join("|").toStdString());
    // A piece that is not its line's last ends after a place to wrap, or
    // there is none in the piece's length from where it starts.
    if (read != expected) continue;
    int at_line = -1;
    qsizetype from = 0;
    for (int i = 0; i < shown.pieces.size(); ++i) {
      QString p = shown.pieces[i];
      if (shown.writes[i].startsWith("line")) {
        ++at_line;
        from = 0;
        p = p.mid(leads[at_line].size());
      }
      const bool last = i + 1 == shown.pieces.size() || shown.writes[i + 1].startsWith("line");
      if (!last && p.endsWith('\r') && shown.pieces[i + 1].startsWith('\n'))
        ADD_FAILURE() << "a \\r\\n cut in two: " << p.toStdString();
      if (!last && !p.isEmpty() && !breaks_after(p.back())) {
        const QString reach = bodies[at_line].mid(from, piece);
        for (const QChar c : reach) EXPECT_FALSE(breaks_after(c)) << "a piece ends inside a word: " << p.toStdString();
      }
      from += p.size();
    }
  }
}

TEST_F(TranscriptRefillTest, ANewRefillReplacesWhatTheLastOneHadLeft) {
  refill.start({line(QString(48, 'a')), line("old end")});
  refill.start({line("new", "user")});
  run_out();
  EXPECT_EQ(transcript.lines, QStringList({"ai:" + QString(16, 'a'), "user:new"}));

  // A write that empties the transcript (a clear) ends the slice it came in.
  transcript = RecordingTranscript{};
  refill.start({line("a", "system")});
  bool cancelled = false;
  transcript.on_write = [&] {
    if (std::exchange(cancelled, true)) return;
    refill.cancel();
  };
  refill.start({line("x"), line("y"), line("z")});
  EXPECT_EQ(transcript.lines, QStringList({"system:a", "ai:x"}));
  EXPECT_FALSE(refill.running());

  // Without a timer (the window closing) the rest is written at once, and
  // a write that cancels or starts a refill there still drops what the
  // old one had left, the note of the line it came in with it.
  NoTimer none;
  for (const bool restart : {false, true}) {
    RecordingTranscript shown;
    TranscriptRefill fill{none, shown, nullptr, TranscriptRefill::Limits{16, 16}, inline_worker};
    int finished = 0;
    fill.on_finished([&] { ++finished; });
    bool fired = false;
    shown.on_write = [&] {
      if (fired || !shown.lines.last().startsWith("ai:" + QString(8, 'b'))) return;
      fired = true;
      if (restart) fill.start({line("new", "user")});
      else fill.cancel();
    };
    fill.start({line(QString(40, 'a')), line(QString(40, 'b'), "ai", QStringLiteral("[note]")), line("old end")});
    QStringList expected{"ai:" + QString(40, 'a'), "ai:" + QString(40, 'b')};
    if (restart) expected << "user:new";
    EXPECT_EQ(shown.lines, expected) << (restart ? "restarted" : "cancelled");
    EXPECT_FALSE(fill.running());
    EXPECT_EQ(finished, restart ? 1 : 0);
  }
}

// A stored chat the refill is done with is let go on another thread: held
// last by the refill, its entries would otherwise be freed in one slice of
// the UI thread, however many there are. Every way a refill lets go of it.
TEST_F(TranscriptRefillTest, AStoredChatItIsDoneWithIsFreedOffTheUiThread) {
  using Refill = std::unique_ptr<TranscriptRefill>;
  struct Case {
    const char* road;
    std::function<void(Refill&)> let_go;
  };
  const Case cases[] = {
      {"written to its end",
       [&](Refill& r) {
         const auto hang = std::chrono::steady_clock::now() + test::kHangGuard;
         while (r->running() && std::chrono::steady_clock::now() < hang) loop.turn();
       }},
      {"cancelled half-way", [](Refill& r) { r->cancel(); }},
      {"replaced half-way", [](Refill& r) { r->start({line("next")}); }},
      {"destroyed half-way", [](Refill& r) { r.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    std::promise<std::thread::id> freed_on;
    std::shared_ptr<const std::vector<session::ChatMessage>> chat(
        new std::vector<session::ChatMessage>{session::ChatMessage::assistant_reply(QString(40, 'a'), 1),
                                              session::ChatMessage::assistant_reply(QString(40, 'b'), 2)},
        [&](const std::vector<session::ChatMessage>* entries) {
          delete entries;
          freed_on.set_value(std::this_thread::get_id());
        });
    // Its own worker thread, lines posted back through the loop.
    Refill r = std::make_unique<TranscriptRefill>(loop, transcript, nullptr, TranscriptRefill::Limits{16, 16});
    r->set_chat_source([] { return std::vector<session::ChatMessage>{}; });
    r->start(std::move(chat), session::ReplayStyle::SessionLoad);
    ASSERT_TRUE(r->running());
    if (std::string_view(c.road) != "written to its end") {
      // Half-way: the lines are made, the first slice written.
      const auto hang = std::chrono::steady_clock::now() + test::kHangGuard;
      while (loop.pending() == 0 && std::chrono::steady_clock::now() < hang) std::this_thread::yield();
      loop.turn();
    }
    c.let_go(r);
    std::future<std::thread::id> freed = freed_on.get_future();
    ASSERT_EQ(freed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(freed.get(), std::this_thread::get_id());
  }
}


// A stored chat of many exchanges (the n-th user entry "q<n>", its reply "a<n>").
std::vector<session::ChatMessage> exchanges(int count) {
  std::vector<session::ChatMessage> chat;
  for (int i = 0; i < count; ++i) {
    chat.push_back(session::ChatMessage::user_turn(QStringLiteral("q%1").arg(i), "chat", "", std::nullopt, std::nullopt, i));
    chat.push_back(session::ChatMessage::assistant_reply(QStringLiteral("a%1").arg(i), i));
  }
  return chat;
}

QStringList lines_of(const std::vector<session::ChatMessage>& chat, size_t from = 0) {
  QStringList lines;
  for (size_t i = from; i < chat.size(); ++i) {
    const auto line = session::replay_line(chat[i], session::ReplayStyle::SessionLoad);
    if (line) lines << line->tag + ":" + line->whole();
  }
  return lines;
}

// The window of a stored chat: its latest entries first, beginning with a
// request where it can; each request for earlier entries brings the ones
// just before the window, in order, until the first entry is shown; a floor
// (the first entry shown since the transcript was emptied) is never passed;
// a transcript that no longer shows the window's first entry takes nothing.
TEST_F(TranscriptRefillTest, AWindowShowsTheLatestEntriesAndEarlierOnesComeInOrderToTheFirst) {
  const std::vector<session::ChatMessage> chat = exchanges(40);
  // Jobs run at the loop's next turn, on this thread.
  TranscriptRefill window{loop, transcript, nullptr, TranscriptRefill::Limits{1024, 64, std::chrono::milliseconds(8), 60, 30},
                          [&](std::function<void()> job) { loop.call_later(0, std::move(job)); }};
  window.set_chat_source([&] { return chat; });
  window.start(chat, session::ReplayStyle::SessionLoad);
  EXPECT_TRUE(window.running()) << "while its lines are made";
  while (window.running()) loop.turn();
  ASSERT_TRUE(transcript.window_start);
  const size_t first = static_cast<size_t>(std::find_if(chat.begin(), chat.end(), [&](const auto& m) {
                                             return m.message_key == *transcript.window_start;
                                           }) - chat.begin());
  EXPECT_EQ(transcript.lines.join("|").toStdString(), lines_of(chat, first).join("|").toStdString());
  EXPECT_EQ(chat[first].role, session::ChatRole::User) << "the window begins with a request";
  EXPECT_LT(transcript.lines.join("").size(), 60 * 2) << "about the window's characters, not the chat";

  int requests = 0;
  while (transcript.window_start && requests < 100) {
    const QString before = *transcript.window_start;
    window.show_earlier(before);
    EXPECT_TRUE(window.bringing_earlier());
    window.show_earlier(before);  // asked again meanwhile: once
    while (window.bringing_earlier()) loop.turn();
    EXPECT_EQ(transcript.earlier_before.last(), before);
    ++requests;
  }
  EXPECT_EQ(transcript.lines.join("|").toStdString(), lines_of(chat).join("|").toStdString()) << "every entry, in order";
  EXPECT_EQ(transcript.earlier_ended, requests);
  EXPECT_GT(requests, 3);

  // With a floor: the entries before it stay out.
  transcript = RecordingTranscript{};
  window.start(chat, session::ReplayStyle::SessionLoad);
  while (window.running()) loop.turn();
  const QString floor = chat[chat.size() - 12].message_key;
  while (transcript.window_start) {
    window.show_earlier(*transcript.window_start, floor);
    while (window.bringing_earlier()) loop.turn();
  }
  EXPECT_EQ(transcript.lines.join("|").toStdString(), lines_of(chat, chat.size() - 12).join("|").toStdString());

  // The transcript was emptied meanwhile: nothing is written.
  transcript = RecordingTranscript{};
  window.start(chat, session::ReplayStyle::SessionLoad);
  while (window.running()) loop.turn();
  transcript.shows_earlier_entry = false;
  const QStringList shown = transcript.lines;
  window.show_earlier(*transcript.window_start);
  while (window.bringing_earlier()) loop.turn();
  EXPECT_EQ(transcript.lines, shown);
  EXPECT_EQ(transcript.earlier_ended, 0);
}

// A request for earlier entries while a stored chat is still being written
// waits until it is written; a new start or a cancel drops it.
TEST_F(TranscriptRefillTest, EarlierEntriesAskedForWhileTheWindowFillsComeOnceItIsFilled) {
  const std::vector<session::ChatMessage> chat = exchanges(40);
  TranscriptRefill window{loop, transcript, nullptr, TranscriptRefill::Limits{16, 16, std::chrono::milliseconds(8), 60, 30},
                          inline_worker};
  window.set_chat_source([&] { return chat; });
  window.start(chat, session::ReplayStyle::SessionLoad);
  ASSERT_TRUE(window.running());
  window.show_earlier(*transcript.window_start);
  EXPECT_TRUE(transcript.earlier_before.isEmpty());
  while (window.running() || window.bringing_earlier()) loop.turn();
  EXPECT_EQ(transcript.earlier_before.size(), 1);
  EXPECT_EQ(transcript.earlier_ended, 1);

  transcript = RecordingTranscript{};
  window.start(chat, session::ReplayStyle::SessionLoad);
  window.show_earlier(*transcript.window_start);
  window.cancel();
  while (loop.pending()) loop.turn();
  EXPECT_TRUE(transcript.earlier_before.isEmpty());
}

// Lines are made off the UI thread: the chat is read there, and a key the
// application holds is masked there, in the window and in what comes in
// later; the UI thread only writes them.
TEST_F(TranscriptRefillTest, LinesAreMadeAndMaskedOffTheUiThread) {
  const QString key = QStringLiteral("sk-live-WINDOW-5d1c");
  common::HeldSecretShare held;
  held.publish({key});
  std::vector<session::ChatMessage> chat = exchanges(30);
  chat.front().content = QStringLiteral("my key is ") + key;
  chat.back().content = QStringLiteral("it was ") + key;
  std::mutex read_on_mutex;
  std::vector<std::thread::id> read_on;
  TranscriptRefill window{loop, transcript, nullptr, TranscriptRefill::Limits{1024, 64, std::chrono::milliseconds(8), 60, 4000}};
  window.set_chat_source([&] {
    std::lock_guard lock(read_on_mutex);
    read_on.push_back(std::this_thread::get_id());
    return chat;
  });
  const auto hang = std::chrono::steady_clock::now() + test::kHangGuard;
  window.start(chat, session::ReplayStyle::SessionLoad);
  while (window.running() && std::chrono::steady_clock::now() < hang) loop.turn();
  ASSERT_TRUE(transcript.window_start);
  window.show_earlier(*transcript.window_start);
  while (window.bringing_earlier() && std::chrono::steady_clock::now() < hang) loop.turn();
  ASSERT_EQ(transcript.lines.size(), 60);
  EXPECT_EQ(transcript.lines.first(), "user:You: my key is " + QString(key.size(), '*') + "\n\n");
  EXPECT_EQ(transcript.lines.last(), "ai:AI: it was " + QString(key.size(), '*') + "\n\n");
  std::lock_guard lock(read_on_mutex);
  ASSERT_EQ(read_on.size(), 1u);
  EXPECT_NE(read_on.front(), std::this_thread::get_id());
}

}  // namespace
}  // namespace zelo::agent
