/*
 * Runs two background passes over the open file and merges their rows into one list for the
 * window. Triggers arm timers; the buffer pass (compile check and spelling) and the tools pass
 * (ruff and pyright) then read the editor text on the UI thread, submit a job to their own worker
 * and get the rows back through post(). The tools pass waits for a running buffer pass, because a
 * blocking syntax error found there means that no checker starts. Run numbers reject results of
 * superseded runs, and jobs work on copies, so rows and state change only on the UI thread.
 */
#include "core/diagnostics/diagnostics_controller.h"

#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/hunspell_table.h"
#include "core/diagnostics/latest_job_worker.h"
#include "core/diagnostics/problem_dedupe.h"
#include "core/diagnostics/python_static_analysis.h"
#include "core/diagnostics/spellcheck.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_manager.h"

namespace zelo::diagnostics {

namespace {

bool is_python_file(const QString& path) { return common::py_lower(path).endsWith(QLatin1String(".py")); }

// Logs a failure and carries on, so one failing check or window call does not stop the steps after
// it.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
  if (const auto error = common::call_guarded(std::forward<Fn>(fn))) spdlog::error("{}: {}", what, *error);
}

}  // namespace

// Also called from the tools worker when no settings reader is supplied, so the settings getters
// used here must work off the UI thread.
DiagnosticsSettings read_diagnostics_settings() {
  DiagnosticsSettings s;
  s.lsp_enabled = config::get_setting_bool("lsp_enabled", true);
  s.spellcheck_enabled = config::get_setting_bool("spellcheck_enabled", true);
  s.spellcheck_mode = config::get_setting_string("spellcheck_mode", QStringLiteral("comments_strings"));
  s.spellcheck_threshold = config::get_setting_double("spellcheck_threshold", 3.0);
  s.ruff_enabled = config::get_setting_bool("ruff_enabled", true);
  s.pyright_enabled = config::get_setting_bool("pyright_enabled", true);
  s.python_analysis_on_save = config::get_setting_bool("python_analysis_on_save", true);
  s.python_analysis_on_type = config::get_setting_bool("python_analysis_on_type", true);
  return s;
}

// Cuts at a line end so that no half word is reported as misspelled. With max_chars 8, "one\ntwo
// three" is first cut to "one\ntwo " and then to "one\n". A cut text without a line break gives an
// empty string, so nothing of it is checked.
QString spelling_text(const QString& text, qsizetype max_chars) {
  const QString head = common::cp_left(text, max_chars);
  if (head.size() == text.size()) return text;
  const qsizetype last_break = head.lastIndexOf(QLatin1Char('\n'));
  return last_break < 0 ? QString() : head.left(last_break + 1);
}

ProblemList compile_check_rows(const std::vector<lsp::LSPDiagnostic>& found, const QString& file_path) {
  ProblemList rows;
  for (const lsp::LSPDiagnostic& d : found) {
    const int line = static_cast<int>(std::clamp<int64_t>(d.range.start.line + 1, 0, INT32_MAX));
    // Severity 1 is an error in LSP. A 0 is treated as an error too, and other values become
    // warnings.
    rows.push_back({d.severity == 1 || d.severity == 0 ? QStringLiteral("ERROR") : QStringLiteral("WARNING"),
                    d.message, file_path, line, QStringLiteral("diagnostics")});
  }
  return rows;
}

// The compile check keeps the raw lsp pointer and is called on the buffer worker, so the manager
// must outlive the returned checks. With a null lsp compile_check stays empty and the buffer pass
// does spelling alone.
DiagnosticsChecks standard_diagnostics_checks(lsp::LSPManager* lsp) {
  DiagnosticsChecks checks;
  if (lsp) {
    checks.compile_check = [lsp](const QString& file, const QString& text) {
      return compile_check_rows(lsp->get_diagnostics_sync(file, text), file);
    };
    checks.compile_reads = &lsp::LSPManager::checks_syntax_of;
  }
  // The dictionaries load on the first spelling pass, on the buffer worker.
  checks.spelling = std::make_shared<DictionarySpellingCheck>(std::make_shared<HunspellTable>());
  // Built once and shared by both checker functions, which keep it alive through their copies of
  // the pointer.
  auto tools = std::make_shared<const CheckerTools>(default_checker_tools());
  checks.ruff = [tools](const QString& file, const QString& text, const common::StopEvent& cancel) {
    // A copy for each call, because the cancel pointer belongs to one job and is valid only while
    // that job runs.
    CheckerOptions options = kRuffDefaults;
    options.cancel = &cancel;
    return ruff_diagnostics(file, text, options, *tools);
  };
  checks.pyright = [tools](const QString& file, const QString& text, const common::StopEvent& cancel) {
    CheckerOptions options = kPyrightDefaults;
    options.cancel = &cancel;
    return pyright_diagnostics(file, text, options, *tools);
  };
  return checks;
}

