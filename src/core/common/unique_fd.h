#pragma once
// Sole owner of a POSIX file descriptor: closes it when it goes away, so no
// branch has to remember to. Moves hand the descriptor on; copies are not
// allowed. Not thread-safe: the owner serialises its own use.
#include <utility>

namespace zelo::common {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor (if any) and owns `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pipe as two owned ends; both invalid when the pipe could not be made
// (errno tells why).
struct UniquePipe {
  UniqueFd read;
  UniqueFd write;
};
// pipe2 with the given flags (O_CLOEXEC, O_NONBLOCK ...).
UniquePipe make_pipe(int flags);

}  // namespace zelo::common
