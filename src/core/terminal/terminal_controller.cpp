/*
 * Connects the window to the project's shell: it takes command text, queues it on a sender and
 * reports back through a terminal panel or posted UI work. A command with a panel attached passes
 * the repeat check and the echo, then the sender calls back into a step that moves the shell to
 * the project root and writes the command without waiting. Output comes back separately through
 * the terminal's line callbacks. The terminal and the panel are optional, so entry points test for
 * them, while the workbench port is required. Shutdown ends the sender before it stops the shells.
 */
#include "core/terminal/terminal_controller.h"

#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "core/common/guarded_call.h"
#include "core/common/text_utils.h"
#include "core/common/ui_poster.h"
#include "core/logging/qstring_format.h"
#include "core/terminal/run_file_command.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_panel_port.h"
#include "core/terminal/terminal_workbench_port.h"
#include "core/terminal/written_file_trackers.h"

namespace zelo::terminal {
namespace {

using turn::MessageType;

// Two folders are the same when their absolute, cleaned forms are (an empty
// path is the current folder).
bool same_folder(const QString& a, const QString& b) {
  // Compares cleaned text only: "/p/src/.." and "/p/" both become "/p", but a symbolic link is not
  // resolved, so a link and its target count as different folders.
  const auto norm = [](const QString& p) {
    return QDir::cleanPath(QFileInfo(p.isEmpty() ? QStringLiteral(".") : p).absoluteFilePath());
  };
  return norm(a) == norm(b);
}

QString text_of(const std::string& error) { return QString::fromStdString(error); }

// Runs `fn`; what it throws is logged and swallowed (`what` names the step).
template <class Fn>
void ignoring_errors(const char* what, Fn&& fn) {
  // A caller learns of a failure only through what `fn` did not do, so results are preset to their
  // failure value and assigned inside the call.
  if (const auto error = common::call_guarded(std::forward<Fn>(fn))) spdlog::debug("[TERMINAL] {}: {}", what, *error);
}

}  // namespace

// The repeat guard reads its clock through deps_, so deps_ must be declared before it in the class
// and the clock must be set; this happens before the workbench check in the body.
TerminalController::TerminalController(TerminalControllerDeps deps)
    : deps_(std::move(deps)),
      repeat_guard_(*deps_.clock),
      sender_([this](const QString& command) { send_step(command); },
              [this](const QString&, const QString& error) {
                // Without a panel, append_output drops this line and returns false, so the error
                // is not shown.
                append_output(QStringLiteral("Terminal error: %1\n").arg(error), TerminalOutputType::Error);
              }) {
  // Later code dereferences the port without testing it, so a missing one has to be refused here.
  if (!deps_.workbench) throw std::invalid_argument("TerminalController needs the window's workbench port");
}

// Only the sender is joined here: the shell belongs to the engine, and its
// owner stops it through shutdown() (the window's shutdown does).
TerminalController::~TerminalController() { sender_.shutdown(); }

// ---- wiring ----------------------------------------------------------------

std::shared_ptr<TerminalPanelPort> TerminalController::panel() const {
  // Hands out a shared copy, so a caller can go on using its panel after the lock is released,
  // even when attach_panel replaces it meanwhile.
  std::lock_guard lock(panel_mutex_);
  return panel_;
}

// Attaching replaces whatever line callbacks the terminal had. A null panel is stored too, but the
// old callbacks stay in place; they do nothing once their panel is gone.
void TerminalController::attach_panel(std::shared_ptr<TerminalPanelPort> panel) {
  {
    std::lock_guard lock(panel_mutex_);
    panel_ = panel;
  }
  if (!deps_.terminal || !panel) return;
  // The terminal keeps these callbacks for as long as it likes, so they hold the panel weakly and
  // do not keep a closed one alive.
  const std::weak_ptr<TerminalPanelPort> weak = panel;
  const auto line_to_panel = [weak](TerminalOutputType type) {
    return [weak, type](const QString& line) {
      // Shell lines arrive here on the terminal's reader threads, not on the UI thread, and
      // without the line end that is added here.
      if (auto p = weak.lock()) p->append_output(line + QLatin1Char('\n'), type);
    };
  };
  deps_.terminal->set_callbacks(line_to_panel(TerminalOutputType::Output), line_to_panel(TerminalOutputType::Error));
}

// Takes over from the callbacks set by attach_panel, so whichever of the two is called last
// decides where lines go.
bool TerminalController::configure_terminal_callbacks(LineCallback output_callback, LineCallback error_callback) {
  if (!deps_.terminal) return false;
  deps_.terminal->set_callbacks(std::move(output_callback), std::move(error_callback));
  return true;
}

bool TerminalController::configure_run_callback(RunEventCallback callback) {
  if (!deps_.terminal) return false;
  deps_.terminal->set_run_callback(std::move(callback));
  return true;
}

void TerminalController::shutdown() {
  std::call_once(shutdown_once_, [this] {
    // The sender goes first: a command still queued could otherwise reach a terminal that was just
    // stopped and start a new shell.
    sender_.shutdown();
    // Every shell the window drives stops with it: the project terminal and
    // the process-wide one that followed the project root.
    for (Terminal* t : shells()) {
      // Each shell has a guard of its own, so an error in one does not leave the next one running.
      // The callbacks are removed before the stop, so the lines and run events of the ending shell
      // no longer reach the window.
      ignoring_errors("shutdown", [t] {
        t->set_callbacks(nullptr, nullptr);
        t->set_run_callback(nullptr);
        t->stop_terminal();
      });
    }
  });
}

// Asks the provider on each call and keeps nothing; a provider that throws counts as having no
// shared terminal.
Terminal* TerminalController::shared_terminal() const {
  if (!deps_.shared_terminal) return nullptr;
  Terminal* shared = nullptr;
  ignoring_errors("shared terminal", [&] { shared = deps_.shared_terminal(); });
  return shared;
}

// The shared terminal may be the project terminal itself. It is then listed once, because a folder
// change restarts the shell and a double entry would restart it twice.
std::vector<Terminal*> TerminalController::shells() const {
  std::vector<Terminal*> out;
  if (deps_.terminal) out.push_back(deps_.terminal);
  Terminal* shared = shared_terminal();
  if (shared && shared != deps_.terminal) out.push_back(shared);
  return out;
}

// ---- posting ---------------------------------------------------------------

void TerminalController::post_message(const QString& text, MessageType type) {
  // Captures the port and copies of the texts rather than `this`, so the posted step does not
  // touch the controller when it runs later.
  common::post_to_ui([wb = deps_.workbench, text, type] {
    ignoring_errors("status message", [&] { wb->show_message(text, type); });
  });
}

void TerminalController::post_chat(const QString& text, const QString& tag) {
  common::post_to_ui([wb = deps_.workbench, text, tag] {
    ignoring_errors("chat line", [&] { wb->update_chat(text, tag); });
  });
}

// Work posted here runs later, outside any guard of the caller, so it brings its own. An exception
// becomes a log entry and a chat line such as "[ERROR] Failed to show terminal: reason".
void TerminalController::post_pane_work(const char* failure, std::function<void()> work) {
  common::post_to_ui([wb = deps_.workbench, failure = QString::fromLatin1(failure), work = std::move(work)] {
    if (const auto error = common::call_guarded(work)) {
      spdlog::error("{}: {}", failure, *error);
      ignoring_errors("chat line", [&] {
        wb->update_chat(QStringLiteral("[ERROR] %1: %2\n").arg(failure, text_of(*error)), QStringLiteral("error"));
      });
    }
  });
}

// ---- commands --------------------------------------------------------------

bool TerminalController::execute_command(const QString& command) {
  const QString text = common::py_strip(command);
  if (text.isEmpty()) return false;
  const auto p = panel();
  {
    // One lock covers the repeat check, the echo and the queueing, so with several callers the
    // echoes appear in the order in which the commands are sent.
    std::lock_guard lock(accept_mutex_);
    // A refused repeat leaves before the echo and the send, and the caller sees the same false as
    // for blank text.
    if (!repeat_guard_.accept(text)) return false;
    // The echo hides nothing of what runs but the secrets the application
    // holds (the shell gets the command as written).
    if (p)
      p->append_output(common::held_secret_mask()->apply(visible_command_text(text)) + QLatin1Char('\n'),
                       TerminalOutputType::Command);
    sender_.send(text);
  }
  on_terminal_command_executed(text);
  return true;
}

// Called by the sender for each queued command, so a slow shell start or restart holds up the
// sender and not the caller of execute_command.
void TerminalController::send_step(const QString& command) {
  Terminal* t = deps_.terminal;
  if (!t) {
    append_output(QStringLiteral("❌ Terminal not available.\n"), TerminalOutputType::Error);
    return;
  }
  // Done per command, so a project root that changed while the command was queued still applies to
  // it.
  sync_project_shell_root();
  // Not waiting: output and refusals arrive through the line callbacks.
  (void)t->execute_command(command, /*wait_for_output=*/false);
}

void TerminalController::sync_project_shell_root() {
  Terminal* t = deps_.terminal;
  if (!t || !deps_.project_root) return;
  ignoring_errors("root sync", [&] {
    const auto root = deps_.project_root();
    // The comparison matters: set_working_directory restarts the shell even for its current
    // folder, so without it every command would get a new shell. A missing or empty root leaves
    // the shell where it is.
    if (root && !root->isEmpty() && !same_folder(t->root_path(), *root)) t->set_working_directory(*root);
  });
}

// With a panel the command takes the full path of execute_command. Without one it goes straight to
// the sender, with no repeat check, echo or file tracking.
bool TerminalController::execute_terminal_command(const QString& command) {
  bool accepted = false;
  const auto error = common::call_guarded([&] {
    // Moves the shared terminal as well, unlike the sync in send_step, which covers the project
    // terminal only.
    sync_workspace_root();
    if (panel()) {
      accepted = execute_command(command);
      show_active_terminal();
      return;
    }
    if (!deps_.terminal) throw std::runtime_error("Terminal backend unavailable");
    const QString text = common::py_strip(command);
    if (!text.isEmpty()) accepted = sender_.send(text);
  });
  if (error) post_message(QStringLiteral("Komut hatası: %1").arg(text_of(*error)), MessageType::Error);
  return accepted && !error;
}

void TerminalController::run_file_with_selected_interpreter() {
  TerminalWorkbenchPort& wb = *deps_.workbench;
  if (!wb.has_editor()) {
    post_message(QStringLiteral("Editor bulunamadı"), MessageType::Error);
    return;
  }
  // What runs is what the editor shows: a save that did not happen (Cancel
  // at one of its questions, a failed write) cancels the run.
  bool saved = false;
  // An exception while saving leaves `saved` false and so cancels the run like a refused save.
  ignoring_errors("save before run", [&] { saved = wb.save_current_file(); });
  if (!saved) {
    post_message(QStringLiteral("Çalıştırma iptal edildi: dosya kaydedilmedi"), MessageType::Warning);
    return;
  }
  // Asked for after the save, so a path that the save itself set or changed is the one that runs.
  const std::optional<QString> file = wb.current_file_path();
  if (!file || file->isEmpty() || !QFileInfo(*file).isFile()) {
    post_message(QStringLiteral("Geçerli dosya yok"), MessageType::Error);
    return;
  }
  QString interpreter;
  // A failed lookup ends the run instead of falling back to another interpreter; only an empty
  // answer becomes "python" in run_python_file.
  if (const auto error = common::call_guarded([&] { interpreter = wb.active_python_interpreter(); })) {
    post_message(QStringLiteral("Çalıştırma hatası: %1").arg(text_of(*error)), MessageType::Error);
    return;
  }
  run_python_file(interpreter, *file);
}

void TerminalController::run_python_file(const QString& chosen_interpreter, const QString& file) {
  const auto error = common::call_guarded([&] {
    sync_workspace_root();
    const QString interpreter = chosen_interpreter.isEmpty() ? QStringLiteral("python") : chosen_interpreter;
    // The interpreter is the application's own choice, not an argument the
    // containment rules judge; the file after it still is.
    if (deps_.terminal) deps_.terminal->trust_interpreter(interpreter);
    // An absolute path never starts with "-", so it is never read as an
    // option of the interpreter.
    const QString command = run_file_command(deps_.platform, interpreter, QFileInfo(file).absoluteFilePath());
    // Same two routes as execute_terminal_command, but here a missing terminal is an error only
    // when there is no panel either; with a panel, send_step reports it there.
    if (panel()) {
      execute_command(command);
      show_active_terminal();
    } else if (deps_.terminal) {
      sender_.send(command);
    } else {
      throw std::runtime_error("Terminal backend unavailable");
    }
    // Posted without waiting for the script, so it tells nothing about how the script ends.
    post_message(QStringLiteral("Dosya çalıştırılıyor: %1").arg(file), MessageType::Info);
  });
  if (error) post_message(QStringLiteral("Çalıştırma hatası: %1").arg(text_of(*error)), MessageType::Error);
}

// Runs right after the command is queued, not when it finishes: written files are found in the
// command text, not in its result.
void TerminalController::on_terminal_command_executed(const QString& command) {
  const auto error = common::call_guarded([&] {
    _track_written_files_from_command(command);
    common::post_to_ui([wb = deps_.workbench] {
      ignoring_errors("diagnostics refresh", [&] { wb->refresh_diagnostics_after_ai(); });
    });
  });
  if (error) post_chat(QStringLiteral("[ERROR] Failed to handle terminal command: %1\n").arg(text_of(*error)),
                       QStringLiteral("error"));
}

bool TerminalController::on_terminal_command_approved(const QString& command) {
  bool accepted = false;
  const auto error = common::call_guarded([&] {
    // Told before it can run: what it writes is seen after this.
    deps_.workbench->turn_command_handed(command);
    // With a panel, execute_command tracks the same text again through
    // on_terminal_command_executed; without one, this is the only tracking.
    _track_written_files_from_command(command);
    accepted = execute_terminal_command(command);
  });
  if (error) post_chat(QStringLiteral("[ERROR] Failed to execute approved command: %1\n").arg(text_of(*error)),
                       QStringLiteral("error"));
  return accepted && !error;
}

void TerminalController::_track_written_files_from_command(const QString& command) {
  TerminalWorkbenchPort& wb = *deps_.workbench;
  // The workbench gets the first try; when it answers true, the text scan below is skipped.
  if (wb.track_written_files(command)) return;
  for (const TrackedPath& tracked : find_written_file_paths(command)) {
    const QString key = written_file_key(tracked.path);
    // The chat line appears only for a path the workbench took as new to its list, so a false
    // answer also keeps the log and the chat quiet.
    if (key.isEmpty() || !wb.add_task_written_file(key)) continue;
    spdlog::info("📄 File tracked from terminal: {}", tracked.path);
    post_chat(tracked_file_line(tracked), QStringLiteral("system"));
  }
}

// ---- folder and life -------------------------------------------------------

bool TerminalController::set_terminal_directory(const QString& path) {
  const QString trimmed = common::py_strip(path);
  if (trimmed.isEmpty()) return false;
  // A relative path is resolved against this process's current folder, not the shell's: with the
  // process in /p, "src/../lib" means /p/lib.
  const QString absolute = QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
  bool accepted = false;
  for (Terminal* t : shells()) {
    bool moved = false;
    ignoring_errors("directory change", [&] { moved = t->change_directory(absolute); });
    // One shell that moved is enough for true, while sync_workspace_root wants all of them at the
    // root. With two shells and one failure, this gives true and that gives false.
    accepted = accepted || moved;
  }
  return accepted;
}

bool TerminalController::sync_workspace_root() {
  if (!deps_.project_root) return false;
  std::optional<QString> root;
  ignoring_errors("project root", [&] { root = deps_.project_root(); });
  if (!root || root->isEmpty()) return false;
  // Stays true when there are no shells at all, since none is in the wrong folder.
  bool all_at_root = true;
  for (Terminal* t : shells()) {
    ignoring_errors("root sync", [&] {
      if (!same_folder(t->root_path(), *root)) t->set_working_directory(*root);
    });
    // Reads the root back instead of using the result of the move, so a failed or throwing move
    // shows up here as a different folder.
    all_at_root = all_at_root && same_folder(t->root_path(), *root);
  }
  return all_at_root;
}

bool TerminalController::ensure_terminal_running(bool focus) {
  Terminal* t = deps_.terminal;
  bool ok = false;
  // A running shell is left alone and gets no start message. Otherwise the start goes through the
  // panel route, which reports to the user, or directly to the terminal when no panel is attached.
  if (t && t->is_running()) {
    ok = true;
  } else if (panel()) {
    ok = start_terminal();
  } else if (t) {
    ok = t->start_terminal();
  } else {
    return false;
  }
  if (ok) {
    sync_terminal_status();
    if (focus) show_active_terminal();
  }
  return ok;
}

void TerminalController::start_terminal_on_init() {
  QString error;
  if (const auto thrown = common::call_guarded([&] {
        // Having no terminal at all is not reported; only a shell that exists and fails to start,
        // or an exception, produces the error below.
        if (!ensure_terminal_running(false) && deps_.terminal) {
          error = QStringLiteral("the shell %1 could not be started").arg(deps_.terminal->shell());
        }
      })) {
    error = text_of(*thrown);
  }
  if (error.isEmpty()) return;
  spdlog::error("Failed to start terminal: {}", error);
  post_chat(QStringLiteral("[ERROR] Failed to start terminal: %1\n").arg(error), QStringLiteral("error"));
}

bool TerminalController::start_terminal() {
  Terminal* t = deps_.terminal;
  if (!t) return false;
  // Set before the start so that the shell opens in the project root. If the root differs, the
  // move itself already restarts the shell, and the start then finds it running and returns true.
  sync_project_shell_root();
  const bool ok = t->start_terminal();
  report_shell_start(ok, QStringLiteral("Terminal started...\n"), QStringLiteral("Failed to start terminal.\n"));
  return ok;
}

void TerminalController::report_shell_start(bool ok, const QString& started, const QString& failed) {
  const auto p = panel();
  if (!p) return;
  // A failed start leaves the panel's running state as it was and only adds the error line.
  if (ok) p->set_running_state(true);
  p->append_output(ok ? started : failed, ok ? TerminalOutputType::System : TerminalOutputType::Error);
}

void TerminalController::stop_terminal() {
  Terminal* t = deps_.terminal;
  if (!t) return;
  // Can block for up to 5 seconds when the shell ignores the first signal; the panel is told only
  // after that.
  t->stop_terminal();
  if (const auto p = panel()) {
    p->set_running_state(false);
    p->append_output(QStringLiteral("Terminal durduruldu.\n"), TerminalOutputType::System);
  }
}

// Restarts the one project terminal rather than adding a second, so the old session ends here.
bool TerminalController::create_new_terminal() {
  Terminal* t = deps_.terminal;
  if (!t) {
    append_output(QStringLiteral("Terminal not available.\n"), TerminalOutputType::Error);
    return false;
  }
  bool ok = false;
  if (const auto error = common::call_guarded([&] {
        sync_project_shell_root();
        ok = t->restart_terminal();
      })) {
    append_output(QStringLiteral("Terminal restart error: %1\n").arg(text_of(*error)), TerminalOutputType::Error);
    return false;
  }
  // Cleared before the report, or the start message would vanish too. After a failed restart the
  // old output stays readable.
  if (ok) clear_output();
  report_shell_start(ok, QStringLiteral("New terminal session started.\n"),
                     QStringLiteral("Failed to restart terminal session.\n"));
  return ok;
}

bool TerminalController::stop_terminal_backend() {
  Terminal* t = deps_.terminal;
  if (!t) return false;
  // True means that the stop did not throw, which includes a terminal that was not running. The
  // panel is not updated here.
  return !common::call_guarded([t] { t->stop_terminal(); });
}

InterpreterApplyResult TerminalController::apply_python_interpreter(const QString& python_path) {
  InterpreterApplyResult result;
  Terminal* t = deps_.terminal;
  if (!t) return result;
  // Read before it is overwritten, so the result can carry the previous path.
  result.old_python = t->python_path();
  t->set_python_path(python_path);
  result.updated = true;
  // The new path stays set when the restart fails: `updated` remains true while `restarted` and
  // `restart_error` describe the shell separately.
  if (const auto error = common::call_guarded([&] { result.restarted = t->restart_terminal(); })) {
    result.restarted = false;
    result.restart_error = text_of(*error);
  }
  return result;
}

// Clears the records around the session but does not restart the shell. Each step is guarded alone
// and sets its flag last, so a step that throws leaves its flag false and the next one still runs.
TerminalResetState TerminalController::reset_terminal_session(bool clear_draft) {
  TerminalResetState state;
  if (Terminal* t = deps_.terminal) {
    ignoring_errors("history reset", [&] {
      t->clear_history();
      state.history_cleared = true;
    });
  }
  if (const auto p = panel()) {
    ignoring_errors("output reset", [&] {
      p->clear_output();
      state.output_cleared = true;
    });
  }
  if (clear_draft) ignoring_errors("draft reset", [&] { state.draft_cleared = clear_command_draft(); });
  return state;
}

// ---- shell state -----------------------------------------------------------

QString TerminalController::get_active_command() const {
  // No terminal and no running command both give an empty string, which is what has_active_command
  // tests.
  if (!deps_.terminal) return QString();
  return common::py_strip(deps_.terminal->current_command().value_or(QString()));
}

// Can differ from get_active_command for a moment, because output and error lines are assigned to
// commands by separate markers on separate streams.
QString TerminalController::get_active_error_command() const {
  if (!deps_.terminal) return QString();
  return common::py_strip(deps_.terminal->current_error_command().value_or(QString()));
}

bool TerminalController::has_active_command() const { return !get_active_command().isEmpty(); }

// Reading takes the record away. After "make" ran twice, the first call returns the earlier run
// and the second call the later one.
std::optional<CommandCompletion> TerminalController::consume_completed_command_metadata(const QString& command) {
  if (!deps_.terminal) return std::nullopt;
  std::optional<CommandCompletion> record;
  ignoring_errors("completion record", [&] { record = deps_.terminal->consume_completed_command_metadata(command); });
  return record;
}

bool TerminalController::is_dangerous_command(const QString& command) const {
  return deps_.terminal && deps_.terminal->is_dangerous_command(command);
}

std::vector<TerminalHistoryEntry> TerminalController::get_command_history() const {
  if (!deps_.terminal) return {};
  // The largest size asks for the whole history, where the terminal's default would stop at 100
  // entries.
  return deps_.terminal->get_history(std::numeric_limits<size_t>::max());
}

// ---- panel forwarders ------------------------------------------------------

bool TerminalController::append_output(const QString& text, TerminalOutputType type) {
  // False here means that no panel is attached, and the text is dropped rather than kept for a
  // later one.
  const auto p = panel();
  if (!p) return false;
  p->append_output(text, type);
  return true;
}

bool TerminalController::append_problem_output(const QString& text, const QString& severity) {
  // Case is ignored for the choice of type but kept in the text: "error" prints as "[error] ..."
  // with the Error type, while any other severity, "info" included, gets the Warning type.
  const bool is_error = common::py_upper(severity) == QLatin1String("ERROR");
  return append_output(QStringLiteral("[%1] %2\n").arg(severity, text),
                       is_error ? TerminalOutputType::Error : TerminalOutputType::Warning);
}

bool TerminalController::clear_output(bool announce) {
  const auto p = panel();
  if (!p) return false;
  p->clear_output();
  if (announce) post_message(QStringLiteral("Terminal temizlendi"), MessageType::Info);
  return true;
}

void TerminalController::clear_terminal() { clear_output(true); }

bool TerminalController::sync_terminal_status() {
  const auto p = panel();
  if (!p) return false;
  // A missing terminal is shown as stopped.
  p->set_running_state(deps_.terminal && deps_.terminal->is_running());
  return true;
}

bool TerminalController::show_command_approval(const QString& command) {
  const auto p = panel();
  if (!p) return false;
  p->show_approval(command);
  return true;
}

QString TerminalController::get_command_draft() const {
  const auto p = panel();
  // An empty result does not tell an empty draft from a missing panel.
  return p ? p->get_command_text() : QString();
}

bool TerminalController::set_command_draft(const QString& text) {
  const auto p = panel();
  return p && p->set_command_text(text);
}

bool TerminalController::clear_command_draft() {
  const auto p = panel();
  return p && p->clear_command_text();
}

bool TerminalController::configure_selection_colors() {
  const auto p = panel();
  return p && p->configure_selection_colors();
}

// ---- the pane --------------------------------------------------------------

void TerminalController::toggle_terminal() {
  // The panel is taken now, but the visibility is read when the work runs, so the toggle acts on
  // the state of that moment. The panel may be null; the pane is then shown without taking focus.
  post_pane_work("Failed to toggle terminal", [wb = deps_.workbench, p = panel()] {
    if (wb->terminal_pane_visible()) {
      wb->set_terminal_pane_visible(false);
      wb->show_message(QStringLiteral("Terminal: Hidden"), MessageType::Info);
      return;
    }
    wb->set_terminal_pane_visible(true);
    if (p) p->focus_terminal();
    wb->show_message(QStringLiteral("Terminal: Visible"), MessageType::Info);
  });
}

void TerminalController::show_active_terminal() {
  const auto p = panel();
  if (!p) return;
  // The captured shared pointer keeps the panel alive until the posted work has run.
  post_pane_work("Failed to show terminal", [wb = deps_.workbench, p] {
    wb->set_terminal_pane_visible(true);
    p->focus_terminal();
  });
}

void TerminalController::new_terminal() {
  // create_new_terminal reports restart errors itself and returns false, so the pane is still
  // shown then; this guard is for what is thrown outside that step.
  if (const auto error = common::call_guarded([&] {
        create_new_terminal();
        show_active_terminal();
      })) {
    post_chat(QStringLiteral("[ERROR] Failed to create new terminal: %1\n").arg(text_of(*error)),
              QStringLiteral("error"));
  }
}

void TerminalController::split_terminal() {
  const auto p = panel();
  if (!p) return;
  p->append_output(QStringLiteral("Split terminal is not available in the current layout.\n"),
                   TerminalOutputType::Warning);
  // Shows and focuses the existing pane so that the warning just written can be seen.
  post_pane_work("Failed to split terminal", [wb = deps_.workbench, p] {
    wb->set_terminal_pane_visible(true);
    p->focus_terminal();
  });
}

// ---- tasks -----------------------------------------------------------------

void TerminalController::run_task(const QString& task_name) {
  bool ran = false;
  if (const auto error = common::call_guarded([&] { ran = deps_.workbench->run_task(task_name); })) {
    post_message(QStringLiteral("Görev hatası: %1").arg(text_of(*error)), MessageType::Error);
    return;
  }
  // A task that the workbench did not run, without an exception, gets no message from here.
  if (ran) post_message(QStringLiteral("Görev çalıştırıldı: %1").arg(task_name), MessageType::Info);
}

void TerminalController::run_build_task() { run_task(QStringLiteral("build")); }

// Stops the whole shell and not one command in it; the next command sent starts a new shell.
void TerminalController::stop_running_task() {
  if (panel()) {
    stop_terminal();
    show_active_terminal();
  } else if (deps_.terminal) {
    deps_.terminal->stop_terminal();
  }
  post_message(QStringLiteral("Görev durduruldu"), MessageType::Info);
}

// Waits for the sender only: since send_step does not wait for output, commands may still be
// running in the shell when this returns.
bool TerminalController::wait_until_sent(std::chrono::milliseconds limit) { return sender_.wait_until_idle(limit); }

}  // namespace zelo::terminal