// spelling_ is filled from the member checks_, as the parameter has been moved from by then;
// checks_ must therefore be declared before spelling_.
DiagnosticsController::DiagnosticsController(common::UiScheduler& scheduler, DiagnosticsWindowPort& window,
                                             DiagnosticsChecks checks)
    : scheduler_(scheduler),
      window_(window),
      checks_(std::move(checks)),
      spelling_(checks_.spelling),
      buffer_worker_(std::make_unique<LatestJobWorker>("diagnostics_buffer")),
      tools_worker_(std::make_unique<LatestJobWorker>("python_analysis")) {}

// The workers are stopped first. Dropping life_ then makes the weak pointers held by callbacks
// still queued in the scheduler expire, so they return without touching the controller.
DiagnosticsController::~DiagnosticsController() {
  shutdown();
  life_.reset();
}

// ---------------------------------------------------------------------------
// Triggers

void DiagnosticsController::_refresh_diagnostics_after_file_open() {
  _schedule_diagnostics_refresh(QStringLiteral("file open"));
}

void DiagnosticsController::_refresh_diagnostics_after_save() {
  _schedule_diagnostics_refresh(QStringLiteral("save"), /*respect_on_save=*/true);
}

void DiagnosticsController::_refresh_diagnostics_after_ai() { _schedule_diagnostics_refresh(QStringLiteral("AI response")); }

void DiagnosticsController::_refresh_diagnostics_after_settings_change() {
  _schedule_diagnostics_refresh(QStringLiteral("settings change"));
}

void DiagnosticsController::_schedule_diagnostics_refresh(const QString& source, bool respect_on_save) {
  if (shut_down_) return;
  try {
    // With the on-save switch off, a save schedules neither pass, so the compile check and
    // spelling are skipped along with the checkers.
    if (respect_on_save && !settings().python_analysis_on_save) return;
    // Rows of the file that was open go now, not when the passes are done.
    if (forget_other_files(open_file())) _publish_combined_diagnostics();
    cancel(buffer_timer_);
    cancel(tools_timer_);
    arm(buffer_timer_, kBufferDelayMs, &DiagnosticsController::_schedule_buffer_diagnostics);
    arm(tools_timer_, kToolsDelayMs, &DiagnosticsController::_schedule_python_tools_analysis);
    spdlog::info("🔄 Diagnostics refresh scheduled after {}", source);
  } catch (const std::exception& e) {
    spdlog::error("Error refreshing diagnostics after {}: {}", source, e.what());
  }
}

void DiagnosticsController::on_editor_change() {
  // Must be set before update_state, which uses it to mark the shown rows as out of date straight
  // away.
  if (shut_down_) return;
  // The rows shown were found in the text before this edit.
  edited_since_read_ = true;
  update_state();
  // Arming cancels the earlier timer, so during steady typing the delay starts again with each
  // edit and the pass runs after a pause.
  arm(buffer_timer_, kTypingBufferDelayMs, &DiagnosticsController::_schedule_buffer_diagnostics);
  // Without typing analysis an edit starts no checker run, and it leaves a
  // pass that a save or another trigger scheduled to run on the latest text.
  if (settings().python_analysis_on_type)
    arm(tools_timer_, kTypingToolsDelayMs, &DiagnosticsController::_schedule_python_tools_analysis);
}

// Takes effect with the next buffer pass; a job already submitted holds its own pointer to the
// previous check. A null pointer turns spelling off.
void DiagnosticsController::set_spelling_check(std::shared_ptr<SpellingCheck> spelling) {
  spelling_ = std::move(spelling);
}

// ---------------------------------------------------------------------------
// The passes

