#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "core/watcher/file_change_manager.h"
#include "core/watcher/inotify_observer.h"
#include "core/watcher/noop_file_change_manager.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using zelo::watcher::FileChangeEvent;
using zelo::watcher::FileChangeManager;
using zelo::watcher::RealTimeFileWatcher;

namespace {

struct Call {
  QString action;
  QString path;
  std::optional<QString> extra;
  bool operator==(const Call& o) const { return action == o.action && path == o.path && extra == o.extra; }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.action.toStdString() << "(" << c.path.toStdString() << ", "
            << (c.extra ? c.extra->toStdString() : "<none>") << ")";
}

// Records the window's two callbacks; safe to call from the watcher thread.
class RecordingHost final : public zelo::watcher::FileWatcherHost {
 public:
  void handle_file_watcher_event(const QString& action) override { add({"sidebar:" + action, {}, {}}); }
  void handle_editor_watcher_event(const QString& action, const QString& path,
                                   const std::optional<QString>& extra) override {
    add({action, path, extra});
  }
  std::vector<Call> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  // Waits until a call matching `pred` has been recorded (bounded).
  bool wait_for(const std::function<bool(const Call&)>& pred, std::chrono::milliseconds limit = zelo::test::kHangGuard) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return std::any_of(calls_.begin(), calls_.end(), pred); });
  }

 private:
  void add(Call c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

const Call kRefresh{"sidebar:refresh", {}, {}};

FileChangeEvent event(const QString& type, const QString& path, bool dir = false,
                      std::optional<QString> old_path = std::nullopt) {
  return {type, path, dir, QDateTime::currentDateTime(), std::move(old_path)};
}

class FileChangeManagerTest : public zelo::test::TempProjectTest {
 protected:
  QString p(const QString& rel) { return project.file(rel); }
  std::vector<std::string> take_prints() { return std::exchange(prints, {}); }

  zelo::test::FakeClock clock;
  RecordingHost host;
  std::vector<std::string> prints;
  FileChangeManager manager{project.path(), &host, clock,
                            [this](const QString& s) { prints.push_back(s.toStdString()); }};
};

TEST_F(FileChangeManagerTest, IgnoreRules) {
  const char* ignored[] = {"src/.env", "build/x.tmp", "x.pyc", ".git/HEAD", "docs/.github/ci.yml",
                           "a/__pycache__/m.py", "node_modules/x/index.js", ".gitignore", "web/Thumbs.db",
                           "env/.venv/bin/python"};
  const char* kept[] = {"src/main.py", "build/x.tmpl", "a/.config/x.txt", "README.md", "my.env"};
  for (const char* rel : ignored) EXPECT_TRUE(RealTimeFileWatcher::should_ignore(p(rel))) << rel;
  for (const char* rel : kept) EXPECT_FALSE(RealTimeFileWatcher::should_ignore(p(rel))) << rel;
  // Relative paths are made absolute first: a root below an ignored folder
  // ignores everything.
  EXPECT_TRUE(RealTimeFileWatcher::should_ignore(p("node_modules/pkg/src/a.js")));
}

TEST_F(FileChangeManagerTest, DebounceIsPerPathAndDroppedEventsDoNotRenew) {
  RealTimeFileWatcher& w = manager.watcher();
  EXPECT_DOUBLE_EQ(w.debounce_delay(), 0.5);
  const QString a = p("a.txt");
  w.on_created(a, false);  // passes
  clock.advance(400ms);
  w.on_deleted(a, false);             // 0.4 s: dropped, whatever the kind
  w.on_created(p("b.txt"), false);    // another path passes
  clock.advance(200ms);
  w.on_deleted(a, false);  // 0.6 s after the first: passes
  clock.advance(100ms);
  w.on_deleted(a, false);  // 0.1 s after the last pass: dropped
  // A folder modification never passes; a file's would after the delay.
  clock.advance(1s);
  w.on_modified(p("lib"), true);
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh, kRefresh, kRefresh, {"deleted", a, std::nullopt}}));
}

