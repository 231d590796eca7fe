#pragma once
// Text from a file or a peer shown with nothing hidden.
//
// A name read from a file (a recent entry, a value of an imported settings
// file) can hold characters that change what the user sees without showing
// themselves: a line break that pushes the rest out of a one-line label, a
// carriage return, a right-to-left override that shows "gnp.exe" as
// "exe.png". Shown through `visible_text`, each of them stands as a plain
// ASCII mark, so what the user reads is what the text holds.
#include <QString>
#include <QStringView>

namespace zelo::common {

enum class LineBreaks {
  Mark,  // a line feed is "<LF>" and the text stays on one line
  Keep,  // a line feed is "<LF>" followed by the line break itself
};

// The text with control characters by name ("<LF>", "<CR>", "<TAB>",
// "<ESC>", "<NUL>", "<DEL>") and the characters that reorder or hide text
// (C1 controls, bidirectional marks, embeddings, overrides and isolates,
// zero-width characters, the byte-order mark, the soft hyphen, the line
// and paragraph separators) as "<U+XXXX>". Any other character is kept.
QString visible_text(QStringView text, LineBreaks line_breaks = LineBreaks::Mark);

}  // namespace zelo::common
