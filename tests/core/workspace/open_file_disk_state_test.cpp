// What the editor does when its open file may have changed on disk, and
// whether a save may write at once: the application's own writes are shown
// quietly, other programs' changes reloaded or told about once, a deletion
// marked until the file is back or saved again.
#include "core/workspace/open_file_disk_state.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

#include "core/workspace/file_manager.h"
#include "core/workspace/own_write_ledger.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

// Each test starts with app.py on disk and its record loaded into state, so record and disk agree
// until the test changes one of them.
class OpenFileDiskStateTest : public test::TempProjectTest {
 public:  // the table's changes act on the fixture
  OpenFileDiskStateTest() {
    path = project.write(QStringLiteral("app.py"), "original\n");
    // record_now reads through path, so path has to be set before this call.
    state.loaded(record_now());
  }
  // The read gives a result inside a result, and both layers must hold before the record is taken.
  // EXPECT_TRUE does not stop the test, so the empty record keeps the return from dereferencing
  // nothing.
  LoadedFileRecord record_now() const {
    auto record = read_file_record(path);
    EXPECT_TRUE(record && *record);
    return record && *record ? **record : LoadedFileRecord{};
  }
  // Writes through the project folder and not through files, so the ledger that state consults is
  // not told and the change counts as another program's.
  void outside_write(const QByteArray& bytes) { project.write(QStringLiteral("app.py"), bytes); }
  // ASSERT_TRUE needs a void function and leaves only this helper when it fails; the calling test
  // runs on.
  void own_write(const QString& text) { ASSERT_TRUE(files.write_file(path, text)); }
  QString other_file(const QString& name, const QByteArray& bytes) const { return project.write(name, bytes); }

  FileManager files{project.path(), [] { return make_system_memory(1000, 600); }};
  // Holds a pointer into files, so it must stay declared after it: members are built in
  // declaration order and destroyed in reverse.
  OpenFileDiskState state{&files.own_writes()};
  QString path;
};