TEST_F(FileChangeManagerTest, MovesNeedBothEndsAndDebounceOnTheDestination) {
  RealTimeFileWatcher& w = manager.watcher();
  w.on_moved(p("a.tmp"), p("a.txt"), false);  // source ignored: dropped
  w.on_moved(p("a.txt"), p(".a.txt"), false);  // destination ignored
  w.on_moved("", p("b.txt"), false);
  w.on_moved(p("c.txt"), p("d.txt"), false);
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh, {"moved", p("d.txt"), p("c.txt")}}));
  clock.advance(100ms);
  w.on_moved(p("e.txt"), p("d.txt"), false);  // destination just passed
  w.on_created(p("c.txt"), false);             // the source has no entry
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh}));
}

TEST_F(FileChangeManagerTest, ModifiedOpenFileReloadsOnlyWhenTextChanged) {
  const QString f = project.write("src/app.js", "let a = 1;\r\nlet b = 2;\n");
  manager.register_open_file(f, "let a = 1;\nlet b = 2;\n");
  manager.handle_file_change(event("modified", f));
  EXPECT_TRUE(host.take().empty()) << "same text after newline translation";
  EXPECT_TRUE(take_prints().empty());

  project.write("src/app.js", "let a = 3;\n");
  manager.handle_file_change(event("modified", f));
  EXPECT_EQ(host.take(), (std::vector<Call>{{"reload_file", f, QString("let a = 3;\n")}}));
  auto lines = take_prints();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "🔄 Auto-reloaded: app.js");
  // "[HH:MM:SS] FILE: ..." in local time.
  ASSERT_EQ(lines[1].size(), std::string("[00:00:00] FILE: Modified: app.js").size());
  EXPECT_EQ(lines[1][0], '[');
  EXPECT_EQ(lines[1][3], ':');
  EXPECT_EQ(lines[1].substr(9), "] FILE: Modified: app.js");

  // A file that is not open causes nothing at all.
  const QString other = project.write("other.js", "x");
  manager.handle_file_change(event("modified", other));
  EXPECT_TRUE(host.take().empty());
  EXPECT_TRUE(take_prints().empty());
}

// A file made where an open file is (replaced through a temporary sibling,
// or deleted and written again) is a change of that file too.
TEST_F(FileChangeManagerTest, AFileCreatedWhereAnOpenFileIsReloadsIt) {
  const QString f = project.write("app.py", "new\n");
  manager.register_open_file(f, "old\n");
  manager.handle_file_change(event("created", f));
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh, {"reload_file", f, QString("new\n")}}));
  manager.handle_file_change(event("created", p("other.py")));
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh})) << "not open: the explorer only";
}

TEST_F(FileChangeManagerTest, AutoReloadOffAndNotificationsOff) {
  const QString f = project.write("a.py", "new");
  manager.register_open_file(f, "old");
  manager.set_auto_reload(false);
  EXPECT_EQ(take_prints(), (std::vector<std::string>{"Auto-reload disabled"}));
  manager.handle_file_change(event("modified", f));
  EXPECT_TRUE(host.take().empty());
  EXPECT_EQ(manager.open_files().at(f), "new") << "the kept text follows the disk";
  auto lines = take_prints();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("FILE: Modified: a.py"), std::string::npos);

  manager.set_show_notifications(false);
  EXPECT_EQ(take_prints(), (std::vector<std::string>{"Notifications disabled"}));
  manager.handle_file_change(event("created", p("b.py")));
  EXPECT_EQ(take_prints(), (std::vector<std::string>{"📄 New file: b.py"}));
}

