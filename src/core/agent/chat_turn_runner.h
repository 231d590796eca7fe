#pragma once
// Where the send road hands a user turn over: the agent turn that sends the
// request to the model and streams the reply into the transcript.
//
// start_turn runs on the UI thread and returns at once; the turn runs on a
// worker thread owned by the window. Turns are serialised by the runner's
// turn lock: a turn waits for the previous one to end (the send road has set
// the engine's stop event by then, so a reply still streaming ends).
#include <QString>
#include <optional>

namespace zelo::agent {

struct ChatTurnRequest {
  QString prompt;
  QString mode = QStringLiteral("builder");   // "builder" or "chat"
  std::optional<QString> intent_profile;       // the primary intent, when known
  bool operator==(const ChatTurnRequest&) const = default;
};

class ChatTurnRunner {
 public:
  virtual ~ChatTurnRunner() = default;
  virtual void start_turn(const ChatTurnRequest& request) = 0;
};

// The line a turn writes when the previous one still holds the turn lock
// after the whole wait (tag "warning").
inline constexpr const char* kTurnLockTimeoutWarning =
    "[WARNING] Request not sent: the previous turn is still running.";

}  // namespace zelo::agent
