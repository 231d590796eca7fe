#pragma once
// A scriptable HTTP server on 127.0.0.1 standing in for remote services.
//
// Routes are (method, path) pairs with either a fixed reply or a handler.
// Replies can be streamed in chunks with pauses between them (server-sent
// events, newline-delimited JSON), which is what the model servers send.
// Every request is recorded. The server listens on a free port from
// construction until destruction.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace zelo::test {

struct ScriptedReply {
  int status = 200;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  std::string body;  // used when `chunks` is empty
  struct Chunk {
    std::string data;
    int pause_before_ms = 0;
    // Asked before the chunk is sent (after its pause): while it answers
    // true the chunk waits (a test releases it when it has acted).
    std::function<bool()> held;
  };
  // When non-empty the reply is sent with chunked transfer encoding, one
  // chunk at a time after its pause.
  std::vector<Chunk> chunks;
  // After the last chunk, close the connection without ending the body (a
  // server that dies mid-reply).
  bool drop_after_chunks = false;
  // Send the chunks again and again until the client goes away (an endless
  // body).
  bool repeat_chunks = false;

  static ScriptedReply json(std::string body, int status = 200);
  // "data: <event>\n\n" per event, then optionally "data: [DONE]\n\n".
  static ScriptedReply sse(const std::vector<std::string>& events, int pause_ms = 0, bool done_marker = true);
  // One JSON document per line.
  static ScriptedReply ndjson(const std::vector<std::string>& lines, int pause_ms = 0);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // the path and query as sent
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::multimap<std::string, std::string> params;
  std::string header(const std::string& name) const;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  void route(const std::string& method, const std::string& path, ScriptedReply reply);
  void route(const std::string& method, const std::string& path, Handler handler);
  // Replies queued for a route are used once each, in order, before the
  // route's standing reply (for scripting retries).
  void queue_reply(const std::string& method, const std::string& path, ScriptedReply reply);

  std::vector<RecordedRequest> requests() const;
  size_t request_count(const std::string& path) const;
  void clear_requests();

  // Stops the server (pending streams end at their next pause); idempotent.
  void stop();

 private:
  ScriptedReply dispatch(const RecordedRequest& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::vector<ScriptedReply>> queued_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace zelo::test
