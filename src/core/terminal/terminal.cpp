/*
 * Runs commands in one long-lived shell per session and works out where each command's output
 * ends. execute_command makes sure a shell is alive, translates and judges the text, then refuses
 * it, launches it detached, or has dispatch write one line to the shell's standard input. That
 * line prints a marker after the command; two reader threads pass what they read to handle_line,
 * which sends markers to tracker_ and ordinary lines to the queues and callbacks. lifecycle_mutex_
 * serialises starting and stopping, and callbacks are copied out under their mutex and called
 * after it is released.
 */
#include "core/terminal/terminal.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "core/common/masked_cut.h"
#include "core/common/guarded_call.h"
#include "core/common/held_secrets.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/config/adaptive_access.h"
#include "core/logging/qstring_format.h"
#include "core/terminal/command_policy.h"
#include "core/terminal/windows_command_translator.h"

namespace zelo::terminal {

using common::ChildProcess;
using common::from_utf8;
using common::to_utf8;

namespace {

// Upper bound in seconds for the wait in wait_for_quick_result, whatever timeout the caller
// passes.
constexpr double kQuickWaitLimit = 2.0;
constexpr auto kQuickWaitPoll = std::chrono::milliseconds(50);
constexpr auto kStopGrace = std::chrono::seconds(5);
// Bounds how long a reader blocks in one read, and so how late it notices a stop request.
constexpr auto kReaderPoll = std::chrono::milliseconds(100);

const QString kBlockedDangerous = QStringLiteral("[BLOCKED] Dangerous command detected and blocked for security.");
const QString kBlockedEscape = QStringLiteral("[BLOCKED] Path escape attempt detected and blocked for security.");
const QString kGuiLaunched =
    QStringLiteral("[GUI Application Launched] Program arka planda başlatıldı. GUI penceresi açık.");
const QString kHereStringRefused =
    QStringLiteral("[ERROR] PowerShell here-strings (@\"...\"@) are not supported. Use Set-Content -Path instead.");

bool is_blank(const QString& text) { return common::py_strip(text).isEmpty(); }

// A zero or negative setting falls back to 1000, so the capacity is at least 1. deliver relies on
// that: with 0 its trimming loop would pop from an empty queue.
size_t queue_capacity_setting() {
  const int64_t value = config::adaptive_int_or("terminal_queue_size", 1000);
  return value > 0 ? static_cast<size_t>(value) : 1000;
}

// Only a missing root becomes the current folder; an empty string is kept as given.
QString initial_root(const std::optional<QString>& root) { return root ? *root : QDir::currentPath(); }

// A throwing progress callback is logged and goes no further, so it cannot abort the command it
// reports on.
void call_progress(const Terminal::ProgressCallback& progress, double fraction, const QString& text,
                   const char* what) {
  if (!progress) return;
  if (const auto error = common::call_guarded([&] { progress(fraction, text); })) {
    spdlog::debug("{} callback error: {}", what, *error);
  }
}

std::vector<std::string> utf8_list(const QStringList& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const QString& t : texts) out.push_back(to_utf8(t));
  return out;
}

}  // namespace

Terminal::Terminal(std::optional<QString> root_path, ShellPlatform platform, const common::Clock& clock)
    : platform_(platform),
      shell_(shell_program(platform)),
      queue_capacity_(queue_capacity_setting()),
      clock_(clock),
      root_path_(initial_root(root_path)) {}

// The reader threads capture this and use the tracker, queues and callbacks, so they must be
// joined before those members are destroyed.
Terminal::~Terminal() { stop_terminal(); }

void Terminal::set_callbacks(LineCallback output_callback, LineCallback error_callback) {
  std::lock_guard lock(callbacks_mutex_);
  output_callback_ = std::move(output_callback);
  error_callback_ = std::move(error_callback);
}

void Terminal::set_run_callback(RunEventCallback callback) {
  std::lock_guard lock(callbacks_mutex_);
  run_callback_ = std::move(callback);
}

// Copies the callback under the lock and calls it after the lock is released, so the callback may
// itself replace the callbacks. What it throws is logged, which keeps a reader thread alive.
void Terminal::emit_run_event(const TerminalRunEvent& event) {
  RunEventCallback callback;
  {
    std::lock_guard lock(callbacks_mutex_);
    callback = run_callback_;
  }
  if (!callback) return;
  if (const auto error = common::call_guarded([&] { callback(event); })) {
    spdlog::debug("[TERMINAL] run callback error: {}", *error);
  }
}

// Follows each step that can end a run. Taking the events out of the tracker first means the
// callbacks run on a list that belongs to this call alone.
void Terminal::emit_finished_runs() {
  for (const TerminalRunEvent& event : tracker_.take_finished_runs()) emit_run_event(event);
}

QString Terminal::root_path() const {
  std::lock_guard lock(state_mutex_);
  return root_path_;
}

std::optional<QString> Terminal::python_path() const {
  std::lock_guard lock(state_mutex_);
  return python_path_;
}

void Terminal::set_python_path(QString path) {
  std::lock_guard lock(state_mutex_);
  python_path_ = std::move(path);
}

// Sets UTF-8 without a byte order mark for what the shell prints, reads and pipes to programs, and
// for files it writes. read_stream decodes every line as UTF-8, so another console code page would
// garble non-ASCII output.
QString Terminal::_get_windows_startup_command() {
  return QStringLiteral(
      "$__zeloUtf8 = [System.Text.UTF8Encoding]::new($false); [Console]::OutputEncoding = $__zeloUtf8; "
      "[Console]::InputEncoding = $__zeloUtf8; $OutputEncoding = $__zeloUtf8; "
      "$PSDefaultParameterValues['Out-File:Encoding'] = 'utf8'; "
      "$PSDefaultParameterValues['Set-Content:Encoding'] = 'utf8'; "
      "$PSDefaultParameterValues['Add-Content:Encoding'] = 'utf8'");
}

