#pragma once
// Every road of text into and out of the editor's open file, decided in one
// place: opening a file (the explorer, File > Open, a recent file, Reopen
// Closed Editor, Go to File, a jump to a position), the question about
// unsaved text before anything replaces it, what a look at the disk found
// (show, tell, mark deleted), the question before a save writes over a
// change on disk or re-creates a deleted file, the save a run asks for, and
// a recovered text taken into the editor. The window only shows and asks:
// it implements OpenFileRoadsPort (its editor, its questions, its lines),
// and the document (OpenDocument) keeps what is known of the file.
//
// The rules:
// - Nothing read before a question is shown after it: a file is read once
//   the answer is in. The file open already is brought forward (no
//   question, no read; a look at the disk tells what changed there).
// - The editor's unsaved text is replaced only by the user's choice
//   (Discard, Reload). An unedited file changed on disk is shown anew as a
//   fresh document (no undo step: memory stays flat however often a file is
//   rewritten); only the user's own Reload keeps the old text one undo step
//   back.
// - A save writes over a change on disk, or re-creates a file that went,
//   only after the user's answer, and only while the editor and the disk
//   are still as the question found them. It never writes a name the user
//   did not choose: a file moved away by another program is not followed.
// - A run of the open file runs only what the editor shows: its unsaved
//   text is saved first, and a save that did not happen cancels the run.
// - A recovered text is the editor's unsaved text of its file, compared on
//   save with the file as it was when the text was kept. One cut short is
//   never written over its file without a question naming both sizes,
//   whose default keeps the file.
//
// What each road does in each state of the file is the table of
// open_file_table.h; the roads here ask it and carry out its answer.
//
// UI thread only; the file's hash of a look is taken on the window's worker
// (hash_on_worker) and comes back through look_answered.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/workspace/loaded_file_record.h"
#include "core/workspace/open_document.h"
#include "core/workspace/open_file_table.h"

namespace zelo::workspace {

class FileManager;

enum class UnsavedAnswer { Save, Discard, Cancel };
enum class DiskChangeAnswer { Overwrite, Reload, Cancel };

// How a file's text replaces the editor's.
enum class TextReplace {
  // Another file, or the file opened anew: a fresh undo history.
  Open,
  // The open file changed on disk while unedited: the document's text is
  // replaced with no undo step; the caret stays on its line.
  Automatic,
  // The user's Reload over unsaved edits: one undoable step (what the
  // editor held is an undo away); the caret stays on its line.
  UsersReload,
};

// The roads through which the text is opened. The user starts the first
// four; the last two come by themselves and never put the user's text
// under a question they did not cause.
enum class OpenRoad {
  Explorer,    // a click in the explorer, Go to File, a reply's Apply
  FileOpen,    // File > Open
  Recent,      // a recent file, Reopen Closed Editor
  Jump,        // a jump to a position (a Problems row)
  Session,     // the session's read restores the project's open file
  ModelReply,  // a model reply shows the file it changed last
};

enum class Opened {
  Loaded,          // the file's text is in the editor now
  BroughtForward,  // it was open already
  Cancelled,       // the user kept the editor's text
  Unreadable,      // nothing could be read (the editor is as it was)
  Kept,            // the editor keeps the user's text (the road yields to it)
  Waiting,         // another question is up: the road runs once it is answered
};

// What the window does for the roads.
class OpenFileRoadsPort {
 public:
  virtual ~OpenFileRoadsPort() = default;

  // --- the editor ---
  // Tells the document the editor's own modified state as it is now (a key
  // delivered a moment ago counts), and whether edits are a Redo away.
  virtual void sync_edits() = 0;
  // A number that moves with every change of the editor's text.
  virtual uint64_t text_generation() const = 0;
  // Replaces the editor's text with a file's text as `how` says; the editor
  // counts as clean afterwards.
  virtual void replace_text(const QString& text, TextReplace how) = 0;
  // Puts `text` over the editor's text as one undoable edit (the editor's
  // own text is an undo away); the editor counts as modified.
  virtual void put_text_over(const QString& text) = 0;
  // Empties the editor: no file, no text.
  virtual void clear_editor() = 0;
  // The editor shows the document's file now (a file opened; `previous`
  // was open before): the title, the explorer's highlight, the watcher,
  // colours, Problems, line ending.
  virtual void file_shown(const QString& path, const std::optional<QString>& previous) = 0;
  // The open file's text was read again (`text`, as the editor now shows
  // it): its line ending, the watcher's copy, Problems and the view follow.
  virtual void file_reloaded(const QString& path, const QString& text) = 0;
  // The open file is the one asked for: the editor comes forward.
  virtual void bring_forward() = 0;
  // The document's state changed (unsaved, changed or deleted on disk):
  // the header's marks and buttons follow.
  virtual void document_state_changed() = 0;

