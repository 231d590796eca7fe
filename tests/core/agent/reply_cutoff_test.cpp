// Reading a reply that is being cut: the tag counts kept as the reply
// grows (whatever the pieces), and the files a cut reply names.
#include "core/agent/reply_cutoff.h"

#include <gtest/gtest.h>

namespace zelo::agent {
namespace {

// The cases fill this by position: closers, openers, length, tail. Changing the order of the
// fields would silently change their meaning.
struct Counts {
  int closers = 0;
  int openers = 0;
  qsizetype length = 0;
  qsizetype tail = 0;
  bool operator==(const Counts&) const = default;
};

// Hands the counter growing prefixes of the text, not separate pieces. For 24 units in steps of 7
// the prefixes are 7, 14, 21 and 24 long; the last is capped at the size. The piece must be above
// zero, or the loop would not end.
Counts count_in_pieces(const QString& text, int piece) {
  CutoffTagCounter counter;
  for (int end = piece;; end += piece) {
    counter.update(QStringView(text).left(std::min<qsizetype>(end, text.size())));
    if (end >= text.size()) break;
  }
  return {counter.closers(), counter.openers(), counter.length(), counter.tail()};
}

TEST(CutoffTagCounter, CountsTheSameWhereverThePiecesBreak) {
  struct Case {
    const char* name;
    QString text;
    Counts counts;
  };
  // The tail is what follows the last complete closing tag, so an opener after it counts into the
  // tail: 17 for the invoke tag and 5 for "still" make 22. Without a closing tag the tail is the
  // whole length.
  const std::vector<Case> cases = {
      {"two calls and a tail", "a<call name=\"X\">b</call>c<INVOKE\n name='Y'>d</Invoke>tail", {2, 2, 57, 4}},
      {"an opener needs white space and name=",
       "<call name=\"X\"><callname=\"Y\"><call  nam=\"Z\"><calls name=",
       {0, 1, 56, 56}},
      {"an open call", "<call name=\"X\">x</call><invoke name=\"Y\">still", {1, 2, 45, 22}},
      {"lookalikes", "</calls></invoke <</call", {0, 0, 24, 24}},
      {"code points, not UTF-16 units", "😀<call name=\"X\"></call>😀😀", {1, 1, 25, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts whole = count_in_pieces(c.text, static_cast<int>(c.text.size()));
    EXPECT_EQ(whole, c.counts);
    // These steps end prefixes inside tags and, in the last case, between the two halves of a
    // surrogate pair.
    for (int piece : {1, 2, 3, 7}) EXPECT_EQ(count_in_pieces(c.text, piece), whole) << "pieces of " << piece;
  }
}

TEST(CutoffTagCounter, TheSmartCutNeedsBalancedCallsAndAShortTail) {
  CutoffTagCounter counter;
  counter.update(u"prose");
  EXPECT_FALSE(counter.balanced_with_short_tail()) << "no call closed yet";
  // The reply begins with the text already given, since the counter is fed one growing text. 120
  // characters after the closing tag are still a short tail.
  const QString reply = QStringLiteral("prose<call name=\"A\"></call>") + QString(120, 'x');
  counter.update(reply);
  EXPECT_TRUE(counter.balanced_with_short_tail());
  counter.update(reply + QLatin1Char('y'));
  EXPECT_FALSE(counter.balanced_with_short_tail()) << "121 after the last closing tag";
}

TEST(ReplyCutoff, TheFilesACutReplyNames) {
  const QString reply = QStringLiteral(
      "<call name=\"WRITE_FILE\"><parameter name=\"file_path\"> a.html </parameter></call>"
      "<call name=\"read_file\"><parameter name=\"file_path\">skip.txt</parameter></call>"
      "<invoke name='search_replace'><parameter name='FILE_PATH'>b.css<parameter name=\"search\">x</invoke>"
      "<call name=\"WRITE_FILE\"><parameter name=\"content\">no path</parameter></call>"
      "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.html</parameter></call>");
  // Names are trimmed, kept in order and not made unique. The read_file call is passed over, a
  // call without a path adds nothing, and b.css ends at the next tag because its parameter was
  // never closed.
  EXPECT_EQ(completed_cut_files(reply), (QStringList{"a.html", "b.css", "a.html"}));

  const QString open = reply + QStringLiteral(
                                   "<call name=\"WRITE_FILE\"><parameter name=\"file_path\"> c.js </parameter>"
                                   "<parameter name=\"content\">let x");
  // The path parameter is complete and the content is not: the call was cut while its file was
  // being written.
  EXPECT_EQ(incomplete_write_file(open, Qt::CaseSensitive), QStringLiteral("c.js"));
  EXPECT_EQ(incomplete_write_file(reply, Qt::CaseSensitive), std::nullopt) << "the last one closed";
  const QString upper_closed = open + QStringLiteral("</CALL>");
  EXPECT_EQ(incomplete_write_file(upper_closed, Qt::CaseSensitive), QStringLiteral("c.js"))
      << "the output-limit cut reads closing tags as written";
  EXPECT_EQ(incomplete_write_file(upper_closed, Qt::CaseInsensitive), std::nullopt) << "the smart cut in any case";
}

}  // namespace
}  // namespace zelo::agent
