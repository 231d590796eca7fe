// The editor's open document against the disk: with no unsaved edits the
// disk's new text is shown; under unsaved edits nothing replaces them, the
// file is marked changed (naming who wrote it when known) or deleted, and
// the user is told once; a save asks over a change and its answer holds
// only while the disk stays as asked; a terminal command of the model's
// turn is named as the assistant's change.
#include "core/workspace/open_document.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

#include "core/workspace/file_manager.h"
#include "core/workspace/own_write_ledger.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

class OpenDocumentTest : public test::TempProjectTest {
 public:  // the table's changes act on the fixture
  OpenDocumentTest() {
    path = project.write(QStringLiteral("app.py"), "original\n");
    doc.loaded(path, record_now());
  }
  LoadedFileRecord record_now() const {
    auto record = read_file_record(path);
    EXPECT_TRUE(record && *record);
    return record && *record ? **record : LoadedFileRecord{};
  }
  void outside_write(const QByteArray& bytes) { project.write(QStringLiteral("app.py"), bytes); }
  void own_write(const QString& text) { ASSERT_TRUE(files.write_file(path, text)); }
  void remove() { ASSERT_TRUE(QFile::remove(path)); }
  // The editor's text written to the file, as a save does.
  void save(const QString& text) {
    own_write(text);
    doc.saved(path, record_of_text(path, text));
  }
  QString other_file(const QString& name, const QByteArray& bytes) const { return project.write(name, bytes); }

  FileManager files{project.path(), [] { return make_system_memory(1000, 600); }};
  OpenDocument doc{&files.own_writes()};
  QString path;
};

