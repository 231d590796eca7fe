#pragma once
// What the terminal panel shows: the output types with their prefixes, and
// the two ways raw text is made fit to show.
//
// Output reaches the panel from the shell as it is: colour escapes, carriage
// returns of progress bars, NUL and other control bytes, lines of megabytes.
// `display_output_text` turns a text into what a terminal would leave on the
// screen for it; `visible_command_text` shows a command with every character
// that could hide something made visible, for the approval bar, so that what
// the user approves is what runs. Pure functions, any thread.
#include <QString>
#include <QStringView>
#include <string_view>

#include "core/common/name_table.h"

namespace zelo::terminal {

// The kinds of text the panel shows; each but Output carries a prefix.
enum class TerminalOutputType { Output, Command, Error, Warning, Success, System };

inline constexpr common::NameTable<TerminalOutputType, 6> kTerminalOutputTypeNames{{
    {TerminalOutputType::Output, "output"},
    {TerminalOutputType::Command, "command"},
    {TerminalOutputType::Error, "error"},
    {TerminalOutputType::Warning, "warning"},
    {TerminalOutputType::Success, "success"},
    {TerminalOutputType::System, "system"},
}};
constexpr const auto& name_table(TerminalOutputType) { return kTerminalOutputTypeNames; }

// The type a caller names, without regard to case ("ERROR" is the shell's
// error stream); any other name is Output.
TerminalOutputType output_type_from_name(QStringView name);

// "$ ", "ERROR: ", "WARNING: ", "SUCCESS: ", "[SYSTEM] ", or nothing.
QString output_prefix(TerminalOutputType type);

// The text as a terminal screen would show it: colour and cursor escape
// sequences removed; on each line, text after a carriage return written over
// the text before it (a progress bar shows its last state; a trailing CR and
// a CR LF end are no change); NUL and the other control characters but tab
// and line feed shown in caret notation ("^@", "^G", "^?"), which every font
// can draw. Returns the text itself when it holds nothing to change.
QString display_output_text(const QString& text);

// The command with nothing hidden: control characters by name ("<CR>",
// "<ESC>", "<TAB>"; a line feed as "<LF>" followed by its line break), and
// characters that reorder or hide text (bidirectional controls, zero-width
// characters, the byte-order mark) as "<U+XXXX>".
QString visible_command_text(const QString& command);

}  // namespace zelo::terminal