// The open file is re-read as the editor reads it: a file in another
// encoding is compared (and handed on) in that encoding; a file that cannot
// be read keeps the text last known.
TEST_F(FileChangeManagerTest, AModifiedFileIsReadInItsOwnEncodingOrKeepsItsOldText) {
  const QString latin = project.write("latin.txt", QByteArray("caf\xe9 cr\xe8me\r\n"));
  const QString gone = p("gone.txt");
  manager.register_open_file(latin, QString::fromUtf8("café crème\n"));
  manager.register_open_file(gone, "old");
  manager.handle_file_change(event("modified", latin));
  EXPECT_TRUE(host.take().empty()) << "the same text as the editor's";
  project.write("latin.txt", QByteArray("caf\xe9 cr\xe8me br\xfbl\xe9" "e\r\n"));
  manager.handle_file_change(event("modified", latin));
  manager.handle_file_change(event("modified", gone));
  EXPECT_EQ(host.take(), (std::vector<Call>{{"reload_file", latin, QString::fromUtf8("café crème brûlée\n")}}));
  EXPECT_EQ(manager.open_files().at(gone), "old");
  auto lines = take_prints();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "🔄 Auto-reloaded: latin.txt");
  EXPECT_EQ(lines[2].rfind("Error reading modified file: ", 0), 0u);
  EXPECT_NE(lines[2].find("[Errno 2]"), std::string::npos);
}

TEST_F(FileChangeManagerTest, DeletingAFolderForgetsOnlyFilesBelowIt) {
  manager.register_open_file(p("lib/x.js"), "x");
  manager.register_open_file(p("lib2/y.js"), "y");
  manager.register_open_file(p("lib"), "odd but equal");
  manager.handle_file_change(event("deleted", p("lib") + "/", true));
  EXPECT_EQ(manager.open_files().size(), 1u);
  EXPECT_TRUE(manager.open_files().count(p("lib2/y.js")));
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh, {"deleted_directory", p("lib") + "/", std::nullopt}}));

  // A file that is not open is still reported to the editor.
  manager.handle_file_change(event("deleted", p("notes.md")));
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh, {"deleted", p("notes.md"), std::nullopt}}));
  auto lines = take_prints();
  EXPECT_EQ(lines.at(0), "🗑️ Folder deleted: ");
  EXPECT_EQ(lines.at(2), "🗑️ File deleted: notes.md");
}

TEST_F(FileChangeManagerTest, MovingAFolderRebasesOpenFiles) {
  manager.register_open_file(p("a/c/d.js"), "d");
  manager.register_open_file(p("ab/e.js"), "e");
  manager.register_open_file(p("f.js"), "f");
  manager.handle_file_change(event("moved", p("b"), true, p("a")));
  manager.handle_file_change(event("moved", p("g.js"), false, p("f.js")));
  const auto open = manager.open_files();
  EXPECT_EQ(open, (std::map<QString, QString>{{p("b/c/d.js"), "d"}, {p("ab/e.js"), "e"}, {p("g.js"), "f"}}));
  EXPECT_EQ(host.take(), (std::vector<Call>{kRefresh, {"moved", p("b"), p("a")}, kRefresh, {"moved", p("g.js"), p("f.js")}}));
  auto lines = take_prints();
  EXPECT_EQ(lines.at(0), "➡️ Folder moved: a → b");
  EXPECT_EQ(lines.at(2), "➡️ File moved: f.js → g.js");
}

TEST_F(FileChangeManagerTest, UnknownKindsAndNoHostAreHarmless) {
  manager.handle_file_change(event("renamed", p("x")));
  EXPECT_TRUE(host.take().empty());
  FileChangeManager lone(project.path(), nullptr, clock, [](const QString&) {});
  const QString f = project.write("z.txt", "new");
  lone.register_open_file(f, "old");
  lone.handle_file_change(event("modified", f));
  lone.handle_file_change(event("deleted", f));
  EXPECT_TRUE(lone.open_files().empty());
  zelo::watcher::NoopFileChangeManager noop(project.path(), &host);
  noop.start();
  noop.register_open_file(f, "x");
  noop.stop();
  EXPECT_TRUE(zelo::watcher::FILE_EVENTS_AVAILABLE);
}

