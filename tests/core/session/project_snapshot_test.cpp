// Project snapshots over real files in temporary folders: which files a
// snapshot holds, that a restore gives back every byte and removes only
// what came later, and that hostile snapshot files change nothing outside
// the project.
#include "core/session/project_snapshot.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <random>

#include "core/common/json_io.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

class ProjectSnapshotTest : public ::testing::Test {
 protected:
  QString root() const { return project.file("proj"); }
  QString snapshots() const { return store.file("snapshots"); }
  void put(const QString& rel, const QByteArray& bytes) const { project.write("proj/" + rel, bytes); }
  QByteArray get(const QString& rel) const { return project.read("proj/" + rel); }
  bool has(const QString& rel) const { return QFileInfo(QDir(root()).filePath(rel)).exists(); }
  SnapshotContent snap(const SnapshotOptions& options = {}) {
    auto stored = store_project_snapshot(root(), snapshots(), options);
    EXPECT_TRUE(stored);
    last_id = stored ? stored->id : QString();
    auto loaded = load_snapshot(*snapshot_file_path(snapshots(), last_id));
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().toStdString());
    return loaded ? *loaded : SnapshotContent{};
  }

  test::TempDir project;
  test::TempDir store;
  QString last_id;
};

TEST_F(ProjectSnapshotTest, OnlyProjectFilesAreCandidates) {
  for (const char* rel : {"src/app.js", "node_modules/x/index.js", ".git/config", "a.pyc", "notes.bak", "Thumbs.db",
                          "backup_old/b.txt", ".venv312/x.py", "lib/site-packages/y.py", "Yedekler/z.txt", "dist/o.js"})
    put(rel, "x");
  EXPECT_EQ(list_snapshot_files(root(), kDefaultSnapshotFileLimit).files, QStringList{"src/app.js"});

  // A root that is itself named like a skipped folder is still walked.
  project.write("build/main.c", "int main;");
  EXPECT_EQ(list_snapshot_files(project.file("build"), kDefaultSnapshotFileLimit).files, QStringList{"main.c"});
}

TEST_F(ProjectSnapshotTest, TheSizeLimitKeepsAFileAtItAndSkipsOneByteMore) {
  put("at.bin", QByteArray(100, 'a'));
  put("over.bin", QByteArray(101, 'b'));
  const SnapshotCandidates c = list_snapshot_files(root(), 100);
  EXPECT_EQ(c.files, QStringList{"at.bin"});
  EXPECT_EQ(c.over_limit, QStringList{"over.bin"});
}

TEST_F(ProjectSnapshotTest, LinksLeadingOutsideAreNeverCandidatesAndFolderLinksAreNotEntered) {
  put("in.txt", "i");
  project.write("outside/secret.txt", "s");
  project.link(project.file("outside/secret.txt"), "proj/to_secret.txt");
  project.link(project.file("outside"), "proj/outside_dir");
  project.link(QDir(root()).filePath("in.txt"), "proj/to_in.txt");
  EXPECT_EQ(list_snapshot_files(root(), kDefaultSnapshotFileLimit).files, QStringList({"in.txt", "to_in.txt"}));
}

TEST_F(ProjectSnapshotTest, EveryByteComesBack) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  QByteArray big;
  for (int i = 0; i < 700'000; ++i) big.append(static_cast<char>((i * 7919) & 0xff));  // several chunks
  put("bin/all.bin", all);
  put("empty.txt", "");
  put("big.bin", big);
  put("türkçe ğüş.txt", "Merhaba 😀");
  const SnapshotContent content = snap();
  put("bin/all.bin", "changed");
  put("big.bin", "x");
  QFile::remove(QDir(root()).filePath("empty.txt"));
  put("new/later.txt", "later");
  const RestoreReport report = restore_snapshot(root(), content);
  EXPECT_TRUE(report.failed.isEmpty()) << report.failed.join(",").toStdString();
  EXPECT_EQ(get("bin/all.bin"), all);
  EXPECT_EQ(get("big.bin"), big);
  EXPECT_TRUE(has("empty.txt"));
  EXPECT_EQ(get("türkçe ğüş.txt"), QByteArray("Merhaba 😀"));
  EXPECT_FALSE(has("new/later.txt"));
  EXPECT_FALSE(has("new")) << "a folder left empty goes";
}