// Each kind of change, with and without the user's edits. Under edits the
// action is never one that replaces the text.
TEST_F(OpenDocumentTest, EachKindOfChangeHasItsAction) {
  using T = OpenDocumentTest;
  struct Case {
    const char* why;
    std::function<void(T&)> change;
    bool edited;
    LookTrigger trigger;
    DiskChangeAction action;
    DiskWriter writer;
    DiskState disk;
  };
  const auto W = LookTrigger::Watcher;
  const auto other = DiskWriter::AnotherProgram;
  const Case cases[] = {
      {"untouched", [](T&) {}, true, W, DiskChangeAction::Nothing, other, DiskState::Same},
      {"the model's write, editor clean", [](T& t) { t.own_write("by the model\n"); }, false, LookTrigger::OwnWrite,
       DiskChangeAction::ShowOwnWrite, DiskWriter::Assistant, DiskState::Changed},
      {"the model's write over unsaved edits: told, never shown", [](T& t) { t.own_write("by the model\n"); }, true,
       LookTrigger::OwnWrite, DiskChangeAction::TellChanged, DiskWriter::Assistant, DiskState::Changed},
      {"another program, editor clean", [](T& t) { t.outside_write("by vim\n"); }, false, W,
       DiskChangeAction::Reload, other, DiskState::Changed},
      {"another program under unsaved edits", [](T& t) { t.outside_write("by vim\n"); }, true, W,
       DiskChangeAction::TellChanged, other, DiskState::Changed},
      {"the model wrote, then another program",
       [](T& t) {
         t.own_write("by the model\n");
         t.outside_write("by vim\n");
       },
       false, W, DiskChangeAction::Reload, other, DiskState::Changed},
      {"a restore under unsaved edits names itself", [](T& t) { t.outside_write("restored\n"); }, true,
       LookTrigger::Restore, DiskChangeAction::TellChanged, DiskWriter::Restore, DiskState::Changed},
      {"deleted", [](T& t) { t.remove(); }, false, W, DiskChangeAction::MarkDeleted, other, DiskState::Deleted},
      {"deleted under edits", [](T& t) { t.remove(); }, true, W, DiskChangeAction::MarkDeleted, other,
       DiskState::Deleted},
      {"a folder in its place: the file is gone (its save says why it cannot write)",
       [](T& t) {
         t.remove();
         ASSERT_TRUE(QDir().mkdir(t.path));
       },
       true, W, DiskChangeAction::MarkDeleted, other, DiskState::Deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QDir(path).removeRecursively();
    QFile::remove(path);
    outside_write("original\n");
    doc.loaded(path, record_now());
    doc.set_edited(c.edited);
    c.change(*this);
    const OpenDocument::Check check = doc.check(c.trigger);
    EXPECT_EQ(check.action, c.action);
    EXPECT_EQ(check.trigger, c.trigger);
    if (c.action == DiskChangeAction::TellChanged || c.action == DiskChangeAction::Reload ||
        c.action == DiskChangeAction::ShowOwnWrite) {
      EXPECT_EQ(check.writer, c.writer);
      EXPECT_EQ(doc.changed_by(), c.writer);
      ASSERT_TRUE(check.now);
    }
    EXPECT_EQ(doc.disk(), c.disk);
    EXPECT_EQ(doc.edited(), c.edited) << "a look never touches the edits";
    EXPECT_EQ(doc.unsaved(), c.edited || c.disk == DiskState::Deleted);
  }
}

// A file deleted and written again (a checkout): back as it was, the mark
// goes; back with other text, it is a change like any. Either way the
// answer says it is back, so its rows are checked again.
TEST_F(OpenDocumentTest, AFileBackAfterItsDeletionIsSaidToBeBack) {
  struct Case {
    const char* why;
    QByteArray back_as;
    bool edited;
    DiskChangeAction action;
  };
  const Case cases[] = {
      {"back as recorded", "original\n", true, DiskChangeAction::BackOnDisk},
      {"back with other text, editor clean", "checked out\n", false, DiskChangeAction::Reload},
      {"back with other text under edits", "checked out\n", true, DiskChangeAction::TellChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    outside_write("original\n");
    doc.loaded(path, record_now());
    doc.set_edited(c.edited);
    remove();
    ASSERT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::MarkDeleted);
    EXPECT_TRUE(doc.unsaved()) << "the text is nowhere else now";
    outside_write(c.back_as);
    const OpenDocument::Check back = doc.check(LookTrigger::Watcher);
    EXPECT_EQ(back.action, c.action);
    EXPECT_TRUE(back.back_after_deleted);
    EXPECT_FALSE(doc.marked_deleted());
  }
}

// A watcher tells about a change under edits once per load or save; a
// deletion is marked once; the disk agreeing again clears the marks, and a
// change after that is told again.
TEST_F(OpenDocumentTest, TellingAndMarkingHappenOnce) {
  doc.set_edited(true);
  outside_write("by vim\n");
  EXPECT_FALSE(doc.check(LookTrigger::Watcher).told_before);
  outside_write("by vim, again\n");
  const auto again = doc.check(LookTrigger::Watcher);
  EXPECT_EQ(again.action, DiskChangeAction::TellChanged);
  EXPECT_TRUE(again.told_before);
  own_write("by the model\n");
  EXPECT_FALSE(doc.check(LookTrigger::OwnWrite).told_before) << "another writer is told of";
  outside_write("original\n");
  EXPECT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::BackOnDisk) << "written back as recorded";
  EXPECT_EQ(doc.disk(), DiskState::Same);
  outside_write("by vim, later\n");
  EXPECT_FALSE(doc.check(LookTrigger::Watcher).told_before) << "a new change is told again";

  doc.loaded(path, record_now());
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::MarkDeleted);
  EXPECT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::Nothing) << "marked already";
  EXPECT_EQ(doc.before_save(path).check, SaveCheck::AskDeleted);
  save(QStringLiteral("saved again\n"));
  EXPECT_FALSE(doc.marked_deleted()) << "a save writes it again";
  EXPECT_FALSE(doc.unsaved());
}

