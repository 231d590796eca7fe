#pragma once
// The command line that runs a file with an interpreter in the project's
// shell. Interpreter and file are each quoted for the shell, so no name can
// turn Run into another command: bash gets single-quoted words (a quote
// inside becomes '\''), PowerShell the call operator and single-quoted
// words (a quote inside is doubled). Pure, any thread.
#include <QString>

#include "core/terminal/shell_platform.h"

namespace zelo::terminal {

QString run_file_command(ShellPlatform platform, const QString& interpreter, const QString& file_path);

}  // namespace zelo::terminal
