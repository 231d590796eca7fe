#pragma once
// Keeps the Problems list in step with the file open in the editor.
//
// Every trigger (a file opened, saved, a model turn, a command, a settings
// change) schedules two passes, 100 ms and 300 ms later; typing reschedules
// the first 600 ms after the last edit and, while `python_analysis_on_type`
// is on, the second 1200 ms after it. With that switch off typing leaves a
// checker pass that a trigger scheduled alone: a save always ends with the
// checkers run. Any trigger replaces pending passes, so a burst runs each
// pass once.
//   - The buffer pass: the compile check of the whole editor text and, when
//     a spell checker is plugged in and `spellcheck_enabled` is on, its rows
//     for the text's first 200,000 characters (whole lines only).
//   - The tools pass (Python files only): ruff and pyright on the whole
//     text. It is skipped when the buffer pass found a syntax error in the
//     file.
// Each check (the buffer pass, ruff, pyright) keeps its last rows, the
// file and the text they were found in; whenever one finishes, the lists
// of the open file are joined, de-duplicated and published through the
// port. Rows of another file never show: a trigger for a new file (or for
// no file) drops the old rows at once. Rows of the open file stay until the
// check's new result replaces them (ruff's as soon as ruff is done,
// pyright's when it is), so a re-run never empties the list over a file
// that still has errors; a pass that runs no checker (a syntax error, a
// file that is not Python, both checkers off) is the checkers' new result.
//
// Alongside the rows the port hears the list's state: a pass is running
// (the empty list then says "Checking…", never "No problems."), and the
// rows shown were found in text that has changed since (an edit, or a
// pass that read other text): the list then says so in one line above the
// rows until every check shown has run on the current text.
//
// Threads: the UI thread only reads the text and publishes; the compile
// check and spelling run on one owned worker, the checkers on another. Each
// pass carries a run number: a run publishes only while it is the newest of
// its pass and its file is still the open file, so rows of a closed file or
// of older text never show. A newer tools run ends the older one's checkers
// at once; shutdown() ends and joins both workers. Results come back
// through zero-delay timers of the scheduler. All public calls are made on
// the UI thread.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/common/ui_scheduler.h"
#include "core/diagnostics/problem_entry.h"

namespace zelo::common {
class StopEvent;
}
namespace zelo::lsp {
class LSPManager;
struct LSPDiagnostic;
}

namespace zelo::diagnostics {

class LatestJobWorker;

// The settings the passes read (the fallbacks stand for a missing key).
struct DiagnosticsSettings {
  bool lsp_enabled = true;
  bool spellcheck_enabled = true;
  QString spellcheck_mode = QStringLiteral("comments_strings");
  double spellcheck_threshold = 3.0;
  bool ruff_enabled = true;
  bool pyright_enabled = true;
  bool python_analysis_on_save = true;
  bool python_analysis_on_type = true;
};

// The settings store's values, with the fallbacks above.
DiagnosticsSettings read_diagnostics_settings();

// What the Problems list says beside its rows.
struct DiagnosticsState {
  // A pass is running: an empty list is not yet known to be clean.
  bool checking = false;
  // Rows shown were found in text that has changed since.
  bool edited_since = false;
  bool operator==(const DiagnosticsState&) const = default;
};

// What the pipeline needs of the window (UI thread).
class DiagnosticsWindowPort {
 public:
  virtual ~DiagnosticsWindowPort() = default;
  // The file open in the editor; none (or empty) without one.
  virtual std::optional<QString> current_file() = 0;
  // The editor's whole text without its final line break.
  virtual QString editor_text() = 0;
  // The start of that text in whole lines: at least its first `min_chars`
  // characters (code points) and the line break after them, or the whole
  // text when it is not longer. A pass that reads only the start of a
  // large text asks this, so the window need not copy all of it.
  virtual QString editor_text_head(qsizetype min_chars) {
    (void)min_chars;
    return editor_text();
  }
  // Replaces the Problems tab's diagnostics rows.
  virtual void set_diagnostics(const ProblemList& rows) = 0;
  // The list's state changed (called after set_diagnostics when both do).
  virtual void set_diagnostics_state(const DiagnosticsState& state) = 0;
};

// The spell checker's side of the buffer pass (runs on the buffer worker).
class SpellingCheck {
 public:
  virtual ~SpellingCheck() = default;
  // The spelling rows of the text (source "spelling"), at most 60.
  virtual ProblemList get_spelling_diagnostics(const QString& file_path, const QString& text, const QString& mode,
                                               double threshold) = 0;
};

// The checks the passes run, each on its worker. Empty members check
// nothing; standard_diagnostics_checks() gives the real ones.
struct DiagnosticsChecks {
  // Compile-check rows of the text (source "diagnostics").
  std::function<ProblemList(const QString& file_path, const QString& text)> compile_check;
  // Whether the compile check reads this file at all; every file when
  // empty. A file it does not read is not copied out of the editor for it.
  std::function<bool(const QString& file_path)> compile_reads;
  // Null until a spell checker is plugged in.
  std::shared_ptr<SpellingCheck> spelling;
  // The checkers; a failure (a time-out) keeps that checker's last rows,
  // marked as from older text when the text changed since.
  using Checker =
      std::function<common::Result<ProblemList>(const QString& file_path, const QString& text,
                                                const common::StopEvent& cancel)>;
  Checker ruff;
  Checker pyright;
  // Read at the start of each pass; the settings store's when empty.
  std::function<DiagnosticsSettings()> settings;
};

// The real checks: the compile check of the language-server manager (none
// when it is null; it must outlive the controller), the spell check over
// the system's Hunspell dictionaries, ruff and pyright with their default
// time-outs and limits.
DiagnosticsChecks standard_diagnostics_checks(lsp::LSPManager* lsp);
// The part of a text the spell checker reads: the whole text when it has at
// most `max_chars` characters (code points), else its lines that end within
// them (a word cut in two would read as a typo).
QString spelling_text(const QString& text, qsizetype max_chars);
// The compile check's findings as rows of `file_path`.
ProblemList compile_check_rows(const std::vector<lsp::LSPDiagnostic>& found, const QString& file_path);

class DiagnosticsController {
 public:
  // The spell checker reads at most this many characters (code points) of
  // the text, cut at a line break.
  static constexpr qsizetype kMaxSpellingChars = 200000;
  static constexpr int kBufferDelayMs = 100;
  static constexpr int kToolsDelayMs = 300;
  static constexpr int kTypingBufferDelayMs = 600;
  static constexpr int kTypingToolsDelayMs = 1200;

