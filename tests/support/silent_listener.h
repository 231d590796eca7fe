#pragma once
// Loopback ports for network failures: one where a connection is accepted
// by the kernel but never answered (a silent server), and one where nothing
// listens (a refused connection).
namespace zelo::test {

class SilentListener {
 public:
  SilentListener();  // listens on a free 127.0.0.1 port, never accepts
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A 127.0.0.1 port on which nothing listens.
int closed_loopback_port();

}  // namespace zelo::test
