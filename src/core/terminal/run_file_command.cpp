/*
 * Joins two quoted words into one shell line: python3 and my app.py become 'python3' 'my app.py'
 * for bash, and & 'python3' 'my app.py' for PowerShell.
 */
#include "core/terminal/run_file_command.h"

#include "core/terminal/terminal.h"
#include "core/terminal/windows_command_translator.h"

namespace zelo::terminal {

QString run_file_command(ShellPlatform platform, const QString& interpreter, const QString& file_path) {
  if (platform == ShellPlatform::Windows) {
    return QStringLiteral("& ") + WindowsCommandTranslator::powershell_quote(interpreter) + QLatin1Char(' ') +
           WindowsCommandTranslator::powershell_quote(file_path);
  }
  return Terminal::shell_single_quote(interpreter) + QLatin1Char(' ') + Terminal::shell_single_quote(file_path);
}

}  // namespace zelo::terminal