  DiagnosticsController(common::UiScheduler& scheduler, DiagnosticsWindowPort& window, DiagnosticsChecks checks);
  ~DiagnosticsController();
  DiagnosticsController(const DiagnosticsController&) = delete;
  DiagnosticsController& operator=(const DiagnosticsController&) = delete;

  // The triggers.
  void _refresh_diagnostics_after_file_open();
  void _refresh_diagnostics_after_save();
  void _refresh_diagnostics_after_ai();
  void _refresh_diagnostics_after_settings_change();
  // Both passes after the short delays; with `respect_on_save` nothing
  // while `python_analysis_on_save` is off.
  void _schedule_diagnostics_refresh(const QString& source, bool respect_on_save = false);
  // An edit in the editor (a key release that changed its text).
  void on_editor_change();

  // Plugs the spell checker into the buffer pass (null removes it).
  void set_spelling_check(std::shared_ptr<SpellingCheck> spelling);

  // The passes, as their timers run them.
  void _schedule_buffer_diagnostics();
  void _schedule_python_tools_analysis();
  void _publish_combined_diagnostics();

  // Cancels the pending passes (Clear All Data; the shutdown).
  void cancel_timers();
  // Cancels the timers, ends the running checks and joins both workers;
  // nothing is published afterwards. Idempotent.
  void shutdown();

  bool buffer_pass_pending() const { return buffer_timer_.has_value(); }
  bool tools_pass_pending() const { return tools_timer_.has_value(); }
  const ProblemList& last_base_diagnostics() const { return _last_base_diagnostics; }
  const ProblemList& last_tool_diagnostics() const { return _last_tool_diagnostics; }
  // A pass is on one of the workers.
  bool checks_running() const;
  // The state last told to the port.
  DiagnosticsState state() const { return state_; }
  // The newest tools run number.
  int python_analysis_seq() const { return _python_analysis_seq.load(); }

 private:
  using TimerId = common::UiScheduler::TimerId;
  struct Life {};

  void arm(std::optional<TimerId>& slot, int delay_ms, void (DiagnosticsController::*pass)());
  void cancel(std::optional<TimerId>& slot);
  DiagnosticsSettings settings() const;
  // The open file, or none.
  std::optional<QString> open_file();
  // Ends a running tools run and forgets the checker rows (a pass that runs
  // no checker).
  void drop_tool_rows();
  // The editor text for a pass, noted as the latest text read: the whole
  // text, or (`head_chars`) only the start of it the spell checker reads.
  QString read_text(std::optional<qsizetype> head_chars = std::nullopt);
  // Tells the port the list's state when it changed.
  void update_state();
  // Rows of these lists, when shown, were found in other text than the
  // latest.
  bool stale(const ProblemList& rows, const QString& text) const;
  void set_tool_rows(std::optional<ProblemList> ruff, std::optional<ProblemList> pyright, const QString& text);
  // Forgets the rows (and ends the checker run) of a file other than the
  // open one; true when rows went.
  bool forget_other_files(const std::optional<QString>& open);
  // Hands a worker's result to the UI thread (dropped once this is gone).
  void post(std::function<void(DiagnosticsController&)> fn);
  void start_tools_run(const QString& file, const DiagnosticsSettings& settings);
  // The buffer run ended (or none runs): a tools pass that waited for it
  // runs now.
  void buffer_run_done();

  common::UiScheduler& scheduler_;
  DiagnosticsWindowPort& window_;
  DiagnosticsChecks checks_;
  std::shared_ptr<SpellingCheck> spelling_;
  std::optional<TimerId> buffer_timer_;
  std::optional<TimerId> tools_timer_;
  ProblemList _last_base_diagnostics;
  // Ruff's rows followed by pyright's.
  ProblemList _last_tool_diagnostics;
  ProblemList ruff_rows_;
  ProblemList pyright_rows_;
  // The file each list (and the running checker run) belongs to.
  std::optional<QString> base_file_;
  std::optional<QString> tool_file_;
  // The text each list was found in, the latest text a pass read, and
  // whether the editor changed after that read.
  QString base_text_;
  QString ruff_text_;
  QString pyright_text_;
  QString latest_text_;
  bool edited_since_read_ = false;
  // A checker run is on its way (its final rows not yet in).
  bool tools_running_ = false;
  DiagnosticsState state_;
  int buffer_seq_ = 0;
  std::atomic<int> _python_analysis_seq{0};
  // A buffer run is on its worker; a tools pass that comes due meanwhile
  // waits for its rows (the syntax test reads them).
  bool buffer_running_ = false;
  bool tools_waiting_for_buffer_ = false;
  bool shut_down_ = false;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  std::unique_ptr<LatestJobWorker> buffer_worker_;
  std::unique_ptr<LatestJobWorker> tools_worker_;
};

}  // namespace zelo::diagnostics
