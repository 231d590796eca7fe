#include "core/common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace zelo::common {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (old >= 0 && old != fd) ::close(old);
}

UniquePipe make_pipe(int flags) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, flags) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace zelo::common
