#include "core/session/stored_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "core/common/atomic_file.h"
#include "core/common/unique_fd.h"

namespace zelo::session {
namespace {

constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kSeeds[2] = {static_cast<size_t>(0xc70f6907UL), static_cast<size_t>(0x9e3779b97f4a7c15ULL)};

}  // namespace

StoredDigest::StoredDigest() : chains_{kSeeds[0], kSeeds[1]} { partial_.reserve(kBlockBytes); }

void StoredDigest::add_block(const char* block) {
  // Each block's hash is seeded with the chain so far: the order counts.
  for (size_t& chain : chains_) chain = std::_Hash_bytes(block, kBlockBytes, chain);
}

void StoredDigest::add(std::string_view bytes) {
  total_ += bytes.size();
  const char* at = bytes.data();
  size_t left = bytes.size();
  if (!partial_.empty()) {
    const size_t taken = std::min(left, kBlockBytes - partial_.size());
    partial_.insert(partial_.end(), at, at + taken);
    at += taken;
    left -= taken;
    if (partial_.size() < kBlockBytes) return;
    add_block(partial_.data());
    partial_.clear();
  }
  // Whole blocks are hashed where they stand.
  for (; left >= kBlockBytes; at += kBlockBytes, left -= kBlockBytes) add_block(at);
  partial_.insert(partial_.end(), at, at + left);
}

QByteArray StoredDigest::result() const {
  QByteArray digest;
  for (const size_t chain : chains_) {
    // The rest, then the length: bytes that end in a whole block differ
    // from the same bytes and more.
    size_t value = std::_Hash_bytes(partial_.data(), partial_.size(), chain);
    value = std::_Hash_bytes(&total_, sizeof total_, value);
    digest.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return digest;
}

QByteArray stored_digest(const QByteArray& bytes) {
  StoredDigest digest;
  digest.add(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  return digest.result();
}

std::optional<QByteArray> file_digest(const QString& path) {
  const auto native = common::native_path(path);
  if (!native) return std::nullopt;
  // Not through a link; non-blocking, so a FIFO at the path holds nothing up.
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  StoredDigest digest;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return digest.result();
}

}  // namespace zelo::session
