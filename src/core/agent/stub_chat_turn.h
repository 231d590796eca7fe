#pragma once
// The agent turn as far as the chat panel needs it: the request goes to the
// model with the current thread of the chat history, and the reply streams
// into the transcript through AgentUiPort in the order the transcript
// expects: "AI is thinking..." (system), that line removed at the first
// content, "AI: " (ai), the content in batches of at most 0.1 s (reasoning
// text as "(Thinking: …)" in the thought style), two line breaks and the
// notification sound unless the reply was stopped; then the reply (thought
// sections removed) joins the history, the input is enabled again and Stop
// is hidden. Tool calls, follow-ups and continuations belong to the full
// turn engine, which replaces this class behind ChatTurnRunner.
//
// Threads: start_turn on the UI thread; the body runs on a WorkerThreads
// thread. Only one turn runs at a time (the turn lock); a turn that cannot
// take it within the wait writes kTurnLockTimeoutWarning, enables the input
// and hides Stop; the window's shutdown ends the wait. The stream's stop
// event is the engine's: the send road and Stop set it, the turn clears it
// once it holds the lock.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/agent/chat_turn_runner.h"
#include "core/common/clock.h"
#include "core/common/stop_event.h"

namespace zelo::engine {
class ChatOptions;
class ChatStream;
}
namespace zelo::session {
class ChatHistory;
}

namespace zelo::agent {

class AgentUiPort;
class WorkerThreads;

struct StubChatTurnDeps {
  // Opens the model's reply stream for (messages, options); may throw.
  std::function<std::unique_ptr<engine::ChatStream>(const nlohmann::ordered_json& messages,
                                                    const engine::ChatOptions& options)>
      open_stream;
  common::StopEvent* stop_event = nullptr;  // the engine's
  session::ChatHistory* history = nullptr;
  AgentUiPort* ui = nullptr;
  WorkerThreads* workers = nullptr;
  const common::Clock* clock = &common::system_clock();
  std::chrono::milliseconds lock_wait{90'000};
  std::chrono::milliseconds batch_interval{100};
};

class StubChatTurn final : public ChatTurnRunner {
 public:
  explicit StubChatTurn(StubChatTurnDeps deps);

  void start_turn(const ChatTurnRequest& request) override;
  // The body of one turn on the calling thread; `shutdown` ends the lock
  // wait and the stream early.
  void run(const ChatTurnRequest& request, const common::StopEvent& shutdown);

  // Serialises turns (held for a whole turn).
  std::mutex& turn_lock() { return turn_lock_; }

  // The model's history for a turn: the user and assistant entries after the
  // last new-chat marker, as {"role", "content"} with "images" when present.
  static nlohmann::ordered_json thread_messages(const session::ChatHistory& history);

 private:
  bool take_turn_lock(const common::StopEvent& shutdown);
  void stream_reply(const ChatTurnRequest& request, const common::StopEvent& shutdown);

  StubChatTurnDeps deps_;
  std::mutex turn_lock_;
};

}  // namespace zelo::agent
