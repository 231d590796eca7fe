#include "core/agent/terminal_result_collector.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/common/guarded_call.h"
#include "core/common/masked_cut.h"
#include "core/common/name_table.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/intent/verification_rules.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::agent {

using terminal::TerminalRunEvent;

namespace {

const QString kCutNote = QStringLiteral("\n... [ara kısım kesildi] ...\n");
const QString kFence = QStringLiteral("```");
constexpr size_t kSettledMemory = 4096;

bool is_error_tag(const QString& tag) {
  const QString t = common::py_strip(tag).toUpper();
  return t == QLatin1String("ERROR") || t == QLatin1String("STDERR");
}

QString tag_of(TerminalRunEvent::Kind kind) {
  return kind == TerminalRunEvent::Kind::Error ? QStringLiteral("ERROR") : QStringLiteral("output");
}

}  // namespace

QString cut_terminal_output(const QString& text, int64_t max_chars) {
  if (max_chars <= 0) return common::masked_whole(text);
  const int64_t head = max_chars / 2;
  return common::masked_head_tail(text, head, max_chars - head, kCutNote);
}

QString format_terminal_result(const TerminalResultParts& parts) {
  QStringList lines;
  lines << QStringLiteral("[TERMINAL_RESULT] ") + parts.command;
  if (parts.exit_code) {
    lines << QStringLiteral("[status] %1 (exit_code=%2)")
                 .arg(*parts.exit_code == 0 ? QStringLiteral("ok") : QStringLiteral("failed"))
                 .arg(*parts.exit_code);
  }
  if (!parts.translated_command.isEmpty() && parts.translated_command != parts.command) {
    lines << QStringLiteral("[powershell_command] ") + parts.translated_command;
  }
  lines << kFence;
  if (common::py_strip(parts.output).isEmpty()) {
    lines << (parts.exit_code && *parts.exit_code != 0
                  ? QStringLiteral("[Command failed with exit code %1 and no captured output]").arg(*parts.exit_code)
                  : QStringLiteral("[Command executed — no captured output]"));
  } else {
    lines << parts.output;
  }
  lines << kFence;
  return lines.join('\n');
}

bool looks_like_terminal_failure_output(const QString& text, const QString& tag) {
  // This runs for every line a command prints, so it allocates nothing for
  // the usual line. No white space character lies outside the BMP, so a
  // scan of UTF-16 units answers what stripping would.
  if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return common::py_isspace(c.unicode()); })) return false;
  if (is_error_tag(tag)) return true;
  static const char* const phrases[] = {
      "cannot find path", "pathnotfound", "categoryinfo", "fullyqualifiederrorid",
      "is not recognized as the name of a cmdlet", "traceback (most recent call last)", "exception:"};
  // An ASCII line is lowered byte by byte into a reused buffer, which is
  // what the full lowering gives for ASCII; any other line is lowered in full.
  if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
    thread_local std::string lowered;
    lowered.resize(static_cast<size_t>(text.size()));
    std::transform(text.cbegin(), text.cend(), lowered.begin(), [](QChar c) {
      const auto byte = static_cast<char>(c.unicode());
      return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    });
    const std::string_view line(lowered);
    return std::any_of(std::begin(phrases), std::end(phrases),
                       [&](const char* p) { return line.find(p) != std::string_view::npos; });
  }
  const QString lower = common::py_lower(text);
  return std::any_of(std::begin(phrases), std::end(phrases),
                     [&](const char* p) { return lower.contains(QLatin1String(p)); });
}

// ---- Buffer ----------------------------------------------------------------

void TerminalResultCollector::Buffer::add(const QString& chunk) {
  if (chunk.isEmpty()) return;
  const QString piece = any_chunk_ ? QStringLiteral("\n") + chunk : chunk;
  any_chunk_ = true;
  if (!non_blank_ && !common::py_strip(chunk).isEmpty()) non_blank_ = true;
  total_ += common::cp_length(piece);
  if (!cut_) {
    head_ += piece;
    if (cap_ <= 0 || total_ <= cap_) return;
    // Past the cap: the head keeps its first half of the cap and the
    // masking margin behind it, the tail follows the end.
    cut_ = true;
    tail_ = head_;
    head_limit_ = common::cp_index_to_utf16(head_, cap_ / 2) + common::kMaskedCutMargin;
    head_.truncate(static_cast<int>(std::min<qsizetype>(head_.size(), head_limit_)));
  } else {
    if (head_.size() < head_limit_) head_ += piece.left(head_limit_ - head_.size());
    tail_ += piece;
  }
  // Keep at least the last ceil(cap/2) code points (each at most two UTF-16
  // units) and the masking margin before them; trim only when well past
  // that, so appending stays amortised O(1).
  const qsizetype keep = static_cast<qsizetype>(2 * (cap_ - cap_ / 2)) + common::kMaskedCutMargin;
  if (tail_.size() > 2 * keep + 4096) tail_ = tail_.right(keep);
}