  // --- the disk ---
  // Hashes the file of `record` off the UI thread and answers through
  // look_answered(ticket, ...) (`with_text`: a changed file's text read
  // there too); false when no look can run.
  virtual bool hash_on_worker(uint64_t ticket, const LoadedFileRecord& record, bool with_text) = 0;
  // The open file was found gone: its Problems rows go.
  virtual void file_gone(const QString& path) = 0;
  // The open file is on disk again after it was gone: its rows are checked.
  virtual void file_back(const QString& path) = 0;

  // --- questions and lines ---
  // "{name} has unsaved changes. Save them?"
  virtual UnsavedAnswer ask_unsaved(const QString& title, const QString& text) = 0;
  virtual DiskChangeAnswer ask_disk_changed(const QString& title, const QString& text) = 0;
  virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
  // A box with a button that writes (`write_label`) and Cancel, the
  // default; true to write.
  virtual bool ask_write_or_cancel(const QString& title, const QString& text, const QString& write_label) = 0;
  virtual void chat(const QString& text, const QString& tag) = 0;
  // The status line (`warning`: its warning colour).
  virtual void status(const QString& text, bool warning) = 0;

  // --- one question at a time ---
  // A question of the window's own (or any modal dialog) is up now.
  virtual bool question_open() const = 0;
  // Runs `road` a little later on the UI thread (a road waiting for the
  // question that is up).
  virtual void retry_soon(std::function<void()> road) = 0;

  // --- the window's other roads ---
  // The Save command of the open file (its own questions included); true
  // when the editor's text was written.
  virtual bool save_open_file() = 0;
  // Removes the recovery copy `name`: its text was saved or discarded.
  virtual void remove_recovery_copy(const QString& name) = 0;
  // A file the user opened goes to the top of the recent items.
  virtual void add_recent_file(const QString& path) = 0;
};

// A recovered text to take into the editor.
struct RecoveredText {
  // The file the text belongs to; none for an untitled buffer.
  std::optional<QString> original_path;
  QString text;
  // The recovery copy that holds it (removed once the text is saved or
  // discarded).
  QString copy_name;
  // The file as it was when the text was kept (size and digest); none when
  // the copy does not say.
  std::optional<LoadedFileRecord> based_on;
  // The text is only the beginning of a save cut short.
  std::optional<CutShortText> cut;
};

// Who changed the open file, as the window names it ("changed on disk by
// ...").
QString disk_writer_name(DiskWriter writer);

class OpenFileRoads {
 public:
  OpenFileRoads(OpenDocument& document, FileManager& files, OpenFileRoadsPort& port)
      : document_(document), files_(files), port_(port) {}

  // --- opening ---
  // Opens `path` by `road`: the open file is brought forward; otherwise the
  // unsaved text is asked about first and the file read after the answer.
  Opened open(const QString& path, OpenRoad road);
  // Whether `path` names the open file (links and `..` resolved).
  bool is_open_file(const QString& path) const;
  // A question about the open file (or another of the window's) is up: a
  // road that would ask waits for it.
  bool question_up() const;
  // With unsaved text in the editor: asks Save / Discard / Cancel (again
  // when the text changed while the question was open, a few times at
  // most); true when there is none, it was saved, or the user dropped it.
  bool confirm_discard();
  // The question about the editor's unsaved text as it is now: a recovered
  // text is named so, and its Discard said to remove the recovery copy.
  QString unsaved_question();

