// A restore over real files is all or nothing: whatever step fails, and
// whenever, every project file ends as it was before the restore (files
// created since included), or, when putting back fails too, the report
// names which file is at which state and the versions stay kept.
#include "core/session/project_restore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "core/common/json_io.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

class ProjectRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put("a.txt", "a at the point");
    put("b.txt", "b at the point");
    put("c.txt", "c at the point");
    put("d.txt", "d at the point");
    auto stored = store_project_snapshot(root(), temp.file("snapshots"));
    ASSERT_TRUE(stored);
    snapshot = *snapshot_file_path(temp.file("snapshots"), stored->id);
    // Since then: three files changed, one deleted, two created.
    put("a.txt", "a newer");
    put("b.txt", "b newer");
    put("c.txt", "c newer");
    QFile::remove(root() + "/d.txt");
    put("new1.txt", "made later 1");
    put("sub/new2.txt", "made later 2");
    before = state();
  }

  QString root() const { return temp.file("proj"); }
  QString app() const { return temp.file("app"); }
  void put(const QString& rel, const QByteArray& bytes) const { temp.write("proj/" + rel, bytes); }
  // Every file of the project with its bytes (folders as "/").
  std::map<QString, QByteArray> state() const {
    std::map<QString, QByteArray> files;
    QDirIterator it(root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString rel = QDir(root()).relativeFilePath(path);
      files[rel] = it.fileInfo().isDir() ? QByteArray("/") : temp.read("proj/" + rel);
    }
    return files;
  }
  RestoreRequest request() const {
    RestoreRequest r;
    r.root = root();
    r.snapshot = snapshot;
    auto index = read_snapshot_index(snapshot);
    EXPECT_TRUE(index);
    if (index) r.index = *index;
    return r;
  }
  // A folder stands where `rel` was: it can no longer be written or removed.
  void block(const QString& rel) const {
    QFile::remove(root() + "/" + rel);
    ASSERT_TRUE(QDir().mkpath(root() + "/" + rel + "/in the way"));
  }
  void unblock(const QString& rel) const { QDir(root() + "/" + rel).removeRecursively(); }
  QStringList kept_folders() const {
    return QDir(app() + "/" + kKeptVersionsFolderName).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  }

  test::TempDir temp;
  QString snapshot;
  std::map<QString, QByteArray> before;
};

using Outcome = RestoreReport::Outcome;

