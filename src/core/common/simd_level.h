#pragma once
// The widest vector instructions a hot loop may use: what the processor has
// and the system saves across a switch of threads, found once, and lowered
// by a cap that tests and benchmarks set so that the narrower paths run on
// a machine that has the wider ones too. Any thread may read it; the cap is
// process-wide (an atomic), meant to be set while nothing else masks.
namespace zelo::common {

enum class SimdLevel {
  scalar,
  avx2,
  // AVX-512 with byte and word lanes (BW), and VBMI for byte tables of 128
  // entries.
  avx512,
};

// The level the hot loops take: the processor's, at most the cap.
SimdLevel simd_level();

// The most the hot loops take from now on (SimdLevel::avx512: no cap).
void cap_simd_level(SimdLevel cap);

}  // namespace zelo::common
