/*
 * Carries one chat request from the UI to the model and back on a worker thread. start_turn queues
 * run, which takes the turn lock, clears the stop event and calls stream_reply. That sends the
 * current thread of the history, passes the chunks through two batchers into the transcript, and
 * stores the finished reply. Failures end in run, which reports them and then restores the input
 * controls just as after a normal reply.
 */
#include "core/agent/stub_chat_turn.h"

#include <spdlog/spdlog.h>

#include "core/agent/agent_ui_port.h"
#include "core/agent/reply_batcher.h"
#include "core/agent/transcript_text.h"
#include "core/agent/worker_threads.h"
#include "core/engine/chat_options.h"
#include "core/engine/chat_stream.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"

namespace zelo::agent {
namespace {

using json = nlohmann::ordered_json;

// The role test keeps a user or assistant message that merely quotes the phrase from cutting the
// thread.
bool is_new_chat_marker(const session::ChatMessage& m) {
  return m.role == session::ChatRole::System &&
         (m.content.contains(QLatin1String("New chat started")) ||
          m.content.contains(QStringLiteral("Yeni sohbet başlatıldı")));
}

QString thinking_text(const QString& batch) { return QStringLiteral("(Thinking: %1)").arg(batch); }

}  // namespace

StubChatTurn::StubChatTurn(StubChatTurnDeps deps) : deps_(std::move(deps)) {}

void StubChatTurn::start_turn(const ChatTurnRequest& request) {
  // The request is captured by value because the task can outlive the caller's reference. `this`
  // is captured bare, so the object has to outlive the task.
  const bool started =
      deps_.workers->start("ai_chat_task", [this, request](const common::StopEvent& stop) { run(request, stop); });
  if (!started) spdlog::warn("Chat turn not started: the window is shutting down");
}

json StubChatTurn::thread_messages(const session::ChatHistory& history) {
  const std::vector<session::ChatMessage> all = history.snapshot();
  size_t first = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    // Later markers overwrite earlier ones: with markers at 0 and 3 the thread starts at 4.
    // Without a marker it starts at 0.
    if (is_new_chat_marker(all[i])) first = i + 1;
  }
  json messages = json::array();
  for (size_t i = first; i < all.size(); ++i) {
    const session::ChatMessage& m = all[i];
    if (m.role == session::ChatRole::System) continue;
    json entry = {{"role", session::chat_role_name(m.role).toStdString()}, {"content", m.content.toStdString()}};
    if (m.images && !m.images->isEmpty()) {
      json images = json::array();
      for (const QString& image : *m.images) images.push_back(image.toStdString());
      entry["images"] = std::move(images);
    }
    messages.push_back(std::move(entry));
  }
  return messages;
}

// On true the mutex is left locked and the caller must take over releasing it. The lock is tried
// before the deadline is checked, so even a zero wait gets one attempt.
bool StubChatTurn::take_turn_lock(const common::StopEvent& shutdown) {
  // Polled in short slices on the shutdown event, so that the window's
  // shutdown ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + deps_.lock_wait;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  for (;;) {
    if (turn_lock_.try_lock()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto slice = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), kSlice);
    // The cast cuts a remainder such as 0.4 ms to 0; the 1 ms floor keeps the loop from spinning
    // until the deadline.
    if (shutdown.wait(std::max(slice, std::chrono::milliseconds(1)))) return false;
  }
}

void StubChatTurn::run(const ChatTurnRequest& request, const common::StopEvent& shutdown) {
  AgentUiPort& ui = *deps_.ui;
  if (!take_turn_lock(shutdown)) {
    // On shutdown the UI is left untouched; only a real timeout warns and restores the controls.
    if (shutdown.is_set()) return;
    spdlog::warn("Chat turn not started: the turn lock stayed taken for {} ms", deps_.lock_wait.count());
    ui.update_chat(QString::fromLatin1(kTurnLockTimeoutWarning), QStringLiteral("warning"));
    ui.enable_chat_input();
    ui.set_stop_button_visible(false);
    return;
  }
  // Adopts the mutex already held, so that every way out of the turn releases it.
  std::unique_lock lock(turn_lock_, std::adopt_lock);
  // Must follow the lock: cleared earlier, it could erase a stop meant for the turn still running.
  deps_.stop_event->clear();
  try {
    stream_reply(request, shutdown);
  } catch (const std::exception& e) {
    spdlog::error("Chat turn failed: {}", e.what());
    ui.update_chat(QStringLiteral("[ERROR] AI request failed: %1").arg(QString::fromUtf8(e.what())),
                   QStringLiteral("error"));
  } catch (...) {
    spdlog::error("Chat turn failed: unknown error");
    ui.update_chat(QStringLiteral("[ERROR] AI request failed."), QStringLiteral("error"));
  }
  ui.enable_chat_input();
  ui.set_stop_button_visible(false);
  ui.refresh_chat_input_footer();
}

