#include "core/common/heap_ballast.h"

#include <unistd.h>

#include <cstdlib>

#include "core/common/allocator_tuning.h"

namespace zelo::common {
namespace {

// Below the mapping threshold, so that a request is served from the heap's
// free stretches (the best fit first) before the heap's end.
constexpr size_t kBlockBytes = 512 * 1024;
// At most 2 GiB of address space.
constexpr size_t kMostBlocks = 4096;
// A block this close to the break came from the heap's end: no free
// stretch of the block's size is left.
constexpr size_t kEndMargin = 1024 * 1024;

}  // namespace

HeapBallast::HeapBallast() { top_up(); }

void HeapBallast::top_up() {
#if defined(__GLIBC__)
  if (!plain_allocator()) return;
  while (blocks_.size() < kMostBlocks) {
    void* block = std::malloc(kBlockBytes);
    if (!block) break;
    const char* end = static_cast<const char*>(::sbrk(0));
    const char* last = static_cast<const char*>(block) + kBlockBytes + kEndMargin;
    if (end == reinterpret_cast<const char*>(-1) || last > end) {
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
