#include "core/terminal/terminal.h"

#include <signal.h>

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/terminal/command_policy.h"
#include "core/terminal/windows_command_translator.h"

namespace zelo::terminal {

using common::ChildProcess;
using common::from_utf8;
using common::to_utf8;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kQuickWaitLimit = 2.0;
constexpr auto kQuickWaitPoll = std::chrono::milliseconds(50);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kReaderPoll = std::chrono::milliseconds(100);

const std::string kBlockedDangerous = "[BLOCKED] Dangerous command detected and blocked for security.";
const std::string kBlockedEscape = "[BLOCKED] Path escape attempt detected and blocked for security.";
const std::string kGuiLaunched = "[GUI Application Launched] Program arka planda başlatıldı. GUI penceresi açık.";
const std::string kHereStringRefused =
    "[ERROR] PowerShell here-strings (@\"...\"@) are not supported. Use Set-Content -Path instead.";

std::string strip(const std::string& text) { return to_utf8(common::py_strip(from_utf8(text))); }

bool is_blank(const std::string& text) { return common::py_strip(from_utf8(text)).isEmpty(); }

size_t queue_capacity_setting() {
  const int64_t value = config::adaptive_int_or("terminal_queue_size", 1000);
  return value > 0 ? static_cast<size_t>(value) : 1000;
}

std::string initial_root(const std::optional<std::string>& root) {
  if (root) return *root;
  return QDir::currentPath().toStdString();
}

double epoch_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void call_progress(const Terminal::ProgressCallback& progress, double fraction, const std::string& text,
                   const char* what) {
  if (!progress) return;
  try {
    progress(fraction, text);
  } catch (const std::exception& e) {
    spdlog::debug("{} callback error: {}", what, e.what());
  } catch (...) {
    spdlog::debug("{} callback error: unknown", what);
  }
}

}  // namespace

Terminal::Terminal(std::optional<std::string> root_path, ShellPlatform platform)
    : platform_(platform),
      shell_(shell_program(platform)),
      queue_capacity_(queue_capacity_setting()),
      root_path_(initial_root(root_path)) {}

Terminal::~Terminal() { stop_terminal(); }

void Terminal::set_callbacks(LineCallback output_callback, LineCallback error_callback) {
  std::lock_guard lock(callbacks_mutex_);
  output_callback_ = std::move(output_callback);
  error_callback_ = std::move(error_callback);
}

std::string Terminal::root_path() const {
  std::lock_guard lock(state_mutex_);
  return root_path_;
}

std::optional<std::string> Terminal::python_path() const {
  std::lock_guard lock(state_mutex_);
  return python_path_;
}

void Terminal::set_python_path(std::string path) {
  std::lock_guard lock(state_mutex_);
  python_path_ = std::move(path);
}

std::string Terminal::_get_windows_startup_command() {
  return "$__zeloUtf8 = [System.Text.UTF8Encoding]::new($false); [Console]::OutputEncoding = $__zeloUtf8; "
         "[Console]::InputEncoding = $__zeloUtf8; $OutputEncoding = $__zeloUtf8; "
         "$PSDefaultParameterValues['Out-File:Encoding'] = 'utf8'; "
         "$PSDefaultParameterValues['Set-Content:Encoding'] = 'utf8'; "
         "$PSDefaultParameterValues['Add-Content:Encoding'] = 'utf8'";
}

// ---- lifecycle ------------------------------------------------------------

std::shared_ptr<ChildProcess> Terminal::current_process() const {
  std::lock_guard lock(session_mutex_);
  return session_.process;
}

