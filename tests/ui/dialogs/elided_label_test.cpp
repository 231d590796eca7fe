// The one-line label that shortens its text to its width: a path keeps its
// last name readable, a model name keeps both ends, and the whole text is
// the caption only while the label shows less.
#include "ui/dialogs/elided_label.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

using zelo::ui::dialogs::ElidedLabel;
using Elide = ElidedLabel::Elide;

// A single character, so it takes one cell of the monospace font when room is counted.
const QChar kEllipsis(0x2026);

// starts and ends pin the two ends of the result and leave the exact cut open. For a text that
// fits, both hold the whole text.
struct ElideCase {
  const char* why;
  Elide mode;
  QString text;
  int chars;  // room, in characters of a monospace font
  QString starts;
  QString ends;
};

TEST(ElidedLabelTest, ShortensEachKindOfTextWhereItMattersLeast) {
  // The cases count room in characters, which works only with a font whose characters are equally
  // wide.
  const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
  const int cell = metrics.horizontalAdvance(QLatin1Char('x'));
  const std::vector<ElideCase> cases = {
      {"a path that fits is shown whole", Elide::kPath, "/home/u/ZeloAiEditorProject", 40, "/home/u/ZeloAiEditorProject",
       "/home/u/ZeloAiEditorProject"},
      {"a long path loses folders, never its last name", Elide::kPath,
       "/home/a-very-long-user-name/work/2024/ZeloAiEditorProject", 32, "/h", "/ZeloAiEditorProject"},
      {"Windows separators count as well", Elide::kPath, "C:\\Users\\someone.with.a.long.name\\ZeloAiEditorProject",
       30, "C:", "\\ZeloAiEditorProject"},
      {"a trailing separator stays with the name", Elide::kPath, "/srv/projects/customers/archive/Billing/", 20, "/",
       "/Billing/"},
      {"a name wider than the label keeps its start", Elide::kPath, "/x/AVeryLongProjectFolderNameIndeed", 14,
       QString(kEllipsis) + "/AVery", QString(kEllipsis)},
      {"a path without separators is shortened in the middle", Elide::kPath, "ZeloAiEditorProjectWithoutFolders", 16,
       "Zelo", "ders"},
      {"a model name keeps both ends", Elide::kMiddle, "(hf.co/unsloth/Qwen2.5-Coder-32B-Instruct-GGUF:Q4_K_M)", 24,
       "(hf.co", "Q4_K_M)"},
      {"plain text loses its end", Elide::kEnd, "Auto Mode (Debug/Fix) and more", 12, "Auto Mode", QString(kEllipsis)},
  };
  for (const ElideCase& c : cases) {
    SCOPED_TRACE(c.why);
    // For example, the first path has 27 characters and gets 40 cells, so it fits; the 14-cell
    // case has room for 14 characters, any ellipsis included.
    const int width = c.chars * cell;
    // The 14-cell case expects an ellipsis at both ends: the first stands for the dropped folders,
    // the last for the cut end of the name.
    const QString shown = ElidedLabel::elide(c.text, c.mode, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.starts)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
    // Holds in both directions: a shortened text must show an ellipsis, and an unshortened one
    // must not gain any.
    EXPECT_EQ(shown.contains(kEllipsis), shown != c.text) << shown.toStdString();
  }
}

TEST(ElidedLabelTest, CaptionIsTheWholeTextOnlyWhileShortened) {
  ElidedLabel label(QStringLiteral("/home/someone/projects/ZeloAiEditorProject"), Elide::kPath);
  label.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
  EXPECT_LT(label.minimumSizeHint().width(), label.sizeHint().width()) << "a layout may give it less";

  // The size hint is that of the whole text, so half its width forces shortening.
  label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
  // The label is never shown, so grab() makes it paint; shown_text() and the caption are read
  // after that.
  label.grab();
  EXPECT_NE(label.shown_text(), label.text());
  EXPECT_EQ(label.property("tooltip_text").toString(), label.text());

  // The same label grows back, so the caption set above has to be cleared again.
  label.resize(label.sizeHint());
  label.grab();
  EXPECT_EQ(label.shown_text(), label.text());
  EXPECT_TRUE(label.property("tooltip_text").toString().isEmpty());

  // A new, longer text at the same width is shortened and captioned when
  // it is painted.
  label.setText(QStringLiteral("/home/someone/projects/archive/2019/ZeloAiEditorProject"));
  // The width still fits the first path of 42 characters, while the new one has 55. No resize
  // happens in between, so painting alone must notice the change.
  label.grab();
  EXPECT_TRUE(label.shown_text().endsWith(QStringLiteral("/ZeloAiEditorProject")));
  EXPECT_EQ(label.property("tooltip_text").toString(), label.text());
}

}  // namespace
