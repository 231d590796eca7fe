#pragma once
// Batches a streamed reply for the transcript: chunks are collected and
// handed out at most once per interval (0.1 s), so the UI thread gets a few
// writes per second instead of one per chunk. The first chunk goes out at
// once; text held back is due once the interval has passed, whether or not
// another chunk comes (release_due, which a timer calls). A batch never ends
// inside a "<thought>"/"</thought>" marker: a tail that may begin one is held
// for the next batch.
//
// The transcript is a view, not the store, and a text view lays out what it
// is given on the UI thread. So one batch is at most `max_batch` characters
// (a flood of reply text reaches the transcript at that many per interval,
// and each write stays a short piece of UI work), and one reply shows at
// most `shown_limit` characters: what arrives past it is only counted
// (withheld()), for the line that says how much more arrived. The reply
// itself is kept whole by its turn. Not thread-safe: ReplyDisplay guards one
// for two threads.
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "core/session/chat_replay.h"

namespace zelo::agent {

// The most characters (UTF-16 units) of one batch; one reply shows at most
// kShownReplyChars (chat_replay.h).
inline constexpr qsizetype kReplyBatchChars = 16 * 1024;
inline constexpr qsizetype kMinReplyBatchChars = 16;
// The most characters one write into the transcript takes: the window lays
// out what one write gives it before it does anything else (a batch of
// short lines costs tens of milliseconds on a busy machine), so a batch
// reaches it as writes of this size, each its own piece of UI work.
inline constexpr qsizetype kTranscriptPieceChars = 4 * 1024;
using session::kShownReplyChars;
using session::withheld_reply_line;
using session::withheld_thinking_line;

class ReplyBatcher {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ReplyBatcher(std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                        qsizetype max_batch = kReplyBatchChars, qsizetype shown_limit = kShownReplyChars);

  // Adds a chunk that arrived at `now`; returns the text to show now, or
  // nothing while the interval since the last batch has not passed.
  std::optional<QString> add(const QString& chunk, TimePoint now);
  // The held text when the interval has passed at `now` (as add() would
  // hand it out), else nothing.
  std::optional<QString> release_due(TimePoint now);
  // How long after `now` held text becomes due; nothing when no text is
  // held that a release could hand out.
  std::optional<std::chrono::milliseconds> due_in(TimePoint now) const;
  // Everything still held, in batches of at most `max_batch` (none when
  // nothing is held).
  QStringList flush();
  // Hands out at most one batch of what is held; the rest is dropped and
  // counted as withheld (a reply the user stopped shows no backlog).
  std::optional<QString> flush_one_and_drop_rest();
  bool empty() const { return pending_.isEmpty(); }

  // Characters handed out so far, and characters of the reply that were
  // not (past `shown_limit`, or dropped).
  qsizetype shown() const { return shown_; }
  qsizetype withheld() const { return withheld_; }

 private:
  std::optional<QString> take_batch(TimePoint now);
  // Takes the next batch of pending text (at most max_batch, never ending
  // inside a marker when more follows).
  QString take_piece();

  std::chrono::milliseconds interval_;
  qsizetype max_batch_;
  qsizetype shown_limit_;
  std::optional<TimePoint> last_batch_;
  QString pending_;
  // Characters taken in for showing (handed out or pending).
  qsizetype accepted_ = 0;
  qsizetype shown_ = 0;
  qsizetype withheld_ = 0;
};

// Where a text may be cut at or before `at` so that neither side breaks a
// surrogate pair, a thought marker or a written "\n": `at` moved back as
// little as needed (but never to 0 when `at` was positive, so a cut always
// makes progress).
qsizetype safe_text_cut(const QString& text, qsizetype at);

// The end of the piece of `text` that starts at `from` and holds at most
// `max` characters, cut where safe_text_cut cuts (judged with the text
// before `from` in view); `from` itself when no such cut exists within
// `max` (only for a `max` shorter than a thought marker).
qsizetype piece_end(const QString& text, qsizetype from, qsizetype max);

// `text` as the transcript is written it: pieces of at most `max`
// characters, cut where nothing breaks.
QStringList transcript_pieces(const QString& text, qsizetype max = kTranscriptPieceChars);

}  // namespace zelo::agent
