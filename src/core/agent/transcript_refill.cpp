#include "core/agent/transcript_refill.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"

namespace zelo::agent {

struct TranscriptRefill::Shared {
  // Moves on with every start() and cancel().
  std::atomic<uint64_t> epoch{0};
  // The refill lives (read and written on the UI thread only).
  bool alive = true;
  std::thread::id ui_thread = std::this_thread::get_id();
};

namespace {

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
// every line of the transcript again to find the widest one. So a piece
// ends just after a space or line break when one is near the cut; what the
// next piece adds then only lengthens the last line or starts a new one.
// (A line without one, a flood of one word, is wrapped anywhere, and more
// of it only lengthens its last line.)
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

// The line with every secret of `mask` masked, whole before it is cut into
// pieces: a secret running across a cut would be in neither piece whole.
// (The mask keeps every length.) Without a secret the line keeps sharing its
// entry's text.
session::ReplayLine masked_line(session::ReplayLine line, const common::SecretMask& mask) {
  if (mask.empty()) return line;
  line.text = mask.apply(line.whole());
  line.lead.clear();
  line.tail.clear();
  line.shown = -1;
  if (line.note) line.note = mask.apply(*line.note);
  return line;
}

qsizetype line_chars(const session::ReplayLine& line) {
  return line.lead.size() + line.shown_size() + line.tail.size() + (line.note ? line.note->size() : 0);
}

// A stored chat a job holds: let go on the free thread when the job is
// dropped without running (the worker stopped before it), so that it is
// never freed where the pool is stopped, the UI thread.
struct HeldChat {
  std::shared_ptr<const std::vector<session::ChatMessage>> list;
  common::BackgroundFree* free = nullptr;
  HeldChat(std::shared_ptr<const std::vector<session::ChatMessage>> held, common::BackgroundFree* to)
      : list(std::move(held)), free(to) {}
  HeldChat(const HeldChat&) = default;
  HeldChat(HeldChat&& other) noexcept : list(std::move(other.list)), free(other.free) {}
  HeldChat& operator=(const HeldChat&) = delete;
  ~HeldChat() {
    if (list && free) free->drop(std::move(list));
  }
};

// The position of the entry with this key in `chat`, searched from the end.
std::optional<size_t> index_of(const std::vector<session::ChatMessage>& chat, const QString& key) {
  for (size_t i = chat.size(); i > 0; --i) {
    if (chat[i - 1].message_key == key) return i - 1;
  }
  return std::nullopt;
}

// Whether the lines picked so far (newest first) fill a window of `chars`
// before entry `next` is taken: it holds at least one entry and begins,
// where it can, with a request of the user's, so that a reply is shown
// under the words that asked for it (past four times its size, only a
// request is still taken).
bool window_full(const std::vector<session::ChatMessage>& chat,
                 const std::vector<std::pair<size_t, session::ReplayLine>>& picked, qsizetype taken, qsizetype chars,
                 size_t next) {
  if (picked.empty() || taken < chars) return false;
  if (chat[picked.back().first].role == session::ChatRole::User) return true;
  return taken >= 4 * chars && chat[next].role != session::ChatRole::User;
}

}  // namespace

TranscriptRefill::TranscriptRefill(common::UiScheduler& scheduler, Sink& sink, const common::Clock* clock,
                                   Limits limits, Worker worker)
    : scheduler_(scheduler),
      sink_(sink),
      clock_(clock),
      limits_(limits),
      worker_(std::move(worker)),
      shared_(std::make_shared<Shared>()) {
  limits_.piece_chars = std::max(kMinReplyBatchChars, limits_.piece_chars);
  limits_.slice_chars = std::max(limits_.piece_chars, limits_.slice_chars);
  if (!worker_) pool_ = std::make_unique<common::TaskPool>("transcript_lines", 1);
}

TranscriptRefill::~TranscriptRefill() {
  shared_->alive = false;
  shared_->epoch.fetch_add(1);
  // A job under way stops between two entries; the worker is joined.
  pool_.reset();
  drop_queues();
  if (shown_) free_.drop(std::move(shown_));
}

void TranscriptRefill::make_off_thread(std::function<Made(const std::atomic<uint64_t>&, uint64_t)> make,
                                       std::function<void(Made)> land) {
  const uint64_t epoch = shared_->epoch.load();
  auto job = [this, shared = shared_, epoch, make = std::move(make), land = std::move(land)]() mutable {
    auto made = std::make_shared<Made>(make(shared->epoch, epoch));
    if (shared->epoch.load() != epoch) return;
    auto arrive = [this, shared, epoch, made, land = std::move(land)] {
      if (!shared->alive || shared->epoch.load() != epoch) return;
      land(std::move(*made));
    };
    // Made on the UI thread itself (a worker that runs jobs where it is
    // asked), it lands at once; else it is posted there.
    if (std::this_thread::get_id() == shared->ui_thread) arrive();
    else if (scheduler_.call_later(0, arrive) == 0) spdlog::warn("transcript lines were made but cannot be shown");
  };
  if (worker_) {
    worker_(std::move(job));
    return;
  }
  if (!pool_->submit(std::move(job))) spdlog::warn("transcript lines could not be made: the worker is stopped");
}

void TranscriptRefill::drop_queues() {
  queue_.clear();
  earlier_.clear();
  making_ = false;
  earlier_making_ = false;
  earlier_asked_.reset();
}

void TranscriptRefill::discard(std::shared_ptr<const std::vector<session::ChatMessage>> messages) {
  if (messages) free_.drop(std::move(messages));
}

void TranscriptRefill::start(std::vector<session::ReplayLine> lines) {
  cancel();
  making_ = true;
  make_off_thread(
      [lines = std::move(lines)](const std::atomic<uint64_t>& epoch, uint64_t mine) mutable {
        Made made;
        const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
        for (session::ReplayLine& line : lines) {
          if (epoch.load() != mine) break;
          made.lines.push_back(Pending{masked_line(std::move(line), *mask), QString()});
        }
        return made;
      },
      [this](Made made) {
        making_ = false;
        for (auto it = made.lines.rbegin(); it != made.lines.rend(); ++it) queue_.push_front(std::move(*it));
        run_slice();
      });
}

void TranscriptRefill::start(std::shared_ptr<const std::vector<session::ChatMessage>> messages,
                             session::ReplayStyle style) {
  cancel();
  style_ = style;
  if (shown_) free_.drop(std::move(shown_));
  if (!messages || messages->empty()) {
    if (messages) free_.drop(std::move(messages));
    sink_.window_starts_at(std::nullopt);
    return;
  }
  // Without a source of its own, earlier entries come from this list.
  if (!source_) shown_ = messages;
  making_ = true;
  const qsizetype window = limits_.window_chars;
  make_off_thread(
      [held = HeldChat(std::move(messages), &free_), style, window](const std::atomic<uint64_t>& epoch,
                                                                    uint64_t mine) mutable {
        Made made = window_of(*held.list, 0, held.list->size(), window, style, epoch, mine);
        // The list goes with this job, on this thread.
        held.list.reset();
        return made;
      },
      [this](Made made) {
        making_ = false;
        sink_.window_starts_at(made.first_key);
        for (auto it = made.lines.rbegin(); it != made.lines.rend(); ++it) queue_.push_front(std::move(*it));
        run_slice();
      });
}

TranscriptRefill::Made TranscriptRefill::window_of(const std::vector<session::ChatMessage>& chat, size_t floor,
                                                   size_t end, qsizetype chars, session::ReplayStyle style,
                                                   const std::atomic<uint64_t>& epoch, uint64_t mine) {
  Made made;
  // Newest first, until the window is full.
  std::vector<std::pair<size_t, session::ReplayLine>> picked;
  qsizetype taken = 0;
  for (size_t i = end; i > floor && epoch.load() == mine; --i) {
    std::optional<session::ReplayLine> line = session::replay_line(chat[i - 1], style);
    if (!line) continue;
    if (window_full(chat, picked, taken, chars, i - 1)) break;
    taken += line_chars(*line);
    picked.emplace_back(i - 1, std::move(*line));
  }
  if (!picked.empty() && picked.back().first > floor) made.first_key = chat[picked.back().first].message_key;
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  for (auto it = picked.rbegin(); it != picked.rend() && epoch.load() == mine; ++it)
    made.lines.push_back(Pending{masked_line(std::move(it->second), *mask), chat[it->first].message_key});
  return made;
}

void TranscriptRefill::start(std::vector<session::ChatMessage> messages, session::ReplayStyle style) {
  start(std::make_shared<const std::vector<session::ChatMessage>>(std::move(messages)), style);
}

void TranscriptRefill::show_earlier(const QString& before_key, const std::optional<QString>& floor_key) {
  if (bringing_earlier()) return;
  if (running()) {
    earlier_asked_ = std::pair{before_key, floor_key};
    return;
  }
  ChatSource source = source_;
  std::shared_ptr<const std::vector<session::ChatMessage>> listed = source ? nullptr : shown_;
  if (!source && !listed) {
    sink_.end_earlier(std::nullopt);
    return;
  }
  earlier_making_ = true;
  const session::ReplayStyle style = style_;
  const qsizetype chars = limits_.earlier_chars;
  make_off_thread(
      [source = std::move(source), listed = HeldChat(std::move(listed), &free_), style, chars, before_key, floor_key](
          const std::atomic<uint64_t>& epoch, uint64_t mine) mutable {
        Made made;
        const std::vector<session::ChatMessage> read = source ? source() : std::vector<session::ChatMessage>{};
        const std::vector<session::ChatMessage>& chat = source ? read : *listed.list;
        const std::optional<size_t> before = index_of(chat, before_key);
        if (!before) {
          made.found = false;
          return made;
        }
        const size_t floor = floor_key ? index_of(chat, *floor_key).value_or(0) : 0;
        return window_of(chat, floor, *before, chars, style, epoch, mine);
      },
      [this, before_key](Made made) {
        earlier_making_ = false;
        if (!made.found) {
          sink_.end_earlier(std::nullopt);
          return;
        }
        if (!sink_.begin_earlier(before_key)) return;
        earlier_first_ = made.first_key;
        for (Pending& pending : made.lines) earlier_.push_back(std::move(pending));
        if (earlier_.empty()) finish_earlier();
        else run_slice();
      });
}

void TranscriptRefill::finish_earlier() {
  const std::optional<QString> first = std::exchange(earlier_first_, std::nullopt);
  sink_.end_earlier(first);
}

bool TranscriptRefill::queue_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key) {
  if (!running()) return false;
  // Masked as the transcript masks a line written now.
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  session::ReplayLine line{mask->empty() ? text : mask->apply(text), tag, restore_key, std::nullopt};
  queue_.push_back(Pending{std::move(line), restore_key.value_or(QString())});
  return true;
}

