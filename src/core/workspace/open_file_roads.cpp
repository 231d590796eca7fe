#include "core/workspace/open_file_roads.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>
#include <utility>

#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"

namespace zelo::workspace {
namespace {

QString name_of(const QString& path) { return QFileInfo(path).fileName(); }

// The file a path names: links and ".." resolved when it exists, else the
// cleaned absolute path.
QString identity_of(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Paths of the open file and of items the watcher or the explorer names
// are compared as absolute, cleaned texts (no link resolved, no case
// folded), as the watcher reports them.
QString absolute_path(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QString folder_prefix(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// `path` lies inside the folder `folder` (both absolute and cleaned).
bool lies_inside(const QString& path, const QString& folder) { return path.startsWith(folder_prefix(folder)); }

// A question whose answer writes is asked again when the disk changed
// while it was open, this many times at most; so is the question about
// unsaved text when the text changed meanwhile.
constexpr int kAsks = 3;

const QString kReloadedLine = QStringLiteral("📁 %1 reloaded from disk; your edits are one undo step back (Ctrl+Z).");

// A road waiting for a question looks again this long after.
constexpr int kWaitingRoadRetryMs = 200;

}  // namespace

class OpenFileRoads::Asking {
 public:
  explicit Asking(OpenFileRoads& roads) : roads_(roads) { ++roads_.asking_; }
  ~Asking() { --roads_.asking_; }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

 private:
  OpenFileRoads& roads_;
};

QString disk_writer_name(DiskWriter writer) {
  switch (writer) {
    case DiskWriter::Assistant:
      return QStringLiteral("the assistant");
    case DiskWriter::Restore:
      return QStringLiteral("the restore");
    case DiskWriter::AnotherProgram:
      break;
  }
  return QStringLiteral("another program");
}

// ---------------------------------------------------------------------------
// Opening

bool OpenFileRoads::is_open_file(const QString& path) const {
  const std::optional<QString>& open = document_.path();
  if (!open || path.isEmpty()) return false;
  return identity_of(*open) == identity_of(path);
}

bool OpenFileRoads::question_up() const { return asking_ > 0 || port_.question_open(); }

OpenFileState OpenFileRoads::state() {
  port_.sync_edits();
  return document_.state();
}

QString OpenFileRoads::users_text_words(OpenFileState state) const {
  switch (state.text) {
    case TextState::RecoveredCut:
      return QStringLiteral("the recovered text (cut short: %1), not saved yet")
          .arg(cut_short_words(document_.recovered_cut().value_or(CutShortText{})));
    case TextState::RecoveredWhole:
      return QStringLiteral("the recovered text, not saved yet");
    case TextState::Typed:
      return QStringLiteral("your unsaved changes");
    case TextState::Undone:
      return QStringLiteral("your undone typing a Redo away (Ctrl+Y)");
    case TextState::Clean:
      break;
  }
  return QStringLiteral("its text, which is no longer on disk");
}

Opened OpenFileRoads::open(const QString& path, OpenRoad road) {
  const bool user_chose = road == OpenRoad::FileOpen || road == OpenRoad::Recent;
  // Roads the user did not start never ask about the user's text nor
  // replace it (the table's rows for the model's writes and the session's
  // restore).
  const bool unasked = road == OpenRoad::Session || road == OpenRoad::ModelReply;
  if (unasked) {
    const bool this_file = is_open_file(path);
    const OpenFileState now = state();
    if (road == OpenRoad::ModelReply && this_file) {
      // The model wrote the open file: its look decides, by the table, what
      // the editor shows; the user's text and caret stay.
      if (document_.record()) look(LookTrigger::OwnWrite);
      return holds_users_text(now) ? Opened::Kept : Opened::BroughtForward;
    }
    const FileRoad file_road = road == OpenRoad::Session ? FileRoad::SessionRestore : FileRoad::ModelWritesOtherFile;
    switch (road_rule(now, file_road, question_up()).act) {
      case RoadAct::Keep: {
        spdlog::info("[EXPLORER] {} not opened: the editor keeps the user's text", path);
        if (this_file) return Opened::Kept;
        const QString open_name = document_.path() ? name_of(*document_.path()) : QStringLiteral("Untitled");
        const QString held = users_text_words(now);
        port_.chat(road == OpenRoad::Session
                       ? QStringLiteral("System: %1 was not reopened: the editor keeps %2 with %3.\n")
                             .arg(name_of(path), open_name, held)
                       : QStringLiteral("System: The assistant changed %1; the editor keeps %2 with %3.\n")
                             .arg(name_of(path), open_name, held),
                   QStringLiteral("system"));
        return Opened::Kept;
      }
      case RoadAct::Wait:
        // One question at a time: the answer may settle the user's text (a
        // save); the road is decided again once it is in.
        wait(path, road);
        return Opened::Waiting;
      default:
        break;
    }
  }
  if (is_open_file(path)) {
    port_.sync_edits();
    if (road == OpenRoad::Explorer && !document_.record() && !document_.unsaved()) {
      // Nothing known of the disk and nothing to lose: read again below.
    } else {
      if (document_.record()) {
        // A click on the open file asks before it reloads over edits; the
        // model's file is its own write; the other roads bring it forward
        // and tell what changed on disk, as the watcher does.
        look(road == OpenRoad::Explorer     ? LookTrigger::UserSelect
             : road == OpenRoad::ModelReply ? LookTrigger::OwnWrite
                                            : LookTrigger::Watcher);
      }
      if (user_chose) {
        port_.add_recent_file(path);
        port_.status(QStringLiteral("Already open: %1").arg(name_of(path)), false);
        port_.bring_forward();
      }
      return Opened::BroughtForward;
    }
  } else if (!confirm_discard()) {
    return Opened::Cancelled;
  }
  // Read only now: the answer above may have written this very file.
  const auto read = read_with_record(files_, path, user_chose ? ReadOrigin::UserChosen : ReadOrigin::Agent);
  if (!read) {
    spdlog::warn("[EXPLORER] {} not opened: {}", path, read.error());
    return Opened::Unreadable;
  }
  const std::optional<QString> previous = document_.path();
  port_.replace_text(read->text, TextReplace::Open);
  document_.loaded(path, read->record);
  port_.file_shown(path, previous);
  if (user_chose) port_.add_recent_file(path);
  return Opened::Loaded;
}

bool OpenFileRoads::confirm_discard() {
  for (int round = 0; round < kAsks; ++round) {
    const OpenFileState now = state();
    if (road_rule(now, FileRoad::Exit).act == RoadAct::Apply) return true;
    const QString name = document_.path() ? name_of(*document_.path()) : QStringLiteral("Untitled");
    const AskedAbout asked = asking_now();
    UnsavedAnswer answer = UnsavedAnswer::Cancel;
    {
      const Asking asking(*this);
      answer = port_.ask_unsaved(QStringLiteral("Unsaved Changes"), unsaved_question());
    }
    if (answer == UnsavedAnswer::Cancel) return false;
    // The window's timers run while a question is open: an answer about
    // another text is asked again.
    if (!still_as_asked(asked, name, QStringLiteral("asked again"))) continue;
    // A save that failed, was cancelled at its own question or whose name
    // was not given keeps everything.
    if (answer == UnsavedAnswer::Save) return port_.save_open_file();
    if (std::optional<QString> copy = document_.release_recovery_copy()) {
      port_.remove_recovery_copy(*copy);
      port_.chat(QStringLiteral("System: The recovered text of %1 was discarded, and its recovery copy removed.\n")
                     .arg(name),
                 QStringLiteral("system"));
    }
    return true;
  }
  return false;
}

QString OpenFileRoads::unsaved_question() {
  const OpenFileState now = state();
  const QString name = document_.path() ? name_of(*document_.path()) : QStringLiteral("Untitled");
  if (!recovered(now.text)) return QStringLiteral("%1 has unsaved changes. Save them?").arg(name);
  return QStringLiteral("%1 holds %2. Save it?\n\nDiscard drops the recovered text and removes its recovery copy.")
      .arg(name, users_text_words(now));
}

void OpenFileRoads::wait(const QString& path, OpenRoad road) {
  spdlog::info("[EXPLORER] {} waits for the question that is up", path);
  waiting_ = WaitingRoad{path, road};
  if (retry_scheduled_) return;
  retry_scheduled_ = true;
  port_.retry_soon([this] {
    retry_scheduled_ = false;
    run_waiting();
  });
}

void OpenFileRoads::run_waiting() {
  if (!waiting_) return;
  if (question_up()) {
    wait(waiting_->path, waiting_->road);
    return;
  }
  const WaitingRoad road = *std::exchange(waiting_, std::nullopt);
  // Taken afresh: the answer may have settled it (the text saved, or the
  // file open already).
  (void)open(road.path, road.road);
}

bool OpenFileRoads::still_as_asked(const AskedAbout& asked, const QString& name, const QString& outcome) {
  if (port_.text_generation() == asked.text_generation) return true;
  port_.chat(QStringLiteral("⚠️ %1 changed in the editor while the question was open: %2.").arg(name, outcome),
             QStringLiteral("warning"));
  return false;
}

// ---------------------------------------------------------------------------
// The watcher's events and the explorer's changes

bool OpenFileRoads::open_file_at_or_below(const QString& path, bool folder) const {
  if (!document_.path() || path.isEmpty()) return false;
  const QString open = absolute_path(*document_.path());
  const QString item = absolute_path(path);
  return open == item || (folder && lies_inside(open, item));
}

void OpenFileRoads::item_deleted(const QString& path, bool folder) {
  if (!open_file_at_or_below(path, folder)) return;
  if (holds_users_text(state())) {
    // The user's text stays, marked deleted on disk by the look.
    look(LookTrigger::Watcher);
    return;
  }
  port_.clear_editor();
  port_.chat(QStringLiteral("System: Open file was deleted, editor cleared."), QStringLiteral("system"));
}

bool OpenFileRoads::open_file_missing(const std::optional<QString>& target) {
  if (!document_.path()) return false;
  const QString open = *document_.path();
  if (target && absolute_path(*target) != absolute_path(open)) return false;
  // Still readable where it is (a file the user opened without a project is
  // read where it is, too).
  if (files_.read_file(open, ReadOrigin::UserChosen)) return false;
  if (holds_users_text(state())) {
    // Text that is nowhere else stays in the editor, marked deleted on disk
    // once the look has seen it gone; Save writes the file again.
    look(LookTrigger::Watcher);
    return false;
  }
  port_.file_gone(open);
  port_.clear_editor();
  return true;
}

void OpenFileRoads::edits_now(bool edited, bool redo_typing) {
  const OpenFileState before = document_.state();
  document_.set_edited(edited, redo_typing);
  // Undo and Redo never reload (the table's UndoRedo row): back at the text
  // the file had when it was loaded or saved, while the disk holds another,
  // the editor keeps what it shows and the header its mark. A save clears
  // the edits on its way too, so the line waits a moment for the state to
  // settle.
  if (holds_unsaved_text(before) && !edited && document_.disk() == DiskState::Changed && !undo_line_due_) {
    undo_line_due_ = true;
    port_.retry_soon([this] {
      undo_line_due_ = false;
      const OpenFileState now = state();
      if (!document_.path() || now.disk != DiskState::Changed || holds_unsaved_text(now)) return;
      const QString name = name_of(*document_.path());
      port_.chat(QStringLiteral("⚠️ %1 is back at the text it had when last loaded or saved, but the file on disk was "
                                "changed by %2: the editor keeps showing your text%3. Click %1 in the explorer to "
                                "reload it from disk.")
                     .arg(name, disk_writer_name(document_.changed_by()),
                          now.text == TextState::Undone ? QStringLiteral(" (Ctrl+Y brings your typing back)")
                                                        : QString()),
                 QStringLiteral("warning"));
    });
  }
}

std::optional<QString> OpenFileRoads::moved_with(const QString& from, const QString& to) const {
  if (from.isEmpty() || to.isEmpty() || !document_.path()) return std::nullopt;
  const QString open = absolute_path(*document_.path());
  const QString source = absolute_path(from);
  if (open == source) return absolute_path(to);
  if (lies_inside(open, source)) return folder_prefix(absolute_path(to)) + open.mid(folder_prefix(source).size());
  return std::nullopt;
}

OpenFileRoads::WatcherOutcome OpenFileRoads::watcher_event(const QString& action, const QString& path,
                                                           const std::optional<QString>& source) const {
  using Act = WatcherOutcome::Act;
  WatcherOutcome outcome;
  const bool folder = action == QLatin1String("deleted_directory");
  if (action == QLatin1String("deleted") || folder) {
    // The open file is kept with its text (marked deleted once a look finds
    // it gone, its rows with it: a checkout deletes and writes it again at
    // once). Other items lose their rows.
    outcome.act = open_file_at_or_below(path, folder) ? Act::Look : Act::OtherItemDeleted;
    return outcome;
  }
  if (action == QLatin1String("reload_file")) {
    outcome.act = Act::Look;
    return outcome;
  }
  if (action != QLatin1String("moved") || !source) return outcome;
  if (moved_with(*source, path)) {
    // Moved away by another program: the editor keeps its path, and
    // whatever appears there later is a change of it.
    outcome.act = Act::LookAtSettle;
    outcome.register_again = true;
  } else if (open_file_at_or_below(path, true)) {
    // Something moved to where the open file is (its folder back, a file
    // renamed over it): a change of that path.
    outcome.act = Act::Look;
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// Looks at the disk

void OpenFileRoads::look(LookTrigger trigger) {
  if (!document_.path()) return;
  std::optional<OpenDocument::CheckRequest> request = document_.begin_check(trigger);
  if (!request) return;
  // No worker (shutting down): the look ends with nothing learnt.
  if (!port_.hash_on_worker(request->ticket, request->record, request->with_text))
    (void)document_.finish_check(request->ticket, DiskComparison{DiskAgreement::Unreadable, std::nullopt, {}});
}

void OpenFileRoads::look_answered(uint64_t ticket, DiskComparison disk) {
  // Judged with the editor's edits as they are now.
  port_.sync_edits();
  const std::optional<OpenDocument::Check> check = document_.finish_check(ticket, std::move(disk));
  if (!check) {
    spdlog::debug("Open file check {} answered after a later look, a load or a save: dropped", ticket);
    return;
  }
  act(*check);
}

void OpenFileRoads::act(const OpenDocument::Check& check) {
  if (!document_.path()) return;
  const QString file = *document_.path();
  const QString name = name_of(file);
  switch (check.action) {
    case DiskChangeAction::Nothing:
      return;
    case DiskChangeAction::MarkDeleted:
      // Moved away or deleted: the editor keeps its path and its text.
      port_.file_gone(file);
      port_.document_state_changed();
      port_.chat(
          QStringLiteral("⚠️ %1 was deleted on disk. The editor keeps its text; Save writes the file again.").arg(name),
          QStringLiteral("warning"));
      return;
    case DiskChangeAction::BackOnDisk:
      port_.document_state_changed();
      // Its rows went with the deletion: checked again at once.
      if (check.back_after_deleted) port_.file_back(file);
      return;
    case DiskChangeAction::ShowOwnWrite:
      reload(file, TextReplace::Automatic, check.read);
      return;
    case DiskChangeAction::Reload:
      if (reload(file, TextReplace::Automatic, check.read) && check.trigger == LookTrigger::Watcher)
        port_.chat(QStringLiteral("📁 File auto-reloaded: %1").arg(name), QStringLiteral("system"));
      return;
    case DiskChangeAction::TellChanged:
      break;
  }
  // Unsaved edits: the text and its modified state stay; the header says
  // the file changed on disk, and the next save asks.
  port_.document_state_changed();
  if (check.back_after_deleted) port_.file_back(file);
  if (check.trigger == LookTrigger::UserSelect) {
    // A click on the open file: the user decides now.
    bool take_disk = false;
    {
      const Asking asking(*this);
      take_disk = port_.ask_yes_no(QStringLiteral("File Changed"),
                                   QStringLiteral("%1 was changed on disk. Reload it? Your unsaved changes stay one "
                                                  "undo step back (Ctrl+Z).")
                                       .arg(name));
    }
    if (take_disk && reload(file, TextReplace::UsersReload))
      port_.chat(kReloadedLine.arg(name), QStringLiteral("system"));
    return;
  }
  if (check.told_before) return;
  const TextState text = document_.state().text;
  const QString kept = recovered(text) ? QStringLiteral(" since the recovered text was kept. The recovered text stays "
                                                        "unsaved")
                       : text == TextState::Undone ? QStringLiteral(". The editor keeps your text; your undone typing "
                                                                    "is a Redo away (Ctrl+Y)")
                                                   : QStringLiteral(". Your unsaved edits are kept");
  port_.chat(QStringLiteral("⚠️ %1 was changed on disk by %2%3; Save will ask before it overwrites that change.")
                 .arg(name, disk_writer_name(check.writer), kept),
             QStringLiteral("warning"));
}

bool OpenFileRoads::reload(const QString& path, TextReplace how, std::optional<RecordedRead> read) {
  if (!read || !read->record) {
    // One read gives the text, decoded in the file's own encoding, and the
    // record of the very bytes it came from (the look's own record may be
    // older: the file may have changed again).
    auto fresh = read_with_record(files_, path, ReadOrigin::UserChosen);
    if (!fresh) {
      spdlog::warn("Open file not shown from disk: {}", fresh.error());
      port_.chat(QStringLiteral("[ERROR] Editor reload error: %1").arg(fresh.error()), QStringLiteral("error"));
      return false;
    }
    read = std::move(*fresh);
  }
  port_.replace_text(read->text, how);
  document_.loaded(path, std::move(read->record));
  port_.file_reloaded(path, read->text);
  return true;
}

// ---------------------------------------------------------------------------
// Saving

bool OpenFileRoads::ask_cut_text(const QString& path, DiskState disk) {
  const QString name = name_of(path);
  const CutShortText cut = document_.recovered_cut().value_or(CutShortText{});
  QString file;
  switch (disk) {
    case DiskState::Same:
      file = QStringLiteral("%1 on disk (%2) is unchanged: it still holds what it held before the save that was cut "
                            "short.")
                 .arg(name, size_text(QFileInfo(path).size()));
      break;
    case DiskState::Changed:
      file = QStringLiteral("%1 on disk (%2) was changed after the recovered text was kept.")
                 .arg(name, size_text(QFileInfo(path).size()));
      break;
    case DiskState::Deleted:
      file = QStringLiteral("%1 is not on disk any more.").arg(name);
      break;
  }
  const Asking asking(*this);
  return port_.ask_write_or_cancel(
      QStringLiteral("Recovered Text Cut Short"),
      QStringLiteral("The recovered text of %1 is cut short: %2 of %3 were written before its save stopped, so its end "
                     "is missing.\n\n%4\n\nSaving writes only these %2 as %1%5. Cancel keeps the file as it is; "
                     "Save As writes the recovered text under another name.")
          .arg(name, size_text(cut.written_bytes), size_text(cut.whole_bytes), file,
               disk == DiskState::Deleted ? QString() : QStringLiteral(", in place of the whole file")),
      QStringLiteral("Write the Cut Text"));
}

OpenFileRoads::SaveGate OpenFileRoads::before_save(const QString& path) {
  const QString name = name_of(path);
  // Over the open file itself; Save As to another file is the chooser's
  // business.
  const bool own_file = document_.path() && absolute_path(path) == absolute_path(*document_.path());
  // The window's timers run while a question is open: the editor's text
  // and the disk are looked at again after the answer, right before the
  // write. An answer about another text writes nothing; one about a disk
  // that changed again is asked again.
  const AskedAbout asked = asking_now();
  for (int round = 0; round < kAsks; ++round) {
    const OpenDocument::SaveQuestion question = document_.before_save(path);
    // The disk as the save finds it now.
    OpenFileState now = state();
    now.disk = question.check == SaveCheck::AskChanged   ? DiskState::Changed
               : question.check == SaveCheck::AskDeleted ? DiskState::Deleted
                                                         : DiskState::Same;
    const RoadRule rule = own_file ? road_rule(now, FileRoad::Save) : RoadRule{};
    if (rule.act == RoadAct::Apply) return SaveGate::Write;
    const Asking asking(*this);
    switch (rule.question) {
      case RoadQuestion::CutText:
        if (!ask_cut_text(path, now.disk)) return SaveGate::Cancelled;
        break;
      case RoadQuestion::WriteAgain:
        // The path is the one the editor was opened with: a file moved away
        // by another program is written again where it was, and the
        // question names where.
        if (!port_.ask_yes_no(QStringLiteral("File Deleted on Disk"),
                              QStringLiteral("%1 was deleted or moved away on disk after it was opened or last saved. "
                                             "Save your text there again, as %2?")
                                  .arg(name, QDir::toNativeSeparators(path))))
          return SaveGate::Cancelled;
        break;
      case RoadQuestion::OverwriteReloadCancel: {
        const QString by = document_.disk() == DiskState::Changed
                               ? QStringLiteral(" by %1").arg(disk_writer_name(document_.changed_by()))
                               : QString();
        const QString since = document_.recovery_copy() ? QStringLiteral("after the recovered text was kept")
                                                        : QStringLiteral("after it was opened or last saved");
        const DiskChangeAnswer answer = port_.ask_disk_changed(
            QStringLiteral("File Changed on Disk"),
            QStringLiteral("%1 was changed on disk%2 %3.\n\nOverwrite replaces that change with your text. Reload "
                           "shows the file as it is on disk; your edits stay one undo step back (Ctrl+Z). Cancel "
                           "writes nothing.")
                .arg(name, by, since));
        if (answer == DiskChangeAnswer::Cancel) return SaveGate::Cancelled;
        if (answer == DiskChangeAnswer::Reload) {
          if (!reload(path, TextReplace::UsersReload)) return SaveGate::Cancelled;
          port_.chat(kReloadedLine.arg(name), QStringLiteral("system"));
          return SaveGate::Reloaded;
        }
        break;
      }
      default:
        return SaveGate::Write;
    }
    if (!still_as_asked(asked, name)) return SaveGate::Cancelled;
    if (document_.answer_still_holds(path, question)) return SaveGate::Write;
    port_.chat(QStringLiteral("⚠️ %1 changed on disk again while the question was open: nothing was written yet.")
                   .arg(name),
               QStringLiteral("warning"));
  }
  return SaveGate::Cancelled;
}

// ---------------------------------------------------------------------------
// Running

bool OpenFileRoads::before_run(const QString& file) {
  // Another file runs as it is on disk: the editor shows none of it.
  if (!is_open_file(file)) return true;
  const QString name = name_of(file);
  port_.sync_edits();
  if (document_.unsaved()) {
    // What runs is what is on disk: the editor's text goes there first, or
    // nothing runs.
    if (port_.save_open_file()) return true;
    // The save's question answered Reload: the editor shows the disk's
    // text now, and that is what runs.
    port_.sync_edits();
    if (!document_.unsaved() && document_.record() && disk_agrees(*document_.record())) return true;
    port_.chat(QStringLiteral("▶️ Run cancelled: %1 was not saved, and the file on disk is not what the editor "
                              "shows.")
                   .arg(name),
               QStringLiteral("warning"));
    return false;
  }
  if (!document_.record()) return true;
  const DiskComparison disk = compare_with_disk(*document_.record());
  switch (disk.agreement) {
    case DiskAgreement::Same:
    case DiskAgreement::Unreadable:  // the run says why it fails
      return true;
    case DiskAgreement::Changed:
      // Unedited, and changed on disk before the look showed it: shown now,
      // so the editor shows what runs.
      if (!reload(file, TextReplace::Automatic)) break;
      port_.chat(QStringLiteral("📁 %1 was changed on disk; the editor shows that text now, and it runs.").arg(name),
                 QStringLiteral("system"));
      return true;
    case DiskAgreement::Missing:
      break;
  }
  port_.chat(QStringLiteral("▶️ Run cancelled: %1 is not on disk as the editor shows it.").arg(name),
             QStringLiteral("warning"));
  look(LookTrigger::Watcher);
  return false;
}

// ---------------------------------------------------------------------------
// A recovered text

void OpenFileRoads::take_recovered_text(const RecoveredText& recovered) {
  std::optional<QString> opened;
  // Why the file itself could not be opened (the text then opens untitled).
  QString not_opened;
  if (recovered.original_path) {
    // Only a file of the open project is opened; the disk's text is loaded
    // first, so an undo shows it.
    const auto read = read_with_record(files_, *recovered.original_path);
    if (!read) {
      const QString where = QDir::toNativeSeparators(*recovered.original_path);
      const QString save_as = QStringLiteral("so Save asks where in the open project to save it");
      not_opened = !files_.root_path()
                       ? QStringLiteral("no project is open, and Save writes only into an open project: open one, "
                                        "then Save asks where in it to save the text")
                   : !files_.is_within_workspace_path(*recovered.original_path)
                       ? QStringLiteral("%1 lies outside the open project, %2").arg(where, save_as)
                       : QStringLiteral("%1 could not be read (%2), %3").arg(where, read.error(), save_as);
    }
    if (read) {
      std::optional<LoadedFileRecord> record = read->record;
      // What the next save compares with: the file as it was when the text
      // was kept (its form as read now). A copy that does not say is
      // compared with the file as the offer showed it.
      if (record && recovered.based_on) {
        record->size = recovered.based_on->size;
        record->digest = recovered.based_on->digest;
      }
      const std::optional<QString> previous = document_.path();
      port_.replace_text(read->text, TextReplace::Open);
      document_.loaded(*recovered.original_path, std::move(record));
      port_.file_shown(*recovered.original_path, previous);
      opened = recovered.original_path;
    }
  }
  if (!opened) port_.clear_editor();
  port_.put_text_over(recovered.text);
  port_.sync_edits();
  document_.holds_recovered_text(recovered.copy_name, recovered.cut);
  port_.document_state_changed();
  const QString name = name_of(opened.value_or(recovered.original_path.value_or(QStringLiteral("Untitled"))));
  if (!not_opened.isEmpty()) {
    // The editor holds it untitled: Save is a Save As inside the open
    // project, never a write over the file it came from.
    port_.chat(QStringLiteral("System: The recovered text of %1 is in the editor as Untitled, not saved yet: %2.%3\n")
                   .arg(name, not_opened,
                        recovered.cut ? QStringLiteral(" It is cut short (%1).").arg(cut_short_words(*recovered.cut))
                                      : QString()),
               QStringLiteral("system"));
    return;
  }
  port_.chat(recovered.cut ? QStringLiteral("System: The recovered text of %1 is in the editor, not saved yet. It is "
                                            "cut short (%2): Save asks before it writes it over the file.\n")
                                 .arg(name, cut_short_words(*recovered.cut))
                           : QStringLiteral("System: The recovered text of %1 is in the editor, not saved yet.\n")
                                 .arg(name),
             QStringLiteral("system"));
  // A file changed since the text was kept is told now; its save asks.
  if (opened && recovered.based_on) act(document_.check(LookTrigger::Watcher));
}

}  // namespace zelo::workspace
