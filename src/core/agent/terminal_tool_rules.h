#pragma once
// The text rules of the model's terminal tool: the loop signature's
// normalised command, the files a command writes, and the texts of the
// terminal follow-ups. Pure functions, any thread.
#include <QString>
#include <QStringList>

namespace zelo::agent {

// Trimmed, every run of white space one blank, lower-cased.
QString normalize_terminal_command_for_loop(const QString& command);

// The paths a command writes through Set-Content, Out-File, New-Item or a
// redirect into a file with a common extension, as they stand in the
// command (trimmed), in pattern order; those without a dot are left out.
QStringList find_terminal_written_paths(const QString& command);

// The guidance of the failure-recovery follow-up: the command and the first
// non-blank line of the failing output (cut to 240 characters).
QString terminal_failure_recovery_guidance(const QString& command, const QString& text);

// The loop-recovery prompt around the task progress text.
QString terminal_loop_recovery_prompt(const QString& command, const QString& progress);

// The tool failure the model reads after a loop is cut.
QString terminal_loop_failure_text(const QString& command);

}  // namespace zelo::agent
