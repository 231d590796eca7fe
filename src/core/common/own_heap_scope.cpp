#include "core/common/own_heap_scope.h"

#include <cstddef>
#include <cstdlib>

#include "core/common/allocator_tuning.h"

namespace zelo::common {
namespace {

// glibc's per-thread cache: one list per 16-byte size step up to 1,032
// bytes, each holding up to seven blocks.
constexpr size_t kStep = 16;
constexpr size_t kLargestCached = 1032;
constexpr int kPerSize = 7;

}  // namespace

OwnHeapScope::OwnHeapScope() {
#if defined(__GLIBC__)
  if (!plain_allocator()) return;
  taken_.reserve((kLargestCached / kStep + 1) * kPerSize);
  for (size_t size = kStep + 8; size <= kLargestCached; size += kStep) {
    // The cached blocks, whoever made them, are held until the scope ends;
    // then blocks taken from this thread's own heap fill the cache, so that
    // blocks freed meanwhile find it full and go back to their own heaps.
    for (int i = 0; i < kPerSize; ++i) {
      void* block = std::malloc(size);
      if (block) taken_.push_back(block);
    }
    void* own[kPerSize] = {};
    for (void*& block : own) block = std::malloc(size);
    for (void* block : own) std::free(block);
  }
#endif
}

OwnHeapScope::~OwnHeapScope() {
  for (void* block : taken_) std::free(block);
}

}  // namespace zelo::common