void TranscriptRefill::cancel() {
  shared_->epoch.fetch_add(1);
  drop_queues();
  earlier_first_.reset();
  wrote_ = false;
}

void TranscriptRefill::schedule() {
  if (scheduled_ || (queue_.empty() && earlier_.empty())) return;
  scheduled_ = true;
  const auto id = scheduler_.call_later(0, [this, shared = shared_] {
    if (!shared->alive) return;
    scheduled_ = false;
    run_slice();
  });
  // Without a timer the rest is written now rather than never. A write
  // that started or cancelled a refill ends it here too: what is left
  // belonged to the refill that was replaced.
  if (id == 0) {
    scheduled_ = false;
    qsizetype unbounded = std::numeric_limits<qsizetype>::max();
    const uint64_t epoch = shared_->epoch.load();
    if (!queue_.empty() && !write_from(queue_, Sink::At::End, unbounded, [] { return false; }, true)) return;
    if (epoch == shared_->epoch.load() && !earlier_.empty() &&
        write_from(earlier_, Sink::At::Earlier, unbounded, [] { return false; }, true))
      finish_earlier();
  }
}

bool TranscriptRefill::write_from(std::deque<Pending>& queue, Sink::At at, qsizetype& budget,
                                  const std::function<bool()>& out_of_time, bool whole_lines) {
  const uint64_t epoch = shared_->epoch.load();
  const auto replaced = [&] { return epoch != shared_->epoch.load(); };
  while (budget > 0 && !queue.empty()) {
    Pending& pending = queue.front();
    const qsizetype size = pending.line.shown_size();
    if (!pending.begun || pending.written < size) {
      // One piece, cut where the live road cuts; with no safe cut in what
      // is left of this slice the line goes on in the next.
      const qsizetype end =
          whole_lines ? size
                      : cut_after_break(pending.line.text, pending.written,
                                        std::min(size, piece_end(pending.line.text, pending.written,
                                                                 std::min(budget, limits_.piece_chars))),
                                        size);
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
      pending.begun = true;
      pending.written = end;
      budget -= std::max<qsizetype>(piece.size(), 1);
      if (first) sink_.write_line(piece, tag, pending.line.restore_key, pending.entry_key, at);
      else sink_.continue_line(piece, tag, at);
      // A write that started or cancelled a refill ends this slice.
      if (replaced()) return false;
      if (!done) {
        if (out_of_time()) break;
        continue;
      }
    }
    const std::optional<QString> note = std::move(queue.front().line.note);
    queue.pop_front();
    if (note) {
      budget -= note->size();
      sink_.write_line(*note, QStringLiteral("system"), std::nullopt, QString(), at);
      if (replaced()) return false;
    }
    if (out_of_time()) break;
  }
  return true;
}

