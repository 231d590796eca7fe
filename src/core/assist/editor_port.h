#pragma once
// The editor as the assistance features see it: its whole text, the cursor,
// one replacement at a time, the cursor's box on screen and the open file.
//
// Positions are code points, as the engines count them: `offset` counts the
// code points of document_text() before the cursor (each line break one),
// `column` those of the cursor's line before it. A caller that needs UTF-16
// units (a language server's column) converts from the text it read.
//
// The window implements it over its editor widget (EditorTextPort in
// ui/controllers). Threads: UI thread only. A feature that works on a worker
// takes what it needs here first (a snapshot of text and cursor) and comes
// back to the UI thread to apply a result, checking that the cursor has not
// moved meanwhile.
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

namespace zelo::assist {

struct EditorCursor {
  // Code points of document_text() before the cursor.
  int64_t offset = 0;
  // The cursor's line, from 1.
  int line = 1;
  // Code points of the cursor's line before the cursor, from 0.
  int column = 0;
  bool operator==(const EditorCursor&) const = default;
};

class EditorPort {
 public:
  virtual ~EditorPort() = default;

  // The whole text, with the line break the editor keeps after its last
  // line: the document's text (non-breaking spaces kept, every block ending
  // in "\n") plus one "\n", so an empty editor gives "\n".
  virtual QString document_text() const = 0;
  virtual EditorCursor cursor() const = 0;
  // Replaces the code points [start, end) of document_text() with `text`,
  // as one undo step; the cursor ends after the inserted text. Offsets are
  // clamped to the document (the closing line break cannot be replaced) and
  // swapped when given in reverse; start == end inserts.
  virtual void replace_range(int64_t start, int64_t end, const QString& text) = 0;
  // The cursor's box in screen coordinates; nothing when the cursor lies
  // outside the editor's visible area (scrolled away, or the editor hidden).
  virtual std::optional<QRect> cursor_box() const = 0;
  // The open file's path; empty when no file is open (each feature chooses
  // its own placeholder).
  virtual QString active_file_path() const = 0;
};

}  // namespace zelo::assist