void DiagnosticsController::_schedule_buffer_diagnostics() {
  if (shut_down_) return;
  const DiagnosticsSettings s = settings();
  const std::optional<QString> file = open_file();
  // Taken before any early return, so a pass that starts no job also outdates the result of an
  // older one.
  const int seq = ++buffer_seq_;
  if (forget_other_files(file)) _publish_combined_diagnostics();
  if (!file) {
    guarded("Diagnostics publish failed", [&] { window_.set_diagnostics({}); });
    buffer_run_done();
    return;
  }
  const bool python = is_python_file(*file);
  // The compile check runs where it reads the file: a large text file is
  // never copied whole out of the editor on this thread for nothing.
  const bool compile = (s.lsp_enabled || python) && checks_.compile_check &&
                       (!checks_.compile_reads || checks_.compile_reads(*file));
  std::shared_ptr<SpellingCheck> spelling = s.spellcheck_enabled ? spelling_ : nullptr;
  if (!compile && !spelling) {
    // Nothing to run is itself a result: the old rows are cleared and a tools pass that was
    // waiting is released.
    _last_base_diagnostics.clear();
    base_file_ = file;
    _publish_combined_diagnostics();
    buffer_run_done();
    return;
  }
  // Spelling alone reads the first kMaxSpellingChars characters.
  const QString text = compile ? read_text() : read_text(kMaxSpellingChars);
  auto compile_check = compile ? checks_.compile_check : nullptr;
  buffer_running_ = true;
  update_state();
  // The job gets copies of the file, text, checks and settings, so later changes on the UI thread
  // do not reach it.
  buffer_worker_->submit([this, seq, file = *file, text, compile_check, spelling, s](const common::StopEvent& cancel) {
    ProblemList rows;
    // Each check is guarded on its own, so a failing compile check still leaves the spelling rows
    // and the reverse. The compile check takes no cancel event, so a cancel is noticed only after
    // it returns.
    if (compile_check) guarded("Compile check failed", [&] { rows = compile_check(file, text); });
    if (spelling && !cancel.is_set()) {
      guarded("Spell check failed", [&] {
        ProblemList spelled = spelling->get_spelling_diagnostics(file, spelling_text(text, kMaxSpellingChars),
                                                                 s.spellcheck_mode, s.spellcheck_threshold);
        rows.insert(rows.end(), spelled.begin(), spelled.end());
      });
    }
    // A cancelled job posts nothing and leaves buffer_running_ set; the newer run that replaced it
    // reports the end.
    if (cancel.is_set()) return;
    post([seq, file, text, rows = std::move(rows)](DiagnosticsController& self) {
      if (seq != self.buffer_seq_) return;  // a newer buffer run is on its way
      // The user may have changed files while the job ran. The rows are then discarded, but
      // buffer_run_done is still called, as otherwise a waiting tools pass would not start.
      if (self.open_file() == file) {
        self._last_base_diagnostics = rows;
        self.base_file_ = file;
        self.base_text_ = text;
        // A syntax error stops the checkers: what they said of the text
        // before it goes too.
        if (has_blocking_base_syntax_diagnostics(rows, file)) self.drop_tool_rows();
        self._publish_combined_diagnostics();
      }
      self.buffer_run_done();
    });
  });
}

// buffer_running_ has to be cleared before the waiting tools pass is called, or that pass would
// see it set and go back to waiting.
void DiagnosticsController::buffer_run_done() {
  buffer_running_ = false;
  if (tools_waiting_for_buffer_) {
    tools_waiting_for_buffer_ = false;
    _schedule_python_tools_analysis();
  }
  update_state();
}

void DiagnosticsController::_schedule_python_tools_analysis() {
  if (shut_down_) return;
  // Whether the checkers run depends on the base rows, which the running buffer job is about to
  // replace. The request is remembered in one flag, so several requests during that time lead to a
  // single pass.
  if (buffer_running_) {
    tools_waiting_for_buffer_ = true;
    update_state();
    return;
  }
  tools_waiting_for_buffer_ = false;
  // Every pass takes a new run number, also those that run no checker, so
  // an older run still on its worker never publishes over this one.
  ++_python_analysis_seq;
  tools_worker_->cancel();
  tools_running_ = false;
  const std::optional<QString> file = open_file();
  if (forget_other_files(file)) _publish_combined_diagnostics();
  if (!file) {
    update_state();
    return;
  }
  const DiagnosticsSettings s = settings();
  tool_file_ = file;
  // No checker runs: that is the checkers' new result. Otherwise their
  // last rows stay until the run's own replace them.
  if (!is_python_file(*file) || (!s.ruff_enabled && !s.pyright_enabled) ||
      has_blocking_base_syntax_diagnostics(_last_base_diagnostics, *file)) {
    // Empty lists replace the rows of both checkers, where nullopt would keep them. The empty text
    // does no harm, because stale() ignores empty rows.
    set_tool_rows(ProblemList{}, ProblemList{}, QString());
    return;
  }
  start_tools_run(*file, s);
}

