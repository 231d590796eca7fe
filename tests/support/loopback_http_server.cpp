/*
 * Runs an httplib server on its own thread and answers from scripted replies. One handler serves
 * the five registered methods: it records the request, asks dispatch() for the reply, then sends
 * it whole or through a provider that hands out a chunk per call. Routes, queues and recorded
 * requests share mutex_, because test code and server threads both use them. The stopping_ flag
 * lets stop() end streams that are waiting.
 */
#include "support/hang_guard.h"
#include "support/loopback_http_server.h"

#include <httplib.h>

namespace zelo::test {

ScriptedReply ScriptedReply::json(std::string body, int status) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The pause comes before each event and before the closing marker: two events with a 10 ms pause
// and the marker take at least 30 ms.
ScriptedReply ScriptedReply::sse(const std::vector<std::string>& events, int pause_ms, bool done_marker) {
  ScriptedReply r;
  r.content_type = "text/event-stream";
  for (const auto& e : events) r.chunks.push_back({"data: " + e + "\n\n", pause_ms});
  if (done_marker) r.chunks.push_back({"data: [DONE]\n\n", pause_ms});
  return r;
}

// An empty list leaves `chunks` empty, so the reply goes out as an ordinary empty body, not as a
// stream.
ScriptedReply ScriptedReply::ndjson(const std::vector<std::string>& lines, int pause_ms) {
  ScriptedReply r;
  r.content_type = "application/x-ndjson";
  for (const auto& l : lines) r.chunks.push_back({l + "\n", pause_ms});
  return r;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // The sizes must agree before std::equal runs, since it reads `name` for as many characters as
    // `k` has.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return {};
}

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
    {
      // Recorded before the reply is chosen, so a handler that calls requests() finds its own
      // request there. The lock ends here because dispatch() takes the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
    }
    ScriptedReply reply = dispatch(rec);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.chunks.empty()) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // The provider runs after this handler has returned, so the chunks and the position live on
    // the heap and are shared by its copies.
    auto chunks = std::make_shared<std::vector<ScriptedReply::Chunk>>(std::move(reply.chunks));
    auto index = std::make_shared<size_t>(0);
    const bool drop = reply.drop_after_chunks;
    const bool repeat = reply.repeat_chunks;
    res.set_chunked_content_provider(reply.content_type, [this, chunks, index, drop, repeat](size_t,
                                                                                           httplib::DataSink& sink) {
      // Wrapping here keeps a repeating reply out of the end branch below, so drop_after_chunks
      // has no effect on it. Two chunks go out as 0, 1, 0, 1.
      if (repeat && *index >= chunks->size()) *index = 0;
      if (*index >= chunks->size()) {
        if (drop) return false;  // the connection is closed mid-body
        sink.done();
        return true;
      }
      const auto& chunk = (*chunks)[(*index)++];
      // Pauses are cut into short sleeps so that stop() ends a stalled stream.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(chunk.pause_before_ms);
      while (std::chrono::steady_clock::now() < until) {
        // Returning false gives up the stream; a client that has gone away ends the wait as well
        // as stop() does.
        if (stopping_ || !sink.is_writable()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      while (chunk.held && chunk.held()) {
        if (stopping_ || !sink.is_writable()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // A chunk with neither pause nor hold skips both loops, so this check is what lets stop()
      // end a fast repeating stream.
      if (stopping_) return false;
      return sink.write(chunk.data.data(), chunk.data.size());
    });
  };
  // A client on a busy machine may not read for seconds (a sanitized
  // window streaming megabytes while other tests run): the server's own
  // 5 s write limit then cut the reply short. Only a hang ends it now.
  server_->set_write_timeout(std::chrono::seconds(30));
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  // Binding before the thread starts means port_ is final when the constructor returns, so
  // base_url() can be used at once.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket listens from bind on, so connections queue until the loop runs.
  // stop() only ends a loop that has started, so wait for it (bounded).
  const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop() {
  // The flag is set before the server is stopped, so waiting streams notice it and the join does
  // not last as long as their pauses. A second call returns here.
  if (stopping_.exchange(true)) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The handler keeps its own copy of the reply and returns a fresh one for each request, so it
// never runs out.
void LoopbackHttpServer::route(const std::string& method, const std::string& path, ScriptedReply reply) {
  route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A second call for the same method and path replaces the first. The path is compared exactly
  // and without its query.
  routes_[method + " " + path] = std::move(handler);
}

void LoopbackHttpServer::queue_reply(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queued_[method + " " + path].push_back(std::move(reply));
}

// Picks a queued reply first, then the standing route, then a 404. With a 500 queued on a route
// that replies 200, the first request gets 500 and the next 200.
ScriptedReply LoopbackHttpServer::dispatch(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const std::string key = req.method + " " + req.path;
    auto q = queued_.find(key);
    if (q != queued_.end() && !q->second.empty()) {
      ScriptedReply r = std::move(q->second.front());
      q->second.erase(q->second.begin());
      return r;
    }
    auto it = routes_.find(key);
    // Copied so that it runs after the lock is released; a handler may then call route() or
    // requests() without deadlock.
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return ScriptedReply::json(R"({"error":"not found"})", 404);
  return handler(req);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts by path alone, so a GET and a POST to the same path add up to 2.
size_t LoopbackHttpServer::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

void LoopbackHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace zelo::test
