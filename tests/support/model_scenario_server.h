#pragma once
// A local model server on the loopback that plays a scenario file: the
// installed models (/api/tags) and the chat replies (/api/chat, streamed as
// newline-delimited JSON, or one JSON object for a request that asks for a
// whole reply). Each chat request is answered by the first step
// whose `match` text is in the last user message and whose uses are not
// spent. A step gives its reply as a list of chunks (with an optional pause
// before each), or an HTTP error, or a stream that is dropped or stalls.
//
// Scenario file (JSON):
//   {"models": ["name", ...],
//    "steps": [{"match": "text", "times": 1,
//               "chunks": ["...", ...], "pause_ms": 0, "done_reason": "stop",
//               "status": 500, "error": "text",
//               "drop_after": true, "stall_after": true,
//               "hold_before": 1}, ...]}
// A step with `hold_before` k sends its chunks before the k-th (0-based)
// and holds the rest until the test calls release_hold().
// A request no step answers gets a 404 (the failing wait prints the log).
#include <QString>
#include <atomic>
#include <memory>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"

namespace zelo::test {

class ModelScenarioServer {
 public:
  ModelScenarioServer();

  // Loads tests/data/scenarios/<name>.json, with each "{KEY}" of the text
  // replaced by its value (paths known only when the test runs); throws
  // when it cannot be read.
  void play(const QString& name, const std::map<QString, QString>& values = {});
  // The same for a scenario given as JSON text.
  void play_json(const std::string& text);

  std::string base_url() const { return http_.base_url(); }
  LoopbackHttpServer& http() { return http_; }
  // Lets a held step go on (see `hold_before`).
  void release_hold() { *released_ = true; }

  // The bodies of the chat requests so far, parsed.
  std::vector<nlohmann::ordered_json> chat_requests() const;
  size_t chat_count() const { return http_.request_count("/api/chat"); }
  // Every request, a line each, with the last user message cut short (for
  // the message of a failing wait).
  std::string request_log() const;
  // The last user message of a chat request body ("" when none).
  static std::string last_user_message(const nlohmann::ordered_json& body);

 private:
  ScriptedReply answer(const RecordedRequest& request);

  LoopbackHttpServer http_;
  mutable std::mutex mutex_;
  nlohmann::ordered_json scenario_ = nlohmann::ordered_json::object();
  std::vector<int> used_;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zelo::test
