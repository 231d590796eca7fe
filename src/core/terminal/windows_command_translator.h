#pragma once
// Rewrites the Unix-style commands that the model and the user tend to type
// into what PowerShell 5 understands, refuses the ones it would misread, and
// normalises paths and idioms. Every operation is a no-op unless the
// translator is built for Windows, so the rules can be tested on any host.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "core/terminal/shell_platform.h"

namespace zelo::terminal {

class WindowsCommandTranslator {
 public:
  WindowsCommandTranslator(ShellPlatform platform, QString root_path);

  bool windows() const { return platform_ == ShellPlatform::Windows; }
  const QString& root_path() const { return root_path_; }

  // Translation of a fixed set of Unix pipelines into PowerShell; the
  // command trimmed when no rule applies; unchanged outside Windows.
  QString translate_compat_command(const QString& command) const;
  // One of the fixed sentences naming what to use instead, or empty.
  QString incompatibility_reason(const QString& command) const;
  // Path re-rooting and idiom rewrites, line by line; unchanged outside Windows.
  QString normalize_command(const QString& command) const;
  QString normalize_segment(const QString& line) const;

  // Pieces of the translation, exposed for their own tests.
  QString translate_pipeline_source(const QString& piece, bool suppress_errors) const;
  QString translate_pipeline_filter(const QString& piece) const;
  QString translate_find_command(const QStringList& tokens, bool suppress_errors) const;
  QString translate_grep_command(const QStringList& tokens, bool suppress_errors) const;
  QString translate_findstr_command(const QStringList& tokens, bool suppress_errors) const;

  // Helpers that need no platform.
  // (command before "||", fallback message) or (whole command trimmed, none).
  static std::pair<QString, std::optional<QString>> extract_echo_fallback(const QString& command);
  static QStringList split_unquoted_pipes(const QString& text);
  static QStringList split_unquoted_linebreaks(const QString& text);
  static QStringList split_command_tokens(const QString& text);
  static QString strip_matching_quotes(const QString& token);
  static QString powershell_quote(const QString& value);
  static bool is_windows_switch_token(const QString& token);
  // "a && b" -> "a ; b" outside quotes.
  static QString replace_unquoted_double_ampersand(const QString& line);

  // The root joined with a Unix-style rest, by the Windows joining rule.
  QString under_root(const QString& rest) const;

 private:
  QString reroot_unix_token(const QString& token) const;

  ShellPlatform platform_;
  QString root_path_;
};

}  // namespace zelo::terminal