// The note of this application's write answers once: another program
// writing back the same bytes later (a `git stash pop` restoring what the
// user saved) is another program.
TEST_F(OpenDocumentTest, TheApplicationsOwnWriteIsRecognisedOnce) {
  save(QStringLiteral("X\n"));
  outside_write("Y\n");  // git stash
  ASSERT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::Reload);
  doc.loaded(path, record_now());
  doc.set_edited(true);  // the user types
  outside_write("X\n");  // git stash pop
  const OpenDocument::Check popped = doc.check(LookTrigger::Watcher);
  EXPECT_EQ(popped.action, DiskChangeAction::TellChanged);
  EXPECT_EQ(popped.writer, DiskWriter::AnotherProgram);

  // The model's write under edits, taken once: the same bytes written back
  // later by another program are not the model's.
  doc.loaded(path, record_now());
  doc.set_edited(true);
  own_write("by the model\n");
  EXPECT_EQ(doc.check(LookTrigger::OwnWrite).writer, DiskWriter::Assistant);
  const OpenDocument::Check seen_again = doc.check(LookTrigger::Watcher);
  EXPECT_EQ(seen_again.writer, DiskWriter::Assistant) << "the same change, seen again by the watcher";
  EXPECT_TRUE(seen_again.told_before);
  outside_write("by vim\n");
  doc.check(LookTrigger::Watcher);
  outside_write("by the model\n");
  EXPECT_EQ(doc.check(LookTrigger::Watcher).writer, DiskWriter::AnotherProgram);

  // A note found overwritten by other bytes is dropped, though no look
  // ever matched it.
  doc.loaded(path, record_now());
  doc.set_edited(true);
  own_write("model again\n");
  outside_write("overwritten before any look\n");
  EXPECT_EQ(doc.check(LookTrigger::Watcher).writer, DiskWriter::AnotherProgram);
  outside_write("model again\n");
  EXPECT_EQ(doc.check(LookTrigger::Watcher).writer, DiskWriter::AnotherProgram);
}

