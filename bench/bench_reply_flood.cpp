// A provider that floods the chat: one reply of 50 MiB (12,800 events of
// 4,096 characters, about 660,000 lines) from a model server on the
// loopback, sent as a user sends a request in the real main window and
// streamed through the turn (its batching and its UI port) into the
// transcript. Two rounds:
// - the whole reply: "longest_ui_slice_ms" is the longest single event the
//   UI thread handled from the send until the turn's end (what a menu, the
//   Stop button or a stop signal would wait for), "stream_s" the time to
//   the turn's end, "stored_reply_whole" 1 when the chat history holds every
//   character of the reply, "transcript_chars" what the transcript shows;
// - two more floods, each stopped with the Stop button once its text shows
//   (64 K of it, then 256 K, while it still streams):
//   "stop_to_end_ms" from the press until the reply has ended (nothing more
//   of it shows, the line saying how much more arrived is under it, the
//   input is back), "stop_to_stop_line_ms" until the stop line follows (the
//   turn has looked through the tens of megabytes that came), and the
//   round's own longest slice; each figure named after its stop point.
//
// The run holds a provider key, as anyone who saved one does.
//
// Goals (each printed beside its figure; the exit status is 1 when one is
// missed): longest UI slice at most 50 ms in both rounds, Stop ends the
// turn within 1,000 ms, the stored reply whole.
//
// Figures: docs/architecture.md (Chat transcript) keeps the current ones.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/common/held_secrets.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/session/chat_history.h"
#include "support/loopback_http_server.h"
#include "timed_application.h"
#include "ui/chat/chat_input.h"
#include "ui/chat/chat_transcript.h"
#include "ui/window/main_window.h"
#include "widget_bench_main.h"
#include "window_bench.h"