// Reads the run number that the caller has just raised, so it must follow that increment on the UI
// thread. The passed settings serve as the fallback when reading them again on the worker fails.
void DiagnosticsController::start_tools_run(const QString& file, const DiagnosticsSettings& first) {
  const QString text = read_text();
  const int seq = _python_analysis_seq.load();
  tools_running_ = true;
  update_state();
  tools_worker_->submit([this, seq, file, text, first, ruff = checks_.ruff, pyright = checks_.pyright,
                         read = checks_.settings](const common::StopEvent& cancel) {
    // The job may have been superseded while it waited for the worker.
    if (seq != _python_analysis_seq.load()) return;
    // The switches are read again here: a change since the pass started
    // counts.
    DiagnosticsSettings s = first;
    if (read) guarded("Settings unreadable", [&] { s = read(); });
    else guarded("Settings unreadable", [&] { s = read_diagnostics_settings(); });
    // Hands one checker's new rows (or both, at the end) to the UI thread.
    const auto publish = [&](std::optional<ProblemList> ruff_rows, std::optional<ProblemList> pyright_rows,
                             bool last) {
      // Tested here to save a useless post, and again on the UI thread because the run number or
      // the open file can change while the post is queued.
      if (cancel.is_set() || seq != _python_analysis_seq.load()) return;
      post([seq, file, text, last, ruff_rows = std::move(ruff_rows),
            pyright_rows = std::move(pyright_rows)](DiagnosticsController& self) mutable {
        if (seq != self._python_analysis_seq.load() || self.open_file() != file) return;
        // Ruff's early rows leave the flag set, so the window still shows checking until the last
        // publish.
        if (last) self.tools_running_ = false;
        self.tool_file_ = file;
        self.set_tool_rows(std::move(ruff_rows), std::move(pyright_rows), text);
      });
    };
    // A checker that is off has no rows; one that failed (its time-out)
    // gave no result, so its last rows stay, marked when the text changed.
    std::optional<ProblemList> found[2] = {ProblemList{}, ProblemList{}};
    const bool both = s.ruff_enabled && ruff && s.pyright_enabled && pyright;
    int index = 0;
    for (const auto& [on, checker, name] : {std::tuple{s.ruff_enabled, &ruff, "ruff"},
                                            std::tuple{s.pyright_enabled, &pyright, "pyright"}}) {
      std::optional<ProblemList>& rows = found[index++];
      if (!on || !*checker || cancel.is_set()) continue;
      guarded("Checker failed", [&] {
        // Cleared before the call, so an exception also counts as no result and keeps the
        // checker's earlier rows, just like a returned error.
        rows = std::nullopt;
        const common::Result<ProblemList> result = (*checker)(file, text, cancel);
        if (result) rows = *result;
        else spdlog::info("{} gave no result, its last rows stay: {}", name, result.error());
      });
      // Ruff takes a moment, pyright many: ruff's rows show meanwhile.
      if (both && checker == &ruff && rows) publish(rows, std::nullopt, false);
    }
    // Runs after failures too, since this publish is what clears tools_running_. It hands over
    // ruff's rows a second time if they were shown early.
    publish(found[0], found[1], true);
  });
}

void DiagnosticsController::_publish_combined_diagnostics() {
  guarded("Diagnostics publish failed", [&] {
    const std::optional<QString> open = open_file();
    ProblemList all;
    // Rows count only for the file they were found in, so a result kept for another file is not
    // shown.
    if (base_file_ == open) all = _last_base_diagnostics;
    if (tool_file_ == open) all.insert(all.end(), _last_tool_diagnostics.begin(), _last_tool_diagnostics.end());
    window_.set_diagnostics(dedupe_problem_entries(all));
  });
  // Outside the guarded call, so the state is brought up to date even if the window rejects the
  // rows.
  update_state();
}

// For each checker, nullopt keeps the stored rows with the text they belong to, while an empty
// list clears them. The combined list is rebuilt from both, ruff first, and published.
void DiagnosticsController::set_tool_rows(std::optional<ProblemList> ruff, std::optional<ProblemList> pyright,
                                          const QString& text) {
  if (ruff) {
    ruff_rows_ = std::move(*ruff);
    ruff_text_ = text;
  }
  if (pyright) {
    pyright_rows_ = std::move(*pyright);
    pyright_text_ = text;
  }
  _last_tool_diagnostics = ruff_rows_;
  _last_tool_diagnostics.insert(_last_tool_diagnostics.end(), pyright_rows_.begin(), pyright_rows_.end());
  _publish_combined_diagnostics();
}

// Raising the run number stops a running job from bringing rows back after they were dropped. It
// does not publish; callers do that when the visible list has changed.
void DiagnosticsController::drop_tool_rows() {
  ++_python_analysis_seq;
  tools_worker_->cancel();
  tools_running_ = false;
  ruff_rows_.clear();
  pyright_rows_.clear();
  _last_tool_diagnostics.clear();
}

