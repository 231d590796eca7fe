// The content cleaner every writer applies and the fence stripping of
// WRITE_FILE contents.
#include "core/agent/stale_placeholder_cleanup.h"

#include <gtest/gtest.h>

namespace zelo::agent {
namespace {

TEST(StalePlaceholderCleanupTest, Cases) {
  struct Case {
    const char* why;
    QString path;
    QString in;
    QString out;
  };
  // A removed status line takes one line break with it, so the lines around it join without a
  // blank line and CR LF endings stay whole. The marker inside a line loses only its own text,
  // which leaves the two blanks around it: `start  end`. In the byte order mark case the
  // placeholder still counts as being at the start, although the mark comes before it.
  const std::vector<Case> cases = {
      {"a leaked status line between two rules", "a.css", "a{}\n⚡ File written (real-time): a.css\nb{}", "a{}\nb{}"},
      {"CR LF lines", "a.css", "a{}\r\n  ⏭️ Skipped duplicate: a.css\r\nb{}", "a{}\r\nb{}"},
      {"File updated after a blank is a status line", "x.txt", "one\n File updated: x.txt\ntwo", "one\ntwo"},
      {"File updated after other text stays", "x.js", "log('File updated: x');\n", "log('File updated: x');\n"},
      {"File updated at the line start stays", "x.txt", "File updated: notes\n", "File updated: notes\n"},
      {"the history-cut marker line", "x.py", "a = 1\n... [ara kısım kesildi] ...\nb = 2", "a = 1\nb = 2"},
      {"the marker inside a line", "x.txt", "start ... [ara kısım kesildi] ... end", "start  end"},
      {"a lone CSS placeholder stays", "s.css", "/* CSS_PLACEHOLDER */", "/* CSS_PLACEHOLDER */"},
      {"a CSS placeholder before rules goes", "s.css", "/* CSS_PLACEHOLDER */\nbody{margin:0}", "body{margin:0}"},
      {"a placeholder not at the start stays", "s.css", "body{}\n/* CSS_PLACEHOLDER */", "body{}\n/* CSS_PLACEHOLDER */"},
      {"a Python line placeholder", "m.py", "# CODE_PLACEHOLDER\nprint(1)", "print(1)"},
      {"the mark stays", "a.js", QString(QChar(0xFEFF)) + "/* JS_PLACEHOLDER */\nrun();",
       QString(QChar(0xFEFF)) + "run();"},
      {"other extensions keep their placeholder", "p.html", "/* X_PLACEHOLDER */\n<p>", "/* X_PLACEHOLDER */\n<p>"},
  };
  // EXPECT and not ASSERT, so one failing row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(cleanup_stale_code_placeholders(c.path, c.in), c.out) << c.why;
}

TEST(StalePlaceholderCleanupTest, CodeFencesAtBothEnds) {
  // The closing fence is recognised despite the blanks and the line break after it, and the break
  // before it goes too, so the content ends right at its last tag.
  EXPECT_EQ(strip_code_fence_lines("```html\n<p>x</p>\n```  \n"), "<p>x</p>");
  EXPECT_EQ(strip_code_fence_lines("plain"), "plain");
  EXPECT_EQ(strip_code_fence_lines("a\n```\nb"), "a\n```\nb");  // a fence inside stays
}

}  // namespace
}  // namespace zelo::agent