// Every held secret is masked in the text before it is cut: a key the cut
// runs through shows in neither part.
QString TerminalResultCollector::Buffer::text() const {
  if (!cut_) return common::masked_whole(head_);
  return common::masked_head_tail_of_windows(head_, tail_, cap_ / 2, cap_ - cap_ / 2, kCutNote);
}

// ---- collector -------------------------------------------------------------

TerminalResultCollector::TerminalResultCollector(TerminalResultCollectorDeps deps) : deps_(std::move(deps)) {}

TerminalResultCollector::~TerminalResultCollector() { shutdown(); }

namespace {
bool is_line(const TerminalRunEvent& event) {
  return event.kind == TerminalRunEvent::Kind::Output || event.kind == TerminalRunEvent::Kind::Error;
}
}  // namespace

void TerminalResultCollector::add_run_event(TerminalRunEvent event) {
  Queued dropped;  // destroyed after the lock is released
  // The conversation is read as the terminal reports the event, not when
  // the UI thread gets to it: a chat replaced in between is another
  // conversation. Only a run's first event counts (TerminalResultCollector::
  // run_for), so the lines of one run ask the chat once.
  std::optional<uint64_t> conversation;
  {
    std::lock_guard lock(queue_mutex_);
    if (shut_down_) return;
    if (event.run != 0 && event.run == stamped_run_) conversation = stamped_conversation_;
  }
  if (!conversation) conversation = deps_.history->conversation();
  std::lock_guard lock(queue_mutex_);
  if (shut_down_) return;
  stamped_run_ = event.run;
  stamped_conversation_ = *conversation;
  const auto is_queued_line = [](const Queued& q) { return is_line(q.event); };
  if (queue_.size() >= kMaxQueuedEvents && is_line(event)) {
    // Starts and ends are few and sit at the front between floods of lines,
    // so the first waiting line is found within a few steps.
    const auto oldest = std::find_if(queue_.begin(), queue_.end(), is_queued_line);
    if (oldest != queue_.end()) {
      dropped = std::move(*oldest);
      queue_.erase(oldest);
    }
  }
  queue_.push_back(Queued{std::move(event), *conversation});
}

size_t TerminalResultCollector::queued_events() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size() + backlog_.size();
}

void TerminalResultCollector::_schedule_terminal_output_queue_poll() { arm_poll(kPollMs); }

void TerminalResultCollector::arm_poll(int delay_ms) {
  {
    std::lock_guard lock(queue_mutex_);
    if (shut_down_) return;
  }
  if (poll_id_) return;
  const auto id = deps_.scheduler->call_later(delay_ms, [this] {
    poll_id_.reset();
    // At once while events wait behind a spent budget, else after 50 ms.
    arm_poll(_drain_terminal_output_queue() ? 0 : kPollMs);
  });
  if (id != 0) poll_id_ = id;
}

