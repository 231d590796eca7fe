#pragma once
// The process-wide second terminal that follows the project root (used by
// the terminal controller, the operation processor and the tool executor).
#include <QString>
#include <optional>

#include "core/terminal/terminal.h"
#include "core/services/slot_key.h"

namespace zelo::terminal {

// The slot of the process-wide shared terminal in the application services.
extern const services::SlotKey<Terminal> kSharedTerminalSlot;

// The shared terminal, created on first use with `root_path` (the process's
// current folder when none or empty); its shell is not started here. A later
// call with a non-empty root whose text differs from the terminal's root
// moves it there, which restarts its shell. Safe under concurrent first use.
Terminal& get_terminal(const std::optional<QString>& root_path = std::nullopt);

// Runs `command` in the shared terminal, moved to `working_directory` first
// when one is given, and waits up to `timeout` seconds: the command's output
// or nothing. The batch processor's default terminal runner.
std::optional<QString> run_in_shared_terminal(const QString& command, const std::optional<QString>& working_directory,
                                              double timeout);

}  // namespace zelo::terminal