bool Terminal::start_terminal() {
  std::lock_guard life(lifecycle_mutex_);
  if (is_running_) return true;
  auto process = std::make_shared<ChildProcess>();
  common::ChildProcessOptions options;
  if (platform_ == ShellPlatform::Windows) {
    options.argv = {shell_, "-NoLogo", "-NoExit", "-ExecutionPolicy", "Bypass", "-Command",
                    _get_windows_startup_command()};
    options.env_overrides["PYTHONLEGACYWINDOWSSTDIO"] = "1";
  } else {
    options.argv = {shell_};
  }
  options.env_overrides["PYTHONIOENCODING"] = "utf-8";
  options.working_dir = root_path();
  const auto started = process->start(options);
  if (!started) {
    spdlog::error("Terminal başlatma hatası: {}", to_utf8(started.error()));
    return false;
  }
  // bash and zsh: an INT trap keeps the shell alive when an interrupt reaches
  // its process group; the interrupted command still ends with status 130.
  if (platform_ != ShellPlatform::Windows && !process->write_stdin("trap : INT\n", std::chrono::seconds(5))) {
    spdlog::error("Terminal başlatma hatası: {}", "the shell did not accept input");
    process->terminate(std::chrono::seconds(1));
    return false;
  }
  Session session;
  session.process = process;
  session.output_reader = std::make_unique<common::OwnedThread>();
  session.error_reader = std::make_unique<common::OwnedThread>();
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
  is_running_ = true;
  return true;
}

void Terminal::stop_terminal() {
  std::lock_guard life(lifecycle_mutex_);
  Session session;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_.process || !is_running_) return;
    session = std::move(session_);
    session_ = Session{};
  }
  is_running_ = false;
  session.output_reader->request_stop();
  session.error_reader->request_stop();
  try {
    session.process->terminate(kStopGrace);
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Terminal stop error: {}", e.what());
  }
  session.output_reader->stop_and_join();
  session.error_reader->stop_and_join();
  tracker_.clear();
}

bool Terminal::restart_terminal() {
  stop_terminal();
  return start_terminal();
}

bool Terminal::_is_command_running() const {
  const auto process = current_process();
  return process && process->running();
}

void Terminal::interrupt_command() {
  const auto process = current_process();
  if (!process || !is_running_) return;
  if (!process->signal_group(SIGINT)) process->write_stdin("\x03", std::chrono::seconds(1));
}

bool Terminal::change_directory_impl(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (path.empty() || !info.isDir()) return false;
  {
    std::lock_guard lock(state_mutex_);
    root_path_ = QDir::cleanPath(info.absoluteFilePath()).toStdString();
  }
  stop_terminal();
  start_terminal();
  return true;
}

bool Terminal::change_directory(const std::string& path) { return change_directory_impl(path); }

bool Terminal::set_working_directory(const std::string& path) {
  try {
    return change_directory_impl(path);
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Path validation error: {}", e.what());
    return false;
  }
}

// ---- readers and queues ---------------------------------------------------

void Terminal::push_line(std::deque<std::string>& queue, std::string line) {
  {
    std::lock_guard lock(queue_mutex_);
    // A full queue drops its oldest line so the reader keeps draining the
    // stream (callbacks and completion lines keep flowing).
    while (queue.size() >= queue_capacity_) queue.pop_front();
    queue.push_back(std::move(line));
  }
  queue_cv_.notify_all();
}

