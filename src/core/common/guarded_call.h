#pragma once
// Runs a callback or a thread body at its boundary: whatever it throws stops
// there. The caller logs the text it gets back, at the level that suits it.
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace zelo::common {

// The text of what `fn` threw, or none when it returned normally.
template <class Fn>
std::optional<std::string> call_guarded(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

}  // namespace zelo::common