TEST_F(ProjectSnapshotTest, ARestoreRemovesLaterFilesButNeverGitOrSkippedOnes) {
  put("a.txt", "a");
  put(".git/config", "[core]");
  ASSERT_TRUE(QDir().mkpath(QDir(root()).filePath(".git/refs/tags")));
  put("huge.bin", QByteArray(50, 'h'));
  SnapshotOptions options;
  options.max_file_bytes = 10;
  const SnapshotContent content = snap(options);
  EXPECT_EQ(content.skipped, QStringList{"huge.bin"});
  put("b.txt", "b");
  put("sub/deep/c.txt", "c");
  put("huge.bin", QByteArray(5, 'h'));  // now within the limit: still never swept
  restore_snapshot(root(), content);
  EXPECT_FALSE(has("b.txt"));
  EXPECT_FALSE(has("sub"));
  EXPECT_TRUE(has("huge.bin"));
  EXPECT_TRUE(has(".git/config"));
  EXPECT_TRUE(has(".git/refs/tags")) << "empty folders of .git stay";
}

TEST_F(ProjectSnapshotTest, AFileUnreadableAtCaptureIsSkippedAndKept) {
  put("a.txt", "a");
  put("locked.txt", "l");
  SnapshotOptions options;
  options.read_chunks = [](const QString& path, const std::function<bool(const QByteArray&)>& sink) {
    if (path.endsWith("locked.txt")) return false;
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && sink(f.readAll());
  };
  const SnapshotContent content = snap(options);
  ASSERT_EQ(content.files.size(), 1u);
  EXPECT_EQ(content.skipped, QStringList{"locked.txt"});
  restore_snapshot(root(), content);
  EXPECT_TRUE(has("locked.txt"));
  // The file on disk is complete JSON although an entry was dropped mid-way.
  EXPECT_TRUE(common::read_json_file(*snapshot_file_path(snapshots(), last_id)));
}

TEST_F(ProjectSnapshotTest, BrokenAndHostileSnapshotsChangeNothingOutside) {
  put("a.txt", "now");
  put("b.txt", "keep?");
  project.write("outside.txt", "outside");
  project.link(project.file("outside.txt"), "proj/link_out.txt");
  const QString file = store.write("h.json", json::parse(R"({"_snapshot_format": 2, "files": {
      "a.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "b2xk"},
      "bad.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "!!not base64"},
      "../outside.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"},
      "/etc/hostname": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"},
      "link_out.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"}}})")
                                                      .dump()
                                                      .c_str());
  const auto content = load_snapshot(file);
  ASSERT_TRUE(content);
  const RestoreReport report = restore_snapshot(root(), *content);
  EXPECT_EQ(get("a.txt"), "old");
  EXPECT_EQ(project.read("outside.txt"), "outside");
  EXPECT_EQ(report.failed, QStringList({"bad.txt", "../outside.txt", "/etc/hostname", "link_out.txt"}));
  EXPECT_FALSE(has("b.txt")) << "the sweep still runs";

  // `files` not an object: nothing restored or removed.
  const auto not_object = load_snapshot(store.write("n.json", R"({"_snapshot_format": 2, "files": []})"));
  ASSERT_TRUE(not_object);
  put("c.txt", "c");
  EXPECT_TRUE(restore_snapshot(root(), *not_object).nothing_to_do);
  EXPECT_TRUE(has("c.txt"));

  // A truncated snapshot is an error, never an empty restore.
  EXPECT_FALSE(load_snapshot(store.write("t.json", R"({"_snapshot_format": 2, "files": {"a.txt": {"kind")")));
  // The older flat form restores text.
  const auto flat = load_snapshot(store.write("f.json", R"({"c.txt": "düz metin"})"));
  ASSERT_TRUE(flat);
  restore_snapshot(root(), *flat);
  EXPECT_EQ(get("c.txt"), QByteArray("düz metin"));
}