// A look in two steps (the hash on a worker): its answer counts only while
// nothing changed what it answers for. The file is deleted meanwhile, so an
// answer acted on marks the open file deleted.
TEST_F(OpenDocumentTest, AnAnswerThatWentStaleIsDropped) {
  using T = OpenDocumentTest;
  struct Case {
    const char* why;
    std::function<void(T&)> in_between;
    bool answered;
  };
  const Case cases[] = {
      {"nothing in between", [](T&) {}, true},
      {"the file changed again: a later look was begun",
       [](T& t) { ASSERT_TRUE(t.doc.begin_check(LookTrigger::Watcher)); }, false},
      {"the editor saved the file", [](T& t) { t.save(QStringLiteral("saved\n")); }, false},
      {"another file was opened",
       [](T& t) {
         const QString other = t.other_file(QStringLiteral("other.py"), "other\n");
         t.doc.loaded(other, **read_file_record(other));
       },
       false},
      {"the file was renamed",
       [](T& t) { t.doc.moved_to(t.other_file(QStringLiteral("renamed.py"), "")); }, false},
      {"the editor was cleared", [](T& t) { t.doc.cleared(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    outside_write("original\n");
    doc.loaded(path, record_now());
    doc.set_edited(true);
    const auto request = doc.begin_check(LookTrigger::Watcher);
    ASSERT_TRUE(request);
    EXPECT_TRUE(doc.check_pending());
    ASSERT_TRUE(QFile::remove(path));
    DiskComparison gone = compare_with_disk(request->record);
    ASSERT_EQ(gone.agreement, DiskAgreement::Missing);
    c.in_between(*this);
    const auto answer = doc.finish_check(request->ticket, gone);
    EXPECT_EQ(answer.has_value(), c.answered);
    EXPECT_EQ(doc.marked_deleted(), c.answered);
    EXPECT_FALSE(doc.finish_check(request->ticket, gone)) << "answered once at most";
  }

  // The later of two looks is answered, whatever came of the earlier, for
  // the weightier of their triggers.
  outside_write("original\n");
  doc.loaded(path, record_now());
  doc.set_edited(true);
  const auto first = doc.begin_check(LookTrigger::UserSelect);
  outside_write("by vim\n");
  const auto second = doc.begin_check(LookTrigger::Watcher);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(doc.finish_check(first->ticket, compare_with_disk(first->record)));
  const auto answer = doc.finish_check(second->ticket, compare_with_disk(second->record));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->action, DiskChangeAction::TellChanged);
  EXPECT_EQ(answer->trigger, LookTrigger::UserSelect) << "a click asks, whatever came after it";
  EXPECT_FALSE(doc.check_pending());
  EXPECT_FALSE(OpenDocument(nullptr).begin_check(LookTrigger::Watcher)) << "nothing to look at without a record";
}

TEST_F(OpenDocumentTest, ASaveAsksOnlyOverAChangeOfTheRecordedFile) {
  EXPECT_EQ(doc.before_save(path).check, SaveCheck::Write);
  EXPECT_EQ(doc.before_save(project.path() + "/./app.py").check, SaveCheck::Write)
      << "the same file, written otherwise";
  outside_write("original\nappended by another program\n");
  EXPECT_EQ(doc.before_save(path).check, SaveCheck::AskChanged);
  EXPECT_EQ(doc.before_save(project.path() + "/./app.py").check, SaveCheck::AskChanged);
  EXPECT_EQ(doc.before_save(project.file(QStringLiteral("copy.py"))).check, SaveCheck::Write)
      << "Save As to another file: the chooser asks before it replaces one";
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(doc.before_save(path).check, SaveCheck::AskDeleted);

  save(QStringLiteral("saved\n"));
  EXPECT_EQ(doc.before_save(path).check, SaveCheck::Write);

  // Renamed with its text: the new name is the recorded file.
  const QString renamed = project.file(QStringLiteral("renamed.py"));
  ASSERT_TRUE(QFile::rename(path, renamed));
  doc.moved_to(renamed);
  EXPECT_EQ(doc.path(), renamed);
  EXPECT_EQ(doc.before_save(renamed).check, SaveCheck::Write);
  EXPECT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::Nothing);

  doc.cleared();
  EXPECT_FALSE(doc.path());
  EXPECT_EQ(doc.before_save(renamed).check, SaveCheck::Write);
  EXPECT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::Nothing);
}