void TranscriptRefill::run_slice() {
  qsizetype budget = limits_.slice_chars;
  const auto started = clock_ ? clock_->steady_now() : std::chrono::steady_clock::time_point{};
  const auto out_of_time = [&] { return clock_ && clock_->steady_now() - started >= limits_.slice_budget; };
  const uint64_t epoch = shared_->epoch.load();
  if (!queue_.empty()) {
    if (!write_from(queue_, Sink::At::End, budget, out_of_time)) {
      schedule();
      return;
    }
    // The refill is filled once nothing is left of it; one that wrote
    // nothing was never begun.
    if (budget < limits_.slice_chars) wrote_ = true;
  }
  const bool filled = queue_.empty() && !making_;
  if (filled && !earlier_.empty() && budget > 0 && !out_of_time()) {
    if (!write_from(earlier_, Sink::At::Earlier, budget, out_of_time)) {
      schedule();
      return;
    }
    if (earlier_.empty() && epoch == shared_->epoch.load()) finish_earlier();
  }
  schedule();
  // (Without a timer, schedule() has written the rest.)
  if (queue_.empty() && !making_ && wrote_ && epoch == shared_->epoch.load()) {
    wrote_ = false;
    if (on_finished_) on_finished_();
    if (auto asked = std::exchange(earlier_asked_, std::nullopt)) show_earlier(asked->first, asked->second);
  }
}

}  // namespace zelo::agent
