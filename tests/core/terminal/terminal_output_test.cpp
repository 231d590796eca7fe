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
  // The checks are EXPECT, not ASSERT, so a bad row does not stop the ones after it; the trace
  // puts the row's name into the failure message.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto type = output_type_from_name(QString::fromLatin1(row.name));
    EXPECT_EQ(type, row.type);
    // Asks for the prefix of the type that was returned, not of row.type, so the two functions are
    // tested chained.
    EXPECT_EQ(output_prefix(type), QString::fromLatin1(row.prefix));
  }
}

// One row of a text table: why it is there, the input, what it must give.
struct TextRow {
  const char* why;
  // A plain literal converts to QString only up to its first NUL. Rows with a NUL inside therefore
  // call fromUtf8 with an explicit length: "a\0b\x07" is 4 bytes.
  QString in;
  QString out;
};

void expect_rows(const std::vector<TextRow>& rows, QString (*form)(const QString&)) {
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(form(row.in), row.out);
  }
}

// A carriage return moves to column 0 without erasing. In "abcdef\rXY\n", XY replaces a and b
// while cdef stays, giving "XYcdef\n"; a CR with nothing written after it leaves the line alone.
// Escape sequences are dropped whole, while stray control characters turn into caret notation. BEL
// is both: it vanishes as the end of an OSC but shows as ^G by itself.
TEST(TerminalOutput, DisplayFormIsWhatATerminalScreenLeaves) {
  expect_rows({
      {"plain text is untouched", "a\tb\nc\n", "a\tb\nc\n"},
      {"colour escapes vanish", "\x1b[1;31mred\x1b[0m plain\n", "red plain\n"},
      {"a window title (OSC ended by BEL) vanishes", "\x1b]0;title\x07text", "text"},
      {"an OSC ended by ESC backslash vanishes", "\x1b]8;;http://x\x1b\\link", "link"},
      {"an escape cut off at the end vanishes", "done\x1b[3", "done"},
      {"a progress bar shows its last state", "10%\r50%\r100%\n", "100%\n"},
      {"a shorter overwrite keeps the rest of the line", "abcdef\rXY\n", "XYcdef\n"},
      {"a trailing CR and CR LF change nothing", "one\r\ntwo\r", "one\ntwo"},
      {"NUL and BEL become visible", QString::fromUtf8("a\0b\x07", 4), "a^@b^G"},
      {"DEL becomes visible", QString::fromLatin1("x\x7fy"), "x^?y"},
      {"a character-set escape (ESC, intermediate, final) vanishes", "a\x1b(Bb", "ab"},
      {"the replacement character of invalid UTF-8 stays", QString::fromUtf8("\xff\xfe ok"), QString::fromUtf8("\uFFFD\uFFFD ok")},
  }, display_output_text);
}

// Here control characters are named in angle brackets instead of being acted on. The display form
// would overwrite "rm -r x\recho safe" to just "echo safe", so the person approving would never
// see the rm. A line feed gets its mark and still breaks the line; a tab, untouched in the display
// form, is marked too.
TEST(TerminalOutput, ApprovalFormHidesNothing) {
  expect_rows({
      {"an ordinary command is shown as it is", "npm run build && echo 'ok'", "npm run build && echo 'ok'"},
      {"a line break is marked and kept", "ls\nrm -r build", "ls<LF>\nrm -r build"},
      {"a carriage return that would hide the start is marked", "rm -r x\recho safe", "rm -r x<CR>echo safe"},
      {"escape sequences cannot repaint the bar", "echo \x1b[8mhidden", "echo <ESC>[8mhidden"},
      {"NUL and DEL are named", QString::fromUtf8("a\0b\x7f", 4), "a<NUL>b<DEL>"},
      {"a right-to-left override is named", QString::fromUtf8("echo \u202Eexe.txt"), "echo <U+202E>exe.txt"},
      {"zero-width characters are named", QString::fromUtf8("r\u200Bm x"), "r<U+200B>m x"},
      {"a tab is marked", "a\tb", "a<TAB>b"},
      {"other scripts pass", QString::fromUtf8("echo çalıştı"), QString::fromUtf8("echo çalıştı")},
  }, visible_command_text);
}

}  // namespace
}  // namespace zelo::terminal
