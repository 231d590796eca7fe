#include "core/workspace/open_file_table.h"

namespace zelo::workspace {

bool recovered(TextState text) { return text == TextState::RecoveredWhole || text == TextState::RecoveredCut; }

bool holds_unsaved_text(OpenFileState state) {
  return state.text == TextState::Typed || recovered(state.text) || state.disk == DiskState::Deleted;
}

bool holds_users_text(OpenFileState state) { return holds_unsaved_text(state) || state.text == TextState::Undone; }

RoadRule road_rule(OpenFileState state, FileRoad road, bool question_up) {
  using Act = RoadAct;
  using Q = RoadQuestion;
  const bool unsaved = holds_unsaved_text(state);
  switch (road) {
    case FileRoad::Save:
      // A cut text over its file is always asked about, whatever the disk.
      if (state.text == TextState::RecoveredCut) return {Act::Ask, Q::CutText};
      if (state.disk == DiskState::Changed) return {Act::Ask, Q::OverwriteReloadCancel};
      if (state.disk == DiskState::Deleted) return {Act::Ask, Q::WriteAgain};
      return {Act::Apply};
    case FileRoad::UndoRedo:
      // The user's own edit, and nothing else: never a reload, whatever the
      // disk holds (the header keeps its mark).
      return {Act::Apply};
    case FileRoad::Reload:
      // The user chose the disk's text: what the editor held stays an undo
      // away.
      return {Act::Apply};
    case FileRoad::WatcherLook:
    case FileRoad::ModelWritesThisFile:
      // The disk agrees again: the marks go. A clean editor shows a changed
      // file anew; anything of the user's stays, marked.
      if (state.disk == DiskState::Same) return {Act::Apply};
      if (state.text == TextState::Clean && state.disk == DiskState::Changed) return {Act::Apply};
      return {Act::Tell};
    case FileRoad::ModelWritesOtherFile:
    case FileRoad::SessionRestore:
      // Roads the user did not start never ask about the user's text nor
      // replace it. While a question is up (it may settle that text: a save)
      // they wait for the answer and are decided as things are then.
      if (!holds_users_text(state)) return {Act::Apply};
      return question_up ? RoadRule{Act::Wait} : RoadRule{Act::Keep};
    case FileRoad::StartupOffer:
      // One question at a time; and the editor holds one recovered text:
      // the others wait until it is saved or discarded (or the next start).
      if (question_up || recovered(state.text)) return {Act::Wait};
      return {Act::Ask, Q::Offer};
    case FileRoad::Exit:
      return unsaved ? RoadRule{Act::Ask, Q::SaveDiscardCancel} : RoadRule{Act::Apply};
    case FileRoad::StopSignal:
      return unsaved ? RoadRule{Act::Ask, Q::TimedSaveDiscardCancel} : RoadRule{Act::Apply};
  }
  return {};
}

QString size_text(int64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1024.0) return QStringLiteral("%1 KB").arg(kb, 0, 'f', 1);
  return QStringLiteral("%1 MB").arg(kb / 1024.0, 0, 'f', 1);
}

QString cut_short_words(const CutShortText& cut) {
  return QStringLiteral("%1 of %2 were written").arg(size_text(cut.written_bytes), size_text(cut.whole_bytes));
}

const char* text_state_name(TextState text) {
  switch (text) {
    case TextState::Clean:
      return "clean";
    case TextState::Undone:
      return "undone (typing a redo away)";
    case TextState::Typed:
      return "typed";
    case TextState::RecoveredWhole:
      return "recovered whole";
    case TextState::RecoveredCut:
      return "recovered cut";
  }
  return "?";
}

const char* disk_state_name(DiskState disk) {
  switch (disk) {
    case DiskState::Same:
      return "disk unchanged";
    case DiskState::Changed:
      return "disk changed";
    case DiskState::Deleted:
      return "disk deleted";
  }
  return "?";
}

const char* file_road_name(FileRoad road) {
  switch (road) {
    case FileRoad::Save:
      return "the user's Save";
    case FileRoad::UndoRedo:
      return "Undo / Redo";
    case FileRoad::Reload:
      return "the user's Reload";
    case FileRoad::WatcherLook:
      return "the watcher's look";
    case FileRoad::ModelWritesThisFile:
      return "the model writes this file";
    case FileRoad::ModelWritesOtherFile:
      return "the model writes another file";
    case FileRoad::SessionRestore:
      return "the session's restore";
    case FileRoad::StartupOffer:
      return "a start-up offer";
    case FileRoad::Exit:
      return "Exit";
    case FileRoad::StopSignal:
      return "SIGTERM";
  }
  return "?";
}

}  // namespace zelo::workspace
