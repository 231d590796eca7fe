#include "core/common/streamed_text_mask.h"

#include <gtest/gtest.h>

#include <random>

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

// A key inside Base64 at random: at any byte offset among other bytes,
// either alphabet, padded or not, the key or the Base64 escaped by another
// layer (one that may take the run's first character), streamed in random
// pieces. Nothing released on the way or at the end shows a key, and no
// character is lost or repeated. (Seeded: the same cases every run.)
TEST(StreamedTextMask, AKeyInsideEscapedBase64StreamsMaskedInAnyPieces) {
  SecretMask mask;
  const QString keys[] = {QStringLiteral("sk-Ab/9+x=Z"), QStringLiteral("şifre-Gizli-123")};
  for (const QString& key : keys) mask.add(key);
  std::mt19937 rng(777);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto some_bytes = [&] {
    QByteArray bytes;
    for (int k = pick(7); k > 0; --k) bytes += static_cast<char>(pick(3) == 0 ? pick(256) : 'a' + pick(26));
    return bytes;
  };
  int failures = 0;
  for (int round = 0; round < 4000 && failures < 5; ++round) {
    QByteArray key = keys[pick(2)].toUtf8();
    if (pick(3) == 0) key = key.toPercentEncoding();
    else if (pick(3) == 0) key.replace("/", "\\/");
    const QByteArray data = some_bytes() + key + some_bytes();
    QByteArray::Base64Options options = QByteArray::Base64Encoding;
    if (pick(2)) options |= QByteArray::Base64UrlEncoding;
    if (pick(2)) options |= QByteArray::OmitTrailingEquals;
    QByteArray encoded = data.toBase64(options);
    switch (pick(4)) {
      case 1: encoded = encoded.toPercentEncoding(); break;
      case 2: encoded.replace("/", "\\/"); break;
      case 3: encoded.replace("+", "&#43;"); break;
      default: break;
    }
    const QString text = QStringLiteral("t ") + QString::fromLatin1(encoded) + (pick(2) ? QString() : QStringLiteral(" x"));
    const QString whole = mask.apply(text);
    StreamedTextMask stream(mask);
    QString out;
    for (qsizetype p = 0; p < text.size();) {
      const int length = 1 + pick(5);
      out += stream.push(text.mid(p, length));
      p += length;
    }
    out += stream.finish();
    if (!mask.reveals(text) || mask.reveals(whole) || mask.reveals(out) || out.size() != text.size()) {
      ADD_FAILURE() << text.toStdString() << "\n  whole    " << whole.toStdString() << "\n  streamed "
                    << out.toStdString();
      ++failures;
    }
  }
}

}  // namespace
}  // namespace zelo::common