// ---- lifecycle ------------------------------------------------------------

std::shared_ptr<ChildProcess> Terminal::current_process(QString* nonce) const {
  // Process and nonce are read under one lock, so they belong to the same session. The returned
  // pointer keeps the process object alive even if another thread stops the session meanwhile.
  std::lock_guard lock(session_mutex_);
  if (nonce) *nonce = session_.nonce;
  return session_.process;
}

// Runs one step with starting and stopping locked out. Events go out after the lock is released,
// so a run callback that starts or stops the terminal does not do so while this thread holds it.
bool Terminal::under_lifecycle_lock(bool (Terminal::*step)()) {
  bool result = false;
  {
    std::lock_guard life(lifecycle_mutex_);
    result = (this->*step)();
  }
  // Runs the step ended (a new session ends the old one's) report after the lock.
  emit_finished_runs();
  return result;
}

bool Terminal::start_terminal() { return under_lifecycle_lock(&Terminal::start_session_locked); }

// Needs lifecycle_mutex_ held. Nothing is stored in session_ until the shell has started and taken
// its first input, so a failed start leaves the terminal stopped and the next command tries again.
bool Terminal::start_session_locked() {
  // The flag stays true when the shell exits by itself, so this test does not notice a dead shell;
  // restart_after_exit handles that case.
  if (is_running_) return true;
  auto process = std::make_shared<ChildProcess>();
  common::ChildProcessOptions options;
  if (platform_ == ShellPlatform::Windows) {
    options.argv = utf8_list({shell_, QStringLiteral("-NoLogo"), QStringLiteral("-NoExit"),
                              QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-Command"),
                              _get_windows_startup_command()});
    options.env_overrides["PYTHONLEGACYWINDOWSSTDIO"] = "1";
  } else {
    options.argv = {to_utf8(shell_)};
  }
  // Makes Python programs write UTF-8 to the pipe, which is what the readers decode.
  options.env_overrides["PYTHONIOENCODING"] = "utf-8";
  options.working_dir = to_utf8(root_path());
  if (const auto started = process->start(options); !started) {
    spdlog::error("Terminal başlatma hatası: {}", started.error());
    return false;
  }
  // bash and zsh: an INT trap keeps the shell alive when an interrupt reaches
  // its process group; the interrupted command still ends with status 130.
  if (platform_ != ShellPlatform::Windows && !process->write_stdin("trap : INT\n", std::chrono::seconds(5))) {
    spdlog::error("Terminal başlatma hatası: {}", "the shell did not accept input");
    // The process is not in session_ yet, so no later stop would find it; it has to be ended here.
    process->terminate(std::chrono::seconds(1));
    return false;
  }
  Session session;
  session.process = process;
  session.nonce = DoneMarker::create_nonce();
  // Comes before the readers start, so the tracker knows the nonce when the first line arrives.
  // The flag is true exactly for the shells whose command lines print a fence on stderr; the
  // PowerShell line prints none.
  tracker_.begin_session(session.nonce, platform_ != ShellPlatform::Windows);
  session.output_reader = std::make_unique<common::OwnedThread>();
  session.error_reader = std::make_unique<common::OwnedThread>();
  // Each reader holds its own reference to the process, so the object it reads from lives until
  // the reader has returned.
  session.output_reader->start("terminal-out", [this, process](const common::StopEvent& stop) {
    read_stream(process, ChildProcess::Stream::Stdout, stop);
  });
  session.error_reader->start("terminal-err", [this, process](const common::StopEvent& stop) {
    read_stream(process, ChildProcess::Stream::Stderr, stop);
  });
  {
    std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
  }
  // Set after the session is stored, so whoever sees true after a start finds the new process in
  // place.
  is_running_ = true;
  return true;
}

// Moves the session out and leaves an empty one, so from here on current_process gives null and
// dispatch sends nothing more. The caller can then shut the old session down without holding
// session_mutex_ during the slow part.
Terminal::Session Terminal::take_session_locked() {
  std::lock_guard lock(session_mutex_);
  Session session = std::move(session_);
  session_ = Session{};
  return session;
}

// The order matters: the stop requests come first, so a reader that then meets the end of the
// stream takes it for a stop and not for a shell that exited. Ending the process follows, and the
// joins come last.
void Terminal::shut_session(Session& session) {
  if (!session.process) return;
  session.output_reader->request_stop();
  session.error_reader->request_stop();
  // An exception here must not skip the joins below, or the readers would still be running when
  // the session is destroyed.
  try {
    session.process->terminate(kStopGrace);
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Terminal stop error: {}", e.what());
  }
  session.output_reader->stop_and_join();
  session.error_reader->stop_and_join();
}

// Does nothing when no session runs, so repeated calls and the destructor need no check of their
// own. It must not be called from a reader thread, which it joins.
void Terminal::stop_terminal() {
  {
    std::lock_guard life(lifecycle_mutex_);
    {
      std::lock_guard lock(session_mutex_);
      if (!session_.process || !is_running_) return;
    }
    Session session = take_session_locked();
    is_running_ = false;
    shut_session(session);
    // Only after the joins: until then a reader could still hand lines to the tracker.
    tracker_.clear();
  }
  emit_finished_runs();
}

// Stop and start take the lifecycle lock separately. If another caller starts a session in
// between, start_terminal finds it running and returns true.
bool Terminal::restart_terminal() {
  stop_terminal();
  return start_terminal();
}

