// The one road that opens a project, without a window: every step in its
// order, nothing after a refusal, the explorer kept for the same project,
// and crash leftovers swept on a worker with the kept text reported on the
// UI thread, in the order asked and never after the shutdown.
#include "core/session/project_opening.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "core/common/atomic_file.h"
#include "core/common/made_files_journal.h"
#include "core/session/leftover_temporaries.h"
#include "core/session/recovery_copies.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
#include "support/killed_writer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::session {
namespace {

class RecordingOpenPort final : public ProjectOpenPort {
 public:
  std::optional<QString> project_root() override { return root; }
  bool take_root(const QString& folder) override {
    calls << "root " + folder;
    if (!QFileInfo(folder).isDir()) return false;
    root = QDir::cleanPath(folder);
    return true;
  }
  void point_terminal_at(const QString& at) override { calls << "terminal " + at; }
  void watch_project(const QString& at) override { calls << "watch " + at; }
  void refresh_explorer(bool same_project) override { calls << (same_project ? "explorer kept" : "explorer new"); }
  void refresh_problems(const QString& at, bool same_project) override {
    calls << QStringLiteral("problems %1%2").arg(at, same_project ? QStringLiteral(" same") : QString());
  }
  void recovered_text_kept(const QStringList& names) override { kept << names; }
  void unrecoverable_leftovers(const QStringList& removed, const QStringList& left) override {
    lost << removed;
    kept_in_place << left;
  }
  void made_files_unrecorded(const QString& why) override { unrecorded << why; }

  std::optional<QString> root;
  QStringList calls;
  QList<QStringList> kept;
  QStringList lost;
  QStringList kept_in_place;
  QStringList unrecorded;
};

class ProjectOpeningTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
  test::TempDir app;
  test::TempDir project;
  RecordingOpenPort port;
  std::unique_ptr<ProjectOpening> make() { return std::make_unique<ProjectOpening>(port, scheduler, app.path()); }
  static common::MadeFileNote text_note(const QString& root) {
    common::MadeFileNote note;
    note.kind = common::MadeFileKind::ProjectText;
    note.project_root = root;
    note.writer = QStringLiteral("editor");
    return note;
  }
  // Runs the reports as they come until the sweeps are done.
  void finish(ProjectOpening& opening) {
    ASSERT_TRUE(test::wait_until([&] { return opening.sweeps_idle(); }));
    scheduler->advance(std::chrono::milliseconds(0));
  }
};

TEST_F(ProjectOpeningTest, EveryStepRunsInOrderAndARefusedFolderChangesNothing) {
  auto opening = make();
  EXPECT_FALSE(opening->open(project.file(QStringLiteral("missing"))));
  EXPECT_EQ(port.calls, QStringList{"root " + project.file(QStringLiteral("missing"))});

  port.calls.clear();
  ASSERT_EQ(opening->open(project.path()), project.path());
  EXPECT_EQ(port.calls, (QStringList{"root " + project.path(), "terminal " + project.path(), "watch " + project.path(),
                                     "explorer new", "problems " + project.path()}));

  // The same folder again (a folder that is back, the same recent entry).
  port.calls.clear();
  ASSERT_TRUE(opening->open(project.path() + QStringLiteral("/.")));
  EXPECT_EQ(port.calls.mid(3), (QStringList{"explorer kept", "problems " + project.path() + " same"}));
}

TEST_F(ProjectOpeningTest, LeftoversAreSweptAndKeptTextIsReportedOnTheUiThread) {
  project.write(QStringLiteral("big.txt"), "on disk");
  project.write(QStringLiteral("big.txt.backup"), "on disk");  // the user's
  QString temporary;
  QString binary;
  QString session_temporary;
  {
    test::KilledWriter killed(app.path());
    temporary = killed.temporary(project.file(QStringLiteral("big.txt")), "typed, never saved", text_note(project.path()));
    binary = killed.temporary(project.file(QStringLiteral("img.txt")), QByteArray("\xff\xfe\x81", 3),
                              text_note(project.path()));
    session_temporary = killed.temporary(app.file(QStringLiteral("session.json")), "{\"half", {});
  }
  auto opening = make();
  opening->sweep_leftovers();
  ASSERT_TRUE(opening->open(project.path()));
  finish(*opening);

  EXPECT_FALSE(QFileInfo::exists(session_temporary));
  EXPECT_FALSE(QFileInfo::exists(temporary));
  EXPECT_FALSE(QFileInfo::exists(binary));
  EXPECT_EQ(project.read(QStringLiteral("big.txt.backup")), "on disk") << "not the application's";
  EXPECT_EQ(project.read(QStringLiteral("big.txt")), "on disk");
  const std::vector<RecoveryCopy> copies = RecoveryCopies(app.path()).list();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].text, QStringLiteral("typed, never saved"));
  ASSERT_EQ(port.kept.size(), 1);
  EXPECT_EQ(port.kept[0], QStringList{copies[0].name});
  EXPECT_EQ(port.lost, QStringList{binary}) << "named, not removed silently";
}

