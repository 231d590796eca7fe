#include "core/terminal/terminal_ui_queue.h"

namespace zelo::terminal {

void TerminalUiQueue::push(Message message) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    if (messages_.empty()) wake = wake_;
    messages_.push_back(std::move(message));
  }
  if (wake) wake();
}

void TerminalUiQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void TerminalUiQueue::append(const QString& text, TerminalOutputType type) {
  if (text.isEmpty() && type == TerminalOutputType::Output) return;
  // The display form is made here, on the putting thread. Plain output
  // keeps the caller's text (shared, not copied) when it needs no change.
  const QString prefix = output_prefix(type);
  push({Kind::Append, prefix.isEmpty() ? display_output_text(text) : prefix + display_output_text(text), false});
}

void TerminalUiQueue::clear() { push({Kind::Clear, QString(), false}); }

void TerminalUiQueue::set_running_state(bool running) { push({Kind::Status, QString(), running}); }

void TerminalUiQueue::show_approval(const QString& command) { push({Kind::ShowApproval, command, false}); }

void TerminalUiQueue::hide_approval() { push({Kind::HideApproval, QString(), false}); }

void TerminalUiQueue::add_broken(QString& out, QStringView piece) {
  // Runs of whole lines are copied in one go; only where a line is broken
  // does the copy stop.
  qsizetype copied = 0;  // piece[0, copied) is in `out`
  qsizetype i = 0;
  while (i < piece.size()) {
    const qsizetype nl = piece.indexOf(QLatin1Char('\n'), i);
    const qsizetype end = nl < 0 ? piece.size() : nl;
    while (column_ + (end - i) > kLongLineLimit) {
      qsizetype cut = i + (kLongLineLimit - column_);
      // Never between the two halves of a surrogate pair.
      if (cut > i && piece[cut - 1].isHighSurrogate()) --cut;
      // A full line from the previous piece: the break comes first.
      if (cut <= i && column_ == 0) cut = i + 1;
      out.append(piece.data() + copied, static_cast<int>(cut - copied));
      out += QLatin1Char('\n');
      copied = i = cut;
      column_ = 0;
    }
    column_ += end - i;
    if (nl < 0) break;
    column_ = 0;
    i = nl + 1;
  }
  out.append(piece.data() + copied, static_cast<int>(piece.size() - copied));
}

std::optional<TerminalUiQueue::Message> TerminalUiQueue::take(qsizetype max_chars) {
  max_chars = std::max<qsizetype>(max_chars, 2);
  std::unique_lock lock(mutex_);
  if (shut_down_ || messages_.empty()) return std::nullopt;
  if (messages_.front().kind != Kind::Append) {
    Message message = std::move(messages_.front());
    messages_.pop_front();
    if (message.kind == Kind::Clear) column_ = 0;
    return message;
  }
  // Join the run of appends at the front, up to max_chars of their text.
  // A piece shares its message's text (no copy); only the joined text is
  // made, once, outside the lock.
  struct Piece {
    QString text;
    qsizetype from = 0;
    qsizetype count = 0;
  };
  std::vector<Piece> pieces;
  qsizetype budget = max_chars;
  while (budget > 0 && !messages_.empty() && messages_.front().kind == Kind::Append) {
    QString& text = messages_.front().text;
    const qsizetype left = text.size() - front_taken_;
    if (left <= budget) {
      pieces.push_back({std::move(text), front_taken_, left});
      budget -= left;
      front_taken_ = 0;
      messages_.pop_front();
      continue;
    }
    qsizetype count = budget;
    if (text.at(static_cast<int>(front_taken_ + count - 1)).isHighSurrogate()) --count;
    pieces.push_back({text, front_taken_, count});
    front_taken_ += count;
    break;
  }
  lock.unlock();
  // Only the UI thread takes, so the line state needs no lock.
  Message out{Kind::Append, QString(), false};
  out.text.reserve(max_chars - budget + max_chars / kLongLineLimit + 1);
  for (const Piece& piece : pieces) add_broken(out.text, QStringView(piece.text).mid(piece.from, piece.count));
  return out;
}

bool TerminalUiQueue::empty() const {
  std::lock_guard lock(mutex_);
  return shut_down_ || messages_.empty();
}

void TerminalUiQueue::shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  messages_.clear();
  front_taken_ = 0;
}

bool TerminalUiQueue::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

}  // namespace zelo::terminal
