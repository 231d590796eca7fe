#pragma once
// The editor's open document: the one owner of everything known about the
// text the editor holds and the file it belongs to. The window asks it and
// keeps nothing of its own about it.
//
// - Which file (none: an untitled buffer), and what the editor last loaded
//   from or wrote to it (a LoadedFileRecord: size and digest of the bytes).
// - Whether the editor holds edits of its own (the document's modified
//   state, told by the window as it changes).
// - The disk: the same as recorded, changed (and by whom, when known), or
//   deleted; told once.
// - What each road does with it: a look at the disk (a watcher event, the
//   model's write, a restore, a click on the open file), a save. A move of
//   the file by another program is not followed: the path stays, the file
//   is found deleted there, and whatever appears at the path later is a
//   change of that path. Only the user's own rename (the explorer's) moves
//   the document (moved_to).
//
// The one rule: the editor's unsaved text is replaced only by the user's
// own choice (Reload, Discard). A write to the open file by anyone while
// the editor holds edits leaves the text and its modified state alone: the
// file is marked changed on disk (the user is told once, with who wrote it
// when known) and the next save asks. With no edits the new text is shown.
//
// The roads into it are few and each is the one place its fields change:
// loaded() (a file's text put into the editor from disk), saved() (the
// editor's text written to a file), cleared(), moved_to() and set_edited().
// A field added to what is recorded of a file (its encoding, say) is set
// on those two roads only.
//
// A look at the disk hashes the whole file, so the window takes it in two
// steps: begin_check() on the UI thread hands out the record to compare and
// a ticket, a worker compares (compare_with_disk), and finish_check() back
// on the UI thread judges the comparison. An answer that went stale in
// between is dropped, never acted on: a later look was begun, or the record
// changed (a save, a reload, another file opened, a rename, the editor
// cleared).
//
// UI thread only. The ledger is thread-safe and outlives this object.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/workspace/loaded_file_record.h"
#include "core/workspace/open_file_table.h"

namespace zelo::workspace {

class OwnWriteLedger;

// Who looks at the open file on disk, weightiest last: the application
// after its own writes (the model's turn) says nothing, the watcher tells,
// a restore tells and names itself, a click on the open file asks.
enum class LookTrigger { OwnWrite, Watcher, Restore, UserSelect };

// Who changed the open file on disk, as far as is known.
enum class DiskWriter {
  AnotherProgram,  // nothing says otherwise (another editor, a terminal command, git)
  Assistant,       // the file holds what this application last wrote there (the model's tool call)
  Restore,         // a restore to an earlier message wrote it
};

enum class DiskChangeAction {
  Nothing,      // the disk agrees, or cannot be read, or nothing new is known
  ShowOwnWrite, // the application wrote it, no unsaved edits: show it quietly
  Reload,       // changed by another, no unsaved edits: show it (and say so)
  TellChanged,  // changed under unsaved edits: keep them, mark the file, tell once
  MarkDeleted,  // no longer on disk: keep the text, count it unsaved
  BackOnDisk,   // the disk agrees again after it was marked deleted or changed
};

// What a save of the open file must do first.
enum class SaveCheck {
  Write,       // the disk agrees (or nothing is known): write
  AskChanged,  // another content is on disk: overwrite, reload or cancel
  AskDeleted,  // the file is gone: write it again or cancel
};

class OpenDocument {
 public:
  explicit OpenDocument(OwnWriteLedger* ledger) : ledger_(ledger) {}

  // --- the roads into it ---
  // The text of `path` was put into the editor from disk (an open, a
  // reload); `record` is the file as it was read. The editor is clean.
  void loaded(const QString& path, std::optional<LoadedFileRecord> record);
  // The editor's text was written to `path` (a save, Save As, a stop that
  // kept the text in its file); `record` is what the disk holds now.
  void saved(const QString& path, LoadedFileRecord record);
  // The editor holds no file (an untitled buffer, possibly with text).
  void cleared();
  // The user renamed or moved the file (or a folder holding it) in the
  // explorer: the document follows with its text.
  void moved_to(const QString& path);
  // The editor's own modified state: true while its text differs from what
  // was loaded or saved (an undo back to it clears it); an untitled buffer
  // holding only white space counts as unedited. `redo_typing`: unedited,
  // but edits are a Redo away (an undo back to the saved text).
  void set_edited(bool edited, bool redo_typing = false) {
    edited_ = edited;
    redo_typing_ = !edited && redo_typing;
  }

  // --- what it is ---
  const std::optional<QString>& path() const { return path_; }
  const std::optional<LoadedFileRecord>& record() const { return record_; }
  bool edited() const { return edited_; }
  DiskState disk() const { return disk_; }
  DiskWriter changed_by() const { return changed_by_; }
  bool marked_deleted() const { return disk_ == DiskState::Deleted; }
  // The editor holds text that is nowhere else: its own edits, or the text
  // of a file deleted on disk.
  bool unsaved() const { return edited_ || disk_ == DiskState::Deleted; }
  // The whole state as one value, which the table of roads
  // (open_file_table.h) answers from.
  OpenFileState state() const;