// An answer to a save's question holds only while the disk stays as it was
// asked about; anything written, deleted or re-created meanwhile makes it
// an answer about something else.
TEST_F(OpenDocumentTest, AnAnswerHoldsOnlyWhileTheDiskStaysAsAsked) {
  using T = OpenDocumentTest;
  struct Case {
    const char* why;
    std::function<void(T&)> before_asking;
    SaveCheck asked;
    std::function<void(T&)> while_open;
    bool holds;
  };
  const Case cases[] = {
      {"changed, nothing meanwhile", [](T& t) { t.outside_write("theirs\n"); }, SaveCheck::AskChanged, [](T&) {},
       true},
      {"changed, written again meanwhile", [](T& t) { t.outside_write("theirs\n"); }, SaveCheck::AskChanged,
       [](T& t) { t.outside_write("theirs, newer\n"); }, false},
      {"changed, deleted meanwhile", [](T& t) { t.outside_write("theirs\n"); }, SaveCheck::AskChanged,
       [](T& t) { t.remove(); }, false},
      {"changed, written back as recorded meanwhile", [](T& t) { t.outside_write("theirs\n"); },
       SaveCheck::AskChanged, [](T& t) { t.outside_write("original\n"); }, false},
      {"deleted, nothing meanwhile", [](T& t) { t.remove(); }, SaveCheck::AskDeleted, [](T&) {}, true},
      {"deleted, another program created it meanwhile", [](T& t) { t.remove(); }, SaveCheck::AskDeleted,
       [](T& t) { t.outside_write("created by another program\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(path);
    outside_write("original\n");
    doc.loaded(path, record_now());
    c.before_asking(*this);
    const OpenDocument::SaveQuestion question = doc.before_save(path);
    ASSERT_EQ(question.check, c.asked);
    c.while_open(*this);
    EXPECT_EQ(doc.answer_still_holds(path, question), c.holds);
  }
}

// A terminal command of the model's turn writes no note: a change found
// after it was handed, while that request is under way, is the
// assistant's; a look begun then answers so even when the request ended
// before its answer. Once the request is over (or the user's next request
// began), a change is another program's.
TEST_F(OpenDocumentTest, ATurnsTerminalCommandIsNamedAsTheWriter) {
  bool turn_running = false;
  doc.set_turn_running([&] { return turn_running; });
  struct Case {
    const char* why;
    bool handed;
    bool ended_before_begin;
    bool over_before_begin;
    bool ended_before_finish;
    DiskWriter writer;
  };
  const Case cases[] = {
      {"no command of the model's", false, false, false, false, DiskWriter::AnotherProgram},
      {"a command handed, the look under way", true, false, false, false, DiskWriter::Assistant},
      {"the turn ended before the look", true, true, false, false, DiskWriter::AnotherProgram},
      {"the user's next request came before the look", true, false, true, false, DiskWriter::AnotherProgram},
      {"the turn ended while the look hashed", true, false, false, true, DiskWriter::Assistant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    outside_write("original\n");
    doc.loaded(path, record_now());
    doc.set_edited(true);
    turn_running = true;
    if (c.handed) doc.turn_command_handed();
    outside_write("original\nw = 2\n");
    if (c.ended_before_begin) turn_running = false;
    if (c.over_before_begin) doc.turn_commands_over();
    const auto request = doc.begin_check(LookTrigger::Watcher);
    ASSERT_TRUE(request);
    if (c.ended_before_finish) turn_running = false;
    const auto answer = doc.finish_check(request->ticket, compare_with_disk(request->record));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->action, DiskChangeAction::TellChanged);
    EXPECT_EQ(answer->writer, c.writer);
    doc.turn_commands_over();
  }
  // A command handed in a request that ended names nothing later, even
  // when the next request runs.
  outside_write("original\n");
  doc.loaded(path, record_now());
  doc.set_edited(true);
  turn_running = true;
  doc.turn_command_handed();
  turn_running = false;
  EXPECT_FALSE(doc.turn_command_running());
  (void)doc.check(LookTrigger::Watcher);
  turn_running = true;
  outside_write("git checkout\n");
  EXPECT_EQ(doc.check(LookTrigger::Watcher).writer, DiskWriter::AnotherProgram);
  turn_running = true;
  // Unedited, the command's write is shown quietly, as the model's own.
  outside_write("original\n");
  doc.loaded(path, record_now());
  doc.turn_command_handed();
  outside_write("by the command\n");
  EXPECT_EQ(doc.check(LookTrigger::Watcher).action, DiskChangeAction::ShowOwnWrite);
  // A restore names itself, whatever ran before it.
  doc.loaded(path, record_now());
  doc.set_edited(true);
  outside_write("restored\n");
  EXPECT_EQ(doc.check(LookTrigger::Restore).writer, DiskWriter::Restore);
}

// The recovery copy whose text the editor holds is handed back once, to be
// removed when the text is saved or discarded; a load of other text lets
// it be (it is offered again at the next start).
TEST_F(OpenDocumentTest, ARecoveryCopyIsReleasedOnce) {
  doc.holds_recovered_text(QStringLiteral("copy-1.json"));
  EXPECT_EQ(doc.release_recovery_copy(), QStringLiteral("copy-1.json"));
  EXPECT_FALSE(doc.release_recovery_copy());
  doc.holds_recovered_text(QStringLiteral("copy-2.json"));
  save(QStringLiteral("saved\n"));
  EXPECT_EQ(doc.recovery_copy(), QStringLiteral("copy-2.json")) << "the window releases it after the save";
  doc.loaded(path, record_now());
  EXPECT_FALSE(doc.release_recovery_copy());
}

}  // namespace
}  // namespace zelo::workspace