// Real inotify: events from the file system reach the host through the
// manager, with the ignore rules applied.
TEST_F(FileChangeManagerTest, RealEventsReachTheHost) {
  project.write("lib/old.js", "1");
  FileChangeManager live(project.path(), &host, zelo::common::system_clock(), [](const QString&) {});
  live.start();
  ASSERT_TRUE(live.watcher().is_watching());
  auto is = [](const char* action, const QString& path) {
    return [=](const Call& c) { return c.action == action && c.path == path; };
  };

  project.write("node_modules/pkg/a.js", "ignored");
  project.write("src/new.py", "print(1)\n");  // folder and file created
  ASSERT_TRUE(host.wait_for(is("sidebar:refresh", {})));
  ASSERT_TRUE(QDir().rename(p("lib"), p("lib2")));
  EXPECT_TRUE(host.wait_for(is("moved", p("lib2"))));
  // The renamed folder is still watched under its new name.
  const QString open_file = p("lib2/old.js");
  live.register_open_file(open_file, "1");
  std::this_thread::sleep_for(600ms);  // outside the debounce of earlier events
  {
    // Atomic replace through a hidden temporary sibling reads as a modification.
    project.write("lib2/.old.js.123.tmp", "2");
    ASSERT_TRUE(::rename(p("lib2/.old.js.123.tmp").toUtf8().constData(), open_file.toUtf8().constData()) == 0);
  }
  EXPECT_TRUE(host.wait_for(is("reload_file", open_file)));
  // A new file made the same way shows in the explorer.
  host.take();
  project.write("lib2/.fresh.js.456.tmp", "3");
  ASSERT_TRUE(::rename(p("lib2/.fresh.js.456.tmp").toUtf8().constData(), p("lib2/fresh.js").toUtf8().constData()) == 0);
  EXPECT_TRUE(host.wait_for(is("sidebar:refresh", {})));
  ASSERT_TRUE(QFile::remove(p("src/new.py")));
  EXPECT_TRUE(host.wait_for(is("deleted", p("src/new.py"))));
  live.stop();
  EXPECT_FALSE(live.watcher().is_watching());
  for (const Call& c : host.take()) EXPECT_FALSE(c.path.contains("node_modules")) << c;
}

// The observer's raw reports, as "kind path"; safe to call from its thread.
class RecordingHandler final : public zelo::watcher::FileSystemEventHandler {
 public:
  void on_created(const QString& path, bool) override { add("created " + path); }
  void on_modified(const QString& path, bool) override { add("modified " + path); }
  void on_deleted(const QString& path, bool) override { add("deleted " + path); }
  void on_moved(const QString& source, const QString& destination, bool) override {
    add("moved " + source + " " + destination);
  }
  void on_rescan() override { add("rescan"); }
  bool wait_for(const QStringList& wanted) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, zelo::test::kHangGuard, [&] {
      return std::all_of(wanted.begin(), wanted.end(), [&](const QString& w) { return seen_.contains(w); });
    });
  }
  QStringList seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void add(const QString& line) {
    std::lock_guard lock(mutex_);
    seen_ << line;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  QStringList seen_;
};

// start() returns before the tree below the root is walked; changes made
// while the walk runs are reported (in folders watched by then) or covered
// by the rescan reported when it ends (in folders not reached yet), and
// the folders it reached report what follows.
TEST(FileWatcherStartWalk, ChangesDuringTheWalkAreNotLost) {
  zelo::test::TempDir base;
  const QString root = base.path();
  for (const char* folder : {"a/deep", "b", "c/deep"}) base.write(QString(folder) + "/keep.py", "k\n");
  RecordingHandler handler;
  std::atomic<bool> changed{false};
  // The walk asks the skip rule about each folder before it watches it:
  // at "b", the folders before it are watched and those after it are not.
  const auto skip = [&](const QString& folder) {
    if (folder == root + "/b" && !changed.exchange(true)) {
      base.write("in_root.py", "1");
      base.write("a/deep/in_a.py", "2");
      base.write("a/made/inner.py", "3");
      base.write("c/deep/in_c.py", "4");
    }
    return false;
  };
  zelo::watcher::InotifyObserver observer(root, handler, skip);
  ASSERT_TRUE(observer.start());
  EXPECT_TRUE(handler.wait_for({"created " + root + "/in_root.py", "created " + root + "/a/deep/in_a.py",
                                "created " + root + "/a/made", "created " + root + "/a/made/inner.py", "rescan"}))
      << handler.seen().join('\n').toStdString();
  ASSERT_TRUE(changed.load());
  // Reached by the walk after the change: its file is the rescan's to find;
  // watched from then on.
  base.write("c/deep/after.py", "5");
  EXPECT_TRUE(handler.wait_for({"created " + root + "/c/deep/after.py"})) << handler.seen().join('\n').toStdString();
  observer.stop();
  EXPECT_EQ(handler.seen().count("rescan"), 1);
}