  // --- a look at the disk ---
  struct Check {
    DiskChangeAction action = DiskChangeAction::Nothing;
    // The trigger the look answers for (the weightiest of merged looks).
    LookTrigger trigger = LookTrigger::Watcher;
    // The file as it was found (Changed).
    std::optional<LoadedFileRecord> now;
    // Changed: who wrote it, as far as is known.
    DiskWriter writer = DiskWriter::AnotherProgram;
    // TellChanged: the user was told of this writer's change already since
    // the last load or save (a watcher tells once; another writer is told).
    bool told_before = false;
    // The file is back after it was marked deleted (its rows are checked
    // again at once).
    bool back_after_deleted = false;
    // Changed: the file's text when the look read it (see
    // CheckRequest::with_text).
    std::optional<RecordedRead> read;
  };
  struct CheckRequest {
    uint64_t ticket = 0;
    LoadedFileRecord record;
    // The editor holds no edits: a change found will be shown, and its
    // text may as well be read with the look.
    bool with_text = false;
  };
  // Nothing to compare without a record. A look begun while one is under
  // way replaces it and answers for both, with the weightier trigger.
  std::optional<CheckRequest> begin_check(LookTrigger trigger);
  // The comparison made for `ticket`, judged with the edits as they are
  // now; nothing when the ticket is stale. Marks and unmarks the disk
  // state and remembers having told.
  std::optional<Check> finish_check(uint64_t ticket, DiskComparison disk);
  // Begin, compare and finish in one call (tests, and small synchronous
  // looks).
  Check check(LookTrigger trigger);
  // A look was begun and is neither finished nor stale.
  bool check_pending() const { return pending_ticket_ != 0; }

  // --- a save ---
  // What a save to `path` must do first, and the disk as it was found. A
  // path other than the recorded one (Save As to another file) is the
  // chooser's business.
  struct SaveQuestion {
    SaveCheck check = SaveCheck::Write;
    DiskComparison disk;
  };
  SaveQuestion before_save(const QString& path) const;
  // After the user answered `asked` about `path`: whether the disk still
  // holds what the question was about. False when it changed while the
  // question was open (written again, deleted, re-created): the answer was
  // about something else and nothing may be written on it.
  bool answer_still_holds(const QString& path, const SaveQuestion& asked) const;

  // --- the model's terminal commands ---
  // Whether the model's request is under way (a turn runs or its follow-up
  // is on its way); asked at each look. Without it no turn ever runs.
  void set_turn_running(std::function<bool()> running) { turn_running_ = std::move(running); }
  // A terminal command of the model's turn was handed to the shell: a
  // change of the file found from now on, while that request is under way,
  // is the assistant's, unless this application's ledger says otherwise.
  // A guess, shown as such: the shell's writes carry no name. Once the
  // request is over, a change is another program's again.
  void turn_command_handed() { turn_command_ = true; }
  // The user's next request began: the commands of the last one are over.
  void turn_commands_over() { turn_command_ = false; }
  // A command was handed and its request is still under way.
  bool turn_command_running() const { return turn_command_ && turn_running_ && turn_running_(); }

  // --- a recovered text ---
  // The editor holds the text of the recovery copy `name`: it is removed
  // only once that text is saved or the user discards it.
  // `cut`: the text is only the beginning of a save cut short.
  void holds_recovered_text(const QString& name, std::optional<CutShortText> cut = std::nullopt) {
    recovery_copy_ = name;
    recovered_cut_ = cut;
  }
  const std::optional<QString>& recovery_copy() const { return recovery_copy_; }
  // The recovered text the editor holds is cut short (how much was written).
  const std::optional<CutShortText>& recovered_cut() const { return recovered_cut_; }
  // The copy's text was saved or discarded (or kept anew): its name, to
  // remove, and the document no longer points at it.
  std::optional<QString> release_recovery_copy();

 private:
  // Starts afresh for a new record (the disk agrees, nothing told, looks
  // under way stale). The ledger's note of the file goes: the record is
  // what the next look compares with.
  void take_record(const std::optional<QString>& path, std::optional<LoadedFileRecord> record);

  OwnWriteLedger* ledger_;
  std::optional<QString> path_;
  std::optional<LoadedFileRecord> record_;
  bool edited_ = false;
  bool redo_typing_ = false;
  DiskState disk_ = DiskState::Same;
  DiskWriter changed_by_ = DiskWriter::AnotherProgram;
  // Whose change the user was told of since the last load or save, and
  // the file as that change left it.
  std::optional<DiskWriter> told_writer_;
  std::optional<LoadedFileRecord> seen_;
  // The last ticket handed out, and the one whose answer is awaited (0:
  // none; any answer is stale), with the trigger it answers for.
  uint64_t last_ticket_ = 0;
  uint64_t pending_ticket_ = 0;
  LookTrigger pending_trigger_ = LookTrigger::OwnWrite;
  // A look begun while a turn's command was handed answers for it, even
  // when the user's next request came before its answer.
  bool pending_by_turn_ = false;
  // A terminal command of the model's turn was handed since the user's
  // last request.
  bool turn_command_ = false;
  std::function<bool()> turn_running_;
  std::optional<QString> recovery_copy_;
  std::optional<CutShortText> recovered_cut_;
};

}  // namespace zelo::workspace
