/*
 * Judges a command line before it reaches the shell, by two separate checks that read the text and
 * run nothing. The danger check needs no object: it lower-cases and trims the command, searches it
 * as typed, searches it again in a normalised spelling, and then compares its tokens with the list
 * entries that carry short flags. The path check depends on the platform, root and home held by
 * the object: it looks at a leading `cd`, then at names of system folders, then at the tokens one
 * by one. Each check returns at its first match.
 */
#include "core/terminal/command_policy.h"

#include <QDir>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"
#include "core/terminal/windows_command_translator.h"
#include "core/workspace/path_containment.h"

namespace zelo::terminal {

using common::make_regex;
using common::py_lower;
using common::py_strip;

namespace {

// Entries must be lower case, since they are compared with lower-cased text. The array size must
// equal the number of entries: a missing one would be a null pointer, read as an empty string,
// which every command contains.
const std::array<const char*, 53> kDangerousSubstrings = {
    "rm -rf /",      "rm -rf ~",        "rm -rf .",           "rm -rf *",
    "del /f /s /q",  "format c:",       "format d:",          "fdisk",
    "mkfs",          "shutdown",        "reboot",             "halt",
    "poweroff",      "> /dev/sda",      "dd if=",             "chmod 777 /",
    "chown root",    ":(){",            "wget ",              "curl ",
    "invoke-webrequest", "iex(",        "invoke-expression",  "start-process",
    "new-object net.webclient", "downloadstring", "downloadfile", "net user ",
    "reg add ",      "reg delete ",     "schtasks ",          "sc create",
    "sc delete",     "bcdedit",         "cipher /w",          "takeown",
    "icacls ",       "| bash",          "| sh",               "| powershell",
    "| cmd",         "base64 -d",       "certutil -urlcache", "bitsadmin ",
    "iwr ",          "irm ",            "ri -recurse",        "ri -force",
    "remove-item -recurse", "icm ",     "sal ",               "python -c \"import os",
    "python3 -c \"import os",
};

// Searched in lower-cased text on every platform. The Unix entries end in a slash, so a bare
// "/etc" is left to the token check, which compares it with the root.
const std::array<const char*, 14> kSystemPaths = {
    "c:\\windows", "c:\\program files", "c:\\programdata", "/etc/",        "/usr/",
    "/bin/",       "/sbin/",            "/lib/",           "/sys/",        "/proc/",
    "/dev/",       "%systemroot%",      "%windir%",        "%programfiles%",
};

const QString kQuoteChars = QStringLiteral("\"'");

// The lower-cased command with the trivial differences of spelling taken
// out: white space runs become one blank, the home folder is written "~",
// and a pipe is followed by a blank.
QString canonical_spelling(const QString& lowered) {
  static const QRegularExpression blanks = make_regex(R"(\s+)");
  // The optional opening quote is swallowed with the variable, so `rm -rf "$home/x` becomes `rm
  // -rf ~/x` and meets the "rm -rf ~" entry. A longer name such as `$homepage` is left alone.
  static const QRegularExpression home = make_regex(R"("?(?:\$home(?!\w)|\$\{home\}))");
  // The lookahead consumes nothing, so "x|sh" becomes "x| sh" with its text intact, and the first
  // bar of "||" is not split from the second.
  static const QRegularExpression tight_pipe = make_regex(R"(\|(?=[^\s|]))");
  QString out = common::re_sub_literal(blanks, lowered, QStringLiteral(" "));
  out = common::re_sub_literal(home, out, QStringLiteral("~"));
  out = common::re_sub_literal(tight_pipe, out, QStringLiteral("| "));
  return py_strip(out);
}

// A denylist entry with short flags ("rm -rf /"): the program, the flag
// letters it needs, and the text that must start right after the flags.
struct FlagEntry {
  QString program;
  QString flags;  // letters; the command must have at least these
  // When empty, the program and its flags are enough for a match, whatever follows.
  QString rest;
  bool windows_switches = false;  // "/f /s /q" instead of "-rf"
};

// Expects lower-cased tokens. "--" and long options such as "--force" are no cluster, because the
// second dash is outside the character class; a switch is a slash and exactly one letter.
bool is_flag_token(const QString& token, bool windows_switches) {
  static const QRegularExpression short_cluster = make_regex(R"(^-[a-z0-9]+$)");
  static const QRegularExpression switch_token = make_regex(R"(^/[a-z]$)");
  return windows_switches ? switch_token.match(token).hasMatch() : short_cluster.match(token).hasMatch();
}

// The entries of the list whose flags a command may combine or reorder.
const std::vector<FlagEntry>& flag_entries() {
  // Derived from the denylist on first use and then shared, so a new entry with short flags is
  // picked up here without a second list to maintain.
  static const std::vector<FlagEntry> entries = [] {
    std::vector<FlagEntry> out;
    for (const char* raw : kDangerousSubstrings) {
      const QStringList tokens = QString::fromUtf8(raw).split(' ', Qt::SkipEmptyParts);
      if (tokens.size() < 2) continue;
      const bool windows = tokens[1].startsWith('/');
      FlagEntry entry{tokens[0], QString(), QString(), windows};
      int i = 1;
      for (; i < tokens.size() && is_flag_token(tokens[i], windows); ++i) entry.flags += tokens[i].mid(1);
      // Only short flag clusters count; long words such as "-recurse" stay
      // plain text entries.
      if (entry.flags.isEmpty() || (!windows && entry.flags.size() > 3)) continue;
      // "rm -rf /" yields program "rm", flags "rf" and rest "/"; "del /f /s /q" yields "del",
      // "fsq" and an empty rest.
      entry.rest = tokens.mid(i).join(' ');
      out.push_back(entry);
    }
    return out;
  }();
  return entries;
}

// True when the canonical command runs an entry's program with at least
// the entry's flags, in any grouping and order, followed by its text.
bool matches_flag_entry(const QStringList& tokens, const FlagEntry& entry) {
  for (int i = 0; i < tokens.size(); ++i) {
    // Every position is tried, so a prefix such as "sudo" does not hide the program, and "/bin/rm"
    // counts as "rm".
    if (tokens[i] != entry.program && !tokens[i].endsWith('/' + entry.program)) continue;
    QString letters;
    int j = i + 1;
    for (; j < tokens.size(); ++j) {
      if (!entry.windows_switches && tokens[j] == QLatin1String("--")) continue;  // end of options
      if (!is_flag_token(tokens[j], entry.windows_switches)) break;
      letters += tokens[j].mid(1);
    }
    // Extra flags do not prevent a match: "rm -r -v -f /" collects "rvf", which holds both "r" and
    // "f". The rest is compared as a prefix, as the substring search does, so "/" also matches
    // "/home".
    const bool has_flags =
        std::all_of(entry.flags.begin(), entry.flags.end(), [&](QChar c) { return letters.contains(c); });
    if (has_flags && tokens.mid(j).join(' ').startsWith(entry.rest)) return true;
  }
  return false;
}

bool matches_denylist(const QString& text) {
  for (const char* entry : kDangerousSubstrings) {
    if (text.contains(QString::fromUtf8(entry))) return true;
  }
  // Stricter than the list for a command that follows a separator: "ls; rm x" is refused although
  // "rm x" alone matches nothing here.
  static const QRegularExpression chained = make_regex(R"([;|&]\s*(rm|del|shutdown|reboot|halt)\b)");
  static const QRegularExpression encoded = make_regex(R"(-enc(odedcommand)?\s+[A-Za-z0-9+/=]{20,})");
  return chained.match(text).hasMatch() || encoded.match(text).hasMatch();
}

QString default_home() {
  const QString home = qEnvironmentVariable("HOME");
  return home.isEmpty() ? QDir::homePath() : home;
}

// A Windows path split into its anchor (drive "c:" or UNC "\\server\share",
// lower-cased) and folded components; nullopt for a path without an anchor.
struct WindowsPath {
  QString anchor;
  QStringList parts;
};

// Works on the text alone, without asking the file system. Slashes of both kinds are accepted, and
// case is folded so that the parts can be compared directly.
std::optional<WindowsPath> parse_windows_path(const QString& raw) {
  QString path = raw;
  path.replace('/', '\\');
  WindowsPath out;
  QString rest;
  static const QRegularExpression drive_re = make_regex(R"(^([A-Za-z]:)(.*)$)", common::RegexFlag::DotAll);
  if (path.startsWith(QStringLiteral("\\\\"))) {
    const QStringList pieces = path.mid(2).split('\\');
    // A UNC path needs both server and share; without them there is no anchor, and the containment
    // check counts the path as outside.
    if (pieces.size() < 2 || pieces[0].isEmpty() || pieces[1].isEmpty()) return std::nullopt;
    out.anchor = py_lower(QStringLiteral("\\\\") + pieces[0] + '\\' + pieces[1]);
    rest = pieces.mid(2).join('\\');
  } else {
    const auto m = drive_re.match(path);
    if (!m.hasMatch()) return std::nullopt;
    out.anchor = py_lower(m.captured(1));
    rest = m.captured(2);
  }
  for (const QString& part : rest.split('\\', Qt::SkipEmptyParts)) {
    if (part == QStringLiteral(".")) continue;
    if (part == QStringLiteral("..")) {
      // A ".." at the top is dropped, so "c:\a\..\..\b" ends as the single part "b" and cannot
      // climb above its anchor.
      if (!out.parts.isEmpty()) out.parts.removeLast();
      continue;
    }
    out.parts.append(py_lower(part));
  }
  return out;
}

// Removes redirections to or from /dev/null ("2>/dev/null", "&> /dev/null",
// "< /dev/null"): harmless on Unix systems, while every other /dev path stays
// refused.
QString without_dev_null_redirections(const QString& command) {
  // The lookahead demands that the name ends there, so "/dev/nullx" stays in the text. The blank
  // put in its place keeps the words on either side apart.
  static const QRegularExpression re =
      make_regex(R"((?:[0-9]+|&)?(?:>>?|<)\s*/dev/null(?=$|[\s;|&)]))");
  return common::re_sub_literal(re, command, QStringLiteral(" "));
}

}  // namespace

// An empty `home` that was passed explicitly is kept and turns home expansion off; only an absent
// one falls back to the environment.
CommandPolicy::CommandPolicy(ShellPlatform platform, QString root_path, std::optional<QString> home)
    : platform_(platform), root_path_(std::move(root_path)), home_(home ? *home : default_home()) {}

bool CommandPolicy::is_dangerous_command(const QString& command) {
  const QString lowered = py_strip(py_lower(command));
  if (matches_denylist(lowered)) return true;
  const QString canonical = canonical_spelling(lowered);
  if (canonical != lowered && matches_denylist(canonical)) return true;
  // "RM  -fr  $HOME/x" arrives here as "rm", "-fr", "~/x". No list entry contains "rm -fr", but
  // the flag entry made from "rm -rf ~" matches.
  const QStringList tokens = canonical.split(' ', Qt::SkipEmptyParts);
  return std::any_of(flag_entries().begin(), flag_entries().end(),
                     [&](const FlagEntry& entry) { return matches_flag_entry(tokens, entry); });
}

QString CommandPolicy::expand_home(const QString& token) const {
  if (windows() || home_.isEmpty()) return token;
  // Only a whole first component is replaced: with home "/home/me", "~/x" becomes "/home/me/x",
  // while "~other/x" stays as it is.
  static const QRegularExpression home_re = make_regex(R"(^(?:~|\$HOME|\$\{HOME\})(?=/|$))");
  const auto m = home_re.match(token);
  return m.hasMatch() ? home_ + token.mid(m.capturedLength()) : token;
}

bool CommandPolicy::is_absolute(const QString& path) const {
  if (windows()) {
    static const QRegularExpression re = make_regex(R"(^(?:[A-Za-z]:|\\\\|//))");
    return re.match(path).hasMatch();
  }
  return path.startsWith('/');
}

QString CommandPolicy::join_root(const QString& relative) const {
  if (windows()) return WindowsCommandTranslator(platform_, root_path_).under_root(relative);
  // filePath neither resolves ".." nor refuses an absolute argument, so the result must still go
  // through `is_inside_root`.
  return QDir(root_path_).filePath(relative);
}

bool CommandPolicy::is_inside_root(const QString& path) const {
  if (!windows()) return workspace::is_within_root(root_path_, path, false);
  const auto root = parse_windows_path(root_path_);
  const auto target = parse_windows_path(path);
  if (!root || !target || root->anchor != target->anchor) return false;
  if (target->parts.size() < root->parts.size()) return false;
  // Comparing whole components keeps "c:\proj2" out of the root "c:\proj", which a plain text
  // prefix would let in. The root itself counts as inside.
  for (int i = 0; i < root->parts.size(); ++i) {
    if (root->parts[i] != target->parts[i]) return false;
  }
  return true;
}

namespace {

// Whether `entry` (a system folder) starts a path in `text`: not where it
// continues a name, so a project's ".venv/bin/python" or "src/lib/x" is not
// "/bin/" or "/lib/", while "x;/bin/sh" and "$(/bin/sh)" still are.
bool names_system_path(const QString& text, const QString& entry) {
  // An occurrence inside a name does not end the search: in "src/lib/x /lib/y" the one at 3
  // follows "c" and is passed over, the one at 10 follows a blank and counts.
  for (qsizetype at = text.indexOf(entry); at >= 0; at = text.indexOf(entry, at + 1)) {
    if (at == 0 || !entry.startsWith(QLatin1Char('/'))) return true;
    const QChar before = text.at(at - 1);
    const bool continues_a_name = before.isLetterOrNumber() || before == QLatin1Char('.') ||
                                  before == QLatin1Char('_') || before == QLatin1Char('-');
    if (!continues_a_name) return true;
  }
  return false;
}

}  // namespace

bool CommandPolicy::is_path_escape_attempt(const QString& command) const {
  if (root_path_.isEmpty()) return false;
  if (!trusted_program_.isEmpty()) {
    const QString lead = py_strip(command);
    for (const QString& form : {QLatin1Char('\'') + trusted_program_ + QLatin1Char('\''),
                                QLatin1Char('"') + trusted_program_ + QLatin1Char('"'), trusted_program_}) {
      if (lead.startsWith(form + QLatin1Char(' '))) {
        // The copy has no trusted program, so the recursion goes one level deep and a second
        // mention of the program is checked like any other argument.
        CommandPolicy rest(*this);
        rest.trusted_program_.clear();
        return rest.is_path_escape_attempt(lead.mid(form.size() + 1));
      }
    }
  }
  const QString trimmed = py_strip(command);

  static const QRegularExpression cd_re =
      make_regex(R"(^(?:cd|chdir)\s+(.+)$)", common::RegexFlag::IgnoreCase | common::RegexFlag::DotAll);
  const auto cd = cd_re.match(trimmed);
  // The pattern takes everything after `cd` as one folder, so names with blanks stay whole. With
  // several lines it would swallow the later ones too, so those commands go to the checks below.
  if (cd.hasMatch() && !trimmed.contains('\n') && !trimmed.contains('\r')) {
    const QString target = expand_home(common::py_strip_chars(py_strip(cd.captured(1)), kQuoteChars));
    const QString resolved = is_absolute(target) ? target : join_root(target);
    if (!is_inside_root(resolved)) {
      spdlog::warn("Path escape attempt detected: {}", command);
      return true;
    }
  }

  // Must come before both remaining checks: "/dev/" is a system entry, and "/dev/null" would also
  // be an absolute token outside the root.
  const QString checked = windows() ? command : without_dev_null_redirections(command);
  const QString lowered = py_lower(checked);
  for (const char* entry : kSystemPaths) {
    if (names_system_path(lowered, QString::fromUtf8(entry))) {
      spdlog::warn("System directory access attempt: {}", command);
      return true;
    }
  }

  // Tokens come from the text before lower-casing, since Unix paths and `$HOME` depend on case.
  for (const QString& piece : common::py_split_whitespace(checked)) {
    const QString token = expand_home(common::py_strip_chars(piece, kQuoteChars));
    if (token.isEmpty()) continue;
    if (windows() && WindowsCommandTranslator::is_windows_switch_token(token)) continue;
    if (is_absolute(token) && !is_inside_root(token)) {
      spdlog::warn("[SECURITY] Path escape via argument: {}", token);
      return true;
    }
    // Dots alone are no reason to refuse: with root "/p", "src/../a" stays inside and passes,
    // while "../x" leaves it.
    if (token.contains(QStringLiteral("..")) && !is_inside_root(join_root(token))) {
      spdlog::warn("[SECURITY] Path traversal via argument: {}", token);
      return true;
    }
  }
  return false;
}

}  // namespace zelo::terminal
