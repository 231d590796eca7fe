/*
 * Turns Unix-style command lines into PowerShell text by cutting them at unquoted separators and
 * mapping each piece by its first word. translate_compat_command takes off an echo fallback and a
 * discarded stderr, then sends the first piped piece to translate_pipeline_source and the later
 * ones to translate_pipeline_filter. An empty string from either means that no rule fits, and the
 * whole command is then returned trimmed. normalize_command is a separate pass over lines that
 * re-roots paths and rewrites idioms; the source step uses it for ls and dir.
 * incompatibility_reason only inspects a command and changes nothing.
 */
#include "core/terminal/windows_command_translator.h"

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::terminal {

using common::make_regex;
using common::py_lower;
using common::py_strip;
using common::RegexFlag;

namespace {

// Stands in for a discarded stderr: it is appended to the cmdlets when the typed command sent
// errors to the null device.
const QString kSilently = QStringLiteral("-ErrorAction SilentlyContinue");

bool is_quote(QChar c) { return c == '"' || c == '\''; }

// Quote tracking shared by the splitters: a quote opens a stretch when none
// is open, the same character closes it, the other one is plain text inside.
struct QuoteState {
  // Null while no quote is open. The state carries over from call to call, so each scan needs its
  // own instance and must feed it the characters in order; feeding a quote twice would flip the
  // result for the rest of the text.
  QChar open;
  // Feeds one character; true when it is outside quotes (and not a quote).
  bool outside(QChar c) {
    // Both the opening and the closing quote report false, so callers never take them for
    // separators. In "a|b"|c only the second pipe is outside.
    if (!open.isNull()) {
      if (c == open) open = QChar();
      return false;
    }
    if (is_quote(c)) {
      open = c;
      return false;
    }
    return true;
  }
};

// Accepts only ASCII digits, which QChar::isDigit would not guarantee, because the text goes into
// a PowerShell command as it stands.
bool is_ascii_digits(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Python's int() on a token: optional sign and digits, surrounding blanks.
std::optional<long long> parse_int(const QString& text) {
  static const QRegularExpression re = make_regex(R"(^\s*([+-]?[0-9]+)\s*$)");
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  // A number too large for long long fails here and gives no value, just as text that is not a
  // number does.
  const long long v = m.captured(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// Lets a quoted or capitalised word match the rule names: "Grep" in quotes compares as grep.
QString lower_stripped(const QString& token) { return py_lower(WindowsCommandTranslator::strip_matching_quotes(token)); }

}  // namespace

WindowsCommandTranslator::WindowsCommandTranslator(ShellPlatform platform, QString root_path)
    : platform_(platform), root_path_(std::move(root_path)) {}

// ---- helpers --------------------------------------------------------------

QStringList WindowsCommandTranslator::split_command_tokens(const QString& text) {
  // The quoted alternatives come first so that a quoted stretch with blanks stays one token, its
  // quotes kept. A token that starts outside quotes runs to the next blank, so --include="*.py" is
  // one token too.
  static const QRegularExpression re = make_regex(R"("[^"]*"|'[^']*'|\S+)");
  return common::re_findall(re, text);
}

QString WindowsCommandTranslator::strip_matching_quotes(const QString& token) {
  // The size test keeps a lone quote character, which is its own front and back, from counting as
  // a pair. Only one pair is removed.
  if (token.size() >= 2 && is_quote(token.front()) && token.front() == token.back()) {
    return token.mid(1, token.size() - 2);
  }
  return token;
}

QString WindowsCommandTranslator::powershell_quote(const QString& value) {
  // PowerShell ends a single-quoted string at any of its single-quote
  // characters (the ASCII one and U+2018 to U+201B); each is escaped by
  // doubling it.
  QString out = QStringLiteral("'");
  out.reserve(value.size() + 2);
  for (const QChar c : value) {
    // Doubling repeats the character itself, so each quote keeps its kind: it's becomes 'it''s'.
    out += c;
    if (c == '\'' || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B)) out += c;
  }
  return out + '\'';
}

bool WindowsCommandTranslator::is_windows_switch_token(const QString& token) {
  // One or two characters with an optional value after a colon, as in /s or /o:-d. The match must
  // cover the whole rest; otherwise /tmp would pass as a switch on its first two letters and never
  // be re-rooted.
  static const QRegularExpression re = make_regex(R"([A-Za-z0-9?]{1,2}(?::[A-Za-z0-9+\-]+)?)");
  const QString t = strip_matching_quotes(token);
  if (t.size() <= 1 || !t.startsWith('/')) return false;
  const QString rest = t.mid(1);
  if (rest.contains('/') || rest.contains('\\') || rest.contains('.')) return false;
  return common::re_fullmatch(re, rest);
}

QStringList WindowsCommandTranslator::split_unquoted_pipes(const QString& text) {
  QStringList pieces;
  QString current;
  QuoteState quotes;
  auto flush = [&] {
    const QString piece = py_strip(current);
    // Blank pieces are dropped, so text made of blanks and pipes alone gives an empty list, which
    // callers must expect.
    if (!piece.isEmpty()) pieces.append(piece);
    current.clear();
  };
  for (QChar c : text) {
    // outside() has to stand first in the condition: it advances the quote state, and
    // short-circuiting past it would lose track of quotes.
    if (quotes.outside(c) && c == '|') {
      flush();
      continue;
    }
    current.append(c);
  }
  flush();
  return pieces;
}

QStringList WindowsCommandTranslator::split_unquoted_linebreaks(const QString& text) {
  QStringList lines;
  QString current;
  QuoteState quotes;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quotes.outside(c) && (c == '\r' || c == '\n')) {
      // A carriage return with its line feed counts as one break, so Windows line ends add no
      // empty lines.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.append(current);
      current.clear();
      continue;
    }
    current.append(c);
  }
  // The last line is added even when empty, so the result has at least one element and empty lines
  // keep their place.
  lines.append(current);
  return lines;
}

std::pair<QString, std::optional<QString>> WindowsCommandTranslator::extract_echo_fallback(const QString& command) {
  static const QRegularExpression echo_re =
      make_regex(R"re(^echo\s+("([^"]*)"|'([^']*)')$)re", RegexFlag::IgnoreCase);
  QuoteState quotes;
  // Stopping one short keeps the look at the next character in range; the last character cannot
  // begin "||".
  for (int i = 0; i + 1 < command.size(); ++i) {
    const QChar c = command[i];
    if (!quotes.outside(c)) continue;
    if (c == '|' && command[i + 1] == '|') {
      const QString after = py_strip(command.mid(i + 2));
      const auto m = echo_re.match(after);
      // Only the first unquoted "||" is considered. If anything but a single quoted echo follows
      // it, the command is returned whole, with the "||" still in it.
      if (!m.hasMatch()) break;
      // The start is -1 for the group that took no part, which tells the two quote styles apart
      // even when the message is empty.
      const QString message = m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3);
      return {py_strip(command.left(i)), message};
    }
  }
  return {py_strip(command), std::nullopt};
}

QString WindowsCommandTranslator::replace_unquoted_double_ampersand(const QString& line) {
  QString out;
  out.reserve(line.size());
  QuoteState quotes;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    // Turns a && b into a ; b, since PowerShell 5 has no && operator. The semicolon starts the
    // second command whatever the outcome of the first.
    if (quotes.outside(c) && c == '&' && i + 1 < line.size() && line[i + 1] == '&') {
      out.append(';');
      ++i;
      continue;
    }
    out.append(c);
  }
  return out;
}

QString WindowsCommandTranslator::under_root(const QString& rest) const {
  QString tail = rest;
  tail.replace('/', '\\');
  // ntpath.join: a rest with its own drive replaces the root; a rest rooted
  // at "\" keeps only the root's drive.
  static const QRegularExpression drive_re = make_regex(R"(^[A-Za-z]:)");
  // With the root C:\work, D:/x gives D:\x, /x gives C:\x and src/a.py gives C:\work\src\a.py.
  if (drive_re.match(tail).hasMatch()) return tail;
  if (tail.startsWith('\\')) {
    const auto m = drive_re.match(root_path_);
    return (m.hasMatch() ? m.captured(0) : QString()) + tail;
  }
  if (root_path_.isEmpty()) return tail;
  // A root that ends in a separator, or is a bare drive such as C:, takes the tail directly. An
  // empty tail after any other root leaves a trailing backslash.
  if (root_path_.endsWith('\\') || root_path_.endsWith('/') ||
      (root_path_.size() == 2 && root_path_[1] == ':')) {
    return root_path_ + tail;
  }
  return root_path_ + '\\' + tail;
}

QString WindowsCommandTranslator::reroot_unix_token(const QString& token) const {
  const QString inner = strip_matching_quotes(token);
  // A shorter inner text is the sign that a pair of quotes was removed; the same pair is put back
  // around the new path at the end.
  const bool quoted = inner.size() != token.size();
  // The switch test keeps arguments such as /s out of the path rewriting, so dir /s reaches the
  // later steps intact.
  const bool names_unix_path = inner.startsWith('~') || inner.contains(QStringLiteral("/home/")) ||
                               (inner.startsWith('/') && !is_windows_switch_token(inner));
  if (!names_unix_path) return token;
  QString replaced;
  if (inner.startsWith('~')) {
    QString rest = inner.mid(1);
    if (rest.startsWith('/')) rest = rest.mid(1);
    replaced = under_root(rest);
  } else if (inner.startsWith(QStringLiteral("/home/"))) {
    // Skips the six characters of "/home/" and then the user's folder: /home/user/src/a.py leaves
    // src/a.py, which lands under the root.
    const QString after = inner.mid(6);
    const qsizetype slash = after.indexOf('/');
    const QString rest = slash < 0 ? QString() : after.mid(slash + 1);
    // An empty rest returns the root itself, because under_root would add a trailing backslash.
    replaced = rest.isEmpty() ? root_path_ : under_root(rest);
  } else if (inner.startsWith('/')) {
    int i = 0;
    while (i < inner.size() && inner[i] == '/') ++i;
    // All leading slashes go first. under_root would treat a rooted rest as replacing everything
    // but the drive, giving C:\tmp\a for /tmp/a instead of C:\work\tmp\a.
    replaced = under_root(inner.mid(i));
  } else {
    return token;  // merely contains "/home/"
  }
  if (!quoted) return replaced;
  return token.front() + replaced + token.back();
}

// ---- normalisation --------------------------------------------------------

QString WindowsCommandTranslator::normalize_command(const QString& command) const {
  if (!windows() || command.isEmpty()) return command;
  QStringList out;
  // Breaks inside quotes do not split, so a quoted text of several lines is handled as one
  // segment. The lines are joined again with a plain line feed, whatever break they had.
  for (const QString& line : split_unquoted_linebreaks(py_strip(command))) out.append(normalize_segment(line));
  return out.join('\n');
}

// The steps run in a fixed order and each works on the line left by the one before: prefix, paths,
// mkdir, ls to dir, dir switches, virtual environment paths, and finally the ampersands.
QString WindowsCommandTranslator::normalize_segment(const QString& segment) const {
  QString line = py_strip(segment);
  if (line.isEmpty()) return line;
  if (py_lower(line.left(5)) == QStringLiteral("sudo ")) line = common::py_lstrip(line.mid(5));

  QStringList rebuilt;
  for (const QString& token : split_command_tokens(line)) rebuilt.append(reroot_unix_token(token));
  // Joining with one space collapses runs of blanks between tokens, which the fixed prefixes
  // tested below rely on.
  line = rebuilt.join(' ');
  // A lower-cased copy for the tests, taken after re-rooting, so that the line itself keeps the
  // letter case of its paths.
  const QString remembered = py_lower(line);

  if (remembered.startsWith(QStringLiteral("mkdir -p "))) {
    // PowerShell's mkdir creates missing parent folders without a flag, so -p is simply cut off.
    line = QStringLiteral("mkdir ") + common::py_lstrip(line.mid(9));
  } else if (remembered == QStringLiteral("mkdir -p")) {
    // The joined line has no trailing blank, so a bare mkdir -p misses the prefix test above and
    // needs its own case.
    line = QStringLiteral("mkdir");
  }

  QStringList tokens = split_command_tokens(line);
  if (!tokens.isEmpty() && py_lower(tokens.front()) == QStringLiteral("ls")) {
    QStringList path_parts;
    for (int i = 1; i < tokens.size(); ++i) {
      // Flags are dropped and the rest is kept as the path: ls -la src becomes dir src.
      if (!tokens[i].startsWith('-')) path_parts.append(tokens[i]);
    }
    const QString path = path_parts.join(' ');
    if (path.isEmpty()) {
      line = QStringLiteral("dir");
    } else if (path.contains(' ')) {
      line = QStringLiteral("dir \"") + path + '"';
    } else {
      line = QStringLiteral("dir ") + path;
    }
  }

  // Tokens are read again because the ls step may just have produced a dir line.
  tokens = split_command_tokens(line);
  if (!tokens.isEmpty() && py_lower(tokens.front()) == QStringLiteral("dir")) {
    QStringList switches;
    QStringList paths;
    for (int i = 1; i < tokens.size(); ++i) {
      if (is_windows_switch_token(tokens[i])) {
        // Upper-casing lets the lookups below find a switch typed in either case.
        switches.append(common::py_upper(strip_matching_quotes(tokens[i])));
      } else {
        paths.append(tokens[i]);
      }
    }
    // PowerShell does not read cmd's switches, so their presence forces the cmdlet form: dir /s /b
    // src becomes Get-ChildItem src -Recurse -Name. A dir without switches stays, as PowerShell
    // has that alias.
    if (!switches.isEmpty()) {
      QStringList parts{QStringLiteral("Get-ChildItem")};
      parts += paths;
      if (switches.contains(QStringLiteral("/S"))) parts.append(QStringLiteral("-Recurse"));
      if (switches.contains(QStringLiteral("/B"))) parts.append(QStringLiteral("-Name"));
      line = parts.join(' ');
    }
  }

  if (remembered == QStringLiteral("pwd")) line = QStringLiteral("cd");

  const QString lowered = py_lower(line);
  if (lowered.contains(QStringLiteral("venv")) &&
      (lowered.contains(QStringLiteral("scripts")) || lowered.contains(QStringLiteral("activate")))) {
    line.replace('/', '\\');
    // Runs after the slash replacement, so converted slashes are doubled as well:
    // venv/Scripts/activate ends as venv\\Scripts\\activate. This covers the whole line, and a
    // second pass would double again, so normalise a line only once.
    line.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  }
  return replace_unquoted_double_ampersand(line);
}

// ---- translation ----------------------------------------------------------

QString WindowsCommandTranslator::translate_compat_command(const QString& command) const {
  if (!windows()) return command;
  const QString trimmed = py_strip(command);
  if (trimmed.isEmpty()) return command;

  // The fallback must come off before the pipes are split, because the splitter would read "||" as
  // two pipes around a blank piece.
  auto [text, fallback] = extract_echo_fallback(trimmed);
  // The redirection must begin the text or follow a blank, so the 2 of a longer number such as
  // 12>nul does not match. Each match leaves a space behind to keep its neighbours apart.
  static const QRegularExpression suppress_re =
      make_regex(R"((?:^|(?<=\s))2>\s*(?:/dev/null|nul)\b)", RegexFlag::IgnoreCase);
  const bool suppress = suppress_re.match(text).hasMatch();
  if (suppress) text = py_strip(common::re_sub_literal(suppress_re, text, QStringLiteral(" ")));

  const QStringList pieces = split_unquoted_pipes(text);
  if (pieces.isEmpty()) return trimmed;
  QStringList translated;
  for (int i = 0; i < pieces.size(); ++i) {
    const QString t = i == 0 ? translate_pipeline_source(pieces[i], suppress) : translate_pipeline_filter(pieces[i]);
    // Translation is all or nothing: ls | wc -l has no rule for its second piece, so the command
    // comes back as typed, with its redirection and fallback, and not half converted.
    if (t.isEmpty()) return trimmed;
    translated.append(t);
  }
  const QString joined = translated.join(QStringLiteral(" | "));
  if (!fallback) return joined;
  // The fallback depends on output and not on an exit status: grep fails when nothing matches,
  // while the cmdlets just print nothing. The @() wrapper makes an array, so Count also works for
  // no result or a single one.
  return QStringLiteral("$__zelo_output = @(& { ") + joined +
         QStringLiteral(" }); if ($__zelo_output.Count -gt 0) { $__zelo_output } else { Write-Output ") +
         powershell_quote(*fallback) + QStringLiteral(" }");
}

QString WindowsCommandTranslator::translate_pipeline_source(const QString& piece, bool suppress_errors) const {
  const QStringList tokens = split_command_tokens(piece);
  if (tokens.isEmpty()) return {};
  const QString first = lower_stripped(tokens.front());
  if (first == QStringLiteral("find")) return translate_find_command(tokens, suppress_errors);
  if (first == QStringLiteral("grep")) {
    for (int i = 1; i < tokens.size(); ++i) {
      // Only a recursive grep can start a pipeline here. Other forms return empty and leave the
      // command untranslated.
      if (lower_stripped(tokens[i]) == QStringLiteral("-r")) return translate_grep_command(tokens, suppress_errors);
    }
    return {};
  }
  if (first == QStringLiteral("findstr")) return translate_findstr_command(tokens, suppress_errors);
  if (first == QStringLiteral("ls") || first == QStringLiteral("dir")) {
    QString out = normalize_command(piece);
    // Turns ls src 2>/dev/null into dir src -ErrorAction SilentlyContinue; the check avoids giving
    // the parameter twice.
    if (suppress_errors && !out.contains(QStringLiteral("-ErrorAction"))) out += ' ' + kSilently;
    return out;
  }
  if (first == QStringLiteral("if") || first == QStringLiteral("write-output") ||
      first == QStringLiteral("get-childitem") || first == QStringLiteral("select-string")) {
    QString out = py_strip(piece);
    const QString lowered = py_lower(out);
    // Only the two cmdlets take the extra parameter; text added after the closing brace of an if
    // statement would break it.
    if (suppress_errors &&
        (lowered.startsWith(QStringLiteral("get-childitem")) || lowered.startsWith(QStringLiteral("select-string"))) &&
        !out.contains(QStringLiteral("-ErrorAction"))) {
      out += ' ' + kSilently;
    }
    return out;
  }
  return {};
}

QString WindowsCommandTranslator::translate_find_command(const QStringList& tokens, bool suppress_errors) const {
  QString root = QStringLiteral(".");
  std::optional<QString> name;
  std::optional<long long> depth;
  bool files_only = false;
  int i = 1;
  // The start folder is optional. A second folder is read as an option by the loop and refused
  // there.
  if (tokens.size() > 1 && !strip_matching_quotes(tokens[1]).startsWith('-')) {
    root = strip_matching_quotes(tokens[1]);
    i = 2;
  }
  for (; i < tokens.size(); i += 2) {
    // Options are read in pairs of name and value. One without a value, or one not listed below,
    // gives up the translation, so no condition of the search is silently lost.
    if (i + 1 >= tokens.size()) return {};
    const QString option = lower_stripped(tokens[i]);
    const QString value = strip_matching_quotes(tokens[i + 1]);
    if (option == QStringLiteral("-name")) {
      name = value;
    } else if (option == QStringLiteral("-maxdepth")) {
      depth = parse_int(value);
      if (!depth) return {};
    } else if (option == QStringLiteral("-type")) {
      files_only = py_lower(value) == QStringLiteral("f");
    } else {
      return {};
    }
  }
  QStringList parts{QStringLiteral("Get-ChildItem")};
  // Get-ChildItem lists the current folder by default, so "." is left out. For example, find src
  // -name "*.py" -type f becomes Get-ChildItem 'src' -File -Recurse -Filter '*.py'.
  if (!root.isEmpty() && root != QStringLiteral(".")) parts.append(powershell_quote(root));
  if (files_only) parts.append(QStringLiteral("-File"));
  parts.append(QStringLiteral("-Recurse"));
  if (depth) parts << QStringLiteral("-Depth") << QString::number(*depth);
  if (name) parts << QStringLiteral("-Filter") << powershell_quote(*name);
  if (suppress_errors) parts.append(kSilently);
  return parts.join(' ');
}

QString WindowsCommandTranslator::translate_grep_command(const QStringList& tokens, bool suppress_errors) const {
  bool recursive = false;
  bool inverted = false;
  QStringList includes;
  std::optional<QString> pattern;
  QString root = QStringLiteral(".");
  for (int i = 1; i < tokens.size(); ++i) {
    const QString token = strip_matching_quotes(tokens[i]);
    const QString lowered = py_lower(token);
    if (lowered == QStringLiteral("-r")) {
      recursive = true;
    } else if (lowered == QStringLiteral("-v")) {
      inverted = true;
    } else if (lowered == QStringLiteral("-i")) {
      // Select-String ignores case unless told otherwise, so this flag needs no counterpart.
      continue;
    } else if (lowered.startsWith(QStringLiteral("--include="))) {
      // The value may carry its own quotes inside the token, as in --include="*.py", so they are
      // removed after the ten-character prefix.
      includes.append(strip_matching_quotes(token.mid(10)));
    } else if (lowered == QStringLiteral("--include")) {
      if (i + 1 < tokens.size()) includes.append(strip_matching_quotes(tokens[++i]));
    } else if (!pattern) {
      pattern = token;
    } else {
      root = token;
    }
  }
  if (!recursive || !pattern) return {};
  QString pat = *pattern;
  // Basic grep syntax writes alternation as \| and .NET regular expressions as a plain bar: a\|b
  // becomes a|b.
  pat.replace(QStringLiteral("\\|"), QStringLiteral("|"));
  QStringList left{QStringLiteral("Get-ChildItem")};
  if (!root.isEmpty() && root != QStringLiteral(".")) left.append(powershell_quote(root));
  left << QStringLiteral("-Recurse") << QStringLiteral("-File");
  if (!includes.isEmpty()) {
    QStringList quoted;
    for (const auto& inc : includes) quoted.append(powershell_quote(inc));
    left << QStringLiteral("-Include") << quoted.join(QStringLiteral(", "));
  }
  if (suppress_errors) left.append(kSilently);
  QStringList right{QStringLiteral("Select-String"), QStringLiteral("-Pattern"), powershell_quote(pat)};
  if (inverted) right.append(QStringLiteral("-NotMatch"));
  if (suppress_errors) right.append(kSilently);
  // For example, grep -r --include="*.py" "a\|b" src gives Get-ChildItem 'src' -Recurse -File
  // -Include '*.py' | Select-String -Pattern 'a|b'. Both halves carry the silencer, since listing
  // and reading can each fail.
  return left.join(' ') + QStringLiteral(" | ") + right.join(' ');
}

namespace {

// findstr arguments: flags ("/..." lower-cased) and values (quotes removed).
void split_flags_values(const QStringList& tokens, QStringList& flags, QStringList& values) {
  for (int i = 1; i < tokens.size(); ++i) {
    const QString t = WindowsCommandTranslator::strip_matching_quotes(tokens[i]);
    if (t.startsWith('/')) {
      flags.append(py_lower(t));
    } else {
      values.append(t);
    }
  }
}

QString filter_form(const QString& pattern, bool inverted) {
  QString pat = pattern;
  pat.replace(QStringLiteral("\\|"), QStringLiteral("|"));
  if (inverted) {
    // Select-String is not used for the inverted form; grep -v "a\|b" becomes Where-Object { $_
    // -notmatch 'a|b' }, which passes the piped items on unchanged.
    return QStringLiteral("Where-Object { $_ -notmatch ") + WindowsCommandTranslator::powershell_quote(pat) +
           QStringLiteral(" }");
  }
  return QStringLiteral("Select-String -Pattern ") + WindowsCommandTranslator::powershell_quote(pat);
}

}  // namespace

QString WindowsCommandTranslator::translate_findstr_command(const QStringList& tokens, bool suppress_errors) const {
  QStringList flags;
  QStringList values;
  split_flags_values(tokens, flags, values);
  // As a source, findstr needs a pattern and at least one file, and /v has no rule here. The first
  // value is the pattern: findstr "main" a.txt b.txt gives Select-String -Path 'a.txt', 'b.txt'
  // -Pattern 'main'.
  if (flags.contains(QStringLiteral("/v")) || values.size() < 2) return {};
  QStringList paths;
  for (int i = 1; i < values.size(); ++i) paths.append(powershell_quote(values[i]));
  QStringList parts{QStringLiteral("Select-String"), QStringLiteral("-Path"), paths.join(QStringLiteral(", ")),
                    QStringLiteral("-Pattern"), powershell_quote(values.front())};
  if (suppress_errors) parts.append(kSilently);
  return parts.join(' ');
}

QString WindowsCommandTranslator::translate_pipeline_filter(const QString& piece) const {
  const QStringList tokens = split_command_tokens(piece);
  if (tokens.isEmpty()) return {};
  const QString first = lower_stripped(tokens.front());
  if (first == QStringLiteral("head") || first == QStringLiteral("tail")) {
    if (tokens.size() < 2) return {};
    QString count = strip_matching_quotes(tokens[1]);
    while (count.startsWith('-')) count.remove(0, 1);
    // The count must follow directly: head -20 gives Select-Object -First 20, while head -n 5
    // leaves "n" here and is refused.
    if (!is_ascii_digits(count)) return {};
    return (first == QStringLiteral("head") ? QStringLiteral("Select-Object -First ")
                                            : QStringLiteral("Select-Object -Last ")) +
           count;
  }
  if (first == QStringLiteral("grep")) {
    bool inverted = false;
    for (int i = 1; i < tokens.size(); ++i) {
      const QString t = strip_matching_quotes(tokens[i]);
      if (t == QStringLiteral("-v")) {
        inverted = true;
      } else if (t != QStringLiteral("-i")) {
        return filter_form(t, inverted);
      }
    }
    return {};
  }
  if (first == QStringLiteral("findstr")) {
    QStringList flags;
    QStringList values;
    split_flags_values(tokens, flags, values);
    // Files are not needed here because the input comes from the pipe, and /v is accepted, unlike
    // in the source form.
    if (values.isEmpty()) return {};
    return filter_form(values.front(), flags.contains(QStringLiteral("/v")));
  }
  return {};
}

QString WindowsCommandTranslator::incompatibility_reason(const QString& command) const {
  if (!windows()) return {};
  const QString trimmed = py_strip(command);
  if (trimmed.isEmpty()) return {};
  QStringList tokens;
  for (const QString& t : split_command_tokens(trimmed)) tokens.append(lower_stripped(t));
  const QString lowered = py_lower(trimmed);
  // The order of the checks decides which sentence is returned when several apply, as the first
  // hit ends the search.
  if (trimmed.contains(QStringLiteral("||"))) {
    return QStringLiteral("PowerShell 5 does not support '||'; use if/else or ';' with explicit checks.");
  }
  if (lowered.contains(QStringLiteral("2>/dev/null")) || lowered.contains(QStringLiteral("2>nul"))) {
    return QStringLiteral(
        "Unix/cmd-style stderr redirection is not valid here; use PowerShell-native error handling such as "
        "-ErrorAction SilentlyContinue.");
  }
  // grep, head and tail count at any position, because they often stand after a pipe; find and ls
  // count only as the first word.
  if (tokens.contains(QStringLiteral("grep"))) {
    return QStringLiteral("'grep' is not available in this PowerShell terminal; use Select-String instead.");
  }
  if (tokens.contains(QStringLiteral("head"))) {
    return QStringLiteral("'head' is not available in this PowerShell terminal; use Select-Object -First instead.");
  }
  if (tokens.contains(QStringLiteral("tail"))) {
    return QStringLiteral("'tail' is not available in this PowerShell terminal; use Select-Object -Last instead.");
  }
  // The name alone is not enough, since Windows has a find program of its own; one of the GNU
  // options must be present.
  if (!tokens.isEmpty() && tokens.front() == QStringLiteral("find") &&
      (tokens.contains(QStringLiteral("-name")) || tokens.contains(QStringLiteral("-type")) ||
       tokens.contains(QStringLiteral("-maxdepth")))) {
    return QStringLiteral(
        "GNU find syntax is not supported in this PowerShell terminal; use Get-ChildItem with -Recurse/-Filter "
        "instead.");
  }
  if (!tokens.isEmpty() && tokens.front() == QStringLiteral("ls")) {
    static const QRegularExpression flag_re = make_regex(R"(-[a-z]{2,})");
    for (int i = 1; i < tokens.size(); ++i) {
      // Needs two or more letters after the dash, so ls -la is refused and ls -l is not. The
      // tokens are already lower-cased.
      if (common::re_fullmatch(flag_re, tokens[i])) {
        return QStringLiteral(
            "Unix-style ls flags are not supported in this PowerShell terminal; use Get-ChildItem parameters "
            "instead.");
      }
    }
  }
  return {};
}

}  // namespace zelo::terminal