void StubChatTurn::stream_reply(const ChatTurnRequest& request, const common::StopEvent& shutdown) {
  AgentUiPort& ui = *deps_.ui;
  ui.update_chat(QStringLiteral("AI is thinking...\n"), QStringLiteral("system"));

  json options = {{"mode", request.mode.toStdString()}};
  options["intent"] = request.intent_profile ? json(request.intent_profile->toStdString()) : json(nullptr);
  // The request supplies only mode and intent here. Text meant for the model has to be in the
  // history before this call.
  std::unique_ptr<engine::ChatStream> stream = deps_.open_stream(thread_messages(*deps_.history), options);

  ReplyBatcher content(deps_.batch_interval);
  ReplyBatcher thinking(deps_.batch_interval);
  QString reply;
  bool started = false;
  bool in_thought = false;  // a thought section runs on from the last batch
  // in_thought carries over between calls, so batches have to be shown in order for a thought
  // section that spans several of them to be balanced.
  const auto show = [&](const QString& batch) {
    ui.append_to_chat(balance_thought_batch(batch, in_thought), QStringLiteral("ai"));
  };
  // Takes effect once per turn. Pending reasoning is flushed first so that it lands before the
  // "AI: " heading.
  const auto begin_reply = [&] {
    if (started) return;
    started = true;
    const QString thought = thinking.flush();
    if (!thought.isEmpty()) ui.append_to_chat(thinking_text(thought), QStringLiteral("thought"));
    ui.remove_last_line();
    ui.update_chat(QStringLiteral("AI: "), QStringLiteral("ai"));
  };
  // Whatever happens to the stream, the text already received is shown and kept.
  const auto finish = [&] {
    const QString thought = thinking.flush();
    if (!thought.isEmpty()) ui.append_to_chat(thinking_text(thought), QStringLiteral("thought"));
    // Does nothing if content has already arrived; for a stream without content it still replaces
    // the thinking line.
    begin_reply();
    const QString rest = content.flush();
    if (!rest.isEmpty()) show(rest);
    // Works on the raw reply rather than the balanced batches. A reply made only of thought
    // sections leaves no history entry.
    const QString kept = remove_thought_sections(reply);
    if (!kept.isEmpty()) {
      deps_.history->append_numbered(session::ChatMessage::assistant_reply(kept, session::chat_timestamp_now()));
    }
  };
  try {
    // A null stream skips the loop and still goes through finish().
    while (stream && !shutdown.is_set()) {
      std::optional<engine::ChatStreamChunk> chunk = stream->next();
      if (!chunk) break;
      const auto now = deps_.clock->steady_now();
      if (chunk->thinking && !chunk->thinking->isEmpty()) {
        if (auto batch = thinking.add(*chunk->thinking, now))
          ui.append_to_chat(thinking_text(*batch), QStringLiteral("thought"));
      }
      if (chunk->content && !chunk->content->isEmpty()) {
        begin_reply();
        reply += *chunk->content;
        if (auto batch = content.add(*chunk->content, now)) show(*batch);
      }
      // Tested last, so text carried by the final chunk is kept.
      if (chunk->done) break;
    }
  } catch (...) {
    // Runs before the rethrow so that the partial reply stands above the error line that run
    // writes.
    finish();
    throw;
  }
  finish();
  // By now the reply is already shown and stored; a stopped turn skips only the line breaks and
  // the sound.
  if (deps_.stop_event->is_set() || shutdown.is_set()) return;
  ui.append_to_chat(QStringLiteral("\n\n"), QStringLiteral("ai"));
  ui.play_notification_sound();
}

}  // namespace zelo::agent
