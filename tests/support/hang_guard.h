#pragma once
// How long a test waits for something that is bound to happen (a worker's
// result, a posted call, a child's output) before it calls the test broken.
// It only stops a hung test: nothing is asserted about how long a wait took,
// and a sanitized build on a busy two-core machine can take tens of seconds
// for what takes a second on an idle one (loading both spelling
// dictionaries, starting a language server), so the guard is generous.
#include <chrono>

namespace zelo::test {

inline constexpr std::chrono::seconds kHangGuard{120};

}  // namespace zelo::test