TEST_F(OpenFileDiskStateTest, EachKindOfChangeHasItsAction) {
  struct Case {
    const char* why;
    std::function<void(OpenFileDiskStateTest&)> change;
    // Passed to check(), where it decides between actions for the same change: "by vim" gives
    // Reload with false and TellChanged with true.
    bool unsaved_edits;
    DiskChangeAction action;
  };
  const Case cases[] = {
      {"untouched", [](OpenFileDiskStateTest&) {}, true, DiskChangeAction::Nothing},
      {"the model's write, editor clean", [](OpenFileDiskStateTest& t) { t.own_write("by the model\n"); }, false,
       DiskChangeAction::ShowOwnWrite},
      {"the model's write over unsaved edits", [](OpenFileDiskStateTest& t) { t.own_write("by the model\n"); },
       true, DiskChangeAction::ShowOwnWriteOverEdits},
      {"another program, editor clean", [](OpenFileDiskStateTest& t) { t.outside_write("by vim\n"); }, false,
       DiskChangeAction::Reload},
      {"another program under unsaved edits", [](OpenFileDiskStateTest& t) { t.outside_write("by vim\n"); }, true,
       DiskChangeAction::TellChanged},
      {"the model wrote, then another program", [](OpenFileDiskStateTest& t) {
         // The order matters: the last bytes on disk are the outside ones, so the earlier own
         // write must not make this pass as ShowOwnWrite.
         t.own_write("by the model\n");
         t.outside_write("by vim\n");
       }, false, DiskChangeAction::Reload},
      {"deleted", [](OpenFileDiskStateTest& t) { ASSERT_TRUE(QFile::remove(t.path)); }, false,
       DiskChangeAction::MarkDeleted},
      {"a folder in its place (unreadable: the save says why)",
       [](OpenFileDiskStateTest& t) {
         // mkdir fails while a file holds the name, so the file goes first.
         ASSERT_TRUE(QFile::remove(t.path));
         ASSERT_TRUE(QDir().mkdir(t.path));
       },
       true, DiskChangeAction::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A row may leave a folder, a file or nothing at this path. Both removals are tried and their
    // results ignored, since at least one of them finds nothing to do.
    QDir(path).removeRecursively();
    QFile::remove(path);
    outside_write("original\n");
    // Loading again after the rewrite gives the row a fresh record and clears what an earlier row
    // left told or marked.
    state.loaded(record_now());
    c.change(*this);
    EXPECT_EQ(state.check(c.unsaved_edits).action, c.action);
  }
}

// A watcher tells about another program's change once per load or save; a
// deletion is marked once and unmarked when the file is back.
TEST_F(OpenFileDiskStateTest, TellingAndMarkingHappenOnce) {
  outside_write("by vim\n");
  EXPECT_FALSE(state.check(true).told_before);
  // The text differs from the first outside write, yet told_before is expected: it is counted per
  // load, not per content.
  outside_write("by vim, again\n");
  const auto again = state.check(true);
  EXPECT_EQ(again.action, DiskChangeAction::TellChanged);
  EXPECT_TRUE(again.told_before);
  state.loaded(record_now());
  outside_write("after the reload\n");
  EXPECT_FALSE(state.check(true).told_before) << "a load or save starts afresh";

  state.loaded(record_now());
  // The recorded bytes are kept before the deletion, because only their exact return counts as
  // BackOnDisk; other bytes coming back give Reload, as the last part shows.
  const QByteArray kept = project.read(QStringLiteral("app.py"));
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(state.check(false).action, DiskChangeAction::MarkDeleted);
  EXPECT_TRUE(state.marked_deleted());
  EXPECT_EQ(state.check(false).action, DiskChangeAction::Nothing) << "marked already";
  outside_write(kept);
  EXPECT_EQ(state.check(false).action, DiskChangeAction::BackOnDisk);
  EXPECT_FALSE(state.marked_deleted());

  // The record still holds the kept bytes and the mark was cleared above, so a second deletion is
  // marked anew.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(state.check(false).action, DiskChangeAction::MarkDeleted);
  outside_write("back with other text\n");
  EXPECT_EQ(state.check(false).action, DiskChangeAction::Reload) << "back changed: a change like any";
  EXPECT_FALSE(state.marked_deleted());
}

// A look in two steps (the hash on a worker): its answer counts only while
// nothing changed what it answers for. The file is deleted meanwhile, so an
// answer acted on marks the open file deleted.
TEST_F(OpenFileDiskStateTest, AnAnswerThatWentStaleIsDropped) {
  struct Case {
    const char* why;
    std::function<void(OpenFileDiskStateTest&)> in_between;
    // Also the expected marked_deleted(): a dropped answer must leave the state untouched as well
    // as return nothing.
    bool answered;
  };
  const Case cases[] = {
      {"nothing in between", [](OpenFileDiskStateTest&) {}, true},
      {"the file changed again: a later look was begun",
       [](OpenFileDiskStateTest& t) { ASSERT_TRUE(t.state.begin_check()); }, false},
      {"the editor saved the file",
       [](OpenFileDiskStateTest& t) {
         // This puts the file back after it was found missing, so acting on the old answer would
         // mark an existing file deleted.
         t.own_write("saved\n");
         t.state.loaded(record_of_text(t.path, QStringLiteral("saved\n")));
       },
       false},
      {"another file was opened",
       [](OpenFileDiskStateTest& t) {
         const QString other = t.other_file(QStringLiteral("other.py"), "other\n");
         t.state.loaded(**read_file_record(other));
       },
       false},
      {"the file was renamed",
       [](OpenFileDiskStateTest& t) { t.state.moved_to(t.other_file(QStringLiteral("renamed.py"), "")); }, false},
      {"the editor was cleared", [](OpenFileDiskStateTest& t) { t.state.forget(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    outside_write("original\n");
    // Points state at app.py again, since earlier rows may have left it on other.py, on renamed.py
    // or with no record.
    state.loaded(record_now());
    const auto request = state.begin_check();
    ASSERT_TRUE(request);
    EXPECT_TRUE(state.check_pending());
    ASSERT_TRUE(QFile::remove(path));
    // Taken before in_between runs, so every row hands over the same Missing result and only the
    // step in between can decide whether it counts.
    DiskComparison gone = compare_with_disk(request->record);
    ASSERT_EQ(gone.agreement, DiskAgreement::Missing);
    c.in_between(*this);
    const auto answer = state.finish_check(request->ticket, gone, true);
    EXPECT_EQ(answer.has_value(), c.answered);
    EXPECT_EQ(state.marked_deleted(), c.answered);
    if (answer) {
      EXPECT_EQ(answer->action, DiskChangeAction::MarkDeleted);
    }
    // In the first row the ticket is used up by the answer above; in the others it is still stale.
    EXPECT_FALSE(state.finish_check(request->ticket, gone, true)) << "answered once at most";
  }

  // The later of two looks is answered, whatever came of the earlier.
  outside_write("original\n");
  state.loaded(record_now());
  const auto first = state.begin_check();
  outside_write("by vim\n");
  const auto second = state.begin_check();
  ASSERT_TRUE(first && second);
  // This comparison runs after the outside write and so sees the new text, yet it is refused: the
  // ticket decides, not how fresh the comparison is.
  EXPECT_FALSE(state.finish_check(first->ticket, compare_with_disk(first->record), true));
  const auto answer = state.finish_check(second->ticket, compare_with_disk(second->record), true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->action, DiskChangeAction::TellChanged);
  EXPECT_FALSE(state.check_pending());
  EXPECT_FALSE(OpenFileDiskState(nullptr).begin_check()) << "nothing to look at without a record";
}

// No check() runs before the first saves here, so before_save has to find the change and the
// deletion by looking at the disk itself.
TEST_F(OpenFileDiskStateTest, ASaveAsksOnlyOverAChangeOfTheRecordedFile) {
  EXPECT_EQ(state.before_save(path), SaveCheck::Write);
  EXPECT_EQ(state.before_save(project.path() + "/./app.py"), SaveCheck::Write) << "the same file, written otherwise";
  outside_write("original\nappended by another program\n");
  EXPECT_EQ(state.before_save(path), SaveCheck::AskChanged);
  EXPECT_EQ(state.before_save(project.path() + "/./app.py"), SaveCheck::AskChanged);
  // app.py is still changed at this point, but the record speaks for app.py alone and so raises no
  // question about copy.py.
  EXPECT_EQ(state.before_save(project.file(QStringLiteral("copy.py"))), SaveCheck::Write)
      << "Save As to another file: the chooser asks before it replaces one";
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(state.before_save(path), SaveCheck::AskDeleted);

  // Saved: the record is what was written.
  own_write("saved\n");
  // Replaces the record of "original\n" with the text just written, so the next save has nothing
  // to ask about.
  state.loaded(record_of_text(path, QStringLiteral("saved\n")));
  EXPECT_EQ(state.before_save(path), SaveCheck::Write);

  // Renamed with its text: the new name is the recorded file.
  const QString renamed = project.file(QStringLiteral("renamed.py"));
  ASSERT_TRUE(QFile::rename(path, renamed));
  // The rename on disk is done already; this only moves the record to the new path. Its content
  // still matches, so neither the save nor the look finds a change.
  state.moved_to(renamed);
  EXPECT_EQ(state.before_save(renamed), SaveCheck::Write);
  EXPECT_EQ(state.check(true).action, DiskChangeAction::Nothing);

  // With the record dropped there is nothing to compare, so a save may write and a look finds
  // nothing to do.
  state.forget();
  EXPECT_EQ(state.before_save(renamed), SaveCheck::Write);
  EXPECT_EQ(state.check(true).action, DiskChangeAction::Nothing);
}

}  // namespace
}  // namespace zelo::workspace
