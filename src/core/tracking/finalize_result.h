#pragma once
// The outcome of one attempt to finalise an all-tasks-completed signal. As a
// boolean it means "accepted", so a caller may write `if (result)`.
#include <string_view>

namespace zelo::tracking {

class FinalizeResult {
 public:
  enum Value { FINALIZED, ALREADY_FINALIZED, BLOCKED };

  constexpr FinalizeResult(Value value) : value_(value) {}  // NOLINT: implicit on purpose

  constexpr Value get() const { return value_; }
  constexpr bool is_accepted() const { return value_ != BLOCKED; }
  constexpr bool is_blocked() const { return value_ == BLOCKED; }
  constexpr explicit operator bool() const { return is_accepted(); }
  // "finalized", "already", "blocked".
  constexpr std::string_view value() const {
    switch (value_) {
      case FINALIZED: return "finalized";
      case ALREADY_FINALIZED: return "already";
      case BLOCKED: return "blocked";
    }
    return "blocked";
  }
  constexpr bool operator==(const FinalizeResult&) const = default;

 private:
  Value value_;
};

}  // namespace zelo::tracking