bool Terminal::restart_after_exit() { return under_lifecycle_lock(&Terminal::restart_after_exit_locked); }

// Several callers may find the same shell dead, so the state is looked at again under the lock. A
// stopped terminal is simply started, a live shell is kept, and only a dead one is replaced.
bool Terminal::restart_after_exit_locked() {
  const auto process = current_process();
  if (!is_running_) return start_session_locked();
  if (process && process->running()) return true;  // another caller restarted it already
  Session session = take_session_locked();
  is_running_ = false;
  shut_session(session);
  // An exit status that cannot be told counts as -1, as in handle_shell_exit.
  const int status = session.process ? session.process->exit_code().value_or(-1) : -1;
  // The reader usually saw the exit first; records of the unfinished
  // commands survive the restart.
  tracker_.finish_shell_exited(status);
  spdlog::warn("[TERMINAL] The shell had exited (status {}); starting a new one in {}", status, root_path());
  return start_session_locked();
}

// True while the shell process itself is alive, whether or not it is executing a command.
bool Terminal::_is_command_running() const {
  const auto process = current_process();
  return process && process->running();
}

// Signals the whole process group, so the programs a command started get the interrupt too, while
// the trap set at start keeps the shell. Where the signal cannot be sent, the Ctrl+C character is
// written to the shell's input instead.
void Terminal::interrupt_command() {
  const auto process = current_process();
  if (!process || !is_running_) return;
  if (!process->signal_group(SIGINT)) process->write_stdin("\x03", std::chrono::seconds(1));
}

// Checks the folder before changing anything, so a bad path leaves root and shell as they were. A
// relative path is resolved against the application's current folder, not the terminal's root.
// True means the root has changed; if the new shell did not start, the next command tries again
// through ensure_session.
bool Terminal::change_directory_impl(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isDir()) return false;
  {
    std::lock_guard lock(state_mutex_);
    // Stored before the restart, because the new shell takes its working folder from root_path().
    root_path_ = QDir::cleanPath(info.absoluteFilePath());
  }
  stop_terminal();
  start_terminal();
  return true;
}

bool Terminal::change_directory(const QString& path) { return change_directory_impl(path); }

// Unlike change_directory, turns an exception into false.
bool Terminal::set_working_directory(const QString& path) {
  try {
    return change_directory_impl(path);
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Path validation error: {}", e.what());
    return false;
  }
}

// ---- readers --------------------------------------------------------------

void Terminal::read_stream(const std::shared_ptr<ChildProcess>& process, ChildProcess::Stream stream,
                           const common::StopEvent& stop) {
  // Runs once for each stream of a session. Only the stdout reader deals with the end of the
  // shell; the stderr reader just leaves its loop, so one exit is not handled by both.
  const bool is_output = stream == ChildProcess::Stream::Stdout;
  while (!stop.is_set()) {
    auto read = process->read_line(stream, kReaderPoll);
    if (read.status == ChildProcess::ReadStatus::Timeout) {
      // Background jobs may hold the pipe open after the shell is gone: the
      // output reader also watches the process itself.
      if (is_output && !process->running()) {
        handle_shell_exit(process);
        break;
      }
      continue;
    }
    if (read.status == ChildProcess::ReadStatus::Error) {
      if (is_output) {
        spdlog::error("[SECURITY] Output read error: {}", "read failed");
      } else {
        spdlog::error("Error okuma hatası: {}", "read failed");
      }
      break;
    }
    if (read.status != ChildProcess::ReadStatus::Ok) {  // end of stream: the shell is ending
      if (is_output && !stop.is_set()) {
        // The pipe can close slightly before the process has ended; the short wait lets
        // handle_shell_exit read the real status instead of -1.
        process->wait(std::chrono::seconds(1));
        handle_shell_exit(process);
      }
      break;
    }
    // Stripping the right side removes the line ending, including a carriage return, which would
    // otherwise keep the marker patterns from matching at the end of the line.
    handle_line(is_output, common::py_rstrip(from_utf8(read.data)));
  }
}

// Runs on the stdout reader, so it must not take lifecycle_mutex_ to clear the session: a thread
// stopping the terminal holds that mutex while it joins this reader, and both would wait forever.
// It only ends the open runs; ensure_session finds the dead process when the next command comes.
void Terminal::handle_shell_exit(const std::shared_ptr<ChildProcess>& process) {
  const int status = process->exit_code().value_or(-1);
  spdlog::warn("[TERMINAL] The shell exited (status {}); the next command starts a new one in the project root",
               status);
  tracker_.finish_shell_exited(status);
  emit_finished_runs();
}

void Terminal::handle_line(bool is_output, const QString& line) {
  if (!line.contains(DoneMarker::prefix())) {
    deliver(is_output, line);
    return;
  }
  // Both patterns are tied to the end of the line but not to its start, so a marker is also found
  // behind leftover output, as in abc followed by the marker and |0.
  static const QRegularExpression completion_re = common::make_regex(R"((__CMD_DONE_[A-Za-z0-9_]+__)\|-?\d+$)");
  static const QRegularExpression fence_re = common::make_regex(R"((__CMD_DONE_[A-Za-z0-9_]+__)\|fence$)");
  const auto m = (is_output ? completion_re : fence_re).match(line);
  const QString marker = m.captured(1);
  // A marker on stdout counts only while its command is pending. The fence comes through the other
  // reader thread, before or after the exit code, so on stderr it is enough that the marker
  // belongs to this session.
  if (m.hasMatch() && (is_output ? tracker_.is_pending(marker) : tracker_.is_ours(marker))) {
    // A command whose output does not end with a line feed leaves that text
    // in front of our marker on the same line: deliver it, then record the
    // marker, or the command would never finish.
    if (m.capturedStart(0) > 0) deliver(is_output, line.left(m.capturedStart(0)));
    // Passes only the matched part, since DoneMarker::parse accepts no text in front of the
    // marker.
    if (is_output) {
      tracker_.advance(m.captured(0));
    } else {
      tracker_.record_fence(marker);
    }
    emit_finished_runs();
    return;
  }
  // On stdout anything else naming the marker prefix is swallowed (only a
  // completion line of this session changes the bookkeeping); on stderr it
  // is an ordinary error line.
  if (is_output) {
    tracker_.advance(common::py_strip(line));
  } else {
    deliver(false, line);
  }
}

