/*
 * Runs each HTTP request as its own libcurl transfer and hands the body out as it arrives.
 * CurlTransport::open builds a CurlStream, whose constructor sets up the handles, and then waits
 * for the headers before returning it. After that the caller's read() calls drive pump(), in which
 * libcurl's callbacks fill the headers and the pending body bytes, and raise_failure() turns a
 * recorded failure into an exception. The callbacks run inside curl_multi_perform on the caller's
 * thread, so the fields they share with read() need no lock. A stop or an idle time-out closes the
 * handles early, and pump() must not run after that.
 */
#include "core/engine/http/curl_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

#include "core/engine/http/cookie_jar.h"
#include "core/engine/http/network_error.h"
#include "core/engine/http/request_secrets.h"

namespace zelo::engine::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

// curl_global_init is not thread-safe in every libcurl build and has to come before any handle is
// made, so the transport's constructor runs it exactly once.
void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The numeric form of a socket address libcurl is about to connect to.
std::string numeric_address(const curl_sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  // An unknown family or a failed conversion gives an empty text, which the connect check still
  // receives.
  return {};
}

// "host:port:addr,[v6addr]" as CURLOPT_RESOLVE takes it.
std::string resolve_entry(const HostPin& pin) {
  std::string entry = pin.host + ':' + std::to_string(pin.port) + ':';
  for (size_t i = 0; i < pin.addresses.size(); ++i) {
    if (i) entry += ',';
    const std::string& a = pin.addresses[i];
    entry += a.find(':') == std::string::npos ? a : '[' + a + ']';
  }
  return entry;
}