// Journals are swept one at a time, smallest first, and what a leftover
// came to is told at once: a long dead journal is settled after the others
// and never holds the offer of a text they kept.
TEST_F(ProjectOpeningTest, ALongDeadJournalDoesNotHoldWhatTheOthersFound) {
  QString long_journal;
  {
    test::KilledWriter long_one(app.path());
    long_one.temporary(app.file(QStringLiteral("settings.json")), "{\"half", {});
    long_journal = long_one.journal_path();
  }
  {
    // Lines of a long life: files made and gone long ago.
    QFile file(long_journal);
    ASSERT_TRUE(file.open(QIODevice::Append));
    const QByteArray gone = QByteArray("{\"id\":9999999,\"gone\":true}\n").repeated(50000);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(file.write(gone), gone.size());
  }
  const qint64 long_size = QFileInfo(long_journal).size();
  {
    test::KilledWriter short_one(app.path());
    short_one.temporary(project.file(QStringLiteral("notes.txt")), "typed, never saved", text_note(project.path()));
  }
  QStringList told;
  const LeftoverSweep swept =
      sweep_recorded_leftovers(app.path(), RecoveryCopies(app.path()), nullptr, [&](const LeftoverSweep& part) {
        told << part.kept;
        // The long journal is still as its process left it.
        EXPECT_EQ(QFileInfo(long_journal).size(), long_size);
      });
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told, swept.kept);
  EXPECT_FALSE(QFileInfo::exists(long_journal)) << "settled after";

  // The opening reports each part as the sweep tells it.
  {
    test::KilledWriter another(app.path());
    another.temporary(project.file(QStringLiteral("more.txt")), "also typed", text_note(project.path()));
  }
  auto opening = make();
  opening->sweep_leftovers();
  finish(*opening);
  ASSERT_EQ(port.kept.size(), 1);
  EXPECT_EQ(port.kept[0].size(), 1);
}

// A report the worker posts after the shutdown does nothing; a sweep asked
// for after it never starts.
TEST_F(ProjectOpeningTest, NothingIsReportedOrSweptAfterTheShutdown) {
  {
    test::KilledWriter killed(app.path());
    killed.temporary(project.file(QStringLiteral("a.txt")), "kept text", text_note(project.path()));
  }
  auto opening = make();
  ASSERT_TRUE(opening->open(project.path()));
  ASSERT_TRUE(test::wait_until([&] { return opening->sweeps_idle(); }));
  opening->shutdown();
  scheduler->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(port.kept.isEmpty());

  QString later;
  {
    test::KilledWriter killed(app.path());
    later = killed.temporary(project.file(QStringLiteral("b.txt")), "later text", text_note(project.path()));
  }
  ASSERT_TRUE(opening->open(project.path()));
  EXPECT_TRUE(QFileInfo::exists(later));
}

// The journal of made files lost while the application runs (its folder
// deleted, a file put in its place): the window is told once that what the
// application makes now is unrecorded; a dead journal that cannot be read is
// named the same way.
TEST_F(ProjectOpeningTest, AJournalThatCannotBeWrittenOrReadIsToldToTheWindow) {
  test::RecordingJournal recording(app.path());
  auto opening = make();
  const QString folder = common::MadeFilesJournal::folder_for(app.path());
  ASSERT_TRUE(common::atomic_write_file(project.file(QStringLiteral("a.txt")), "one"));
  ASSERT_TRUE(QDir(folder).removeRecursively());
  app.write(QStringLiteral("write_journal"), "a file where the folder was");
  ASSERT_TRUE(common::atomic_write_file(project.file(QStringLiteral("a.txt")), "two"));
  ASSERT_TRUE(common::atomic_write_file(project.file(QStringLiteral("a.txt")), "three"));
  scheduler->advance(std::chrono::milliseconds(0));
  ASSERT_EQ(port.unrecorded.size(), 1) << "once";
  EXPECT_TRUE(port.unrecorded[0].contains(folder)) << port.unrecorded[0].toStdString();
  EXPECT_EQ(project.read(QStringLiteral("a.txt")), "three") << "the writes themselves go on";

  ASSERT_TRUE(QFile::remove(app.file(QStringLiteral("write_journal"))));
  const QString damaged = app.write(QStringLiteral("write_journal/1-0123456789ab.journal"), "not a journal\n");
  opening->sweep_leftovers();
  finish(*opening);
  ASSERT_EQ(port.unrecorded.size(), 2);
  EXPECT_TRUE(port.unrecorded[1].contains(damaged)) << port.unrecorded[1].toStdString();
}

}  // namespace
}  // namespace zelo::session