bool TerminalResultCollector::_drain_terminal_output_queue() {
  {
    // Everything queued so far in one step: the readers wait on the lock
    // once per poll, not once per line.
    std::lock_guard lock(queue_mutex_);
    if (shut_down_) return false;
    if (backlog_.empty()) {
      backlog_.swap(queue_);
    } else {
      std::move(queue_.begin(), queue_.end(), std::back_inserter(backlog_));
      queue_.clear();
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + deps_.drain_budget;
  for (int handled = 0; !backlog_.empty(); ++handled) {
    if (handled % 64 == 63 && std::chrono::steady_clock::now() >= deadline) return true;
    const Queued queued = std::move(backlog_.front());
    backlog_.pop_front();
    if (const auto error = common::call_guarded([&] { handle(queued.event, queued.conversation); })) {
      spdlog::debug("terminal output handling failed: {}", *error);
    }
  }
  return false;
}

void TerminalResultCollector::handle_event(const TerminalRunEvent& event) {
  handle(event, deps_.history->conversation());
}

void TerminalResultCollector::handle(const TerminalRunEvent& event, uint64_t conversation) {
  switch (event.kind) {
    case TerminalRunEvent::Kind::Started:
      run_for(event, conversation);
      return;
    case TerminalRunEvent::Kind::Output:
    case TerminalRunEvent::Kind::Error:
      handle_line(event, conversation);
      return;
    case TerminalRunEvent::Kind::Finished: {
      Run* run = run_for(event, conversation);
      if (!run) return;
      run->finished = true;
      run->completion = event.completion;
      if (run->finalized) {
        runs_.erase(event.run);
        remember_settled(event.run);
      } else if (!run->buffer) {
        // Ended without a line: no result, but the run has settled.
        runs_.erase(event.run);
        settle(event.run, QStringLiteral("silent"));
      }
      return;
    }
  }
}

TerminalResultCollector::Run* TerminalResultCollector::run_for(const TerminalRunEvent& event, uint64_t conversation) {
  if (event.run == 0 || settled_.count(event.run)) return nullptr;
  if (const auto it = runs_.find(event.run); it != runs_.end()) return &it->second;
  Run& run = runs_[event.run];
  run.command = common::py_strip(event.command);
  run.conversation = conversation;
  if (observer_) {
    if (const auto error = common::call_guarded([&] { observer_->on_run_started(event.run, run.command); })) {
      spdlog::debug("terminal run observer failed: {}", *error);
    }
  }
  return &runs_[event.run];
}

void TerminalResultCollector::drop_result(const Run& run) {
  const QString command = common::masked_truncate(run.command, 80, QStringLiteral("…"));
  spdlog::warn("Terminal result not added: another conversation is the chat now (started in {}, now {}): {}",
               run.conversation, deps_.history->conversation(), command);
  if (!deps_.tell) return;
  if (const auto error = common::call_guarded([&] {
        deps_.tell(QStringLiteral("The result of `%1` came after another chat was shown; it was not added to this chat.")
                       .arg(command));
      })) {
    spdlog::debug("terminal result notice failed: {}", *error);
  }
}

void TerminalResultCollector::handle_line(const TerminalRunEvent& event, uint64_t conversation) {
  const bool is_error = event.kind == TerminalRunEvent::Kind::Error;
  const QString tag = tag_of(event.kind);
  if (event.run == 0 || event.command.isEmpty()) {
    if (deps_.display) deps_.display->show_idle_output(event.text, tag);
    return;
  }
  QString command = event.command;
  if (const auto error = common::call_guarded([&] {
        Run* run = run_for(event, conversation);
        if (!run) return;
        command = run->command;
        if (!run->finalized) buffer_line(event.run, *run, event.text, is_error);
      })) {
    spdlog::debug("terminal buffer capture failed: {}", *error);
  }
  if (const auto error = common::call_guarded([&] {
        observe_verification(command, event.text, tag);
        if (observer_) observer_->on_run_output(command, event.text, tag);
      })) {
    spdlog::debug("Verification output observation failed: {}", *error);
  }
  if (deps_.display) {
    common::call_guarded([&] { deps_.display->show_command_output(event.text, tag); });
  }
}

void TerminalResultCollector::observe_verification(const QString& command, const QString& text, const QString& tag) {
  if (!deps_.turn_state) return;
  tracking::TurnStateHost& host = *deps_.turn_state;
  // The command test once per command text, not once per line of a flood.
  if (verification_probe_.first != command) {
    verification_probe_ = {command, intent::command_looks_like_verification(command)};
  }
  const auto previous = intent::verification_status_from_text(host._last_verification_status());
  // Another command keeps the previous status (the classifier's answer for
  // it), stored again with this command.
  const auto status = verification_probe_.second
                          ? intent::classify_verification_output(command, text, tag, previous)
                          : previous;
  if (status == intent::VerificationStatus::NONE) return;
  std::optional<int64_t> generation;
  const int64_t current = host._last_verification_generation();
  if (status == intent::VerificationStatus::FAILED || status == intent::VerificationStatus::PASSED) {
    generation = current != 0 ? current : host._file_change_generation();
  }
  // Nothing to store when it is stored already (every line of a flood).
  if (status == previous && host._last_verification_command() == command && (!generation || *generation == current)) {
    return;
  }
  tracking::set_verification_state(host, common::name_of(status), command, generation);
}

int64_t TerminalResultCollector::result_cap() const {
  int64_t cap = 0;
  if (const auto error = common::call_guarded([&] {
        cap = deps_.max_result_chars ? deps_.max_result_chars()
                                     : config::get_setting_int("ai_terminal_result_max_chars", 0);
      })) {
    cap = 0;
  }
  return cap > 0 ? cap : kDefaultMaxResultChars;
}

void TerminalResultCollector::buffer_line(uint64_t id, Run& run, const QString& text, bool is_error) {
  if (!run.buffer) {
    run.buffer.emplace(result_cap());
    order_.push_back(id);
  }
  run.buffer->add(is_error ? QStringLiteral("STDERR: ") + text : text);
  // The run is finalised 900 ms after its last line. One timer per run: a
  // line only moves the time it waits for, and the timer, when it fires
  // early, waits again for the rest.
  run.last_line_at = deps_.clock->steady_now();
  if (!run.idle_timer) arm_idle_timer(id, run, kIdleFinalizeMs);
}

void TerminalResultCollector::arm_idle_timer(uint64_t id, Run& run, int delay_ms) {
  const auto timer = deps_.scheduler->call_later(delay_ms, [this, id] {
    const auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& due = it->second;
    due.idle_timer.reset();
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock->steady_now() - due.last_line_at);
    if (quiet.count() < kIdleFinalizeMs) {
      arm_idle_timer(id, due, kIdleFinalizeMs - static_cast<int>(quiet.count()));
      return;
    }
    _finalize_terminal_command(id, QStringLiteral("idle"));
  });
  if (timer != 0) run.idle_timer = timer;
}

void TerminalResultCollector::_finalize_terminal_command(uint64_t id, const QString& reason) {
  const auto it = runs_.find(id);
  if (it == runs_.end() || it->second.finalized || !it->second.buffer) return;
  Run& run = it->second;
  if (const auto error = common::call_guarded([&] {
        if (run.idle_timer) deps_.scheduler->cancel(*run.idle_timer);
        run.idle_timer.reset();
        order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
        run.finalized = true;

        TerminalResultParts parts;
        parts.command = run.command;
        if (run.completion) {
          parts.exit_code = run.completion->exit_code;
          parts.translated_command = common::py_strip(run.completion->translated_command);
        }
        parts.output = run.buffer->blank() ? QString() : run.buffer->text();
        const int64_t length = run.buffer->length();
        run.buffer.reset();

        if (run.conversation != deps_.history->conversation()) {
          drop_result(run);
          return;
        }
        session::ChatMessage message;
        message.role = session::ChatRole::Assistant;
        message.content = format_terminal_result(parts);
        message.timestamp = session::chat_timestamp_now();
        message.is_tool_output = true;
        message.terminal_exit_code = parts.exit_code;
        if (!parts.translated_command.isEmpty()) message.terminal_executed_command = parts.translated_command;
        if (const auto failed = common::call_guarded([&] { deps_.history->append_numbered(std::move(message)); })) {
          spdlog::debug("TERMINAL_RESULT append failed: {}", *failed);
        }
        spdlog::info("Terminal result injected ({}): {} exit_code={} output_chars={}", reason,
                     common::masked_left(run.command, 80),
                     parts.exit_code ? QString::number(*parts.exit_code) : QStringLiteral("None"), length);
      })) {
    spdlog::debug("_finalize_terminal_command failed: {}", *error);
  }
  if (run.finished) runs_.erase(it);
  settle(id, reason);
}

void TerminalResultCollector::settle(uint64_t id, const QString& reason) {
  if (!runs_.count(id)) remember_settled(id);
  if (!observer_) return;
  if (const auto error = common::call_guarded([&] { observer_->on_run_settled(id, reason); })) {
    spdlog::debug("terminal run observer failed: {}", *error);
  }
}

void TerminalResultCollector::remember_settled(uint64_t id) {
  if (!settled_.insert(id).second) return;
  settled_order_.push_back(id);
  while (settled_order_.size() > kSettledMemory) {
    settled_.erase(settled_order_.front());
    settled_order_.pop_front();
  }
}

std::vector<uint64_t> TerminalResultCollector::outstanding_runs() const { return order_; }

void TerminalResultCollector::reset() {
  std::map<uint64_t, Run> running;
  for (auto& [id, run] : runs_) {
    if (run.idle_timer) deps_.scheduler->cancel(*run.idle_timer);
    // A run still going starts over: what it prints from now on is
    // collected into a result of its own.
    if (!run.finished) {
      running[id].command = run.command;
      running[id].conversation = run.conversation;
    }
  }
  runs_ = std::move(running);
  order_.clear();
  settled_.clear();
  settled_order_.clear();
}

void TerminalResultCollector::shutdown() {
  std::deque<Queued> waiting;  // freed outside the lock
  {
    std::lock_guard lock(queue_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    waiting.swap(queue_);
  }
  backlog_.clear();
  if (poll_id_) deps_.scheduler->cancel(*poll_id_);
  poll_id_.reset();
  reset();
}

}  // namespace zelo::agent
