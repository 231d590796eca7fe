// The one road that opens a project, without a window: every step in its
// order, nothing after a refusal, the explorer kept for the same project,
// and crash leftovers swept on a worker with the kept text reported on the
// UI thread, in the order asked and never after the shutdown.
#include "core/session/project_opening.h"

#include <QDir>
#include <gtest/gtest.h>

#include "core/session/recovery_copies.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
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

  std::optional<QString> root;
  QStringList calls;
  QList<QStringList> kept;
};

class ProjectOpeningTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
  test::TempDir app;
  test::TempDir project;
  RecordingOpenPort port;
  // Files made before the road was built are a crash's.
  std::unique_ptr<ProjectOpening> make() {
    return std::make_unique<ProjectOpening>(port, scheduler, app.path(), QDateTime::currentDateTimeUtc().addSecs(1));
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
  project.write(QStringLiteral(".big.txt.0123456789ab.tmp"), "typed, never saved");
  project.write(QStringLiteral("big.txt"), "on disk");
  project.write(QStringLiteral("big.txt.backup"), "on disk");
  app.write(QStringLiteral(".session.json.0123456789ab.tmp"), "{\"half");
  auto opening = make();
  opening->sweep_application_folder();
  ASSERT_TRUE(opening->open(project.path()));
  finish(*opening);

  EXPECT_FALSE(app.exists(QStringLiteral(".session.json.0123456789ab.tmp")));
  EXPECT_FALSE(project.exists(QStringLiteral(".big.txt.0123456789ab.tmp")));
  EXPECT_FALSE(project.exists(QStringLiteral("big.txt.backup")));
  EXPECT_EQ(project.read(QStringLiteral("big.txt")), "on disk");
  const std::vector<RecoveryCopy> copies = RecoveryCopies(app.path()).list();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].text, QStringLiteral("typed, never saved"));
  ASSERT_EQ(port.kept.size(), 1);
  EXPECT_EQ(port.kept[0], QStringList{copies[0].name});
}

// A report the worker posts after the shutdown does nothing; a sweep asked
// for after it never starts.
TEST_F(ProjectOpeningTest, NothingIsReportedOrSweptAfterTheShutdown) {
  project.write(QStringLiteral(".a.txt.0123456789ab.tmp"), "kept text");
  auto opening = make();
  ASSERT_TRUE(opening->open(project.path()));
  ASSERT_TRUE(test::wait_until([&] { return opening->sweeps_idle(); }));
  opening->shutdown();
  scheduler->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(port.kept.isEmpty());

  project.write(QStringLiteral(".b.txt.0123456789ab.tmp"), "later text");
  ASSERT_TRUE(opening->open(project.path()));
  EXPECT_TRUE(project.exists(QStringLiteral(".b.txt.0123456789ab.tmp")));
}

}  // namespace
}  // namespace zelo::session
