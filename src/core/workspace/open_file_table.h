#pragma once
// The open file's state as one value, and the one table that says, for
// every road that reaches the editor's text, what that road does in each
// state. OpenFileRoads asks the table on every road and carries out its
// answer; no road decides by a flag of its own. A new road is a new row.
//
// The state: what the editor's text is (clean; back at the saved text by
// Undo with the typing a Redo away; typed; a recovered text, whole or cut
// short) and what the disk holds against it (the same, changed, deleted).
//
// The answers: apply now; keep (the road yields to the user's text, a line
// says so); tell (the text stays, the disk's change is marked in the
// header and said once); ask (which question); wait (another question is
// up: the road runs once it is answered).
//
// The rules the table holds to:
// - No road loses text: what the editor holds that is nowhere else is
//   written, kept in a recovery copy, or dropped only by the user's answer.
// - A road the user did not start (the watcher, the model, the session's
//   restore, a start-up offer) never asks about the user's text, typed or
//   recovered, nor replaces it.
// - Undo and Redo are the user's own edits: they never reload the file.
// - A recovered text cut short never goes over its file without a question
//   naming both sizes, whose default keeps the file.
//
// Plain values; any thread.
#include <QString>
#include <cstdint>
#include <optional>


namespace zelo::workspace {

// A recovered text that is only the beginning of what was being written (a
// save cut short): how many bytes got to the disk of how many the whole text
// takes, in the file's own encoding.
struct CutShortText {
  int64_t written_bytes = 0;
  int64_t whole_bytes = 0;
  bool operator==(const CutShortText&) const = default;
};

// The disk against what the editor loaded or last saved.
enum class DiskState { Same, Changed, Deleted };

enum class TextState {
  Clean,           // what was loaded or last saved
  Undone,          // back at that text by Undo: the typing is a Redo away
  Typed,           // the user's unsaved edits
  RecoveredWhole,  // a recovered text, whole
  RecoveredCut,    // a recovered text of a save cut short: its beginning only
};

struct OpenFileState {
  TextState text = TextState::Clean;
  DiskState disk = DiskState::Same;
  bool operator==(const OpenFileState&) const = default;
};

enum class FileRoad {
  Save,                  // the user's Save of the open file (Ctrl+S, File > Save, the header's Save)
  UndoRedo,              // the user's Undo or Redo
  Reload,                // the user's Reload (at a click on the changed file, at the save's question)
  WatcherLook,           // a look found the disk changed (the watcher, a terminal command, a restore)
  ModelWritesThisFile,   // the model wrote the open file
  ModelWritesOtherFile,  // the model wrote another file, which its reply would show
  SessionRestore,        // the session's read restores the project's open file
  StartupOffer,          // a recovered text offered at a start
  Exit,                  // Exit and every road that drops the editor's text (close, New File, another file or project)
  StopSignal,            // SIGTERM or SIGINT
};
inline constexpr FileRoad kAllFileRoads[] = {
    FileRoad::Save,       FileRoad::UndoRedo,         FileRoad::Reload,       FileRoad::WatcherLook,
    FileRoad::ModelWritesThisFile, FileRoad::ModelWritesOtherFile, FileRoad::SessionRestore,
    FileRoad::StartupOffer, FileRoad::Exit,          FileRoad::StopSignal};
inline constexpr TextState kAllTextStates[] = {TextState::Clean, TextState::Undone, TextState::Typed,
                                               TextState::RecoveredWhole, TextState::RecoveredCut};
inline constexpr DiskState kAllDiskStates[] = {DiskState::Same, DiskState::Changed, DiskState::Deleted};

enum class RoadAct {
  Apply,  // carried out now, nothing asked
  Keep,   // the editor keeps the user's text; the road yields and a line says so
  Tell,   // the text stays; the disk's change is marked and said once
  Ask,    // the user answers first
  Wait,   // another question is up: the road runs once it is answered
};

enum class RoadQuestion {
  None,
  SaveDiscardCancel,       // the unsaved text before it is dropped (a recovered text named as such)
  TimedSaveDiscardCancel,  // the stop's question, which answers itself by keeping the text
  OverwriteReloadCancel,   // a save over a change on disk
  WriteAgain,              // a save of a file deleted on disk
  CutText,                 // a save of a cut recovered text over its file: both sizes, Cancel the default
  Offer,                   // Open / Discard / Later of a recovered text
};

struct RoadRule {
  RoadAct act = RoadAct::Apply;
  RoadQuestion question = RoadQuestion::None;
  bool operator==(const RoadRule&) const = default;
};

// What `road` does in `state`; `question_up`: a question is up now (a road
// the user did not start waits for it rather than ask on top of it).
RoadRule road_rule(OpenFileState state, FileRoad road, bool question_up = false);

// The editor holds text that is nowhere else: typed, recovered, or the
// text of a file deleted on disk. Exit asks about it; a stop keeps it.
bool holds_unsaved_text(OpenFileState state);
// That, or typing a Redo away: what no road the user did not start may
// replace.
bool holds_users_text(OpenFileState state);
bool recovered(TextState text);

// "2.0 MB" (1024-based, one decimal; bytes and KB for small sizes).
QString size_text(int64_t bytes);
// "2.0 MB of 24.0 MB were written".
QString cut_short_words(const CutShortText& cut);

// Names for logs and test traces.
const char* text_state_name(TextState text);
const char* disk_state_name(DiskState disk);
const char* file_road_name(FileRoad road);

}  // namespace zelo::workspace