// libcurl keeps pointers to this object and to its error buffer and body, so a stream must stay at
// one address while its transfer lives; open() holds it by unique_ptr.
class CurlStream final : public HttpStream {
 public:
  CurlStream(const HttpRequest& request, const common::StopEvent* stop, std::chrono::milliseconds slice)
      : stop_(stop),
        slice_(slice),
        idle_timeout_(request.idle_timeout_ms),
        max_body_(request.max_body_bytes),
        mask_(secret_mask_of(request)) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      // The destructor does not run when a constructor throws, so whichever handle was made is
      // released here.
      close();
      throw NetworkError("HTTP client could not be initialised", false);
    }
    url_ = request.url;
    // CURLOPT_POSTFIELDS does not copy the data, so the stream keeps its own copy and the caller's
    // request may go away once open() returns.
    body_ = request.body;
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    // Keeps libcurl from using signals for time-outs, which does not work well in a program with
    // several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    // A redirect is returned as an ordinary answer, so following it takes a new request with its
    // own pin and connect check.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl reads 0 as its built-in default time-out, not as no limit.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms > 0 ? request.connect_timeout_ms : 0L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlStream::on_connected);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    if (request.read_block_bytes > 0) {
      curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(request.read_block_bytes));
    }
    // "*" matches every host, so no proxy is used and the connect check sees the target's own
    // address.
    if (request.ignore_proxy) curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    if (request.pin && !request.pin->addresses.empty()) {
      // curl_slist_append copies the text, so the temporary may go, but the list itself must last
      // until close().
      resolve_list_ = curl_slist_append(resolve_list_, resolve_entry(*request.pin).c_str());
      curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_list_);
    }
    if (request.connect_check) {
      // on_open_socket calls the check without testing it for empty, so the callback is installed
      // only when there is one.
      connect_check_ = request.connect_check;
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &CurlStream::on_open_socket);
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
    }
    if (request.cookies && request.cookies->share_handle()) {
      // Holding the jar keeps the share handle alive for as long as the easy handle uses it.
      cookies_ = request.cookies;
      curl_easy_setopt(easy_, CURLOPT_SHARE, static_cast<CURLSH*>(cookies_->share_handle()));
      curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
    }
    if (request.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      // For a method such as PUT the custom name replaces only the word in the request line, while
      // the POST options below still send the body. A body set on GET or HEAD is not sent.
      if (request.method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      // The explicit size lets the body contain zero bytes.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    }
    // No "Expect: 100-continue" round trip for large bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    for (const auto& [name, value] : request.headers) {
      header_list_ = curl_slist_append(header_list_, (name + ": " + value).c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    curl_multi_add_handle(multi_, easy_);
    attached_ = true;
    last_activity_ = SteadyClock::now();
  }

  ~CurlStream() override { close(); }

  // Drives the transfer until the header block of the final answer is in.
  void wait_for_headers() {
    while (!headers_done_ && !finished_ && !stopped_) pump();
    // A stop is not an error: open() still returns the stream, with stopped() true.
    if (stopped_) return;
    // A failure after the headers is raised by read(), once the bytes that
    // came before it are handed out.
    if (finished_ && !headers_done_ && (failure_ || result_ != CURLE_OK)) raise_failure();
    if (!headers_done_) {
      // Finished without a header terminator (HTTP/0.9 or an empty answer).
      long code = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<int>(code);
      headers_done_ = true;
    }
  }

  int status() const override { return status_; }
  const HttpHeaders& headers() const override { return headers_; }
  bool stopped() const override { return stopped_; }

  // Appends to out without clearing it and returns true when bytes were added, false at the end or
  // after a stop. Pending bytes go first, so what arrived before a stop or a failed transfer is
  // still delivered.
  bool read(std::string& out) override {
    while (true) {
      if (!pending_.empty()) {
        out.append(pending_);
        pending_.clear();
        return true;
      }
      if (stopped_) return false;
      if (finished_) {
        if (failure_ || result_ != CURLE_OK) raise_failure();
        return false;
      }
      pump();
    }
  }

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    const size_t n = size * count;
    self->note_headers_complete();
    self->received_ += n;
    // With a limit of 1000 and 900 bytes received, a block of 200 brings the count to 1100 and is
    // dropped whole, while the earlier 900 stay readable. A body of exactly 1000 passes.
    if (self->max_body_ && self->received_ > self->max_body_) {
      self->too_large_ = true;
      return 0;  // fails the transfer
    }
    self->pending_.append(data, n);
    self->last_activity_ = SteadyClock::now();
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    const size_t n = size * count;
    self->last_activity_ = SteadyClock::now();
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
      // A new header block (after an interim 1xx answer): start over.
      self->headers_.clear();
      self->headers_done_ = false;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      // The blank line after an interim 103 leaves headers_done_ false, so waiting goes on until
      // the final answer's block ends.
      if (code >= 200 || code == 0) self->note_headers_complete();
    } else {
      self->headers_.add_raw_line(line);
    }
    return n;
  }

  // Opens the socket for a connection unless the request's connect check
  // refuses its address; a refusal makes libcurl try the next address.
  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<CurlStream*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN) {
      std::optional<std::string> refusal;
      // An exception must not unwind through libcurl's C code, so a check that throws counts as a
      // refusal.
      try {
        refusal = self->connect_check_(numeric_address(address));
      } catch (const std::exception& e) {
        refusal = std::string("connect check failed: ") + e.what();
      }
      if (refusal) {
        self->refusal_ = std::move(*refusal);
        return CURL_SOCKET_BAD;
      }
    }
    // SOCK_CLOEXEC keeps programs started by this process from inheriting the connection.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // libcurl calls this once the connection is ready and before the request is sent. Resetting the
  // activity time here keeps a slow connect from counting against the idle time-out.
  static int on_connected(void* user, char*, char*, int, int) {
    auto* self = static_cast<CurlStream*>(user);
    self->connected_ = true;
    self->last_activity_ = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
  }

  void note_headers_complete() {
    if (headers_done_) return;
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    headers_done_ = true;
  }

  // One round: let libcurl work, then wait on the socket for at most one
  // slice. Checks the stop event and the idle time-out.
  void pump() {
    // Tested before libcurl is touched, because close() leaves the handles null. Both callers
    // check stopped_ before another round.
    if (stop_ && stop_->is_set()) {
      stopped_ = true;
      close();
      return;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    // Collected before the idle test, so a transfer that just finished is not reported as timed
    // out.
    collect_result();
    // New bytes return at once instead of waiting out a slice.
    if (finished_ || !pending_.empty()) return;
    if (connected_ && idle_timeout_ > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - last_activity_);
      if (idle.count() >= idle_timeout_) {
        // Stored as well as thrown, so a later read() raises the same error again instead of using
        // the closed handles.
        failure_ = std::make_unique<NetworkError>(
            mask_.apply_utf8("Read timed out: no data for " + std::to_string(idle_timeout_) + " ms from " + url_),
            true, true, CURLE_OPERATION_TIMEDOUT);
        finished_ = true;
        close();
        raise_failure();
      }
    }
    int fds = 0;
    // curl_multi_poll also waits when libcurl has no socket yet, as during name resolution, so the
    // loop does not spin.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(slice_.count()), &fds);
  }

  void collect_result() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
  }

  [[noreturn]] void raise_failure() {
    // The order of the tests matters. An idle time-out leaves result_ at CURLE_OK, and an
    // oversized body would otherwise look like a plain write error.
    if (failure_) throw NetworkError(*failure_);
    const int code = static_cast<int>(result_);
    // libcurl's texts may quote the URL, and with it a password it holds.
    if (too_large_) {
      throw ResponseTooLargeError(
          mask_.apply_utf8("Response too large (over " + std::to_string(max_body_) + " bytes) from " + url_),
          received_, code);
    }
    // refusal_ stays set when a later address is accepted, so it explains the failure only if no
    // connection was made.
    if (!connected_ && !refusal_.empty()) throw BlockedAddressError(mask_.apply_utf8(refusal_));
    std::string detail = error_buffer_[0] ? std::string(error_buffer_) : std::string(curl_easy_strerror(result_));
    const bool timed_out = result_ == CURLE_OPERATION_TIMEDOUT;
    // These failures come from the URL or the libcurl build, so repeating the same request would
    // not help.
    const bool permanent = !connected_ && (result_ == CURLE_UNSUPPORTED_PROTOCOL || result_ == CURLE_URL_MALFORMAT ||
                                           result_ == CURLE_NOT_BUILT_IN);
    throw NetworkError(mask_.apply_utf8(detail), connected_, timed_out, code, permanent);
  }

  // The easy handle leaves the multi handle before either is freed, and the lists and the jar go
  // last because the easy handle refers to them. Nulling each pointer lets the destructor call
  // this again after an early close.
  void close() {
    if (multi_ && easy_ && attached_) curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    if (header_list_) curl_slist_free_all(header_list_);
    header_list_ = nullptr;
    if (resolve_list_) curl_slist_free_all(resolve_list_);
    resolve_list_ = nullptr;
    cookies_.reset();
  }

  // Not owned: the event must outlive the stream. Null means the transfer cannot be stopped this
  // way.
  const common::StopEvent* stop_;
  std::chrono::milliseconds slice_;
  long idle_timeout_;
  size_t max_body_;
  std::string url_;
  std::string body_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  ConnectCheck connect_check_;
  std::string refusal_;  // the last address the connect check refused, and why
  std::shared_ptr<CookieJar> cookies_;
  bool attached_ = false;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  HttpHeaders headers_;
  int status_ = 0;
  bool headers_done_ = false;
  bool connected_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  bool too_large_ = false;
  CURLcode result_ = CURLE_OK;
  // Set only by the idle time-out; other failures are worked out from result_ and the flags.
  std::unique_ptr<NetworkError> failure_;
  common::SecretMask mask_;  // what the request carried, masked in every failure text
  size_t received_ = 0;
  std::string pending_;
  SteadyClock::time_point last_activity_;
};

}  // namespace

CurlTransport::CurlTransport(std::chrono::milliseconds poll_slice) : poll_slice_(poll_slice) {
  ensure_curl_global_init();
}

std::unique_ptr<HttpStream> CurlTransport::open(const HttpRequest& request, const common::StopEvent* stop) {
  if (restricted_to_loopback() && !stays_on_loopback(request)) {
    throw NetworkError(secret_mask_of(request).apply_utf8("Refused " + request.url +
                                                          ": this run reaches loopback addresses only"),
                       false, false, 0, /*permanent=*/true);
  }
  auto stream = std::make_unique<CurlStream>(request, stop, poll_slice_);
  // If this throws, the unique_ptr destroys the stream and so closes its connection.
  stream->wait_for_headers();
  return stream;
}

}  // namespace zelo::engine::http
