// The start of the editor's text that the spell check reads, taken block by
// block: the spell checker gets from it exactly what it gets from the whole
// text, and a large text is not copied whole.
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "core/diagnostics/diagnostics_controller.h"
#include "ui/controllers/ui_controller.h"

namespace zelo::test {
namespace {

using diagnostics::spelling_text;
using ui::controllers::editor_document_head;
using ui::controllers::editor_document_text;

TEST(EditorDocumentHeadTest, TheSpellCheckerSeesWhatTheWholeTextGivesIt) {
  // Lines of characters outside the basic plane (two UTF-16 units each), a
  // non-breaking space, a line separator inside a block, an empty line, a
  // closing line break and a long line without one.
  const QString mixed = QStringLiteral("kitap okudum\n") + QString::fromUtf8("😀😀😀 emoji\n") +
                        QString::fromUtf8("a\u00a0b\u2028c\n") + QStringLiteral("\n") + QString(40, u'z') + u'\n';
  struct Case {
    const char* why;
    QString text;
  };
  const Case cases[] = {
      {"empty", QString()},
      {"one short line", QStringLiteral("abc")},
      {"mixed lines", mixed.repeated(7)},
      {"mixed lines without a closing break", mixed.repeated(7).chopped(1)},
      {"a single long line", QString(500, u'q')},
      {"a line of emoji before short lines", QString::fromUtf8("😀😀😀😀😀\nab\ncd\nef\n")},
      {"emoji only", QString::fromUtf8("😀").repeated(300) + u'\n' + QString::fromUtf8("😀").repeated(10)},
  };
  QPlainTextEdit editor;
  for (const Case& k : cases) {
    editor.setPlainText(k.text);
    const QString whole = editor_document_text(editor);
    for (qsizetype max : {0, 1, 5, 10, 13, 17, 60, 199, 1000}) {
      const QString head = editor_document_head(editor, max);
      EXPECT_TRUE(whole.startsWith(head)) << k.why << " max " << max;
      EXPECT_EQ(spelling_text(head, max), spelling_text(whole, max)) << k.why << " max " << max;
    }
  }
}

TEST(EditorDocumentHeadTest, ALargeTextIsReadOnlyAsFarAsAsked) {
  QPlainTextEdit editor;
  editor.setPlainText((QString(99, u'a') + u'\n').repeated(20000));  // 2,000,000 characters
  const QString head = editor_document_head(editor, 1000);
  EXPECT_GT(head.size(), 1000);
  EXPECT_LT(head.size(), 2200);
  EXPECT_TRUE(head.endsWith(u'a'));  // whole lines
  EXPECT_EQ(editor_document_head(editor, 10'000'000), editor_document_text(editor));
}

}  // namespace
}  // namespace zelo::test
