// The behaviour controls of AIEngine and its thin operations on the
// terminal, the stop signal and the model name.
#include <exception>

#include "core/common/text_utils.h"
#include "core/engine/ai_engine.h"
#include "core/engine/response_guards.h"
#include "core/logging/log.h"
#include "core/terminal/terminal.h"

namespace zelo::engine {

namespace {

// In seconds. It applies to foreground commands only; the background call passes no time limit.
constexpr double kForegroundTimeoutSeconds = 60.0;

}  // namespace

// With detection switched off, the reply never reaches the behaviour object and the answer is
// false.
bool AIEngine::detect_loop(const QString& reply) {
  if (!loop_detection_enabled.load()) return false;
  return deps_.behavior->detect_loop(reply);
}

double AIEngine::_calculate_similarity(const QString& a, const QString& b) {
  return ResponseGuards::_calculate_similarity(a, b);
}

void AIEngine::reset_response_history() { deps_.behavior->reset_response_history(); }

qsizetype AIEngine::_find_soft_truncation_boundary(const QString& text, qsizetype soft_limit, qsizetype hard_limit) {
  return ResponseGuards::_find_soft_truncation_boundary(text, soft_limit, hard_limit);
}

QString AIEngine::_enforce_response_limits(const QString& reply) {
  return deps_.behavior->enforce_response_limits(reply);
}

QString AIEngine::_enforce_thought_limit(const QString& reply) { return deps_.behavior->enforce_thought_limit(reply); }

QString AIEngine::_get_loop_recovery_message() { return deps_.behavior->loop_recovery_message(); }

// Foreground commands block the caller and return their output. Background ones return a fixed
// notice at once, so their output is not in the return value. A std::exception comes back as text,
// not as a throw.
QString AIEngine::execute_terminal_command(const QString& command, bool foreground, bool show_output,
                                           const std::optional<QString>& working_directory) {
  terminal::Terminal* const shell = &terminal();
  try {
    // This changes the terminal itself, and nothing here sets it back. Without a given directory
    // the terminal keeps the one it has.
    if (working_directory) shell->set_working_directory(*working_directory);
    if (!foreground) {
      shell->execute_command(command, false);
      return QStringLiteral("[Background Execution] Command started in background.");
    }
    const QString output = shell->execute_command(command, true, kForegroundTimeoutSeconds).value_or(QString());
    // The heading is added only to real output: a silent command gives an empty string even with
    // `show_output`, so callers can test for emptiness.
    if (show_output && !output.isEmpty()) return QStringLiteral("[Terminal Output]:\n") + output;
    return output;
  } catch (const std::exception& e) {
    return QStringLiteral("Terminal hatası: ") + common::from_utf8(e.what());
  }
}

std::vector<zelo::terminal::TerminalHistoryEntry> AIEngine::get_terminal_history() const {
  // Building the terminal does not start its shell.
  return const_cast<AIEngine*>(this)->terminal().get_history();
}

// Raises the signal and returns; reset_stop_event clears it again.
void AIEngine::stop_generation() { stop_event.set(); }

void AIEngine::reset_stop_event() { stop_event.clear(); }

void AIEngine::set_model(const QString& name) { set_model_name(name); }

}  // namespace zelo::engine
