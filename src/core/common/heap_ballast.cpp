#include "core/common/heap_ballast.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/common/allocator_tuning.h"

namespace zelo::common {
namespace {

// Below the mapping threshold, so that a request is served from the heap's
// free stretches (the best fit first) before the heap's end.
constexpr size_t kBlockBytes = 512 * 1024;
// At most 2 GiB of address space.
constexpr size_t kMostBlocks = 4096;
// glibc's block header: the size of the block (with three flag bits)
// stands in the word before the block.
constexpr size_t kFlagBits = 7;
constexpr size_t kMappedOrOtherHeap = 2 | 4;

size_t header_word(const char* chunk) {
  size_t word = 0;
  std::memcpy(&word, chunk + sizeof(size_t), sizeof word);
  return word;
}

// The block was cut from the heap's end: the stretch that follows it is the
// heap's last, reaching the break. No free stretch of the block's size was
// left (the best fit comes first). Also true for a block of any other
// kind, which ends the taking all the same.
bool from_heap_end(void* block) {
  const char* chunk = static_cast<const char*>(block) - 2 * sizeof(size_t);
  const size_t word = header_word(chunk);
  if (word & kMappedOrOtherHeap) return true;
  const char* end = static_cast<const char*>(::sbrk(0));
  if (end == reinterpret_cast<const char*>(-1)) return true;
  const char* next = chunk + (word & ~kFlagBits);
  if (next >= end) return true;
  return next + (header_word(next) & ~kFlagBits) >= end;
}

}  // namespace

HeapBallast::HeapBallast() { top_up(); }

void HeapBallast::top_up() {
#if defined(__GLIBC__)
  if (!plain_allocator()) return;
  while (blocks_.size() < kMostBlocks) {
    void* block = std::malloc(kBlockBytes);
    if (!block) break;
    if (from_heap_end(block)) {
      std::free(block);
      break;
    }
    blocks_.push_back(block);
  }
#endif
}

HeapBallast::~HeapBallast() {
  for (void* block : blocks_) std::free(block);
}

size_t HeapBallast::bytes() const { return blocks_.size() * kBlockBytes; }

}  // namespace zelo::common
