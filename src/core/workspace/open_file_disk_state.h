#pragma once
// The editor's open file against the disk: what the editor last loaded or
// saved (a LoadedFileRecord) and what it should do when the file may have
// changed there (a watcher event, a click on the open file, the model's
// write, a save).
//
// - The disk agrees: nothing.
// - The file holds what this application last wrote to it (the gateway's
//   ledger): the editor shows the new text quietly; unsaved edits stay one
//   undo step back.
// - Another program changed it: shown at once when there are no unsaved
//   edits ("auto-reloaded"); with unsaved edits the user is told once and
//   the edits stay; the next save asks.
// - It is gone: the editor keeps its text and counts it as unsaved (a close
//   asks); the next save asks before it writes the file again.
//
// A look at the disk hashes the whole file, so the window takes it in two
// steps: begin_check() on the UI thread hands out the record to compare and
// a ticket, a worker compares (compare_with_disk), and finish_check() back
// on the UI thread judges the comparison. An answer that went stale in
// between is dropped, never acted on: a later look was begun (the file
// changed again), or the record changed (a save, a reload, another file
// opened, the file renamed, the editor cleared).
//
// The window owns one and acts on its answers; UI thread only. The ledger
// is thread-safe and outlives this object.
#include <QString>
#include <cstdint>
#include <optional>

#include "core/workspace/loaded_file_record.h"

namespace zelo::workspace {

class OwnWriteLedger;

enum class DiskChangeAction {
  Nothing,           // the disk agrees, or cannot be read, or nothing is recorded
  ShowOwnWrite,      // the application wrote it; no unsaved edits: show it quietly
  ShowOwnWriteOverEdits,  // the application wrote it over unsaved edits: show it, edits one undo step back
  Reload,            // another program changed it; no unsaved edits: show it and say so
  TellChanged,       // another program changed it under unsaved edits: keep the edits, say so
  MarkDeleted,       // no longer on disk: keep the text, mark it unsaved
  BackOnDisk,        // on disk again as recorded after it was marked deleted
};

// What a save of the open file must do first.
enum class SaveCheck {
  Write,       // the disk agrees (or nothing is known): write
  AskChanged,  // another content is on disk: overwrite, reload or cancel
  AskDeleted,  // the file is gone: write it again or cancel
};

class OpenFileDiskState {
 public:
  explicit OpenFileDiskState(const OwnWriteLedger* ledger) : ledger_(ledger) {}

  // After a load or a save: `record` is what the editor holds as the file.
  // Clears the deleted mark and the told-once flag. A look under way goes
  // stale.
  void loaded(std::optional<LoadedFileRecord> record);
  // The editor holds no file (a look under way goes stale).
  void forget();
  // The open file was renamed or moved (its text with it; a look under way
  // at the old path goes stale).
  void moved_to(const QString& path);

  const std::optional<LoadedFileRecord>& record() const { return record_; }
  bool marked_deleted() const { return marked_deleted_; }

  struct Check {
    DiskChangeAction action = DiskChangeAction::Nothing;
    // The file as it was found.
    std::optional<LoadedFileRecord> now;
    // TellChanged: the user was told already since the last load or save
    // (a watcher tells once; a question on a click is asked each time).
    bool told_before = false;
  };
  // Looks at the disk now (begin, compare and finish in one call).
  // `unsaved_edits`: the editor's own edits (not the deleted mark). Marks
  // and unmarks deletion, and remembers having told.
  Check check(bool unsaved_edits);

  // A look in two steps. Nothing to compare without a record. Each begin
  // makes the looks begun before it stale.
  struct CheckRequest {
    uint64_t ticket = 0;
    LoadedFileRecord record;
  };
  std::optional<CheckRequest> begin_check();
  // The comparison made for `ticket`, judged as check() judges (with the
  // edits as they are now); nothing when the ticket is stale.
  std::optional<Check> finish_check(uint64_t ticket, DiskComparison disk, bool unsaved_edits);
  // A look was begun and is neither finished nor stale.
  bool check_pending() const { return pending_ticket_ != 0; }

  // Whether a save to `path` may write at once. A path other than the
  // recorded one (Save As to another file) is the chooser's business.
  SaveCheck before_save(const QString& path) const;

 private:
  const OwnWriteLedger* ledger_;
  std::optional<LoadedFileRecord> record_;
  bool marked_deleted_ = false;
  bool told_changed_ = false;
  // The last ticket handed out, and the one whose answer is awaited (0:
  // none; any answer is stale).
  uint64_t last_ticket_ = 0;
  uint64_t pending_ticket_ = 0;
};

}  // namespace zelo::workspace