// Each read becomes the reference for stale(): the latest text and the edit flag are set together,
// so rows found in a different text are still marked after the flag is cleared.
QString DiagnosticsController::read_text(std::optional<qsizetype> head_chars) {
  QString text;
  guarded("Editor text unreadable",
          [&] { text = head_chars ? window_.editor_text_head(*head_chars) : window_.editor_text(); });
  latest_text_ = text;
  edited_since_read_ = false;
  return text;
}

// Rows found in text A become stale at the next edit and remain so once a pass reads a different
// text B. If the edit is undone and A is read again, the same rows are current again.
bool DiagnosticsController::stale(const ProblemList& rows, const QString& text) const {
  return !rows.empty() && (edited_since_read_ || text != latest_text_);
}

// Compares with the last state sent and calls the window only on a difference, so it is cheap to
// call after each step.
void DiagnosticsController::update_state() {
  if (shut_down_) return;
  DiagnosticsState next;
  next.checking = buffer_running_ || tools_running_ || tools_waiting_for_buffer_;
  const std::optional<QString> open = open_file();
  if (open) {
    next.edited_since = (base_file_ == open && stale(_last_base_diagnostics, base_text_)) ||
                        (tool_file_ == open && (stale(ruff_rows_, ruff_text_) || stale(pyright_rows_, pyright_text_)));
  }
  if (next == state_) return;
  state_ = next;
  guarded("Diagnostics state failed", [&] { window_.set_diagnostics_state(state_); });
}

// Returns true only if rows were really removed; the caller must then publish, or the window would
// go on showing them. A file that is still open keeps its rows.
bool DiagnosticsController::forget_other_files(const std::optional<QString>& open) {
  bool dropped = false;
  if (base_file_ && base_file_ != open) {
    dropped = !_last_base_diagnostics.empty();
    _last_base_diagnostics.clear();
    base_file_.reset();
  }
  if (tool_file_ && tool_file_ != open) {
    dropped = dropped || !_last_tool_diagnostics.empty();
    drop_tool_rows();
    tool_file_.reset();
  }
  return dropped;
}

// ---------------------------------------------------------------------------
// Timers, threads, life

void DiagnosticsController::arm(std::optional<TimerId>& slot, int delay_ms, void (DiagnosticsController::*pass)()) {
  cancel(slot);
  std::weak_ptr<Life> alive = life_;
  // The callback refers to a member through slot, so life is checked before anything else. The
  // slot is emptied before the pass runs, so the pass can arm it again and no timer that has
  // already fired gets cancelled.
  const TimerId id = scheduler_.call_later(delay_ms, [this, alive, &slot, pass] {
    if (alive.expired()) return;
    slot.reset();
    guarded("Diagnostics pass failed", [&] { (this->*pass)(); });
  });
  // An id of 0 is not kept, so the slot stays empty and there is nothing to cancel later.
  if (id != 0) slot = id;
}

void DiagnosticsController::cancel(std::optional<TimerId>& slot) {
  if (!slot) return;
  // Guarded so that the slot is emptied even if the scheduler throws.
  guarded("timer cancel", [&] { scheduler_.cancel(*slot); });
  slot.reset();
}

void DiagnosticsController::cancel_timers() {
  cancel(buffer_timer_);
  cancel(tools_timer_);
}

// The flag goes first, so triggers and queued callbacks return early; raising both run numbers
// outdates running jobs before the workers are stopped. A second call does nothing.
void DiagnosticsController::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  cancel_timers();
  ++buffer_seq_;
  ++_python_analysis_seq;
  buffer_worker_->stop();
  tools_worker_->stop();
}

// Asks the workers instead of the running flags, since tools_running_ is cleared as soon as a
// cancel is requested.
bool DiagnosticsController::checks_running() const { return buffer_worker_->busy() || tools_worker_->busy(); }

DiagnosticsSettings DiagnosticsController::settings() const {
  return checks_.settings ? checks_.settings() : read_diagnostics_settings();
}

// Turns an empty path into nullopt, so callers have a single case for no open file.
std::optional<QString> DiagnosticsController::open_file() {
  std::optional<QString> file = window_.current_file();
  if (file && file->isEmpty()) file.reset();
  return file;
}

void DiagnosticsController::post(std::function<void(DiagnosticsController&)> fn) {
  std::weak_ptr<Life> alive = life_;
  scheduler_.call_later(0, [this, alive, fn = std::move(fn)] {
    // The order matters: shut_down_ is a member and may be read only once life_ is known to exist.
    if (alive.expired() || shut_down_) return;
    guarded("Diagnostics result failed", [&] { fn(*this); });
  });
}

}  // namespace zelo::diagnostics
