#include "core/common/simd_level.h"

#include <algorithm>
#include <atomic>

namespace zelo::common {

namespace {

SimdLevel processor_simd_level() {
#if defined(__x86_64__)
  // libgcc reports the AVX features only when the system saves their
  // registers (XCR0), so a kernel that does not is read as a lower level.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    return SimdLevel::avx512;
  if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
#endif
  return SimdLevel::scalar;
}

std::atomic<SimdLevel> simd_cap{SimdLevel::avx512};

}  // namespace

SimdLevel simd_level() {
  static const SimdLevel processor = processor_simd_level();
  return std::min(processor, simd_cap.load(std::memory_order_relaxed));
}

void cap_simd_level(SimdLevel cap) { simd_cap.store(cap, std::memory_order_relaxed); }

}  // namespace zelo::common