void Terminal::read_stream(const std::shared_ptr<ChildProcess>& process, ChildProcess::Stream stream,
                           const common::StopEvent& stop) {
  const bool is_output = stream == ChildProcess::Stream::Stdout;
  while (!stop.is_set()) {
    auto read = process->read_line(stream, kReaderPoll);
    if (read.status == ChildProcess::ReadStatus::Timeout) continue;
    if (read.status == ChildProcess::ReadStatus::Error) {
      if (is_output) {
        spdlog::error("[SECURITY] Output read error: {}", "read failed");
      } else {
        spdlog::error("Error okuma hatası: {}", "read failed");
      }
      break;
    }
    if (read.status != ChildProcess::ReadStatus::Ok) break;  // end of stream
    std::string line = to_utf8(common::py_rstrip(from_utf8(read.data)));
    std::string fence;        // recorded only after the line's text is queued
    std::string marker_line;  // advanced only after the line's text is queued
    if (!is_output && line.find(DoneMarker::kPrefix) != std::string::npos) {
      std::string text = split_stderr_fence(line, fence);
      if (text.empty()) {
        if (!fence.empty()) record_stderr_fence(fence);
        continue;
      }
      line = std::move(text);
    }
    if (is_output && line.find(DoneMarker::kPrefix) != std::string::npos) {
      // A command whose output does not end with a line feed leaves that
      // output in front of our own marker on the same line: deliver the text
      // and still record the completion, or the command would never finish.
      std::string text = split_trailing_marker(line, marker_line);
      if (text.empty()) {
        _advance_command_marker(marker_line);
        continue;
      }
      line = std::move(text);
    }
    push_line(is_output ? output_queue_ : error_queue_, line);
    if (!marker_line.empty()) _advance_command_marker(marker_line);
    if (!fence.empty()) record_stderr_fence(fence);
    LineCallback callback;
    {
      std::lock_guard lock(callbacks_mutex_);
      callback = is_output ? output_callback_ : error_callback_;
    }
    if (!callback) continue;
    try {
      callback(line);
    } catch (const std::exception& e) {
      spdlog::debug("[TERMINAL] line callback error: {}", e.what());
    } catch (...) {
      spdlog::debug("[TERMINAL] line callback error: unknown");
    }
  }
}

std::string Terminal::split_trailing_marker(const std::string& line, std::string& marker_line) {
  static const QRegularExpression tail_re =
      common::make_regex(R"((__CMD_DONE_[A-Za-z0-9_]+__)\|-?\d+$)");
  const QString text = from_utf8(line);
  const auto m = tail_re.match(text);
  if (m.hasMatch() && m.capturedStart(0) > 0 && tracker_.is_pending(to_utf8(m.captured(1)))) {
    marker_line = to_utf8(m.captured(0));
    return to_utf8(text.left(m.capturedStart(0)));
  }
  marker_line = strip(line);
  return {};
}

std::string Terminal::split_stderr_fence(const std::string& line, std::string& fence) {
  static const QRegularExpression fence_re = common::make_regex(R"((__CMD_DONE_[A-Za-z0-9_]+__)$)");
  const QString text = from_utf8(line);
  const auto m = fence_re.match(text);
  if (!m.hasMatch()) return line;  // some other text that mentions the prefix
  fence = to_utf8(m.captured(1));
  // Text the command left without a final line feed sits in front of it.
  return to_utf8(text.left(m.capturedStart(0)));
}

void Terminal::record_stderr_fence(const std::string& fence) {
  {
    std::lock_guard lock(queue_mutex_);
    stderr_fences_.push_back(fence);
    while (stderr_fences_.size() > 64) stderr_fences_.pop_front();
  }
  queue_cv_.notify_all();
}

std::vector<std::string> Terminal::take_output_lines() {
  std::lock_guard lock(queue_mutex_);
  std::vector<std::string> out(output_queue_.begin(), output_queue_.end());
  output_queue_.clear();
  return out;
}

std::vector<std::string> Terminal::take_error_lines() {
  std::lock_guard lock(queue_mutex_);
  std::vector<std::string> out(error_queue_.begin(), error_queue_.end());
  error_queue_.clear();
  return out;
}

// ---- completion protocol --------------------------------------------------

void Terminal::_track_command_marker(const std::string& marker, const std::string& command,
                                     const std::string& translated_command) {
  tracker_.track(marker, command, translated_command);
}

std::optional<DoneMarker::Parsed> Terminal::_parse_done_marker(const std::string& line) {
  return DoneMarker::parse(line);
}

void Terminal::_advance_command_marker(const std::string& line) {
  if (!tracker_.advance(line)) return;
  {
    std::lock_guard lock(queue_mutex_);
    ++marker_events_;
  }
  queue_cv_.notify_all();
}

std::optional<int> Terminal::_consume_completed_marker_exit_code(const std::string& marker) {
  return tracker_.consume_marker_exit_code(marker);
}