namespace {

using namespace zelo;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr int kEvents = 12'800;
constexpr int kEventChars = 4'096;
constexpr double kSliceGoalMs = 50;
constexpr double kStopGoalMs = 1'000;

bench::TimedApplication* g_app = nullptr;
bool g_missed = false;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The reply as lines of 79 characters and a line break, cut into events of
// kEventChars (a line may run on into the next event).
std::vector<std::string> flood_events() {
  std::string text;
  text.reserve(static_cast<size_t>(kEvents) * kEventChars);
  for (int line = 0; text.size() < static_cast<size_t>(kEvents) * kEventChars; ++line) {
    std::string row = "line " + std::to_string(line) + " of a reply that does not end: ";
    row.resize(79, 'z');
    text += row + '\n';
  }
  text.resize(static_cast<size_t>(kEvents) * kEventChars);
  // No blank space at the end: the history keeps a reply without it.
  text.back() = 'z';
  std::vector<std::string> events;
  events.reserve(kEvents + 1);
  for (int i = 0; i < kEvents; ++i) {
    const json record = {{"model", "flood"},
                         {"message", {{"role", "assistant"}, {"content", text.substr(i * size_t(kEventChars), kEventChars)}}},
                         {"done", false}};
    events.push_back(record.dump() + "\n");
  }
  events.push_back(json{{"model", "flood"}, {"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true},
                        {"done_reason", "stop"}}
                       .dump() +
                   "\n");
  return events;
}

// Whether one of the transcript's last lines holds `text`.
bool shows_near_end(ui::chat::ChatTranscript* transcript, const QString& text) {
  QTextBlock block = transcript->document()->lastBlock();
  for (int i = 0; i < 6 && block.isValid(); ++i, block = block.previous()) {
    if (block.text().contains(text)) return true;
  }
  return false;
}

void report(benchmark::State& state, const char* name, double figure, double goal, bool at_most) {
  const bool met = at_most ? figure <= goal : figure >= goal;
  state.counters[name] = figure;
  state.counters[std::string(name) + "_goal"] = goal;
  std::fprintf(stderr, "%-28s %10.1f   goal %s %.0f   %s\n", name, figure, at_most ? "<=" : ">=", goal,
               met ? "met" : "MISSED");
  if (!met) g_missed = true;
}

void BM_FloodedReplyThroughTheWindow(benchmark::State& state) {
  QTemporaryDir home;
  const QString app_dir = bench::start_in_app_folder(home.path());
  const std::vector<std::string> events = flood_events();
  test::LoopbackHttpServer model;
  model.route("GET", "/api/tags", test::ScriptedReply::json(R"({"models": [{"name": "qwen3.5:2b"}]})"));
  model.route("POST", "/api/show",
              test::ScriptedReply::json(R"({"model_info": {"general.context_length": 32768}})"));
  // A request whose last user message asks for a flood gets it; any other
  // (a follow-up) one line.
  model.route("POST", "/api/chat", [&](const test::RecordedRequest& request) {
    std::string asked;
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_object()) {
      for (const json& message : body.value("messages", json::array())) {
        if (message.is_object() && message.value("role", "") == "user") asked = message.value("content", "");
      }
    }
    test::ScriptedReply reply;
    reply.content_type = "application/x-ndjson";
    if (asked.find("flood the chat") == std::string::npos) {
      reply.chunks.push_back({json{{"message", {{"role", "assistant"}, {"content", "OK."}}}, {"done", true},
                                   {"done_reason", "stop"}}
                                  .dump() +
                              "\n"});
      return reply;
    }
    for (const std::string& event : events) reply.chunks.push_back({event, 0});
    return reply;
  });
  qputenv("OLLAMA_HOST", QByteArray::fromStdString(model.base_url()));
  QDir(home.path()).mkpath(QStringLiteral("project"));

  auto dispatcher = std::make_shared<common::QtUiDispatcher>();
  common::install_ui_poster(dispatcher);
  auto window = std::make_unique<ui::window::MainWindow>(bench::window_bench_options(app_dir, dispatcher));
  bench::spin_until([&] { return window->isVisible(); });
  window->resize(1366, 768);
  window->_activate_project_root(QDir(home.path()).filePath(QStringLiteral("project")));
  // Its stored chat (none) is read off the UI thread; a request waits for it.
  bench::spin_until([&] { return !window->chat_loading(); });
  ui::chat::ChatTranscript* transcript = window->chat_history;
  // Typed in, then Enter pressed: handled in the event loop, and timed.
  const auto send = [&](const QString& text) {
    window->chat_entry->set_input_text(text);
    bench::post_key(window->chat_entry, Qt::Key_Return);
  };
  const auto turn_over = [&] { return !window->_chat_input_locked && window->stop_chat_btn->isHidden(); };
  const qsizetype reply_chars = qsizetype(kEvents) * kEventChars;

  // The size of the last reply the history holds (0: none).
  const auto stored_reply = [&] {
    qsizetype stored = 0;
    for (const session::ChatMessage& m : window->services().chat_history().snapshot()) {
      if (m.role == session::ChatRole::Assistant) stored = m.content.size();
    }
    return stored;
  };

  for (auto _ : state) {
    // The whole flood, timed from the press of Enter (its own handling
    // included).
    auto start = Clock::now();
    g_app->reset();
    g_app->measuring = true;
    send(QStringLiteral("@chat flood the chat"));
    const bool ended = bench::spin_until(
        [&] { return shows_near_end(transcript, QStringLiteral("more arrived")) && turn_over(); },
        std::chrono::seconds(600));
    const double stream_s = ms(Clock::now() - start) / 1000;
    g_app->measuring = false;
    const double slice = ms(g_app->longest);
    std::fprintf(stderr, "whole flood: %.1f s, longest slice %.1f ms (%s)\n", stream_s, slice,
                 g_app->longest_detail().c_str());
    if (!ended) state.SkipWithError("the flooded turn never ended");
    const qsizetype stored = stored_reply();
    std::fprintf(stderr, "stored reply: %lld of %lld characters\n", static_cast<long long>(stored),
                 static_cast<long long>(reply_chars));
    state.counters["stream_s"] = stream_s;
    state.counters["transcript_chars"] = double(transcript->document()->characterCount());
    report(state, "longest_ui_slice_ms", slice, kSliceGoalMs, true);
    report(state, "stored_reply_whole", stored == reply_chars ? 1 : 0, 1, false);

    // More floods, each stopped once so much of its text shows.
    for (const int shown_k : {64, 256}) {
      const std::string at = "_" + std::to_string(shown_k) + "k";
      const int before = transcript->document()->characterCount();
      g_app->reset();
      g_app->measuring = true;
      send(QStringLiteral("@chat flood the chat again"));
      // Some batches in, while the reply still streams (all of it arrives
      // in about 2.5 s, and its shown part at 16 K per 0.1 s).
      bench::spin_until([&] { return transcript->document()->characterCount() > before + shown_k * 1024; },
                        std::chrono::seconds(120));
      start = Clock::now();
      bench::post_click(window->stop_chat_btn);
      // Ended: no more of the reply shows (the line saying how much more
      // arrived is under it) and the input is back.
      const bool stopped = bench::spin_until(
          [&] { return shows_near_end(transcript, QStringLiteral("more arrived")) && turn_over(); },
          std::chrono::seconds(120));
      const double stop_ms = ms(Clock::now() - start);
      // The stop line follows once the turn has looked through what came.
      bench::spin_until([&] { return shows_near_end(transcript, QStringLiteral("Generation stopped by user")); },
                        std::chrono::seconds(120));
      const double stop_line_ms = ms(Clock::now() - start);
      g_app->measuring = false;
      const double stop_slice = ms(g_app->longest);
      std::fprintf(stderr,
                   "flood stopped at %d K shown: longest slice %.1f ms (%s), end after %.0f ms, stop "
                   "line after %.0f ms\n",
                   shown_k, stop_slice, g_app->longest_detail().c_str(), stop_ms, stop_line_ms);
      if (!stopped) state.SkipWithError("the stopped turn never ended");
      state.counters["stop_to_stop_line_ms" + at] = stop_line_ms;
      report(state, ("stop_to_end_ms" + at).c_str(), stop_ms, kStopGoalMs, true);
      report(state, ("longest_ui_slice_stopped_ms" + at).c_str(), stop_slice, kSliceGoalMs, true);
    }
  }
  window->quit_app();
  window.reset();
  dispatcher->shutdown();
}
BENCHMARK(BM_FloodedReplyThroughTheWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // A provider key held, as for anyone who saved one: what the transcript
  // shows is masked with it.
  zelo::common::HeldSecretShare held;
  held.publish({QStringLiteral("sk-proj-BenchHeldKey-7f3a9c21e84b6d05")});
  const int status = bench::run_widget_benchmarks<bench::TimedApplication>(
      argc, argv, [](bench::TimedApplication& app) { g_app = &app; });
  return status != 0 || g_missed ? 1 : 0;
}