TEST_F(ProjectSnapshotTest, PruneDeletesOrphansOnlyAndNothingWhileASessionIsUnreadable) {
  const QString sessions = store.file("sessions");
  QDir().mkpath(snapshots());
  const QString kept = "11111111-1111-4111-8111-111111111111";
  const QString in_memory = "22222222-2222-4222-8222-222222222222";
  store.write("snapshots/" + kept + ".json", "");
  store.write("snapshots/" + in_memory + ".json", "{}");
  store.write("snapshots/33333333-3333-4333-8333-333333333333.json", "not json");
  store.write("elsewhere.json", "target");
  store.link(store.file("elsewhere.json"), "snapshots/44444444-4444-4444-8444-444444444444.json");
  store.write("sessions/demo_x_session.json",
              json{{"chat_messages", json::array({json{{"role", "user"}, {"snapshot_id", (" " + kept + " ").toStdString()}}})}}
                  .dump()
                  .c_str());

  auto ids = collect_referenced_snapshot_ids({in_memory}, sessions);
  ASSERT_TRUE(ids);
  EXPECT_EQ(prune_orphan_snapshots(snapshots(), *ids, "startup"), 2);
  EXPECT_TRUE(store.exists("snapshots/" + kept + ".json")) << "referenced, even empty";
  EXPECT_TRUE(store.exists("snapshots/" + in_memory + ".json"));
  EXPECT_EQ(store.read("elsewhere.json"), "target") << "a link is removed as a link";

  store.write("sessions/broken_session.json", "{");
  EXPECT_FALSE(collect_referenced_snapshot_ids({}, sessions)) << "references unknown: nothing is pruned";
}

TEST_F(ProjectSnapshotTest, ARandomRunOfEditsSnapshotsAndRestoresAlwaysEndsInTheSnapshotState) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  put(".git/HEAD", "ref");
  project.write("outside/o.txt", "outside");
  project.link(project.file("outside/o.txt"), "proj/out_link.txt");
  struct Taken {
    SnapshotContent content;
    std::map<QString, QByteArray> files;
  };
  std::vector<Taken> taken;
  const auto state = [&] {
    std::map<QString, QByteArray> files;
    for (const QString& rel : list_snapshot_files(root(), kDefaultSnapshotFileLimit).files) files[rel] = get(rel);
    return files;
  };
  const QStringList names = {"a.txt", "b.bin", "d/e.txt", "d/f/g.txt", "h.txt"};
  for (int step = 0; step < 200; ++step) {
    const QString name = names[static_cast<int>(rng() % names.size())];
    switch (rng() % 6) {
      case 0:
      case 1: {
        QByteArray bytes;
        for (unsigned i = rng() % 300; i > 0; --i) bytes.append(static_cast<char>(rng() & 0xff));
        put(name, bytes);
        break;
      }
      case 2: QFile::remove(QDir(root()).filePath(name)); break;
      case 3: QFile::rename(QDir(root()).filePath(name), QDir(root()).filePath(names[0])); break;
      case 4: taken.push_back({snap(), state()}); break;
      case 5:
        if (!taken.empty()) {
          const Taken& t = taken[rng() % taken.size()];
          if (t.content.files.empty()) continue;  // nothing is restored from an empty snapshot
          const RestoreReport report = restore_snapshot(root(), t.content);
          ASSERT_TRUE(report.failed.isEmpty()) << "step " << step;
          ASSERT_EQ(state(), t.files) << "step " << step;
          ASSERT_EQ(project.read("outside/o.txt"), "outside");
          ASSERT_TRUE(QFileInfo(QDir(root()).filePath("out_link.txt")).isSymLink());
          ASSERT_TRUE(has(".git/HEAD"));
        }
        break;
    }
  }
}

}  // namespace
}  // namespace zelo::session
