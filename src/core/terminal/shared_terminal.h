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

}  // namespace zelo::terminal
