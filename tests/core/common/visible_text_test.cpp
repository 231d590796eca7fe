// Texts from files shown with nothing hidden.
#include "core/common/visible_text.h"

#include <gtest/gtest.h>

namespace zelo::common {
namespace {

TEST(VisibleText, NothingHidesOrReordersWhatIsShown) {
  struct Row {
    const char* why;
    QString text;
    QString shown;
  };
  const Row rows[] = {
      {"an ordinary name stays", QString::fromUtf8("proje_ğüş.py"), QString::fromUtf8("proje_ğüş.py")},
      // A recent entry named "line1\nline2" + RLM + "gnp.exe" read as
      // "line2exe.png" in a menu: the break and the mark show instead.
      {"a line break and a right-to-left mark",
       QString::fromUtf8("line1\nline2\u200Fgnp.exe"), "line1<LF>line2<U+200F>gnp.exe"},
      {"an override", QString::fromUtf8("a\u202Eb"), "a<U+202E>b"},
      {"an isolate and its end", QString::fromUtf8("\u2066x\u2069"), "<U+2066>x<U+2069>"},
      {"carriage return, tab, escape, NUL, DEL", QString::fromUtf8("a\rb\tc\x1b[0m\x7f", 10) + QChar(0),
       "a<CR>b<TAB>c<ESC>[0m<DEL><NUL>"},
      {"a C1 next line", QString::fromUtf8("a\u0085b"), "a<U+0085>b"},
      {"the line and paragraph separators", QString::fromUtf8("a\u2028b\u2029c"), "a<U+2028>b<U+2029>c"},
      {"zero-width space and a byte-order mark", QString::fromUtf8("a\uFEFFb\u200Bc"), "a<U+FEFF>b<U+200B>c"},
      {"characters outside the basic plane stay", QString::fromUtf8("🚀 ok"), QString::fromUtf8("🚀 ok")},
  };
  for (const Row& row : rows) EXPECT_EQ(visible_text(row.text), row.shown) << row.why;
  EXPECT_EQ(visible_text(QStringLiteral("a\nb"), LineBreaks::Keep), "a<LF>\nb");
}

}  // namespace
}  // namespace zelo::common
