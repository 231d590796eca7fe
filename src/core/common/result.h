#pragma once
// The one result type of guarded operations: a value, or the text saying why
// there is none. Shaped like std::expected<T, QString> so that callers read
// `if (!r) show(r.error()); else use(*r);` and nothing throws on the way.
//
//   Result<QString> read(...)      -> the content, or the reason
//   Result<void>    write(...)     -> nothing, or the reason
//   return Err(QStringLiteral("Path outside project"));
//
// Exceptions stay for streams that fail part-way; `catch (...)` only at
// thread and callback boundaries.
#include <QString>
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelo::common {

// The failure side: built with Err(text) and converted into any Result<T>.
struct Err {
  QString text;
  explicit Err(QString why) : text(std::move(why)) {}
  explicit Err(const char* why) : text(QString::fromUtf8(why)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result() requires std::is_default_constructible_v<T> : state_(T{}) {}
  Result(const T& value) : state_(value) {}             // NOLINT: implicit by design
  Result(T&& value) : state_(std::move(value)) {}        // NOLINT
  Result(Err error) : state_(std::move(error)) {}        // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Err> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(T(std::forward<U>(value))) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  // The reason; empty when there is a value.
  const QString& error() const {
    static const QString none;
    return has_value() ? none : std::get<1>(state_).text;
  }

 private:
  std::variant<T, Err> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Err error) : failed_(true), error_(std::move(error.text)) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  const QString& error() const { return error_; }

 private:
  bool failed_ = false;
  QString error_;
};

// The success of a Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace zelo::common
