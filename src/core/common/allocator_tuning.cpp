#include "core/common/allocator_tuning.h"

#include <malloc.h>

namespace zelo::common {

void tune_allocator() {
  // Fixing the threshold also ends glibc's raising of it after a free.
  constexpr int kMappedFromBytes = 1 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
  constexpr int kTrimmedFromBytes = 32 << 20;
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimmedFromBytes);
}

}  // namespace zelo::common
