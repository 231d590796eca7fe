#pragma once
// What a session file holds, as a digest of its bytes: the file's times
// and identity move when a backup or sync tool touches it (a change of
// mode, a new link, an extended attribute), its digest only when another
// writer changed what it holds.
//
// Two chains of the standard library's byte hash with different seeds, over
// blocks of 64 KiB: 128 bits at several gigabytes a second (a cryptographic
// digest of a chat of a hundred megabytes takes most of a second). It tells
// whether the bytes changed, nothing more, and is only ever compared within
// one process, never stored. Bytes handed over in pieces of any size give
// the digest of the same bytes in one block, so a file can be digested as
// it is read or written, in a buffer that is used again.
//
// One object per digest; not shared between threads.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelo::session {

class StoredDigest {
 public:
  StoredDigest();
  void add(std::string_view bytes);
  // The digest of every byte added so far (16 bytes).
  QByteArray result() const;

 private:
  void add_block(const char* block);

  size_t chains_[2];
  uint64_t total_ = 0;
  // The start of a block not yet whole.
  std::vector<char> partial_;
};

// The digest of `bytes` as one block.
QByteArray stored_digest(const QByteArray& bytes);
// The digest of the file at `path` (a regular file, not followed through a
// link), read in pieces; nothing when it cannot be read.
std::optional<QByteArray> file_digest(const QString& path);

}  // namespace zelo::session
