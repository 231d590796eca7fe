#include "core/agent/transcript_refill.h"

#include <algorithm>
#include <utility>

#include "core/common/held_secrets.h"

namespace zelo::agent {
namespace {

// A stored chat whose entries hold this many characters takes the heap's
// free stretches while it is written.
constexpr qsizetype kBallastFromChars = 4 * 1000 * 1000;

// What is left of a line once `written` characters of its text are out:
// the lead unless the line was begun, the rest of its text, its tail.
QString rest_of(const session::ReplayLine& line, qsizetype written, bool begun) {
  const qsizetype size = line.shown_size();
  QString rest = begun ? QString() : line.lead;
  if (size > written) rest.append(line.text.constData() + written, static_cast<int>(size - written));
  rest += line.tail;
  return rest;
}

// How far back from a piece's end a break opportunity is looked for.
constexpr qsizetype kBreakLookBack = 256;

// A place where a line may wrap: after it, added text never moves what is
// before it to the next line. (No-break spaces are no such place.)
bool is_break_after(QChar c) {
  if (c == QChar::Nbsp || c == QChar(0x2007) || c == QChar(0x202F)) return false;
  return c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// A piece that ends inside a word leaves the transcript's last line wrapped
// around a word the next piece lengthens: that line is then laid out again
// narrower, and when it was the widest line laid out, the layout measures
// every line of the transcript again to find the widest one, a cost that
// grows with the chat. So a piece ends just after a space or line break
// when one is near the cut; what the next piece adds then only lengthens
// the last line or starts a new one. (A line without one, a flood of one
// word, is wrapped anywhere, and more of it only lengthens its last line.)
qsizetype cut_after_break(const QString& text, qsizetype from, qsizetype end, qsizetype size) {
  if (end >= size) return end;
  const qsizetype floor = std::max(from, end - kBreakLookBack);
  for (qsizetype at = end; at > floor; --at) {
    if (!is_break_after(text.at(at - 1))) continue;
    // Still where nothing breaks (a marker, a surrogate pair).
    const qsizetype safe = piece_end(text, from, at - from);
    return safe > from ? safe : end;
  }
  return end;
}

}  // namespace

TranscriptRefill::TranscriptRefill(common::UiScheduler& scheduler, Sink& sink, const common::Clock* clock,
                                   Limits limits)
    : scheduler_(scheduler), sink_(sink), clock_(clock), limits_(limits) {
  limits_.piece_chars = std::max(kMinReplyBatchChars, limits_.piece_chars);
  limits_.slice_chars = std::max(limits_.piece_chars, limits_.slice_chars);
}

TranscriptRefill::~TranscriptRefill() {
  alive_.reset();
  drop_queue();
}

void TranscriptRefill::release(Pending& pending) {
  if (pending.entries) free_.drop(std::move(pending.entries));
}

void TranscriptRefill::discard(std::shared_ptr<const std::vector<session::ChatMessage>> messages) {
  if (messages) free_.drop(std::move(messages));
}

void TranscriptRefill::drop_queue() {
  for (Pending& pending : queue_) release(pending);
  queue_.clear();
}

void TranscriptRefill::start(std::vector<session::ReplayLine> lines) {
  ++epoch_;
  drop_queue();
  wrote_ = false;
  ballast_.reset();
  for (session::ReplayLine& line : lines) queue_.push_back(Pending{std::move(line)});
  run_slice();
}

void TranscriptRefill::start(std::shared_ptr<const std::vector<session::ChatMessage>> messages,
                             session::ReplayStyle style) {
  ++epoch_;
  drop_queue();
  wrote_ = false;
  ballast_.reset();
  if (messages) {
    qsizetype chars = 0;
    for (const session::ChatMessage& message : *messages) chars += message.content.size();
    if (chars >= kBallastFromChars) ballast_ = std::make_unique<common::HeapBallast>();
  }
  if (messages && !messages->empty()) {
    Pending run;
    run.entries = std::move(messages);
    run.style = style;
    queue_.push_back(std::move(run));
  }
  run_slice();
}

void TranscriptRefill::start(std::vector<session::ChatMessage> messages, session::ReplayStyle style) {
  start(std::make_shared<const std::vector<session::ChatMessage>>(std::move(messages)), style);
}

bool TranscriptRefill::materialise_front() {
  while (!queue_.empty() && queue_.front().entries) {
    Pending& run = queue_.front();
    if (run.next >= run.entries->size()) {
      release(run);
      queue_.pop_front();
      continue;
    }
    std::optional<session::ReplayLine> line = session::replay_line((*run.entries)[run.next++], run.style);
    if (!line) continue;
    if (run.next >= run.entries->size()) {
      release(run);
      queue_.pop_front();
    }
    Pending pending;
    pending.line = std::move(*line);
    queue_.push_front(std::move(pending));
  }
  return !queue_.empty();
}

bool TranscriptRefill::queue_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key) {
  if (queue_.empty()) return false;
  queue_.push_back(Pending{session::ReplayLine{text, tag, restore_key, std::nullopt}});
  return true;
}

void TranscriptRefill::cancel() {
  ++epoch_;
  drop_queue();
  wrote_ = false;
  ballast_.reset();
}

void TranscriptRefill::schedule() {
  if (scheduled_ || queue_.empty()) return;
  scheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  const auto id = scheduler_.call_later(0, [this, alive] {
    if (alive.expired()) return;
    scheduled_ = false;
    run_slice();
  });
  // Without a timer the rest is written now rather than never. A write
  // that started or cancelled a refill ends it here too: what is left, the
  // line's note with it, belonged to the refill that was replaced.
  if (id == 0) {
    scheduled_ = false;
    const uint64_t epoch = epoch_;
    while (epoch == epoch_ && materialise_front()) {
      Pending pending = std::move(queue_.front());
      queue_.pop_front();
      wrote_ = true;
      const QString text = rest_of(pending.line, pending.written, pending.begun);
      if (pending.begun) sink_.continue_line(text, pending.line.tag);
      else sink_.write_line(text, pending.line.tag, pending.line.restore_key);
      if (epoch != epoch_) break;
      if (pending.line.note) sink_.write_line(*pending.line.note, QStringLiteral("system"), std::nullopt);
    }
  }
}

void TranscriptRefill::run_slice() {
  qsizetype budget = limits_.slice_chars;
  const auto started = clock_ ? clock_->steady_now() : std::chrono::steady_clock::time_point{};
  const auto out_of_time = [&] { return clock_ && clock_->steady_now() - started >= limits_.slice_budget; };
  const uint64_t epoch = epoch_;
  if (ballast_) ballast_->top_up();
  while (budget > 0 && materialise_front()) {
    Pending& pending = queue_.front();
    if (!pending.begun) {
      // The line is masked whole before it is cut: the transcript masks
      // each write, and a secret running across a cut would be in neither
      // piece whole. (The mask keeps every length, so the cuts stay.)
      const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
      if (!mask->empty()) {
        session::ReplayLine& line = pending.line;
        line.text = mask->apply(line.whole());
        line.lead.clear();
        line.tail.clear();
        line.shown = -1;
      }
    }
    const qsizetype size = pending.line.shown_size();
    if (!pending.begun || pending.written < size) {
      // One piece, cut where the live road cuts; with no safe cut in what
      // is left of this slice the line goes on in the next.
      const qsizetype end = cut_after_break(
          pending.line.text, pending.written,
          std::min(size, piece_end(pending.line.text, pending.written, std::min(budget, limits_.piece_chars))), size);
      if (end <= pending.written && pending.written < size) break;
      // A cut inside a word that only this slice's last bit of budget made
      // waits for the next slice, which may reach a place to wrap.
      if (budget < limits_.piece_chars && budget < limits_.slice_chars && end < size &&
          !is_break_after(pending.line.text.at(end - 1)))
        break;
      const qsizetype take = end - pending.written;
      const bool first = !pending.begun;
      const bool done = end >= size;
      // The lead and the tail go with the first and the last piece; the
      // text is only ever copied a piece at a time.
      QString piece = first ? pending.line.lead : QString();
      piece.append(pending.line.text.constData() + pending.written, static_cast<int>(take));
      if (done) piece += pending.line.tail;
      const QString tag = pending.line.tag;
      const std::optional<QString> key = pending.line.restore_key;
      pending.begun = true;
      pending.written = end;
      budget -= std::max<qsizetype>(piece.size(), 1);
      if (first) sink_.write_line(piece, tag, key);
      else sink_.continue_line(piece, tag);
      // A write that started or cancelled a refill ends this slice.
      if (epoch != epoch_) break;
      if (!done) {
        if (out_of_time()) break;
        continue;
      }
    }
    const std::optional<QString> note = queue_.front().line.note;
    queue_.pop_front();
    if (note) {
      budget -= note->size();
      sink_.write_line(*note, QStringLiteral("system"), std::nullopt);
      if (epoch != epoch_) break;
    }
    if (out_of_time()) break;
  }
  // The refill is filled once nothing is left of it, also when its last
  // line ended an earlier slice and this one found only entries without a
  // line; a refill that wrote nothing was never begun.
  if (budget < limits_.slice_chars && epoch == epoch_) wrote_ = true;
  if (ballast_ && epoch == epoch_ && queue_.empty()) ballast_.reset();
  schedule();
  if (queue_.empty() && wrote_ && epoch == epoch_) {
    wrote_ = false;
    if (on_finished_) on_finished_();
  }
}

}  // namespace zelo::agent