// The line callbacks show the shell's lines (the panels): without the
// secrets the application holds. The run events keep the lines as printed.
QString Terminal::shown_line(const QString& line) {
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  return mask->empty() ? line : mask->apply(line);
}

// The tracker comes first because it tells which run the line belongs to. The line then goes to
// the queue, the line callback and the run event, in that order; only the callback gets the masked
// text. A line that belongs to no run carries run id 0 and an empty command.
void Terminal::deliver(bool is_output, const QString& line) {
  const std::optional<PendingCommand> run =
      is_output ? tracker_.add_output_line(line) : tracker_.add_error_line(line);
  {
    std::lock_guard lock(queue_mutex_);
    // A full queue drops its oldest line so the reader keeps draining the
    // stream (callbacks and completion lines keep flowing).
    auto& queue = is_output ? output_queue_ : error_queue_;
    while (queue.size() >= queue_capacity_) queue.pop_front();
    queue.push_back(line);
  }
  LineCallback callback;
  {
    std::lock_guard lock(callbacks_mutex_);
    callback = is_output ? output_callback_ : error_callback_;
  }
  if (callback) {
    if (const auto error = common::call_guarded([&] { callback(shown_line(line)); })) {
      spdlog::debug("[TERMINAL] line callback error: {}", *error);
    }
  }
  emit_run_event(TerminalRunEvent{is_output ? TerminalRunEvent::Kind::Output : TerminalRunEvent::Kind::Error,
                                  run ? run->run_id : 0, run ? run->command : QString(), line, std::nullopt});
}

// Hands each line out once. record_history also empties the queue, so lines not taken before the
// next command are gone.
QStringList Terminal::take_output_lines() {
  std::lock_guard lock(queue_mutex_);
  QStringList out(output_queue_.begin(), output_queue_.end());
  output_queue_.clear();
  return out;
}

QStringList Terminal::take_error_lines() {
  std::lock_guard lock(queue_mutex_);
  QStringList out(error_queue_.begin(), error_queue_.end());
  error_queue_.clear();
  return out;
}

// ---- completion protocol --------------------------------------------------

std::shared_ptr<CommandRun> Terminal::_track_command_marker(const QString& marker, const QString& command,
                                                            const QString& translated_command) {
  return tracker_.track(marker, command, translated_command, queue_capacity_);
}

std::optional<DoneMarker::Parsed> Terminal::_parse_done_marker(const QString& line) { return DoneMarker::parse(line); }

void Terminal::_advance_command_marker(const QString& line) { tracker_.advance(line); }

std::optional<CommandCompletion> Terminal::consume_completed_command_metadata(const QString& command) {
  return tracker_.consume_command_metadata(command);
}

