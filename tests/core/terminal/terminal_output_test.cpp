// What the terminal panel shows for raw shell text and for a command waiting
// for approval, and the output types' names and prefixes.
#include <gtest/gtest.h>

#include "core/terminal/terminal_output.h"

namespace zelo::terminal {
namespace {

TEST(TerminalOutput, TypesByNameWithoutRegardToCaseAndTheirPrefixes) {
  struct Row {
    const char* name;
    TerminalOutputType type;
    const char* prefix;
  };
  const std::vector<Row> rows = {
      {"command", TerminalOutputType::Command, "$ "},
      {"error", TerminalOutputType::Error, "ERROR: "},
      {"ERROR", TerminalOutputType::Error, "ERROR: "},  // the shell's error stream
      {"Warning", TerminalOutputType::Warning, "WARNING: "},
      {"success", TerminalOutputType::Success, "SUCCESS: "},
      {"system", TerminalOutputType::System, "[SYSTEM] "},
      {"output", TerminalOutputType::Output, ""},
      {"ai", TerminalOutputType::Output, ""},  // any other tag shows unchanged
      {"", TerminalOutputType::Output, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto type = output_type_from_name(QString::fromLatin1(row.name));
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(output_prefix(type), QString::fromLatin1(row.prefix));
  }
}

TEST(TerminalOutput, DisplayFormIsWhatATerminalScreenLeaves) {
  struct Row {
    const char* why;
    QString raw;
    QString shown;
  };
  const std::vector<Row> rows = {
      {"plain text is untouched", "a\tb\nc\n", "a\tb\nc\n"},
      {"colour escapes vanish", "\x1b[1;31mred\x1b[0m plain\n", "red plain\n"},
      {"a window title (OSC ended by BEL) vanishes", "\x1b]0;title\x07text", "text"},
      {"an OSC ended by ESC backslash vanishes", "\x1b]8;;http://x\x1b\\link", "link"},
      {"an escape cut off at the end vanishes", "done\x1b[3", "done"},
      {"a progress bar shows its last state", "10%\r50%\r100%\n", "100%\n"},
      {"a shorter overwrite keeps the rest of the line", "abcdef\rXY\n", "XYcdef\n"},
      {"a trailing CR and CR LF change nothing", "one\r\ntwo\r", "one\ntwo"},
      {"NUL and BEL become visible", QString::fromUtf8("a\0b\x07", 4), QString::fromUtf8("a␀b␇")},
      {"DEL becomes visible", QString::fromLatin1("x\x7fy"), QString::fromUtf8("x␡y")},
      {"the replacement character of invalid UTF-8 stays", QString::fromUtf8("\xff\xfe ok"), QString::fromUtf8("\uFFFD\uFFFD ok")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(display_output_text(row.raw), row.shown);
  }
}

TEST(TerminalOutput, ApprovalFormHidesNothing) {
  struct Row {
    const char* why;
    QString command;
    QString shown;
  };
  const std::vector<Row> rows = {
      {"an ordinary command is shown as it is", "npm run build && echo 'ok'", "npm run build && echo 'ok'"},
      {"a line break is marked and kept", "ls\nrm -r build", QString::fromUtf8("ls␊\nrm -r build")},
      {"a carriage return that would hide the start is marked", "rm -r x\recho safe", QString::fromUtf8("rm -r x␍echo safe")},
      {"escape sequences cannot repaint the bar", "echo \x1b[8mhidden", QString::fromUtf8("echo ␛[8mhidden")},
      {"a right-to-left override is named", QString::fromUtf8("echo \u202Eexe.txt"), "echo <U+202E>exe.txt"},
      {"zero-width characters are named", QString::fromUtf8("r\u200Bm x"), "r<U+200B>m x"},
      {"a tab is marked", "a\tb", QString::fromUtf8("a␉b")},
      {"other scripts pass", QString::fromUtf8("echo çalıştı"), QString::fromUtf8("echo çalıştı")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(visible_command_text(row.command), row.shown);
  }
}

}  // namespace
}  // namespace zelo::terminal
