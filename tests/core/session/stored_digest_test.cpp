// The digest of a session file's bytes: handed over in pieces of any size it
// is the digest of the same bytes in one block (a file is digested as it is
// read or written, through a buffer used again), and bytes that differ
// anywhere, or only by their length at a block's edge, differ.
#include "core/session/stored_digest.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace zelo::session {
namespace {

constexpr size_t kBlock = 64 * 1024;

QByteArray bytes_of(size_t size) {
  QByteArray bytes(static_cast<int>(size), '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

QByteArray in_pieces(const QByteArray& bytes, size_t piece) {
  StoredDigest digest;
  const std::string_view all(bytes.constData(), static_cast<size_t>(bytes.size()));
  for (size_t at = 0; at < all.size(); at += piece) digest.add(all.substr(at, piece));
  return digest.result();
}

TEST(StoredDigestTest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  for (const size_t size : {size_t(0), size_t(1), kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 17}) {
    SCOPED_TRACE(size);
    const QByteArray bytes = bytes_of(size);
    const QByteArray whole = stored_digest(bytes);
    EXPECT_EQ(whole.size(), 16);
    for (const size_t piece : {size_t(1), size_t(7), kBlock - 1, kBlock, kBlock + 1, size_t(1) << 20})
      EXPECT_EQ(in_pieces(bytes, piece), whole) << "pieces of " << piece;
  }
}

TEST(StoredDigestTest, BytesThatDifferAnywhereDiffer) {
  const QByteArray bytes = bytes_of(2 * kBlock);
  const QByteArray digest = stored_digest(bytes);
  for (const int at : {0, static_cast<int>(kBlock) - 1, static_cast<int>(kBlock), bytes.size() - 1}) {
    QByteArray changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_NE(stored_digest(changed), digest) << "a byte changed at " << at;
  }
  // Zero bytes more after a whole block, or one zero byte for none.
  EXPECT_NE(stored_digest(bytes + QByteArray(1, '\0')), digest);
  const QByteArray block = bytes.left(static_cast<int>(kBlock));
  EXPECT_NE(stored_digest(block), stored_digest(block + QByteArray(static_cast<int>(kBlock), '\0')));
  EXPECT_NE(stored_digest(QByteArray()), stored_digest(QByteArray(1, '\0')));
}

TEST(StoredDigestTest, AFileIsDigestedByItsBytesAndNeverThroughALink) {
  test::TempDir dir;
  const QByteArray bytes = bytes_of(5 * kBlock + 3);
  const QString file = dir.write("session.json", bytes);
  EXPECT_EQ(file_digest(file), stored_digest(bytes));
  const QString link = dir.file("link.json");
  ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_FALSE(file_digest(link)) << "a link is not followed";
  ASSERT_TRUE(QDir().mkpath(dir.file("folder.json")));
  EXPECT_FALSE(file_digest(dir.file("folder.json")));
  EXPECT_FALSE(file_digest(dir.file("missing.json")));
}

}  // namespace
}  // namespace zelo::session