// Gives a command that never reaches the shell the same Started, message and Finished events as
// one that does. The message goes to the error callback for a non-zero exit code and to the output
// callback otherwise. A blank command records nothing and just returns the message.
QString Terminal::_record_immediate_command_result(const QString& command, const QString& message, int exit_code,
                                                   const QString& translated_command) {
  const QString trimmed = common::py_strip(command);
  if (trimmed.isEmpty()) return message;
  // A refusal is a run of its own: started, its message, finished.
  const uint64_t run = tracker_.allocate_run_id();
  emit_run_event(TerminalRunEvent{TerminalRunEvent::Kind::Started, run, trimmed, {}, std::nullopt});
  const auto previous = tracker_.begin_immediate(trimmed, exit_code, translated_command);
  LineCallback callback;
  {
    std::lock_guard lock(callbacks_mutex_);
    callback = exit_code != 0 ? error_callback_ : output_callback_;
  }
  auto finish = [&] {
    tracker_.end_immediate(trimmed, previous);
    emit_run_event(TerminalRunEvent{
        exit_code != 0 ? TerminalRunEvent::Kind::Error : TerminalRunEvent::Kind::Output, run, trimmed, message, {}});
    emit_run_event(TerminalRunEvent{TerminalRunEvent::Kind::Finished, run, trimmed, {},
                                    CommandCompletion{exit_code, translated_command}});
  };
  // The callback is not guarded here: finish runs on both paths, so a run that was started is also
  // finished and end_immediate always pairs with begin_immediate, and then the exception goes on
  // to the caller. refuse and launch_detached catch it.
  try {
    if (callback) callback(shown_line(message));
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return message;
}

// ---- translation and policy -----------------------------------------------

QString Terminal::_translate_windows_compat_command(const QString& command) const {
  // A translator is built for each call, here and in the next two methods, so it works with the
  // root as it is now.
  return WindowsCommandTranslator(platform_, root_path()).translate_compat_command(command);
}

QString Terminal::_get_windows_shell_incompatibility_reason(const QString& command) const {
  return WindowsCommandTranslator(platform_, root_path()).incompatibility_reason(command);
}

QString Terminal::_normalize_command(const QString& command) const {
  return WindowsCommandTranslator(platform_, root_path()).normalize_command(command);
}

bool Terminal::is_dangerous_command(const QString& command) const { return CommandPolicy::is_dangerous_command(command); }

// Judges without the trusted interpreter, which only admit hands to the policy, so the two answers
// can differ for a command that uses it.
bool Terminal::is_path_escape_attempt(const QString& command) const {
  return CommandPolicy(platform_, root_path()).is_path_escape_attempt(command);
}

namespace {

// The script a "python… [options] script.py" command runs, as written
// (quotes removed), or empty when the command is no such call.
QString python_script_of(const QString& command) {
  // The script must be the last word: python3 -u "my app.py" gives my app.py, while python a.py
  // --fast gives nothing and is then judged by the text patterns of _is_gui_application.
  static const QRegularExpression call = common::make_regex(
      R"re(^\s*['"]?(?:[^\s'"]*/)?python[\w.]*['"]?\s+(?:-\S+\s+)*(?:'([^']+\.py)'|"([^"]+\.py)"|(\S+\.py))\s*$)re",
      common::RegexFlag::IgnoreCase);
  const QRegularExpressionMatch m = call.match(command);
  if (!m.hasMatch()) return {};
  // Each way of quoting has its own group, and at most one of them is filled.
  for (int group = 1; group <= 3; ++group)
    if (!m.captured(group).isEmpty()) return m.captured(group);
  return {};
}

// Whether the script's imports name a GUI toolkit. Reads at most the first
// 512 KiB; a file that cannot be read counts as none.
bool script_imports_gui_toolkit(const QString& path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(file.read(512 * 1024));
  // The import must begin its line, apart from blanks, so a commented-out import does not count.
  // Earlier names in a list are skipped: import os, tkinter matches.
  static const QRegularExpression gui_import = common::make_regex(
      R"(^[ \t]*(?:import|from)[ \t]+(?:[\w.]+[ \t]*,[ \t]*)*(?:tkinter|Tkinter|PyQt5|PyQt6|PySide2|PySide6|wx|kivy|pygame)\b)",
      common::RegexFlag::Multiline);
  return gui_import.match(text).hasMatch();
}

}  // namespace

// Read by admit under the same mutex, so it counts from the next command judged.
void Terminal::trust_interpreter(const QString& program) {
  std::lock_guard lock(trusted_mutex_);
  trusted_interpreter_ = program;
}

// For a Python script only its imports count, and the text patterns below are not tried, so a file
// name cannot decide. A relative script is looked up under root; with an empty root it counts as
// no GUI program.
bool Terminal::_is_gui_application(const QString& command, const QString& root) {
  using common::RegexFlag;
  // A Python script: its imports decide.
  const QString script = python_script_of(command);
  if (!script.isEmpty()) {
    if (QDir::isAbsolutePath(script)) return script_imports_gui_toolkit(script);
    return !root.isEmpty() && script_imports_gui_toolkit(QDir(root).filePath(script));
  }
  static const std::array<QRegularExpression, 9> patterns = {
      common::make_regex(R"(\btkinter\b)", RegexFlag::IgnoreCase),
      common::make_regex(R"(\bpygame\b)", RegexFlag::IgnoreCase),
      common::make_regex(R"(\bPyQt\b)", RegexFlag::IgnoreCase),
      common::make_regex(R"(\bKivy\b)", RegexFlag::IgnoreCase),
      common::make_regex(R"(\bOpenCV\b|\bcv2\b)", RegexFlag::IgnoreCase),
      common::make_regex(R"(\bmatplotlib\b.*\bshow\b)", RegexFlag::IgnoreCase),
      common::make_regex(R"(\.exe\s*$)", RegexFlag::IgnoreCase),
      common::make_regex(R"(start\s+)", RegexFlag::IgnoreCase),
      common::make_regex(R"(open\s+)", RegexFlag::IgnoreCase),
  };
  for (const auto& re : patterns) {
    if (re.match(command).hasMatch()) return true;
  }
  return false;
}

// ---- envelope -------------------------------------------------------------

bool Terminal::needs_own_shell(const QString& command) {
  // Builtins and keywords that change the shell itself (its folder, options,
  // traps, limits, descriptors, variables, jobs, input or life).
  static const QSet<QString> shell_words = {
      "alias",  "bg",     "bind",   "builtin",  "caller",    "cd",       "command", "compgen", "complete",
      "compopt", "coproc", "declare", "dirs",   "disown",    "enable",   "eval",    "exec",    "exit",
      "export", "fc",     "fg",     "for",      "function",  "getopts",  "hash",    "history", "jobs",
      "kill",   "let",    "local",  "logout",   "mapfile",   "popd",     "pushd",   "read",    "readarray",
      "readonly", "return", "select", "set",    "shift",     "shopt",    "source",  "suspend", "trap",
      "typeset", "ulimit", "umask", "unalias",  "unset",     "wait"};
  // Plain text is words, quoted words without expansions, blanks, pipes,
  // lists and plain redirections: no "$", backquote, "=", parentheses,
  // braces, globs, backslash, "!" or "#". Nothing else can assign, expand
  // into a command word, define a function or open a compound command.
  auto word_char = [](QChar c) { return c.isLetterOrNumber() || c == '_' || c == '.' || c == '/' || c == '-'; };
  // These marks may appear without forcing a subshell; the loops below give some of them a
  // meaning, such as the separators and the quotes.
  static const QString plain_marks = QStringLiteral(":@%+,~^'\"|&;<>");
  auto plain_char = [&](QChar c) { return word_char(c) || c.isSpace() || plain_marks.contains(c); };
  // Words are read with quotes removed: quotes join what they touch
  // ("e'x'it" is exit).
  QString words;
  words.reserve(command.size());
  for (const QChar c : command) {
    // One character outside the plain set settles it: echo $HOME returns true at the dollar sign.
    // Doubt always goes this way, because an unneeded subshell does little harm, while a missed
    // one could let the command change the session shell.
    if (!plain_char(c)) return true;
    if (c != '\'' && c != '"') words += c;
  }
  // Traced: ls -la | grep x yields the words ls, -la, grep and x, none of them listed, so the
  // result is false. echo cd yields true, because listed words count at any position, not just as
  // a command's first word.
  bool command_start = true;  // the next word is a command's first word
  bool has_printf = false;
  for (int i = 0; i < words.size();) {
    if (!word_char(words[i])) {
      const QChar c = words[i++];
      // A separator begins a new command, blanks leave the state alone, and any other mark ends
      // the start position. So the dot in ls; . env counts as source, while the one in ls . is
      // only a folder.
      if (c == ';' || c == '&' || c == '|' || c == '\n') {
        command_start = true;
      } else if (!c.isSpace()) {
        command_start = false;
      }
      continue;
    }
    const int start = i;
    while (i < words.size() && word_char(words[i])) ++i;
    const QString word = words.mid(start, i - start);
    // "." (source) as a command's first word; printf's -v assigns.
    if (shell_words.contains(word) || (word == QLatin1String(".") && command_start) ||
        (word == QLatin1String("-v") && has_printf)) {
      return true;
    }
    // Never reset within the text, so a -v anywhere after a printf asks for a subshell, even in a
    // later command.
    has_printf = has_printf || word == QLatin1String("printf");
    command_start = false;
  }
  return false;
}

// Inside single quotes the shell expands nothing, and only the quote itself needs care: it closes
// the word, adds an escaped quote and opens the word again. it's becomes 'it'\''s', and empty text
// becomes '', which is still one word.
QString Terminal::shell_single_quote(const QString& text) {
  QString out = QStringLiteral("'");
  for (const QChar c : text) {
    if (c == '\'') {
      out += QStringLiteral("'\\''");
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// line is what the shell receives; prefixed is the readable part without the marker, used for
// progress text and as a run's name when it has no display text. For root /p, command ls and
// marker M, bash gets: cd -- '/p' && eval -- 'ls' </dev/null; echo "M|$?"; echo 'M|fence' >&2
Terminal::CommandLine Terminal::build_command_line(ShellPlatform platform, const QString& root, const QString& command,
                                                   const QString& marker) {
  CommandLine out;
  if (platform == ShellPlatform::Windows) {
    QString root_text = root;
    root_text.replace('/', '\\');
    // -LiteralPath with a single-quoted root: no wildcard or variable
    // expansion of the folder name.
    out.prefixed = QStringLiteral("Set-Location -LiteralPath ") + WindowsCommandTranslator::powershell_quote(root_text) +
                   QStringLiteral("; ") + command;
    // LASTEXITCODE is cleared first because only native programs set it; otherwise a cmdlet would
    // report the code of an earlier program. After the command an integer there wins, and without
    // one the success flag gives 0 or 1.
    out.line = QStringLiteral("$global:LASTEXITCODE = $null; ") + out.prefixed +
               QStringLiteral(
                   "; $__zelo_exit = if ($LASTEXITCODE -is [int]) { [int]$LASTEXITCODE } elseif ($?) { 0 } else { 1 }; "
                   "Write-Output \"") +
               marker + QStringLiteral("|$($__zelo_exit)\"");
    return out;
  }
  // The command runs through eval from a single-quoted word: a syntax error
  // in it stays inside eval (status 2) and the marker always prints. Its
  // standard input is /dev/null. A command that could change the shell runs
  // in a subshell, anything else in the session shell itself. After it, the
  // marker with the exit status goes to stdout and the fence to stderr: a
  // waiter knows the command has finished once both have arrived.
  out.prefixed = QStringLiteral("cd -- ") + shell_single_quote(root) + QStringLiteral(" && eval -- ") +
                 shell_single_quote(command);
  // Each line begins with cd to the root, so a command starts there whatever the one before it
  // did. If the cd fails, the command is skipped and the marker carries the status of cd.
  const QString body = needs_own_shell(command) ? QStringLiteral("( ") + out.prefixed + QStringLiteral(" </dev/null )")
                                                : out.prefixed + QStringLiteral(" </dev/null");
  out.line = body + QStringLiteral("; echo \"") + marker + QStringLiteral("|$?\"; echo '") + DoneMarker::fence(marker) +
             QStringLiteral("' >&2");
  return out;
}

// On Windows a command containing a space is put in double quotes unless it already begins and
// ends with one. Elsewhere the added & makes the launching shell put the program in the
// background.
QStringList Terminal::gui_launch_argv(ShellPlatform platform, const QString& command) {
  if (platform == ShellPlatform::Windows) {
    QString wrapped = command;
    const bool enclosed = wrapped.size() >= 2 && wrapped.front() == '"' && wrapped.back() == '"';
    if (wrapped.contains(' ') && !enclosed) wrapped = '"' + wrapped + '"';
    return {QStringLiteral("cmd.exe"), QStringLiteral("/c"), wrapped};
  }
  QStringList out;
  for (const std::string& arg : ChildProcess::shell_argv(to_utf8(command + QStringLiteral(" &")))) out << from_utf8(arg);
  return out;
}

// ---- running commands -----------------------------------------------------

std::optional<QString> Terminal::refuse(const QString& command, const QString& message,
                                        const QString& translated_command) {
  // Recorded with exit code 1. A throwing callback is only logged, so the caller still gets the
  // refusal text.
  if (const auto error =
          common::call_guarded([&] { _record_immediate_command_result(command, message, 1, translated_command); })) {
    spdlog::debug("[TERMINAL] refusal callback error: {}", *error);
  }
  return message;
}

// Returns nothing when no shell could be started, when the line could not be sent, when an
// exception was caught, or when the caller does not wait. A refusal or a GUI launch notice is
// returned even without waiting, because it is known at once.
std::optional<QString> Terminal::execute_command(const QString& command, bool wait_for_output,
                                                 std::optional<double> timeout,
                                                 const ProgressCallback& progress_callback) {
  if (!ensure_session()) return std::nullopt;

  const auto resolved = resolve(command);
  // The string alternative means the command was refused before a Resolved existed, so the refusal
  // is recorded under the trimmed original text.
  if (const QString* refusal = std::get_if<QString>(&resolved)) return refuse(common::py_strip(command), *refusal, {});
  const Resolved& cmd = std::get<Resolved>(resolved);
  // Comes before the GUI check, so a program launched outside the session shell passes the same
  // policy as any other command.
  if (const auto refusal = admit(cmd)) return refuse(cmd.display, *refusal, cmd.translation);
  if (_is_gui_application(cmd.normalized, root_path())) return launch_detached(cmd);

  try {
    record_history(cmd);
    // This refusal comes after record_history, so unlike the ones above the command does appear in
    // the history.
    if (platform_ == ShellPlatform::Windows && common::py_strip(cmd.normalized).startsWith(QLatin1String("@\""))) {
      spdlog::error("{}", kHereStringRefused);
      return refuse(cmd.display, kHereStringRefused, cmd.translation);
    }
    const std::shared_ptr<CommandRun> run = dispatch(cmd, progress_callback);
    if (run) {
      emit_run_event(TerminalRunEvent{TerminalRunEvent::Kind::Started, run->pending().run_id, run->pending().command,
                                      {}, std::nullopt});
    }
    emit_finished_runs();  // a line that could not be written ends its run at once
    if (!run || !wait_for_output) return std::nullopt;
    QString result = wait_for_quick_result(*run, timeout);
    call_progress(progress_callback, 1.0, QStringLiteral("✅ ") + common::masked_left(result, 200), "Result");
    return result;
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Command execution error: {}", e.what());
    return std::nullopt;
  }
}

// is_running_ says only that a session was started and not stopped since; asking the process as
// well finds a shell that exited by itself.
bool Terminal::ensure_session() {
  if (!is_running_) return start_terminal();
  const auto process = current_process();
  if (process && process->running()) return true;
  return restart_after_exit();
}

// Only a command the translator left unchanged is checked for incompatibility, and both kinds are
// then normalised. translation is filled only when the text really changed, while normalized is
// the text that is judged, launched or sent.
std::variant<Terminal::Resolved, QString> Terminal::resolve(const QString& command) const {
  const WindowsCommandTranslator translator(platform_, root_path());
  Resolved out;
  out.display = common::py_strip(command);
  const QString translated = translator.translate_compat_command(command);
  const bool is_translated = translated != command;
  if (!is_translated) {
    const QString reason = translator.incompatibility_reason(command);
    if (!reason.isEmpty()) {
      const QString message = QStringLiteral("[INCOMPATIBLE COMMAND] ") + reason + QStringLiteral(" Command: ") + command;
      spdlog::warn("{}", message);
      return message;
    }
  }
  if (is_translated) out.translation = translated;
  out.normalized = translator.normalize_command(translated);
  return out;
}

// Judges the normalised text, the same text that dispatch or launch_detached later uses, so
// nothing is rewritten after the check. The result is the refusal message, or nothing when the
// command may run.
std::optional<QString> Terminal::admit(const Resolved& resolved) const {
  if (CommandPolicy::is_dangerous_command(resolved.normalized)) {
    spdlog::warn("[SECURITY] Dangerous command blocked: {}", resolved.normalized);
    return kBlockedDangerous;
  }
  CommandPolicy policy(platform_, root_path());
  {
    // Held only for the copy into the local policy; the check itself runs without the lock.
    std::lock_guard lock(trusted_mutex_);
    policy.set_trusted_program(trusted_interpreter_);
  }
  if (policy.is_path_escape_attempt(resolved.normalized)) {
    spdlog::warn("[SECURITY] Path escape attempt blocked: {}", resolved.normalized);
    return kBlockedEscape;
  }
  return std::nullopt;
}

// Returns before record_history is reached, so a launched program gets a run and a notice but no
// history entry, and the line queues are not cleared.
QString Terminal::launch_detached(const Resolved& resolved) {
  spdlog::info("[SECURITY] GUI application detected: {}", resolved.normalized);
  common::ChildProcessOptions options;
  options.argv = utf8_list(gui_launch_argv(platform_, resolved.normalized));
  options.working_dir = to_utf8(root_path());
  // The launch is a run of its own, like a refusal: the panel shows its
  // notice and a caller waiting on the command gets it as the result, since
  // the program's own output goes nowhere.
  QString notice = kGuiLaunched;
  // Stands for the launch alone: 0 once the program was started, whatever it returns later.
  int exit_code = 0;
  if (const auto launched = ChildProcess::launch_detached(options); !launched) {
    spdlog::error("[SECURITY] GUI launch error: {}", launched.error());
    notice = QStringLiteral("[Error] GUI başlatılamadı: ") + launched.error();
    exit_code = 1;
  }
  if (const auto error = common::call_guarded(
          [&] { _record_immediate_command_result(resolved.display, notice, exit_code, resolved.translation); })) {
    spdlog::debug("[TERMINAL] launch notice callback error: {}", *error);
  }
  return notice;
}

// The two locks are taken one after the other, never together: the inner block releases the
// history before the queues are cleared.
void Terminal::record_history(const Resolved& resolved) {
  {
    std::lock_guard lock(history_mutex_);
    history_.push_back(TerminalHistoryEntry{resolved.display.isEmpty() ? resolved.normalized : resolved.display,
                                            resolved.translation, common::unix_time(clock_.system_now()),
                                            root_path()});
  }
  // What a caller that polls the queues collects is what arrives from here on.
  std::lock_guard lock(queue_mutex_);
  output_queue_.clear();
  error_queue_.clear();
}

// Returns the tracked run, or null when there is no session or the shell does not take the line.
// Progress is reported before send_mutex_ is taken, so a slow callback does not hold up other
// senders.
std::shared_ptr<CommandRun> Terminal::dispatch(const Resolved& resolved, const ProgressCallback& progress_callback) {
  const QString root = root_path();
  if (progress_callback) {
    // Built with an empty marker because only the prefixed part is shown; this line is never sent.
    const CommandLine preview = build_command_line(platform_, root, resolved.normalized, QString());
    call_progress(progress_callback, 0.5, QStringLiteral("🚀 Running: ") + preview.prefixed, "Acknowledgment");
  }

  // Registered and written under one lock: the order of the runs is the
  // order of the lines in the pipe, which is the order the shell runs them.
  std::lock_guard send(send_mutex_);
  QString nonce;
  const auto process = current_process(&nonce);
  if (!process) return nullptr;  // stopped meanwhile
  const QString marker = DoneMarker::create(nonce);
  const CommandLine envelope = build_command_line(platform_, root, resolved.normalized, marker);
  // Tracked before it is written: the shell may answer at once, and handle_line would swallow a
  // marker that is not pending yet, leaving the run without an exit code.
  auto run = _track_command_marker(marker, resolved.display.isEmpty() ? envelope.prefixed : resolved.display,
                                   resolved.translation);
  if (!process->write_stdin(to_utf8(envelope.line + '\n'))) {
    spdlog::error("[SECURITY] Command execution error: {}", "the shell does not accept input");
    // No marker will be printed for a line that was not written, so the entry must not stay
    // pending.
    tracker_.forget(marker);
    return nullptr;
  }
  return run;
}

// Turns the run's state after a short wait into the text the caller gets: output lines, then error
// lines marked STDERR, then notes. Output a, error b and exit code 1 give [exit_code=1] a and, on
// the next line, STDERR: b.
QString Terminal::wait_for_quick_result(const CommandRun& run, std::optional<double> timeout) const {
  double limit = kQuickWaitLimit;
  // No timeout or 0.0 keeps the limit of 2 seconds, 0.5 waits half a second, 30 is cut to 2, and a
  // negative value does not wait.
  if (timeout && *timeout != 0.0) limit = std::max(0.0, std::min(*timeout, kQuickWaitLimit));
  const auto start = clock_.steady_now();
  const auto deadline =
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
  const bool ended = run.wait_until(clock_, deadline, kQuickWaitPoll);
  const double elapsed = std::chrono::duration<double>(clock_.steady_now() - start).count();
  if (!ended) spdlog::info("[TERMINAL] Quick acknowledgment sent after {:.1f}s", elapsed);

  // Taken once, so lines and exit code fit together. The text is built from this state and not
  // from ended, so a command that finishes just after the deadline is still reported as finished.
  const CommandRun::State state = run.state();
  QStringList lines;
  if (state.dropped_lines > 0) lines << QStringLiteral("[%1 earlier lines not shown]").arg(state.dropped_lines);
  for (const QString& l : state.output) {
    if (!is_blank(l)) lines << l;
  }
  for (const QString& l : state.errors) {
    if (!is_blank(l)) lines << QStringLiteral("STDERR: ") + l;
  }
  QString result = lines.join('\n');
  auto with_note = [&](const QString& note) { return result.isEmpty() ? note : result + '\n' + note; };
  // A run that already had its exit code when the terminal stopped is reported like any finished
  // one.
  if (state.end == CommandRun::End::Stopped && !state.exit_code) {
    return with_note(QStringLiteral("[Terminal stopped before the command finished]"));
  }
  if (!state.exit_code) {
    // Not finished within the wait: never claim success for it. The exit code
    // arrives later as the command's completion record.
    return with_note(QStringLiteral("[Command still running after %1s; exit code not yet known]")
                         .arg(QString::number(elapsed, 'f', 1)));
  }
  if (state.end == CommandRun::End::ShellExited) {
    result = with_note(QStringLiteral("[The shell exited; the next command starts a new one in the project root]"));
  }
  // A finished command that printed nothing but blank lines still gets a text that tells success
  // from failure.
  if (result.isEmpty()) {
    result = *state.exit_code != 0 ? QStringLiteral("[Command failed with exit code %1]").arg(*state.exit_code)
                                   : QStringLiteral("[Command executed successfully]");
  }
  return QStringLiteral("[exit_code=%1] ").arg(*state.exit_code) + result;
}

// ---- history --------------------------------------------------------------

std::vector<TerminalHistoryEntry> Terminal::get_history(size_t limit) const {
  // Returns copies of the newest entries, oldest first. The count is cut to the size, since a
  // limit of 5 with 3 entries would otherwise reach before the beginning.
  std::lock_guard lock(history_mutex_);
  const size_t count = std::min(limit, history_.size());
  return {history_.end() - static_cast<std::ptrdiff_t>(count), history_.end()};
}

void Terminal::clear_history() {
  std::lock_guard lock(history_mutex_);
  history_.clear();
}

}  // namespace zelo::terminal
