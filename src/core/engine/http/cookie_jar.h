#pragma once
// A cookie store shared by the requests of one exchange (a chain of
// redirects): cookies set by one answer go out with the next request that
// uses the same jar, and vanish with the jar. Used by one thread at a time.
#include <memory>

namespace zelo::engine::http {

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The libcurl share handle (CURLSH*), null when it could not be made.
  void* share_handle() const { return share_; }

 private:
  void* share_ = nullptr;
};

}  // namespace zelo::engine::http