// A step fails after others were taken: those are undone, newest first, so
// every file (the ones created since among them) is as before, and the
// report names what was set back and put back. The steps run in the
// snapshot's order (a, b, c, then d re-created), then the removals.
TEST_F(ProjectRestoreTest, AStepThatFailsPutsBackEveryStepBeforeIt) {
  const struct {
    const char* why;
    QString fails_at;
    QString failure;
    QStringList put_back;
  } cases[] = {
      {"the third changed file", "c.txt", "could not write c.txt (the target is no longer a file: ", {"b.txt", "a.txt"}},
      {"a deleted file made again", "d.txt", "could not write d.txt (the target is no longer a file: ",
       {"c.txt", "b.txt", "a.txt"}},
      {"a file made since, removed last", "sub/new2.txt", "could not remove sub/new2.txt (it is no longer a file)",
       {"new1.txt", "d.txt", "c.txt", "b.txt", "a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RestoreOptions options;
    // The fault comes at the moment of the step itself.
    QString blocked;
    options.before_change = [&](const QString& path) {
      if (path == c.fails_at && blocked.isEmpty()) {
        blocked = path;
        block(path);
      }
    };
    const RestoreReport report = restore_project(request(), app(), {}, options);
    ASSERT_EQ(report.outcome, Outcome::NothingChanged) << report.failure.toStdString();
    EXPECT_TRUE(report.failure.startsWith(c.failure)) << report.failure.toStdString();
    EXPECT_EQ(report.put_back, c.put_back);
    EXPECT_FALSE(report.kept);
    unblock(c.fails_at);
    if (before.count(c.fails_at)) put(c.fails_at, before.at(c.fails_at));
    EXPECT_EQ(state(), before) << "every file as before the restore";
    EXPECT_TRUE(kept_folders().isEmpty()) << "nothing is kept once everything is back";
  }
  // Without a fault the same restore completes.
  const RestoreReport done = restore_project(request(), app());
  ASSERT_EQ(done.outcome, Outcome::Done);
  EXPECT_EQ(done.written, 4);
  EXPECT_EQ(done.removed, QStringList({"new1.txt", "sub/new2.txt"}));
  EXPECT_EQ(temp.read("proj/a.txt"), "a at the point");
  EXPECT_EQ(temp.read("proj/d.txt"), "d at the point");
  EXPECT_FALSE(temp.exists("proj/sub")) << "the folder left empty goes";
}

// The volume fills while the restore stages its files: nothing is put in
// place, no file made since is removed, and no temporary or folder of the
// restore is left. Files known to be created after the point go only with
// the rest, too.
TEST_F(ProjectRestoreTest, AVolumeThatFillsWhileStagingChangesNothing) {
  put("deep/er/x.txt", "made later in a new folder");
  before = state();
  // The snapshot to go back to holds a file in a folder that is gone now:
  // staging makes the folder first.
  RestoreRequest r = request();
  const QString with_folder = temp.write(
      "w.json", R"({"_snapshot_format":2,"files":{"a.txt":{"kind":"bytes","encoding":"base64","content_b64":"eA=="},)"
                R"("gone/deeper/y.txt":{"kind":"bytes","encoding":"base64","content_b64":"eQ=="},)"
                R"("b.txt":{"kind":"bytes","encoding":"base64","content_b64":"eg=="}}})");
  r.snapshot = with_folder;
  r.index = *read_snapshot_index(with_folder);
  r.remove_files = QStringList{"new1.txt"};
  int asked = 0;
  RestoreOptions options;
  // Room for the first two files, then the disk is full.
  options.free_space = [&](const QString&) -> std::optional<uint64_t> {
    return ++asked <= 2 ? std::optional<uint64_t>(1ULL << 40) : std::optional<uint64_t>(1024);
  };
  const RestoreReport report = restore_project(r, app(), {}, options);
  ASSERT_EQ(report.outcome, Outcome::NothingChanged);
  EXPECT_EQ(report.failure.toStdString(),
            "could not write b.txt (no space left on the project's disk (0 MB free, 17 MB needed))");
  EXPECT_TRUE(report.put_back.isEmpty());
  EXPECT_EQ(state(), before) << "no file, temporary or folder of the restore is left";
  EXPECT_TRUE(kept_folders().isEmpty());
}

// Putting back fails too: the report tells which file is at which state
// and the versions stay kept, listed with their steps, so they can still be
// put back (as the next start does).
TEST_F(ProjectRestoreTest, WhenPuttingBackFailsTooTheVersionsStayKept) {
  RestoreOptions options;
  int seen_a = 0;
  options.before_change = [&](const QString& path) {
    if (path == "c.txt") block("c.txt");
    // Putting a.txt back meets a folder where it goes.
    if (path == "a.txt" && ++seen_a == 2) block("a.txt");
  };
  const RestoreReport report = restore_project(request(), app(), {}, options);
  ASSERT_EQ(report.outcome, Outcome::Incomplete);
  EXPECT_EQ(report.at_point, QStringList{"a.txt"});
  EXPECT_EQ(report.put_back, QStringList{"b.txt"});
  EXPECT_TRUE(report.removed_kept.isEmpty());
  ASSERT_TRUE(report.kept);
  EXPECT_EQ(temp.read("proj/b.txt"), "b newer");
  EXPECT_EQ(temp.read("proj/new1.txt"), "made later 1") << "never removed";

  // The cause mended, the kept versions put everything back.
  unblock("a.txt");
  unblock("c.txt");
  put("c.txt", "c newer");
  const auto steps = report.kept->read_steps();
  ASSERT_TRUE(steps);
  const PutBackReport again = report.kept->put_back(steps->root, steps->steps, steps->steps.size());
  EXPECT_TRUE(again.complete()) << again.error.toStdString();
  EXPECT_EQ(state(), before);
}

// A crash after every file was in place but before the chat was cut: the
// steps listed before the first change put the whole project back.
TEST_F(ProjectRestoreTest, TheListedStepsPutBackACompletedRestore) {
  const RestoreReport report = restore_project(request(), app());
  ASSERT_EQ(report.outcome, Outcome::Done);
  ASSERT_TRUE(report.kept);
  const std::optional<KeptVersions> reopened = KeptVersions::open(app(), report.kept->name());
  ASSERT_TRUE(reopened);
  const auto steps = reopened->read_steps();
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->steps.size(), 6u);
  const PutBackReport put = reopened->put_back(steps->root, steps->steps, steps->steps.size());
  EXPECT_TRUE(put.complete()) << put.error.toStdString();
  EXPECT_EQ(put.put_back.size(), 6);
  EXPECT_EQ(state(), before) << "the folder the clean-up took comes back with its file";
}

// The note is written before any project file changes: when it cannot be,
// the restore does not start. A place for the kept versions that cannot be
// made stops it just as early.
TEST_F(ProjectRestoreTest, WithoutItsNoteOrAPlaceForTheVersionsNothingStarts) {
  const RestoreReport unnoted = restore_project(request(), app(), [](const KeptVersions&) -> common::Result<void> {
    return common::Err("the note could not be written");
  });
  EXPECT_EQ(unnoted.outcome, Outcome::NothingChanged);
  EXPECT_EQ(unnoted.failure, "the note could not be written");
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(kept_folders().isEmpty());

  ASSERT_TRUE(QDir(app() + "/" + kKeptVersionsFolderName).removeRecursively());
  temp.write("app/" + QString::fromLatin1(kKeptVersionsFolderName), "a file where the folder goes");
  const RestoreReport homeless = restore_project(request(), app());
  EXPECT_EQ(homeless.outcome, Outcome::NothingChanged);
  EXPECT_TRUE(homeless.failure.startsWith("the application folder cannot keep the files a restore replaces"))
      << homeless.failure.toStdString();
  EXPECT_EQ(state(), before);
}

// With the application folder on another file system than the project the
// versions are copies: a restore that fails at its last step still puts
// every file back, byte for byte.
TEST_F(ProjectRestoreTest, VersionsKeptOnAnotherFileSystemComeBackToo) {
  struct stat shm {};
  struct stat here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(root()).constData(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  QTemporaryDir elsewhere(QStringLiteral("/dev/shm/zelo-restore-XXXXXX"));
  ASSERT_TRUE(elsewhere.isValid());
  RestoreOptions options;
  options.before_change = [&](const QString& path) {
    if (path == "sub/new2.txt") block(path);
  };
  const RestoreReport report = restore_project(request(), elsewhere.path(), {}, options);
  ASSERT_EQ(report.outcome, Outcome::NothingChanged) << report.failure.toStdString();
  EXPECT_EQ(report.put_back, QStringList({"new1.txt", "d.txt", "c.txt", "b.txt", "a.txt"}));
  unblock("sub/new2.txt");
  put("sub/new2.txt", "made later 2");
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace zelo::session
