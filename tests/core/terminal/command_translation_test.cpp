/*
 * Checks how Unix and cmd style commands are rewritten for PowerShell. Translation turns a known
 * command or pipeline into cmdlets and hands back what it cannot translate; a separate check then
 * explains why some of those would not work. Normalisation is a further rewrite that maps paths
 * into the project root and replaces separators, line by line. The static helpers for quotes,
 * tokens, pipes and switches are tested on their own, and on Unix platforms the translator must
 * change nothing.
 */
#include <gtest/gtest.h>

#include "core/terminal/windows_command_translator.h"

namespace zelo::terminal {
namespace {

// Expected paths below are spelled with this root, so changing it means changing the normalisation
// rows too.
const QString kRoot = QStringLiteral("C:\\proj");

WindowsCommandTranslator windows_translator() { return WindowsCommandTranslator(ShellPlatform::Windows, kRoot); }

struct TranslationRow {
  const char* input;
  const char* expected;
};

// Translation is all or nothing: one unsupported flag or pipe stage returns the whole command,
// merely trimmed. Values are quoted for PowerShell, so it's becomes 'it''s', and grep's a\|b
// becomes the regex a|b. The /i of findstr disappears because Select-String ignores case by
// default. An echo fallback after || runs when the first command yields no output, as the Count
// test in the expected text shows.
TEST(WindowsTranslationTest, PipelineTranslations) {
  const auto t = windows_translator();
  const TranslationRow rows[] = {
      {"find . -name main.js", "Get-ChildItem -Recurse -Filter 'main.js'"},
      {"find src -type f -maxdepth 2 -name app.py", "Get-ChildItem 'src' -File -Recurse -Depth 2 -Filter 'app.py'"},
      {"find src -name app.py 2>/dev/null",
       "Get-ChildItem 'src' -Recurse -Filter 'app.py' -ErrorAction SilentlyContinue"},
      {"find . -type d -name \"it's\"", "Get-ChildItem -Recurse -Filter 'it''s'"},
      {"grep -r fetch src --include=app.js",
       "Get-ChildItem 'src' -Recurse -File -Include 'app.js' | Select-String -Pattern 'fetch'"},
      {"grep -r -v \"a\\|b\" --include \"*.js\" --include=*.ts 2>nul",
       "Get-ChildItem -Recurse -File -Include '*.js', '*.ts' -ErrorAction SilentlyContinue | Select-String "
       "-Pattern 'a|b' -NotMatch -ErrorAction SilentlyContinue"},
      {"findstr /i TODO a.txt b.txt", "Select-String -Path 'a.txt', 'b.txt' -Pattern 'TODO'"},
      {"Get-ChildItem src | grep -v test", "Get-ChildItem src | Where-Object { $_ -notmatch 'test' }"},
      {"Get-ChildItem src | grep -i Test | head -5",
       "Get-ChildItem src | Select-String -Pattern 'Test' | Select-Object -First 5"},
      {"dir | tail -n", "dir | tail -n"},  // tail count not digits: untranslatable, trimmed
      {"dir | tail 3", "dir | Select-Object -Last 3"},
      {"dir | findstr /v node", "dir | Where-Object { $_ -notmatch 'node' }"},
      {"Get-ChildItem logs || echo 'no logs'",
       "$__zelo_output = @(& { Get-ChildItem logs }); if ($__zelo_output.Count -gt 0) { $__zelo_output } else { "
       "Write-Output 'no logs' }"},
      {"dir /s /b", "Get-ChildItem -Recurse -Name"},
      {"dir 2>nul", "dir -ErrorAction SilentlyContinue"},
      {"ls -la src", "dir src"},
      {"Get-ChildItem x 2>/dev/null", "Get-ChildItem x -ErrorAction SilentlyContinue"},
      // Untranslatable: returned trimmed.
      {"  find . -newer x  ", "find . -newer x"},
      {"grep -rn fetch .", "grep -rn fetch ."},
      {"Get-Content app.log | head -5", "Get-Content app.log | head -5"},
      {"echo ok || echo 'fail'", "echo ok || echo 'fail'"},
      {"ls -la | wc -l", "ls -la | wc -l"},
      {"find . -maxdepth two", "find . -maxdepth two"},
      {"findstr /v x a.txt", "findstr /v x a.txt"},
      {"findstr onlypattern", "findstr onlypattern"},
      {"echo \"a | b\"", "echo \"a | b\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(t.translate_compat_command(QString::fromUtf8(row.input)), QString::fromUtf8(row.expected)) << row.input;
  }
  // An empty or blank command comes back as given.
  EXPECT_EQ(t.translate_compat_command(QStringLiteral("   ")), QStringLiteral("   "));
}

// An empty string means there is no objection. One sentence is returned even when several parts do
// not fit: "ls -la | wc -l" gets only the one about ls. Quotes around a program name do not hide
// it, as the "tail" row shows.
TEST(WindowsTranslationTest, IncompatibilitySentences) {
  const auto t = windows_translator();
  const TranslationRow rows[] = {
      {"echo ok || echo 'fail'", "PowerShell 5 does not support '||'; use if/else or ';' with explicit checks."},
      {"type x 2>NUL",
       "Unix/cmd-style stderr redirection is not valid here; use PowerShell-native error handling such as "
       "-ErrorAction SilentlyContinue."},
      {"grep -rn fetch .", "'grep' is not available in this PowerShell terminal; use Select-String instead."},
      {"Get-Content app.log | head -5",
       "'head' is not available in this PowerShell terminal; use Select-Object -First instead."},
      {"cat x | \"tail\"", "'tail' is not available in this PowerShell terminal; use Select-Object -Last instead."},
      {"find . -name x -newer y",
       "GNU find syntax is not supported in this PowerShell terminal; use Get-ChildItem with -Recurse/-Filter "
       "instead."},
      {"ls -la | wc -l",
       "Unix-style ls flags are not supported in this PowerShell terminal; use Get-ChildItem parameters instead."},
      {"find . -newer x", ""},
      {"ls -l", ""},
      {"npm test", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(t.incompatibility_reason(QString::fromUtf8(row.input)), QString::fromUtf8(row.expected)) << row.input;
  }
}

// Absolute Unix paths are moved under the root: /var/www becomes C:\proj\var\www, while /home/ali
// counts as the root itself, so /home/ali/notes/a.txt becomes C:\proj\notes\a.txt. This applies
// only where a path starts, which leaves x/home/y alone. Text in quotes keeps its && and its bars,
// and outside them && becomes a semicolon, taken from the left, so &&& leaves one & behind.
TEST(WindowsTranslationTest, Normalisation) {
  const auto t = windows_translator();
  const TranslationRow rows[] = {
      {"sudo mkdir -p ~/site/css", "mkdir C:\\proj\\site\\css"},
      {"cd /var/www", "cd C:\\proj\\var\\www"},
      {"pwd", "cd"},
      {"python -m venv venv && venv/Scripts/activate", "python -m venv venv ; venv\\\\Scripts\\\\activate"},
      {"cat /home/ali/notes/a.txt", "cat C:\\proj\\notes\\a.txt"},
      {"cd /home/ali", "cd C:\\proj"},
      {"cd ~", "cd C:\\proj\\"},
      {"type \"/etc/hosts\"", "type \"C:\\proj\\etc\\hosts\""},
      {"echo x/home/y", "echo x/home/y"},
      {"mkdir -p", "mkdir"},
      {"ls -l \"my dir\"", "dir \"\"my dir\"\""},
      {"ls -a src lib", "dir \"src lib\""},
      {"dir /S \"/a.b\" docs", "Get-ChildItem \"C:\\proj\\a.b\" docs -Recurse"},
      {"echo \"a && b\" && echo c&&echo d", "echo \"a && b\" ; echo c;echo d"},
      {"echo 'x|y'   z", "echo 'x|y' z"},
      {"a &&& b", "a ;& b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(t.normalize_segment(QString::fromUtf8(row.input)), QString::fromUtf8(row.expected)) << row.input;
  }
  // Lines are normalised one by one; line breaks inside quotes stay.
  EXPECT_EQ(t.normalize_command(QStringLiteral("pwd\r\nls -la\necho \"a\nb\"")),
            QStringLiteral("cd\ndir\necho \"a\nb\""));
}

TEST(WindowsTranslationTest, Helpers) {
  using T = WindowsCommandTranslator;
  // A quote groups words only at the start of a token, and its closing quote ends the token, so "b
  // c"d gives two tokens. Inside a word it is an ordinary character, so g"h i" splits at the
  // space. An unclosed quote runs to the end of the text.
  EXPECT_EQ(T::split_command_tokens(QStringLiteral("a \"b c\"d 'e f' g\"h i\" \"open")),
            (QStringList{"a", "\"b c\"", "d", "'e f'", "g\"h", "i\"", "\"open"}));
  EXPECT_EQ(T::strip_matching_quotes(QStringLiteral("\"x\"")), QStringLiteral("x"));
  EXPECT_EQ(T::strip_matching_quotes(QStringLiteral("'x\"")), QStringLiteral("'x\""));
  // A lone quote is both the first and the last character, so stripping needs at least two
  // characters to work on.
  EXPECT_EQ(T::strip_matching_quotes(QStringLiteral("\"")), QStringLiteral("\""));
  EXPECT_EQ(T::powershell_quote(QStringLiteral("it's")), QStringLiteral("'it''s'"));
  // Every character PowerShell takes for a single quote is doubled, or a
  // value like "a’; Remove-Item x; ’" would end the string early.
  const struct {
    const char* value;
    const char* quoted;
  } quotes[] = {
      {"a\u2018b", "'a\u2018\u2018b'"},
      {"a\u2019; Remove-Item x; \u2019", "'a\u2019\u2019; Remove-Item x; \u2019\u2019'"},
      {"\u201a\u201b", "'\u201a\u201a\u201b\u201b'"},
      {"'\u2019'", "'''\u2019\u2019'''"},
      {"\u201c\u2032\"", "'\u201c\u2032\"'"},  // double quotes and primes are not single quotes
      {"", "''"},
  };
  for (const auto& q : quotes) {
    EXPECT_EQ(T::powershell_quote(QString::fromUtf8(q.value)), QString::fromUtf8(q.quoted)) << q.value;
  }
  // Parts are trimmed and empty ones dropped, so || splits just like a single bar. A caller that
  // cares about the difference has to look for || first.
  EXPECT_EQ(T::split_unquoted_pipes(QStringLiteral(" a | 'b|c' || d ")), (QStringList{"a", "'b|c'", "d"}));
  // A CR LF pair is one break and a lone CR is another, which leaves an empty line between them.
  // Empty lines are kept here, unlike empty pipe parts.
  EXPECT_EQ(T::split_unquoted_linebreaks(QStringLiteral("a\r\n\rb'\n'c")), (QStringList{"a", "", "b'\n'c"}));

  // The word echo is matched in any case and its text comes back without quotes. When no fallback
  // is found, the first value is the command and the second is empty; a || inside quotes does not
  // count as the operator.
  const auto fallback = T::extract_echo_fallback(QStringLiteral(" dir x || ECHO \"none\" "));
  EXPECT_EQ(fallback.first, QStringLiteral("dir x"));
  EXPECT_EQ(fallback.second, QStringLiteral("none"));
  EXPECT_EQ(T::extract_echo_fallback(QStringLiteral("a || b")).second, std::nullopt);
  EXPECT_EQ(T::extract_echo_fallback(QStringLiteral("a || b")).first, QStringLiteral("a || b"));
  EXPECT_EQ(T::extract_echo_fallback(QStringLiteral("echo '||' x")).second, std::nullopt);

  // A switch is a slash with one or two letters or a question mark, optionally followed by a colon
  // and a value.
  for (const char* yes : {"/S", "/b", "/AD", "/A:H", "/?", "\"/s\"", "/d:+x-1"}) {
    EXPECT_TRUE(T::is_windows_switch_token(QString::fromUtf8(yes))) << yes;
  }
  // Three letters, a dot or a second separator make the token a path. This matters for dir, where
  // /S turns into -Recurse but "/a.b" has to be mapped under the root.
  for (const char* no : {"/usr", "/s/x", "/a.b", "/", "s", "/a\\b", "/ABC"}) {
    EXPECT_FALSE(T::is_windows_switch_token(QString::fromUtf8(no))) << no;
  }
}

// Unchanged means exact: the first command keeps its outer spaces, which the Windows translator
// would trim. The incompatibility check also stays silent here, even for commands it objects to on
// Windows.
TEST(WindowsTranslationTest, UnixPlatformsLeaveEverythingUnchanged) {
  for (ShellPlatform platform : {ShellPlatform::Linux, ShellPlatform::MacOS}) {
    const WindowsCommandTranslator t(platform, QStringLiteral("/tmp/proj"));
    for (const char* command : {"  find . -name main.js ", "grep -rn x . || echo 'no'", "sudo mkdir -p ~/a", "pwd",
                                "a && b", ""}) {
      const QString c = QString::fromUtf8(command);
      EXPECT_EQ(t.translate_compat_command(c), c);
      EXPECT_EQ(t.incompatibility_reason(c), QString());
      EXPECT_EQ(t.normalize_command(c), c);
    }
  }
}

}  // namespace
}  // namespace zelo::terminal
