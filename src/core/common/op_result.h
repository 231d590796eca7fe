#pragma once
// The error convention of the system: a guarded operation answers with a
// success flag and a text (an error message, or the result's text) instead of
// letting a failure escape to the UI loop.
#include <string>
#include <utility>

namespace zelo::common {

struct OpResult {
  bool ok = false;
  std::string text;

  static OpResult success(std::string text = {}) { return {true, std::move(text)}; }
  static OpResult failure(std::string text) { return {false, std::move(text)}; }
  explicit operator bool() const { return ok; }
};

}  // namespace zelo::common
