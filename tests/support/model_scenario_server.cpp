/*
 * Turns a JSON scenario into the replies of a chat model server. The constructor registers the
 * routes, play() or play_json() installs a scenario, and answer() picks a step for each chat
 * request and builds its reply. The scenario and the use counts of its steps are guarded by
 * mutex_, because requests arrive on server threads while the test may load another scenario. The
 * recorded requests stay in http_, which the log methods read.
 */
#include "support/model_scenario_server.h"

#include <QFile>
#include <sstream>
#include <stdexcept>
#include "support/test_paths.h"

namespace zelo::test {

using json = nlohmann::ordered_json;

namespace {

std::string chunk_line(const std::string& content, bool done, const std::string& done_reason) {
  // The reason is added to the closing record only; the newline after the object is what separates
  // records in the stream.
  json record = {{"model", "scenario"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
  if (done) record["done_reason"] = done_reason;
  return record.dump() + "\n";
}

}  // namespace

ModelScenarioServer::ModelScenarioServer() {
  http_.route("GET", "/api/tags", [this](const RecordedRequest&) {
    json models = json::array();
    std::lock_guard lock(mutex_);
    // A scenario without "models" still lists one installed model.
    for (const json& name : scenario_.value("models", json::array({"scenario-coder:7b"})))
      models.push_back({{"name", name}, {"model", name}});
    return ScriptedReply::json(json{{"models", models}}.dump());
  });
  http_.route("POST", "/api/chat", [this](const RecordedRequest& request) { return answer(request); });
  http_.route("POST", "/api/show", [](const RecordedRequest&) {
    return ScriptedReply::json(R"({"model_info": {"general.context_length": 8192}})");
  });
}

void ModelScenarioServer::play(const QString& name, const std::map<QString, QString>& values) {
  QFile file(QStringLiteral(ZELO_TEST_DATA_DIR "/scenarios/") + name + QStringLiteral(".json"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("scenario not found: " + name.toStdString());
  QString text = QString::fromUtf8(file.readAll());
  // Replaced in the raw text before parsing, so a value must already be valid inside a JSON
  // string. With DIR set to /tmp/a, "{DIR}/x.cpp" becomes "/tmp/a/x.cpp".
  for (const auto& [key, value] : values) text.replace(u'{' + key + u'}', value);
  play_json(text.toStdString());
}

void ModelScenarioServer::play_json(const std::string& text) {
  // Parsed before the lock and the assignment: malformed text throws and leaves the scenario in
  // play untouched.
  json parsed = json::parse(text);
  std::lock_guard lock(mutex_);
  scenario_ = std::move(parsed);
  // One counter per step, all at zero; answer() indexes both lists with the same number, so their
  // sizes must match.
  used_.assign(scenario_.value("steps", json::array()).size(), 0);
}

std::string ModelScenarioServer::last_user_message(const json& body) {
  const json messages = body.value("messages", json::array());
  // Searched from the end, so assistant or tool messages after the user's last one are passed
  // over.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->is_object() && it->value("role", "") == "user") return it->value("content", "");
  }
  return {};
}

ScriptedReply ModelScenarioServer::answer(const RecordedRequest& request) {
  // Parsing without exceptions: a body that is not JSON counts as an empty last message, which
  // only a step with no `match` text can answer.
  const json body = json::parse(request.body, nullptr, false);
  const std::string last = body.is_discarded() ? std::string() : last_user_message(body);
  json step;
  {
    std::lock_guard lock(mutex_);
    // Before a scenario is played this lookup yields null, whose size is 0, so the request falls
    // through to the 404.
    const json& steps = scenario_["steps"];
    for (size_t i = 0; i < steps.size(); ++i) {
      const int times = steps[i].value("times", 0);
      // A `times` of 0 or none means no limit. Of two steps with the same match, the first with
      // `times` 1, the first answers one request and the second the following ones.
      if (times > 0 && used_[i] >= times) continue;
      if (last.find(steps[i].value("match", std::string())) == std::string::npos) continue;
      ++used_[i];
      // Copied so the reply is built without the lock, even if another scenario is loaded
      // meanwhile.
      step = steps[i];
      break;
    }
  }
  if (step.is_null()) return ScriptedReply::json(R"({"error": "no scenario step answers this request"})", 404);
  if (const int status = step.value("status", 200); status != 200)
    return ScriptedReply::json(json{{"error", step.value("error", "scenario error")}}.dump(), status);

  const int pause = step.value("pause_ms", 0);
  // A request that does not mention "stream" is streamed.
  if (!body.is_discarded() && !body.value("stream", true)) {
    // A whole reply: one JSON object with every chunk's text; a stalling
    // step holds it back for far longer than any test waits.
    std::string content;
    for (const json& piece : step.value("chunks", json::array())) content += piece.get<std::string>();
    json whole = {{"model", "scenario"},
                  {"message", {{"role", "assistant"}, {"content", content}}},
                  {"done", true},
                  {"done_reason", step.value("done_reason", "stop")}};
    ScriptedReply reply;
    const bool stall = step.value("stall_after", false);
    // Sent as a single chunk instead of a body, since pauses apply only to chunks; the stall is
    // one hour in milliseconds.
    reply.chunks.push_back({whole.dump(), stall ? 3'600'000 : pause});
    return reply;
  }
  ScriptedReply reply;
  reply.content_type = "application/x-ndjson";
  const int hold_before = step.value("hold_before", -1);
  for (const json& piece : step.value("chunks", json::array())) {
    ScriptedReply::Chunk chunk{chunk_line(piece.get<std::string>(), false, ""), pause};
    // The number of chunks so far is the index of this piece: with `hold_before` 1, piece 0 goes
    // out and piece 1 waits, and the later ones wait behind it. The default of -1 matches no
    // index.
    if (static_cast<int>(reply.chunks.size()) == hold_before)
      chunk.held = [released = released_] { return !released->load(); };
    reply.chunks.push_back(std::move(chunk));
  }
  // A drop wins over a stall, and no record with "done" true is sent before the connection closes.
  if (step.value("drop_after", false)) {
    reply.drop_after_chunks = true;
  } else if (step.value("stall_after", false)) {
    // Nothing more for far longer than any test waits; the server's stop
    // ends it.
    reply.chunks.push_back({chunk_line("", true, "stop"), 3'600'000});
  } else {
    reply.chunks.push_back({chunk_line("", true, step.value("done_reason", "stop")), pause});
  }
  return reply;
}

std::vector<json> ModelScenarioServer::chat_requests() const {
  std::vector<json> out;
  // Bodies that do not parse are kept as discarded values, so the entries still line up with
  // chat_count().
  for (const RecordedRequest& r : http_.requests())
    if (r.path == "/api/chat") out.push_back(json::parse(r.body, nullptr, false));
  return out;
}

std::string ModelScenarioServer::request_log() const {
  std::ostringstream out;
  for (const RecordedRequest& r : http_.requests()) {
    out << r.method << ' ' << r.path;
    if (r.path == "/api/chat") {
      const json body = json::parse(r.body, nullptr, false);
      std::string last = body.is_discarded() ? "<not json>" : last_user_message(body);
      if (last.size() > 160) last = last.substr(0, 160) + "…";
      out << "  last user: " << last;
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace zelo::test
