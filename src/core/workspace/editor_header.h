#pragma once
// What the editor's header says of the open document: its state (unsaved,
// recovered, changed or deleted on disk) in forms from the whole text down
// to the mark alone, so a narrow header shows the longest form that fits
// and never a word cut in two; the hover caption says it whole.
#include <QString>
#include <QStringList>

namespace zelo::workspace {

class OpenDocument;

struct EditorHeader {
  // Longest first; the first is the whole state.
  QStringList forms;
  QString tooltip;
};

// The marks follow the disk: a file changed or deleted there is marked
// whether or not the editor holds edits of its own.
EditorHeader editor_header(const OpenDocument& document);

}  // namespace zelo::workspace
