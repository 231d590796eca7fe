#include "core/common/streamed_text_mask.h"

#include <gtest/gtest.h>

namespace zelo::common {
namespace {

SecretMask key_mask() {
  SecretMask mask;
  mask.add(QStringLiteral("sk-Ab/9+x=Z"));
  return mask;
}

// Feeds `pieces` and returns what came out, checking after every piece
// that nothing released so far reveals the key.
QString feed(StreamedTextMask& stream, const SecretMask& mask, const QStringList& pieces) {
  QString out;
  for (const QString& piece : pieces) {
    out += stream.push(piece);
    EXPECT_FALSE(mask.reveals(out)) << "released: " << out.toStdString();
  }
  return out + stream.finish();
}

// A reply that quotes the key, in several spellings, cut into two pieces
// at every position and into single characters: what comes out is the
// whole reply masked, and no part released on the way shows the key.
TEST(StreamedTextMask, AKeySplitAnywhereComesOutMaskedAsInTheWholeText) {
  const SecretMask mask = key_mask();
  const QString replies[] = {
      QStringLiteral("Your key sk-Ab/9+x=Z has no credit left."),
      QStringLiteral(R"({"error":"key sk-Ab\/9\u002bx=Z refused"})"),
      QStringLiteral("retry with ?key=sk-Ab%252F9%2Bx%3DZ&n=1"),
      QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("Bearer sk-Ab/9+x=Z").toBase64()) + QStringLiteral("."),
      // Base64 above an escape, and below one.
      QStringLiteral("token ") + QString::fromLatin1(QByteArray(R"({"key":"sk-Ab\/9+x=Z"})").toBase64()) +
          QStringLiteral(" expired"),
      QStringLiteral("?t=") +
          QString::fromLatin1(QByteArray("sk-Ab%2F9%2Bx%3DZ").toBase64().toPercentEncoding()) + QStringLiteral("&n=1"),
  };
  for (const QString& reply : replies) {
    const QString whole = mask.apply(reply);
    ASSERT_NE(whole, reply);
    for (int cut = 0; cut <= reply.size(); ++cut) {
      StreamedTextMask stream(mask);
      EXPECT_EQ(feed(stream, mask, {reply.left(cut), reply.mid(cut)}), whole) << "cut at " << cut;
    }
    QStringList characters;
    for (const QChar c : reply) characters << QString(c);
    StreamedTextMask stream(mask);
    EXPECT_EQ(feed(stream, mask, characters), whole) << reply.toStdString();
  }
}

// Ordinary text waits for nothing, or for the few characters that may begin
// a spelling; without secrets nothing waits at all.
TEST(StreamedTextMask, OrdinaryTextIsNotHeldBack) {
  StreamedTextMask stream(key_mask());
  EXPECT_EQ(stream.push(QStringLiteral("Here is the plan.\n")), QStringLiteral("Here is the plan.\n"));
  EXPECT_EQ(stream.push(QStringLiteral("Run it as ")), QStringLiteral("Run it as "));
  EXPECT_EQ(stream.push(QStringLiteral("sk")), QString());  // may be the key's beginning
  EXPECT_EQ(stream.held(), 2);
  EXPECT_EQ(stream.push(QStringLiteral("etch.")), QStringLiteral("sketch."));
  EXPECT_EQ(stream.finish(), QString());

  StreamedTextMask open(SecretMask{});
  EXPECT_EQ(open.push(QStringLiteral("sk-Ab/9")), QStringLiteral("sk-Ab/9"));
  EXPECT_EQ(open.held(), 0);
}

// A spelling longer than the bound (a run of backslashes that never ends)
// is let through in part rather than held without end.
TEST(StreamedTextMask, WhatWaitsIsBounded) {
  StreamedTextMask stream(key_mask());
  QString out = stream.push(QStringLiteral("sk-Ab"));
  for (int i = 0; i < 200; ++i) {
    out += stream.push(QString(1024, QLatin1Char('\\')));
    ASSERT_LE(stream.held(), StreamedTextMask::kMaxHeldChars);
  }
  out += stream.finish();
  EXPECT_EQ(out.size(), 5 + 200 * 1024);
}

}  // namespace
}  // namespace zelo::common
