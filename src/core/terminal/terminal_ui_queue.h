#pragma once
// The terminal panel's queue of UI messages: any thread puts, the UI thread
// takes.
//
// The shell's reader threads, the agent turn and the UI thread itself hand
// the panel what to show as messages (append, clear, running state, show and
// hide the approval bar), which the panel handles on the UI thread in the
// order they were put. Appends are stored as the text the box will show
// (prefix and display form applied by the putting thread).
//
// `take` is what keeps a flood of output from freezing the window: it joins
// consecutive appends into one text, so the box gets one insertion instead
// of one per line, and hands out at most a given number of characters at a
// time, so the panel can stop after a time budget and come back. Lines
// longer than `kLongLineLimit` are broken there: one text block of megabytes
// would take the box seconds to lay out on every change. Nothing is dropped
// and the order is kept, until `shutdown`: from then on queued and later
// messages are dropped.
#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/terminal/terminal_output.h"

namespace zelo::terminal {

class TerminalUiQueue {
 public:
  enum class Kind { Append, Clear, Status, ShowApproval, HideApproval };
  struct Message {
    Kind kind = Kind::Append;
    QString text;          // Append: the text to insert; ShowApproval: the command
    bool running = false;  // Status: the shell's running state
  };

  // The longest run of characters without a line break that the box gets.
  static constexpr qsizetype kLongLineLimit = 4096;

  // Any thread; each does nothing once the queue is shut down.
  void append(const QString& text, TerminalOutputType type);
  void clear();
  void set_running_state(bool running);
  void show_approval(const QString& command);
  void hide_approval();

  // UI thread: the next message, or none. Consecutive appends come as one
  // Append of at most `max_chars` characters of queued text (a longer text
  // is handed out in pieces, never splitting a surrogate pair), with a line
  // break added wherever a line would run past kLongLineLimit.
  std::optional<Message> take(qsizetype max_chars);
  bool empty() const;
  // Drops everything queued and everything put later.
  void shutdown();
  // Called by the putting thread, outside the lock, when a message goes into
  // an empty queue: the taker can come at once instead of at its next poll.
  void set_wake(std::function<void()> wake);
  bool is_shut_down() const;

 private:
  void push(Message message);
  // Adds `piece` to `out`, breaking lines at kLongLineLimit (UI side).
  void add_broken(QString& out, QStringView piece);

  mutable std::mutex mutex_;
  std::deque<Message> messages_;
  std::function<void()> wake_;
  qsizetype front_taken_ = 0;  // characters of the front append already handed out
  bool shut_down_ = false;
  qsizetype column_ = 0;  // length of the last unfinished line handed out
};

}  // namespace zelo::terminal