std::optional<CommandCompletion> Terminal::consume_completed_command_metadata(const std::string& command) {
  return tracker_.consume_command_metadata(command);
}

std::string Terminal::_record_immediate_command_result(const std::string& command, const std::string& message,
                                                       int exit_code, const std::string& translated_command) {
  const std::string trimmed = strip(command);
  if (trimmed.empty()) return message;
  const auto previous = tracker_.begin_immediate(trimmed, exit_code, translated_command);
  LineCallback callback;
  {
    std::lock_guard lock(callbacks_mutex_);
    callback = exit_code != 0 ? error_callback_ : output_callback_;
  }
  try {
    if (callback) callback(message);
  } catch (...) {
    tracker_.end_immediate(trimmed, previous);
    throw;
  }
  tracker_.end_immediate(trimmed, previous);
  return message;
}

// ---- translation and policy -----------------------------------------------

std::string Terminal::_translate_windows_compat_command(const std::string& command) const {
  return to_utf8(WindowsCommandTranslator(platform_, from_utf8(root_path())).translate_compat_command(from_utf8(command)));
}

std::string Terminal::_get_windows_shell_incompatibility_reason(const std::string& command) const {
  return to_utf8(WindowsCommandTranslator(platform_, from_utf8(root_path())).incompatibility_reason(from_utf8(command)));
}

std::string Terminal::_normalize_command(const std::string& command) const {
  return to_utf8(WindowsCommandTranslator(platform_, from_utf8(root_path())).normalize_command(from_utf8(command)));
}

bool Terminal::is_dangerous_command(const std::string& command) const {
  return CommandPolicy::is_dangerous_command(from_utf8(command));
}

bool Terminal::is_path_escape_attempt(const std::string& command) const {
  return CommandPolicy(platform_, from_utf8(root_path())).is_path_escape_attempt(from_utf8(command));
}