  // --- the watcher's events and the explorer's changes ---
  // What a watcher event (its action, path and source) means for the open
  // file. A move another program makes is never followed.
  struct WatcherOutcome {
    enum class Act {
      Nothing,           // not the open file's concern
      OtherItemDeleted,  // another file or folder went: its rows go
      Look,              // look at the open file now, and again at the settle pass
      LookAtSettle,      // look once the watcher settled (the open file moved away:
                         // a tool saving atomically has put it back by then)
    };
    Act act = Act::Nothing;
    // The watcher moved its copy of the open file's text with the move: the
    // open path is to be registered again (and the destination no more).
    bool register_again = false;
  };
  WatcherOutcome watcher_event(const QString& action, const QString& path,
                               const std::optional<QString>& source) const;
  // Where the open file is after the user moved `from` to `to` in the
  // explorer (the file itself, or a folder holding it); none when it is
  // not affected.
  std::optional<QString> moved_with(const QString& from, const QString& to) const;
  // Whether the open file is `path`, or lies in it when it is a folder.
  bool open_file_at_or_below(const QString& path, bool folder) const;
  // The explorer (or a restore) deleted `path`: an open file at or below it
  // keeps unsaved text (a look marks it deleted on disk), a clean editor is
  // emptied and the chat says so.
  void item_deleted(const QString& path, bool folder);
  // The open file (`target`, when given, only if it is the open one) may
  // be gone (a restore removed it, a read found nothing): when it cannot be
  // read any more, unsaved text stays (a look marks it deleted on disk) and
  // a clean editor is emptied with its rows. True when it was emptied.
  bool open_file_missing(const std::optional<QString>& target = std::nullopt);

  // --- the state ---
  // The open file's state as it is now (the editor's edits taken first).
  OpenFileState state();

  // --- the editor's own edits ---
  // The editor's modified state as it is now, and whether edits are a Redo
  // away. Undo and Redo never reload: back at the saved text over a file
  // changed on disk, the mark stays and a line offers Reload (once the
  // state holds a moment later: a save clears the flag on its way too).
  void edits_now(bool edited, bool redo_typing = false);

  // --- looks at the disk ---
  // Begins a look at the open file (see OpenDocument); nothing without one.
  void look(LookTrigger trigger);
  // The worker's comparison for `ticket`, judged and acted on (a stale
  // answer is dropped).
  void look_answered(uint64_t ticket, DiskComparison disk);
  // What a look found, acted on: shown, told, marked, or asked (a click on
  // the open file under edits).
  void act(const OpenDocument::Check& check);
  // Shows the open file as it is on disk now, replaced `how` (`read`: its
  // text as a look read it already); false when it could not be read.
  bool reload(const QString& path, TextReplace how, std::optional<RecordedRead> read = std::nullopt);

  // --- saving ---
  // Before a save writes the editor's text to `path` (see
  // UiCommandTarget::SaveGate): Write, Cancelled, or Reloaded (the user
  // took the disk's text; nothing is written).
  enum class SaveGate { Write, Cancelled, Reloaded };
  SaveGate before_save(const QString& path);

  // --- running ---
  // Before `file` runs: when it is the open file, its unsaved text is saved
  // first and an unedited editor shows what is on disk; false (with the
  // reason in the chat) when the run must not go on.
  bool before_run(const QString& file);

  // --- a recovered text ---
  // Puts the recovered text into the editor as the unsaved text of its file
  // (over the file's text as it is now, one undo step back), or of an
  // untitled buffer when the file cannot be opened. A file that changed
  // since the text was kept is marked so: the save asks.
  void take_recovered_text(const RecoveredText& recovered);

  // --- the question's subject ---
  struct AskedAbout {
    uint64_t text_generation = 0;
  };
  AskedAbout asking_now() const { return AskedAbout{port_.text_generation()}; }
  // Whether the editor's text is still the one asked about; when not, the
  // chat says so (`outcome`: what happens instead).
  bool still_as_asked(const AskedAbout& asked, const QString& name,
                      const QString& outcome = QStringLiteral("nothing was saved"));

 private:
  // Counts the questions the roads have up (nested ones included).
  class Asking;
  // What a road the user did not start found the editor holding, for its
  // line: "your unsaved changes", "the recovered text, not saved yet", ...
  QString users_text_words(OpenFileState state) const;
  // The question before a cut recovered text goes over its file; true to
  // write.
  bool ask_cut_text(const QString& path, DiskState disk);
  // `road` waits for the question that is up; only the newest waiting road
  // of the unasked ones runs.
  void wait(const QString& path, OpenRoad road);
  void run_waiting();

  OpenDocument& document_;
  FileManager& files_;
  OpenFileRoadsPort& port_;
  int asking_ = 0;
  struct WaitingRoad {
    QString path;
    OpenRoad road;
  };
  std::optional<WaitingRoad> waiting_;
  bool retry_scheduled_ = false;
  // The line about an undo back to the saved text over a changed disk is
  // due (said once the state still holds a moment later).
  bool undo_line_due_ = false;
};

}  // namespace zelo::workspace