// The end of the walk reaches the window as an explorer refresh (which
// looks at the open file too), with nothing changed at all.
TEST_F(FileChangeManagerTest, TheEndOfTheStartWalkAsksForARefresh) {
  project.write("src/pkg/a.py", "a\n");
  FileChangeManager live(project.path(), &host, zelo::common::system_clock(), [](const QString&) {});
  live.start();
  EXPECT_TRUE(host.wait_for([](const Call& c) { return c == kRefresh; }));
  live.stop();
  manager.handle_file_change(event("rescan", project.path(), true));
  EXPECT_EQ(host.take().back(), kRefresh);
}

// The project folder going away, by any road, is reported once; a change
// beside it is not.
TEST(FileWatcherRoot, ARootThatGoesIsReportedOnceWhicheverWayItWent) {
  struct Case {
    const char* why;
    std::function<void(const QString& parent, const QString& root)> go;
  };
  const Case cases[] = {
      {"renamed", [](const QString& parent, const QString& root) {
         ASSERT_TRUE(QDir().rename(root, parent + "/renamed"));
       }},
      {"deleted", [](const QString&, const QString& root) { ASSERT_TRUE(QDir(root).removeRecursively()); }},
      {"the folder above it renamed", [](const QString& parent, const QString&) {
         ASSERT_TRUE(QDir().rename(parent, parent + "-moved"));
       }},
      {"replaced by another folder of the same name", [](const QString& parent, const QString& root) {
         ASSERT_TRUE(QDir().rename(root, parent + "/old"));
         ASSERT_TRUE(QDir().mkdir(root));
       }},
  };
  const Call missing{"sidebar:root_missing", {}, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zelo::test::TempDir base;
    const QString parent = base.file("outer");
    const QString root = base.file("outer/project");
    base.write("outer/project/src/a.py", "a\n");
    base.write("outer/sibling/b.py", "b\n");
    RecordingHost host;
    FileChangeManager live(root, &host, zelo::common::system_clock(), [](const QString&) {});
    live.start();
    ASSERT_TRUE(live.watcher().is_watching());

    // A folder beside the project moving is nothing to it: the project's own
    // change that follows arrives with no report before it.
    ASSERT_TRUE(QDir().rename(base.file("outer/sibling"), base.file("outer/sibling2")));
    base.write("outer/project/marker.txt", "m");
    ASSERT_TRUE(host.wait_for([](const Call& call) { return call.action == "sidebar:refresh"; }));
    for (const Call& call : host.take()) EXPECT_NE(call, missing);

    c.go(parent, root);
    ASSERT_TRUE(host.wait_for([&](const Call& call) { return call == missing; }));
    live.stop();
    const std::vector<Call> calls = host.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), missing), 1);
  }
}

// A project opened through a link is watched where the link leads, and
// moving the link away is the project folder going.
TEST(FileWatcherRoot, AProjectOpenedThroughALinkIsWatchedWhereItLeads) {
  zelo::test::TempDir base;
  base.write("real/project/a.py", "a\n");
  base.write("links/.keep", "");
  base.link(base.file("real/project"), "links/project");
  const QString root = base.file("links/project");
  RecordingHost host;
  FileChangeManager live(root, &host, zelo::common::system_clock(), [](const QString&) {});
  live.start();
  const QString open_file = root + "/a.py";
  live.register_open_file(open_file, "a\n");
  base.write("real/project/a.py", "changed\n");
  EXPECT_TRUE(host.wait_for([&](const Call& c) { return c.action == "reload_file" && c.path == open_file; }));
  ASSERT_TRUE(QFile::rename(root, base.file("links/moved")));
  EXPECT_TRUE(host.wait_for([](const Call& c) { return c.action == "sidebar:root_missing"; }));
  live.stop();
}

}  // namespace
