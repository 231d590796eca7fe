#pragma once
// Which shell family the terminal talks to. The Windows rules (PowerShell
// translation, envelope, path rules) are plain functions of this flag, so
// they can be exercised on any host.
#include <QString>

namespace zelo::terminal {

enum class ShellPlatform { Windows, MacOS, Linux };

// The platform this build runs on.
constexpr ShellPlatform host_shell_platform() {
#if defined(_WIN32)
  return ShellPlatform::Windows;
#elif defined(__APPLE__)
  return ShellPlatform::MacOS;
#else
  return ShellPlatform::Linux;
#endif
}

// The shell program of a platform: PowerShell, zsh, bash.
inline QString shell_program(ShellPlatform platform) {
  switch (platform) {
    case ShellPlatform::Windows:
      return QStringLiteral("powershell.exe");
    case ShellPlatform::MacOS:
      return QStringLiteral("/bin/zsh");
    case ShellPlatform::Linux:
      break;
  }
  return QStringLiteral("/bin/bash");
}

}  // namespace zelo::terminal
