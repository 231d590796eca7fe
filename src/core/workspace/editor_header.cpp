/*
 * Words the document's state for the editor's header from two halves, the text (recovered, cut
 * short) and the disk (changed, deleted), which are phrased apart and then combined. The list of
 * forms loses detail step by step and ends with the bare mark, so it is never empty. The tooltip
 * is built separately from the same state.
 */
#include "core/workspace/editor_header.h"

#include "core/workspace/open_document.h"
#include "core/workspace/open_file_roads.h"
#include "core/workspace/open_file_table.h"

namespace zelo::workspace {

EditorHeader editor_header(const OpenDocument& document) {
  const OpenFileState state = document.state();
  const bool unsaved = holds_unsaved_text(state);
  const bool is_recovered = recovered(state.text);
  const std::optional<CutShortText>& cut = document.recovered_cut();
  const QString mark = unsaved ? QStringLiteral("EDITOR ●") : QStringLiteral("EDITOR");

  // The recovered text in words, whole to brief; the disk in words, whole
  // to brief.
  QStringList text_words;
  // Recovered text without cut details is worded as plain "recovered", since the longest phrase
  // needs them.
  if (is_recovered && cut && state.text == TextState::RecoveredCut) {
    text_words << QStringLiteral("recovered, cut short: %1").arg(cut_short_words(*cut))
               << QStringLiteral("recovered, cut short") << QStringLiteral("cut short");
  } else if (is_recovered) {
    text_words << QStringLiteral("recovered");
  }
  QStringList disk_words;
  if (state.disk == DiskState::Deleted) disk_words << QStringLiteral("deleted on disk") << QStringLiteral("deleted");
  if (state.disk == DiskState::Changed) disk_words << QStringLiteral("changed on disk") << QStringLiteral("changed");

  EditorHeader header;
  const auto form = [&](const QString& words) {
    header.forms << (words.isEmpty() ? mark : QStringLiteral("%1 %2").arg(mark, words));
  };
  // Disk words outlast text words as room shrinks. Whole recovered text with a changed file gives,
  // after the mark: "recovered, changed on disk", "recovered, changed", "changed on disk",
  // "changed", then nothing.
  if (!disk_words.isEmpty()) {
    for (const QString& text : text_words) form(QStringLiteral("%1, %2").arg(text, disk_words.first()));
    if (!text_words.isEmpty()) form(QStringLiteral("%1, %2").arg(text_words.last(), disk_words.last()));
    for (const QString& disk : disk_words) form(disk);
  } else {
    for (const QString& text : text_words) form(text);
  }
  form(QString());
  header.forms.removeDuplicates();

  // The hover caption names the whole state, whatever form fits.
  QStringList said;
  // Typed and Undone add no words to the forms above, so only this caption spells them out.
  switch (state.text) {
    case TextState::RecoveredCut:
      // Missing cut details become a default CutShortText here, so the empty optional is not read.
      said << QStringLiteral("Recovered text, cut short: %1 (its end is missing), not saved yet; Save asks before it "
                             "writes it over the file")
                  .arg(cut_short_words(cut.value_or(CutShortText{})));
      break;
    case TextState::RecoveredWhole:
      said << QStringLiteral("Recovered text, not saved yet; Save writes it to the file");
      break;
    case TextState::Typed:
      said << QStringLiteral("Unsaved changes");
      break;
    case TextState::Undone:
      said << QStringLiteral("Back at the saved text; your undone typing is a Redo away (Ctrl+Y)");
      break;
    case TextState::Clean:
      break;
  }
  if (state.disk == DiskState::Deleted) {
    said << QStringLiteral("The file was deleted or moved away on disk; Save writes it again where it was");
  } else if (state.disk == DiskState::Changed) {
    // The wording turns on what the user can do next: with unsaved text, a save meets the other
    // writer's change; without it, a reload fetches the disk's text.
    said << (unsaved ? QStringLiteral("The file was changed on disk by %1; Save asks before it overwrites that change")
                           .arg(disk_writer_name(document.changed_by()))
                     : QStringLiteral("The file was changed on disk by %1; the editor shows the text last loaded or "
                                      "saved: click the file in the explorer to reload it")
                           .arg(disk_writer_name(document.changed_by())));
  }
  // The sentences carry no closing full stop because the join puts one between them. A clean text
  // with nothing to say of the disk leaves the tooltip empty.
  header.tooltip = said.join(QStringLiteral(". "));
  return header;
}

}  // namespace zelo::workspace
