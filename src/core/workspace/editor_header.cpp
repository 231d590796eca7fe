#include "core/workspace/editor_header.h"

#include "core/workspace/open_document.h"
#include "core/workspace/open_file_roads.h"

namespace zelo::workspace {

EditorHeader editor_header(const OpenDocument& document) {
  const bool unsaved = document.unsaved();
  const bool recovered = unsaved && document.recovery_copy();
  const QString dot = unsaved ? QStringLiteral(" ●") : QString();
  EditorHeader header;
  // The state in words (`state`, shortened to `brief`), after the title.
  const auto say = [&](const QString& state, const QString& brief) {
    const QString whole = recovered ? QStringLiteral("recovered, %1").arg(state) : state;
    header.forms << QStringLiteral("EDITOR%1 %2").arg(dot, whole) << QStringLiteral("EDITOR%1 %2").arg(dot, state)
                 << QStringLiteral("EDITOR%1 %2").arg(dot, brief);
    if (unsaved) header.forms << QStringLiteral("EDITOR ●");
    header.forms.removeDuplicates();
  };
  if (document.marked_deleted()) {
    say(QStringLiteral("deleted on disk"), QStringLiteral("deleted"));
    header.tooltip = QStringLiteral("The file was deleted or moved away on disk; Save writes it again where it was");
  } else if (document.disk() == DiskState::Changed) {
    say(QStringLiteral("changed on disk"), QStringLiteral("changed"));
    header.tooltip = unsaved ? QStringLiteral("The file was changed on disk by %1; Save asks before it overwrites "
                                              "that change")
                                   .arg(disk_writer_name(document.changed_by()))
                             : QStringLiteral("The file was changed on disk by %1; the editor shows it anew")
                                   .arg(disk_writer_name(document.changed_by()));
  } else if (recovered) {
    header.forms << QStringLiteral("EDITOR ● recovered") << QStringLiteral("EDITOR ●");
    header.tooltip = QStringLiteral("Recovered text, not saved yet; Save writes it to the file");
  } else if (unsaved) {
    header.forms << QStringLiteral("EDITOR ●");
    header.tooltip = QStringLiteral("Unsaved changes");
  } else {
    header.forms << QStringLiteral("EDITOR");
  }
  return header;
}

}  // namespace zelo::workspace