bool Terminal::_is_gui_application(const std::string& command) {
  using common::RegexFlag;
  static const std::array<QRegularExpression, 10> patterns = {
      common::make_regex(R"(\bpython\w*\s+.*\.py\s*$)", RegexFlag::IgnoreCase),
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
  const QString text = from_utf8(command);
  for (const auto& re : patterns) {
    if (re.match(text).hasMatch()) return true;
  }
  return false;
}

// ---- envelope -------------------------------------------------------------

std::string Terminal::shell_single_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

Terminal::CommandLine Terminal::build_command_line(ShellPlatform platform, const std::string& root,
                                                   const std::string& command, const std::string& marker) {
  CommandLine out;
  if (platform == ShellPlatform::Windows) {
    std::string root_text = root;
    for (char& c : root_text) {
      if (c == '/') c = '\\';
    }
    // -LiteralPath with a single-quoted root: no wildcard or variable
    // expansion of the folder name.
    out.prefixed = "Set-Location -LiteralPath " +
                   to_utf8(WindowsCommandTranslator::powershell_quote(from_utf8(root_text))) + "; " + command;
    out.line = "$global:LASTEXITCODE = $null; " + out.prefixed +
               "; $__zelo_exit = if ($LASTEXITCODE -is [int]) { [int]$LASTEXITCODE } elseif ($?) { 0 } else { 1 }; "
               "Write-Output \"" +
               marker + "|$($__zelo_exit)\"";
    return out;
  }
  // The command runs through eval from a single-quoted word: a syntax error
  // in it stays inside eval (status 2) and the marker always prints.
  // The marker goes to stderr first as a fence, then with the exit status to
  // stdout, so a waiter knows when all of the command's stderr has arrived.
  out.prefixed = "cd -- " + shell_single_quote(root) + " && eval -- " + shell_single_quote(command);
  out.line = out.prefixed + "; __zelo_rc=$?; echo \"" + marker + "\" >&2; echo \"" + marker + "|$__zelo_rc\"";
  return out;
}

std::vector<std::string> Terminal::gui_launch_argv(ShellPlatform platform, const std::string& command) {
  if (platform == ShellPlatform::Windows) {
    std::string wrapped = command;
    const bool enclosed = wrapped.size() >= 2 && wrapped.front() == '"' && wrapped.back() == '"';
    if (wrapped.find(' ') != std::string::npos && !enclosed) wrapped = "\"" + wrapped + "\"";
    return {"cmd.exe", "/c", wrapped};
  }
  return ChildProcess::shell_argv(command + " &");
}

// ---- running commands -----------------------------------------------------

std::optional<std::string> Terminal::refuse(const std::string& command, const std::string& message,
                                            const std::string& translated_command) {
  try {
    return _record_immediate_command_result(command, message, 1, translated_command);
  } catch (const std::exception& e) {
    spdlog::debug("[TERMINAL] refusal callback error: {}", e.what());
  } catch (...) {
    spdlog::debug("[TERMINAL] refusal callback error: unknown");
  }
  return message;
}

std::optional<std::string> Terminal::execute_command(const std::string& command, bool wait_for_output,
                                                     std::optional<double> timeout,
                                                     const ProgressCallback& progress_callback) {
  if (!is_running_ && !start_terminal()) return std::nullopt;

  const std::string& given = command;
  const std::string display = strip(given);
  const std::string root = root_path();
  const WindowsCommandTranslator translator(platform_, from_utf8(root));

  const std::string translated = to_utf8(translator.translate_compat_command(from_utf8(given)));
  const bool is_translated = translated != given;
  if (!is_translated) {
    const QString reason = translator.incompatibility_reason(from_utf8(given));
    if (!reason.isEmpty()) {
      const std::string message = "[INCOMPATIBLE COMMAND] " + to_utf8(reason) + " Command: " + given;
      spdlog::warn("{}", message);
      return refuse(display, message, {});
    }
  }
  const std::string translation = is_translated ? translated : std::string();

  const std::string normalized = to_utf8(translator.normalize_command(from_utf8(translated)));

  if (CommandPolicy::is_dangerous_command(from_utf8(normalized))) {
    spdlog::warn("[SECURITY] Dangerous command blocked: {}", normalized);
    return refuse(display, kBlockedDangerous, translation);
  }
  if (CommandPolicy(platform_, from_utf8(root)).is_path_escape_attempt(from_utf8(normalized))) {
    spdlog::warn("[SECURITY] Path escape attempt blocked: {}", normalized);
    return refuse(display, kBlockedEscape, translation);
  }

  if (_is_gui_application(normalized)) {
    spdlog::info("[SECURITY] GUI application detected: {}", normalized);
    common::ChildProcessOptions options;
    options.argv = gui_launch_argv(platform_, normalized);
    options.working_dir = root;
    const auto launched = ChildProcess::launch_detached(options);
    if (!launched) {
      spdlog::error("[SECURITY] GUI launch error: {}", to_utf8(launched.error()));
      return "[Error] GUI başlatılamadı: " + to_utf8(launched.error());
    }
    return kGuiLaunched;
  }

  try {
    {
      std::lock_guard lock(history_mutex_);
      history_.push_back(TerminalHistoryEntry{display.empty() ? normalized : display, translation, epoch_seconds(),
                                              root});
    }
    {
      std::lock_guard lock(queue_mutex_);
      output_queue_.clear();
      error_queue_.clear();
    }
    if (platform_ == ShellPlatform::Windows && strip(normalized).rfind("@\"", 0) == 0) {
      spdlog::error("{}", kHereStringRefused);
      return refuse(display, kHereStringRefused, translation);
    }

    const std::string marker = DoneMarker::create();
    const CommandLine envelope = build_command_line(platform_, root, normalized, marker);
    _track_command_marker(marker, display.empty() ? envelope.prefixed : display, translation);
    call_progress(progress_callback, 0.5, "🚀 Running: " + envelope.prefixed, "Acknowledgment");

    const auto process = current_process();
    if (!process) return std::nullopt;  // stopped meanwhile
    if (!process->write_stdin(envelope.line + "\n")) {
      spdlog::error("[SECURITY] Command execution error: {}", "the shell does not accept input");
      return std::nullopt;
    }
    if (!wait_for_output) return std::nullopt;

    std::string result = wait_for_quick_result(marker, timeout);
    call_progress(progress_callback, 1.0, "✅ " + to_utf8(common::cp_left(from_utf8(result), 200)), "Result");
    return result;
  } catch (const std::exception& e) {
    spdlog::error("[SECURITY] Command execution error: {}", e.what());
    return std::nullopt;
  }
}

bool Terminal::has_fence_locked(const std::string& marker) const {
  return std::find(stderr_fences_.begin(), stderr_fences_.end(), marker) != stderr_fences_.end();
}

bool Terminal::take_fence_locked(const std::string& marker) {
  auto it = std::find(stderr_fences_.begin(), stderr_fences_.end(), marker);
  if (it == stderr_fences_.end()) return false;
  stderr_fences_.erase(it);
  return true;
}

std::string Terminal::wait_for_quick_result(const std::string& marker, std::optional<double> timeout) {
  double limit = kQuickWaitLimit;
  if (timeout && *timeout != 0.0) limit = std::max(0.0, std::min(*timeout, kQuickWaitLimit));
  const auto start = SteadyClock::now();
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  std::optional<int> exit_code;
  auto drain_locked = [&] {
    out_lines.insert(out_lines.end(), output_queue_.begin(), output_queue_.end());
    err_lines.insert(err_lines.end(), error_queue_.begin(), error_queue_.end());
    output_queue_.clear();
    error_queue_.clear();
  };
  double elapsed = 0.0;
  {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
      if (elapsed >= limit) {
        spdlog::info("[TERMINAL] Quick acknowledgment sent after {:.1f}s", elapsed);
        break;
      }
      drain_locked();
      if (!exit_code) exit_code = tracker_.consume_marker_exit_code(marker);
      // On bash the command's stderr is complete once its fence is read.
      if (exit_code && (platform_ == ShellPlatform::Windows || take_fence_locked(marker))) break;
      // Woken early by a marker or a new line; never later than one poll.
      const uint64_t seen = marker_events_;
      queue_cv_.wait_for(lock, kQuickWaitPoll, [&] {
        return marker_events_ != seen || !output_queue_.empty() || !error_queue_.empty() ||
               (exit_code && has_fence_locked(marker));
      });
    }
    if (!exit_code) exit_code = tracker_.consume_marker_exit_code(marker);
    drain_locked();
  }

  std::vector<std::string> lines;
  for (const auto& l : out_lines) {
    if (!is_blank(l)) lines.push_back(l);
  }
  for (const auto& l : err_lines) {
    if (!is_blank(l)) lines.push_back("STDERR: " + l);
  }
  std::string result;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) result += '\n';
    result += lines[i];
  }
  if (!exit_code) {
    // Not finished within the wait: never claim success for it. The exit code
    // arrives later as the command's completion record.
    char note[96];
    std::snprintf(note, sizeof note, "[Command still running after %.1fs; exit code not yet known]", elapsed);
    return result.empty() ? std::string(note) : result + "\n" + note;
  }
  if (result.empty()) {
    result = *exit_code != 0 ? "[Command failed with exit code " + std::to_string(*exit_code) + "]"
                             : "[Command executed successfully]";
  }
  return "[exit_code=" + std::to_string(*exit_code) + "] " + result;
}

// ---- history --------------------------------------------------------------

std::vector<TerminalHistoryEntry> Terminal::get_history(size_t limit) const {
  std::lock_guard lock(history_mutex_);
  const size_t count = std::min(limit, history_.size());
  return {history_.end() - static_cast<std::ptrdiff_t>(count), history_.end()};
}

void Terminal::clear_history() {
  std::lock_guard lock(history_mutex_);
  history_.clear();
}

}  // namespace zelo::terminal
