// Project snapshots over real files in temporary folders: which files a
// snapshot holds, that a restore gives back every byte and removes only
// what came later, and that hostile snapshot files change nothing outside
// the project.
#include "core/session/project_snapshot.h"

#include "core/session/project_restore.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>

#include "core/common/json_io.h"
#include "core/common/stop_event.h"
#include "core/session/session_files.h"
#include "core/session/stored_chat_ids.h"
#include "core/workspace/path_containment.h"
#include "core/workspace/turn_file_baseline.h"
#include "support/file_change_clock.h"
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
  // Stores a snapshot of the project now; its file.
  QString snap(const SnapshotOptions& options = {}) {
    auto stored = store_project_snapshot(root(), snapshots(), options);
    EXPECT_TRUE(stored);
    last_id = stored ? stored->id : QString();
    return *snapshot_file_path(snapshots(), last_id);
  }
  static SnapshotIndex index_of(const QString& file) {
    auto index = read_snapshot_index(file);
    EXPECT_TRUE(index) << (index ? "" : index.error().toStdString());
    return index ? *index : SnapshotIndex{};
  }
  // Restores a snapshot whose index reads, as the application does; the
  // versions it kept are released as after the chat is cut.
  RestoreReport restore_indexed(const QString& file, const SnapshotIndex& index,
                                qint64 setting_limit = kDefaultSnapshotFileLimit) const {
    RestoreRequest request;
    request.root = root();
    request.snapshot = file;
    request.index = index;
    request.setting_max_file_bytes = setting_limit;
    RestoreReport report = restore_project(request, store.file("app"));
    if (report.kept && report.outcome == RestoreReport::Outcome::Done) report.kept->release();
    return report;
  }
  RestoreReport restore(const QString& file, qint64 setting_limit = kDefaultSnapshotFileLimit) const {
    const RestoreReport report = restore_indexed(file, index_of(file), setting_limit);
    EXPECT_EQ(report.outcome, RestoreReport::Outcome::Done) << report.failure.toStdString();
    return report;
  }
  static QStringList skipped_paths(const RestoreReport& report) {
    QStringList paths;
    for (const SkippedEntry& entry : report.skipped) paths << entry.path;
    return paths;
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
  const QString taken = snap();
  put("bin/all.bin", "changed");
  put("big.bin", "x");
  QFile::remove(QDir(root()).filePath("empty.txt"));
  put("new/later.txt", "later");
  const RestoreReport report = restore(taken);
  EXPECT_TRUE(report.skipped.empty()) << skipped_paths(report).join(",").toStdString();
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
  const QString taken = snap(options);
  EXPECT_EQ(index_of(taken).skipped, QStringList{"huge.bin"});
  put("b.txt", "b");
  put("sub/deep/c.txt", "c");
  put("huge.bin", QByteArray(5, 'h'));  // now within the limit: still never swept
  restore(taken);
  EXPECT_FALSE(has("b.txt"));
  EXPECT_FALSE(has("sub"));
  EXPECT_TRUE(has("huge.bin"));
  EXPECT_TRUE(has(".git/config"));
  EXPECT_TRUE(has(".git/refs/tags")) << "empty folders of .git stay";
}

// The user's own empty folder, made before the snapshot, survives the
// clean-up; one made after it, or emptied by the sweep but made later, goes.
TEST_F(ProjectSnapshotTest, ARestoreKeepsTheFoldersPresentAtTheSnapshot) {
  put("a.txt", "a");
  const QDir dir(root());
  ASSERT_TRUE(QDir().mkpath(dir.filePath("mine/empty")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("docs")));
  put("docs/keep.md", "k");
  const QString taken = snap();
  const SnapshotIndex index = index_of(taken);
  ASSERT_TRUE(index.folders);
  EXPECT_EQ(*index.folders, (QStringList{"docs", "mine", "mine/empty"}));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("later/empty")));
  put("mine/empty/new.txt", "n");
  ASSERT_TRUE(QFile::remove(dir.filePath("docs/keep.md")));
  restore(taken);
  EXPECT_TRUE(QFileInfo(dir.filePath("mine/empty")).isDir()) << "existed at the snapshot";
  EXPECT_FALSE(has("mine/empty/new.txt"));
  EXPECT_EQ(get("docs/keep.md"), "k");
  EXPECT_FALSE(has("later")) << "made after the snapshot";

  // A snapshot written before folders were recorded cleans up as before.
  const QString old_file = store.write(
      "old.json",
      R"({"_snapshot_format":2,"files":{"a.txt":{"kind":"bytes","encoding":"base64","content_b64":"YQ=="}},"skipped_files":[]})");
  EXPECT_FALSE(index_of(old_file).folders);
  restore(old_file);
  EXPECT_FALSE(has("mine")) << "no record: empty folders go";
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
  const QString taken = snap(options);
  EXPECT_EQ(index_of(taken).paths, QStringList{"a.txt"});
  EXPECT_EQ(index_of(taken).skipped, QStringList{"locked.txt"});
  restore(taken);
  EXPECT_TRUE(has("locked.txt"));
  // The file on disk is complete JSON although an entry was dropped mid-way.
  EXPECT_TRUE(common::read_json_file(*snapshot_file_path(snapshots(), last_id)));
}

// Entries that can never be restored are named with why and left alone;
// the rest of the snapshot is restored and the sweep runs. A snapshot that
// cannot be read to its end changes nothing, not even the entries before
// the cut.
TEST_F(ProjectSnapshotTest, BrokenAndHostileSnapshotsChangeNothingOutside) {
  put("a.txt", "now");
  put("b.txt", "keep?");
  project.write("outside.txt", "outside");
  project.link(project.file("outside.txt"), "proj/link_out.txt");
  const QString long_name = QString(256, u'n');
  const QString file = store.write("h.json", json::parse(QStringLiteral(R"({"_snapshot_format": 2, "files": {
      "a.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "b2xk"},
      "bad.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "!!not base64"},
      "../outside.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"},
      "/etc/hostname": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"},
      "link_out.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"},
      "%1": {"kind": "bytes", "encoding": "base64", "content_b64": "cHdu"}}})").arg(long_name).toStdString())
                                                      .dump()
                                                      .c_str());
  const RestoreReport report = restore(file);
  EXPECT_EQ(get("a.txt"), "old");
  EXPECT_EQ(project.read("outside.txt"), "outside");
  const std::vector<std::pair<QString, QString>> skipped = {
      {"bad.txt", "its data is damaged"},
      {"../outside.txt", "outside the project"},
      {"/etc/hostname", "outside the project"},
      {"link_out.txt", "outside the project"},
      {long_name, "the file system cannot hold its name"},
  };
  ASSERT_EQ(report.skipped.size(), skipped.size());
  for (size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(report.skipped[i].path, skipped[i].first);
    EXPECT_EQ(report.skipped[i].reason, skipped[i].second) << skipped[i].first.toStdString();
  }
  EXPECT_FALSE(has("b.txt")) << "the sweep still runs";

  // `files` not an object: nothing restored or removed.
  put("c.txt", "c");
  EXPECT_TRUE(restore(store.write("n.json", R"({"_snapshot_format": 2, "files": []})")).nothing_to_do);
  EXPECT_TRUE(has("c.txt"));

  // A truncated snapshot fails before anything is written.
  const QString cut = store.write("t.json", R"({"_snapshot_format": 2, "files": {"c.txt": {"kind": "bytes", "encoding": "base64",)"
                                            R"( "content_b64": "eA=="}, "a.txt": {"kind")");
  const auto unreadable = read_snapshot_index(cut);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().toStdString(), "Invalid JSON: line 1 column 124 (char 123)");
  // Cut after its index was read (the point chosen): the entry before the
  // cut is not written either.
  const QString whole = store.write("w.json", R"({"_snapshot_format": 2, "files": {"c.txt": {"kind": "bytes", "encoding": "base64",)"
                                              R"( "content_b64": "eA=="}, "a.txt": {"kind": "bytes", "encoding": "base64", "content_b64": "eA=="}}})");
  const SnapshotIndex index = index_of(whole);
  store.write("w.json", store.read("t.json"));
  const RestoreReport failed = restore_indexed(whole, index);
  EXPECT_EQ(failed.outcome, RestoreReport::Outcome::NothingChanged);
  EXPECT_EQ(failed.failure.toStdString(),
            "the snapshot could not be read to its end (Invalid JSON: line 1 column 124 (char 123))");
  EXPECT_EQ(get("c.txt"), "c");
  EXPECT_EQ(get("a.txt"), "old");
  // The older flat form restores text.
  restore(store.write("f.json", R"({"c.txt": "düz metin"})"));
  EXPECT_EQ(get("c.txt"), QByteArray("düz metin"));
}

// The reader takes any JSON text a snapshot file may hold, one entry at a
// time: what each form gives, and what makes a file unreadable (reported by
// position, never quoting the file).
TEST_F(ProjectSnapshotTest, TheReaderGivesEachEntryOfAnyLayoutAndRefusesBrokenFiles) {
  struct Case {
    const char* name;
    QByteArray text;
    // "path=bytes" per entry, "path=!" when it cannot be decoded; or the
    // error.
    QStringList entries;
    QString error;
    bool files_invalid = false;
    QStringList skipped = {};
  };
  const Case cases[] = {
      {"format 2", R"({"_snapshot_format":2,"files":{"a":{"kind":"bytes","encoding":"base64","content_b64":"eA=="}},"skipped_files":["s"]})",
       {"a=x"}, {}, false, {"s"}},
      {"format number as 2.0, members in any order, extra fields passed over",
       R"({"files":{"a":{"extra":{"kind":"no","content_b64":[1]},"content_b64":"eQ==","encoding":"base64","kind":"bytes"}},"_snapshot_format":2.0})",
       {"a=y"}},
      {"missing content is an empty file", R"({"_snapshot_format":2,"files":{"e":{"kind":"bytes","encoding":"base64"}}})",
       {"e="}},
      {"content that is not text, an unknown kind, bad Base64",
       R"({"_snapshot_format":2,"files":{"n":{"kind":"bytes","encoding":"base64","content_b64":5},)"
       R"("o":{"kind":"bytes","encoding":"base64","content_b64":{"x":"eA=="}},"k":{"kind":"text","encoding":"base64","content_b64":"eA=="},)"
       R"("b":{"kind":"bytes","encoding":"base64","content_b64":"e%A="}}})",
       {"n=!", "o=!", "k=!", "b=!"}},
      {"plain text and other values inside files", R"({"_snapshot_format":2,"files":{"t":"düz","l":[1,2],"z":null}})",
       {"t=düz", "l=!", "z=!"}},
      {"the older flat form", R"({"c.txt":"metin","d":{"kind":"bytes"},"_snapshot_format":1})",
       {"c.txt=metin", "d=!", "_snapshot_format=!"}},
      {"a byte order mark", "\xEF\xBB\xBF{\"a\":\"b\"}", {"a=b"}},
      {"files not an object", R"({"_snapshot_format":2,"files":"x"})", {}, {}, true},
      {"files missing", R"({"_snapshot_format":2})", {}, {}, true},
      {"not an object", R"(["a"])", {}, "the snapshot is not a JSON object"},
      {"a top-level text", R"("secret-token")", {}, "the snapshot is not a JSON object"},
      {"trailing text", "{\"a\":\"b\"} secret-token", {}, "Invalid JSON: line 1 column 11 (char 10)"},
      {"NUL bytes after the object", QByteArray("{\"a\":\"b\"}\0\0", 11), {}, "Invalid JSON: line 1 column 10 (char 9)"},
      {"white space after the object", "{\"a\":\"b\"} \r\n\t", {"a=b"}},
      {"the fields of this writer: limit and modes",
       R"({"_snapshot_format":2,"max_file_bytes":100,"files":{"a":{"kind":"bytes","encoding":"base64","mode":493,"content_b64":"eA=="}}})",
       {"a=x"}},
      {"cut inside a string on the second line", "{\"a\":\n\"secret-tok", {}, "Invalid JSON: line 2 column 12 (char 17)"},
      {"empty file", "", {}, "Invalid JSON: line 1 column 1 (char 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = store.write("case.json", c.text);
    const auto index = read_snapshot_index(file);
    if (!c.error.isEmpty()) {
      ASSERT_FALSE(index);
      EXPECT_EQ(index.error().toStdString(), c.error.toStdString());
      if (c.error.startsWith("Invalid")) {
        EXPECT_EQ(common::parse_json_checked(c.text.toStdString()).error().toStdString(), c.error.toStdString())
            << "as the whole-file reader says";
      }
      continue;
    }
    ASSERT_TRUE(index) << index.error().toStdString();
    EXPECT_EQ(index->files_invalid, c.files_invalid);
    EXPECT_EQ(index->skipped, c.skipped);
    QStringList got;
    QStringList paths;
    ASSERT_TRUE(read_snapshot_entries(file, *index, [&](SnapshotEntry& entry) {
      got << entry.path + "=" + (entry.bytes ? QString::fromUtf8(*entry.bytes) : QStringLiteral("!"));
      paths << entry.path;
      return true;
    }));
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(index->paths, paths) << "the index lists what the entries give";
  }

  // A link in the snapshot folder is never read through.
  store.write("real.json", R"({"a":"b"})");
  store.link(store.file("real.json"), "linked.json");
  const auto linked = read_snapshot_index(store.file("linked.json"));
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().contains("symbolic link")) << linked.error().toStdString();
  // A folder at the path is refused without a read.
  ASSERT_TRUE(QDir().mkpath(store.file("folder.json")));
  EXPECT_FALSE(read_snapshot_index(store.file("folder.json")));
}

// Names are the file system's: on Linux a backslash is an ordinary
// character of a name, and a name may start with a colon or be all dots.
// Each project comes back byte for byte, both from a restore right after
// the snapshot and after its files were changed, removed and added to.
TEST_F(ProjectSnapshotTest, OddNamesRestoreByteForByte) {
  const struct {
    const char* why;
    QStringList names;
  } cases[] = {
      {"a backslash inside a name", {"a\\b.txt"}},
      {"two backslashes, alone and inside", {"\\\\", "x\\\\y.txt"}},
      {"a folder named by a backslash", {"\\/inner.txt", "\\/deeper\\/f"}},
      {"a backslash name beside the folder path it would map to", {"pair\\x.txt", "pair/x.txt"}},
      {"a colon first (never a resource path), dots, blanks", {":colon.txt", ":/in.txt", "...", " lead and trail "}},
      {"non-ASCII around a backslash", {"ğüş\\çö.txt"}},
  };
  const auto state = [&] {
    std::map<QString, QByteArray> files;
    for (const QString& rel : list_snapshot_files(root(), kDefaultSnapshotFileLimit).files) files[rel] = get(rel);
    return files;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QDir(root()).removeRecursively();
    std::map<QString, QByteArray> expected;
    for (const QString& name : c.names) {
      expected[name] = ("content of " + name).toUtf8();
      put(name, expected[name]);
    }
    ASSERT_EQ(state(), expected) << "the fixture itself";
    const QString taken = snap();
    EXPECT_EQ(index_of(taken).paths.size(), c.names.size());

    RestoreReport report = restore(taken);
    EXPECT_TRUE(report.skipped.empty()) << skipped_paths(report).join(", ").toStdString();
    EXPECT_EQ(state(), expected) << "a restore at once changes nothing";

    for (const QString& name : c.names) put(name, "changed");
    QFile::remove(root() + "/" + c.names.first());
    put("later\\.txt", "later");
    report = restore(taken);
    EXPECT_TRUE(report.skipped.empty()) << skipped_paths(report).join(", ").toStdString();
    EXPECT_EQ(state(), expected);
  }
}

// A restore sweeps with the size limit the capture used (recorded in the
// snapshot; a snapshot without it uses the setting): a file over it is no
// candidate, so it survives whether it existed at the snapshot or came
// later, and a limit that has changed since does not change that.
TEST_F(ProjectSnapshotTest, FilesOverTheCapturesSizeLimitSurviveARestore) {
  const QByteArray big(200, 'b');
  const struct {
    const char* why;
    bool written_by_us;       // else a snapshot of the older layout, without the limit
    qint64 capture_limit;     // for ours
    qint64 setting_at_restore;
    bool later_big_survives;
  } cases[] = {
      {"ours, the setting unchanged", true, 100, 100, true},
      {"ours, the setting raised since: the capture's limit holds", true, 100, kDefaultSnapshotFileLimit, true},
      {"ours, the setting lowered since: the capture saw files of this size", true, 1000, 100, false},
      {"without the field the setting serves", false, 0, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QDir(root()).removeRecursively();
    put("small.txt", "s");
    put("before.bin", big);
    QString file;
    if (c.written_by_us) {
      SnapshotOptions options;
      options.max_file_bytes = c.capture_limit;
      file = snap(options);
      EXPECT_EQ(index_of(file).max_file_bytes, c.capture_limit);
    } else {
      file = store.write("older.json", R"({"_snapshot_format":2,"files":{"small.txt":{"kind":"bytes","encoding":"base64","content_b64":"cw=="}}})");
      EXPECT_FALSE(index_of(file).max_file_bytes);
    }
    put("after.bin", big);
    put("later.txt", "l");
    put("before.bin", big + "changed");
    restore(file, c.setting_at_restore);
    EXPECT_FALSE(has("later.txt"));
    EXPECT_EQ(has("after.bin"), c.later_big_survives);
    if (c.capture_limit >= big.size()) EXPECT_EQ(get("before.bin"), big) << "held by the snapshot: restored";
    else EXPECT_EQ(get("before.bin"), big + "changed") << "left out and kept as it is";
  }
}

// A file that already holds the snapshot's bytes and mode is left as it is
// (same inode: hard links and open handles stay with it); one that differs
// only in its mode, or only in a byte of equal length, is written back.
TEST_F(ProjectSnapshotTest, FilesThatAlreadyHoldTheSnapshotAreLeftAlone) {
  const auto inode_of = [&](const QString& rel) {
    struct stat st {};
    return ::stat(QFile::encodeName(root() + "/" + rel).constData(), &st) == 0 ? st.st_ino : 0;
  };
  put("same.txt", "same");
  put("mode.sh", "#!/bin/sh\n");
  put("byte.txt", "abcd");
  ASSERT_EQ(::chmod(QFile::encodeName(root() + "/mode.sh").constData(), 0755), 0);
  const QString taken = snap();
  ASSERT_EQ(::link(QFile::encodeName(root() + "/same.txt").constData(),
                   QFile::encodeName(store.file("same-link")).constData()),
            0);
  ASSERT_EQ(::chmod(QFile::encodeName(root() + "/mode.sh").constData(), 0644), 0);
  put("byte.txt", "abXd");
  const auto same = inode_of("same.txt");
  const RestoreReport report = restore(taken);
  EXPECT_EQ(report.unchanged, 1);
  EXPECT_EQ(report.written, 2);
  EXPECT_EQ(inode_of("same.txt"), same);
  EXPECT_EQ(store.read("same-link"), "same") << "the hard link still shares the file";
  EXPECT_EQ(get("byte.txt"), "abcd");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(root() + "/mode.sh").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The versions a restore replaces or removes are kept (a second name of
// the replaced file, the removed file itself) until the caller releases
// them once the chat is cut; until then they can all be put back.
TEST_F(ProjectSnapshotTest, ReplacedAndSweptFilesAreKeptUntilTheRelease) {
  put("kept.txt", "kept");
  put("changed.txt", "before");
  const QString taken = snap();
  put("changed.txt", "after");
  put("later.txt", "later");
  RestoreRequest request;
  request.root = root();
  request.snapshot = taken;
  request.index = index_of(taken);
  const RestoreReport report = restore_project(request, store.file("app"));
  ASSERT_EQ(report.outcome, RestoreReport::Outcome::Done);
  EXPECT_EQ(report.written, 1);
  EXPECT_EQ(report.removed, QStringList{"later.txt"});
  EXPECT_EQ(report.unchanged, 1);
  EXPECT_EQ(get("changed.txt"), "before");
  EXPECT_FALSE(has("later.txt"));
  ASSERT_TRUE(report.kept);
  EXPECT_EQ(report.kept->kept_count(), 2);
  const QString versions = report.kept->path();
  EXPECT_EQ(store.read("app/restore_kept/" + report.kept->name() + "/0"), "after");
  EXPECT_EQ(store.read("app/restore_kept/" + report.kept->name() + "/1"), "later");

  // A stopped release leaves everything for the next one.
  common::StopEvent stop;
  stop.set();
  EXPECT_FALSE(report.kept->release(&stop));
  EXPECT_TRUE(QFileInfo::exists(versions));
  report.kept->mark_done();
  KeptVersions::release_finished(store.file("app"));
  EXPECT_FALSE(QFileInfo::exists(versions));
  EXPECT_EQ(get("changed.txt"), "before");
  EXPECT_EQ(get("kept.txt"), "kept");
  EXPECT_TRUE(read_snapshot_index(taken)) << "the snapshot itself stays";
}

// The snapshot records each file's permission bits and a restore gives
// them back: a deleted script comes back executable. A snapshot without
// them restores as writes always did.
TEST_F(ProjectSnapshotTest, PermissionBitsComeBackWithTheFiles) {
  const auto mode_of = [&](const QString& rel) {
    struct stat st {};
    return ::stat(QFile::encodeName(QDir(root()).filePath(rel)).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const auto chmod_to = [&](const QString& rel, unsigned mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(root()).filePath(rel)).constData(), mode), 0);
  };
  put("run.sh", "#!/bin/sh\necho ok\n");
  chmod_to("run.sh", 0755);
  put("private.txt", "p");
  chmod_to("private.txt", 0600);
  put("plain.txt", "x");
  chmod_to("plain.txt", 0644);
  const QString taken = snap();
  EXPECT_TRUE(store.read("snapshots/" + last_id + ".json").contains(R"("run.sh":{"kind":"bytes","encoding":"base64","mode":493,)"));
  QFile::remove(QDir(root()).filePath("run.sh"));
  chmod_to("private.txt", 0666);
  chmod_to("plain.txt", 0700);
  restore(taken);
  EXPECT_EQ(mode_of("run.sh"), 0755u);
  EXPECT_EQ(get("run.sh"), "#!/bin/sh\necho ok\n");
  EXPECT_EQ(mode_of("private.txt"), 0600u);
  EXPECT_EQ(mode_of("plain.txt"), 0644u);

  // Without the field: a re-created file gets 0644, an existing one keeps its mode.
  const QString older = store.write("older.json", R"({"_snapshot_format":2,"files":{)"
                                                  R"("run.sh":{"kind":"bytes","encoding":"base64","content_b64":"eA=="},)"
                                                  R"("plain.txt":{"kind":"bytes","encoding":"base64","content_b64":"eA=="}}})");
  QFile::remove(QDir(root()).filePath("run.sh"));
  restore(older);
  EXPECT_EQ(mode_of("run.sh"), 0644u);
  EXPECT_EQ(mode_of("plain.txt"), 0644u);
  // A mode that is no permission bits is passed over.
  const QString odd = store.write("odd.json", R"({"_snapshot_format":2,"files":{)"
                                              R"("plain.txt":{"kind":"bytes","encoding":"base64","mode":4095,"content_b64":"eA=="},)"
                                              R"("run.sh":{"kind":"bytes","encoding":"base64","mode":"0755","content_b64":"eA=="}}})");
  chmod_to("plain.txt", 0640);
  restore(odd);
  EXPECT_EQ(mode_of("plain.txt"), 0640u);
  EXPECT_EQ(mode_of("run.sh"), 0644u);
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

// A stored chat that is still the file recorded gives the recorded ids
// unread (the record here names another id than the file, to show which
// was used); any change to the file since, even one that keeps its size
// and puts its times back, makes the prune read it again.
TEST_F(ProjectSnapshotTest, AStoredChatStillAsRecordedIsNotReadAgainAndAnyChangeIsRead) {
  const QString sessions = store.file("sessions");
  const QString path = store.file("sessions/demo_x_session.json");
  const QString named = "11111111-1111-4111-8111-111111111111";
  const QString recorded = "22222222-2222-4222-8222-222222222222";
  const QString other = "33333333-3333-4333-8333-333333333333";
  const auto chat_naming = [](const QString& id) {
    return json{{"chat_messages", json::array({json{{"role", "user"}, {"snapshot_id", id.toStdString()}}})}};
  };
  // The file naming `named`, its times an hour back, and a record of it
  // that names `recorded`.
  StoredChatIds known;
  const auto stored_and_recorded = [&] {
    ASSERT_TRUE(write_session_file(path, chat_naming(named)));
    struct timespec back[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), back, 0), 0);
    known.note(path, stored_identity(path), {recorded});
    ASSERT_TRUE(test::wait_past_change_of(path));
  };
  const auto in_place = [&](const QString& id) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.replace(named.toUtf8(), id.toUtf8());
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
  };
  struct Case {
    const char* change;
    std::function<void()> make;
    QString read;
  };
  const std::vector<Case> cases = {
      {"none: the record answers", [] {}, recorded},
      {"rewritten in place with the same size", [&] { in_place(other); }, other},
      {"touched, its times put back as they were",
       [&] {
         struct stat st {};
         ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
         const struct timespec same[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), same, 0), 0);
       },
       named},
      {"replaced by another copy's write", [&] { ASSERT_TRUE(write_session_file(path, chat_naming(other))); }, other},
      {"renamed away and back",
       [&] {
         ASSERT_TRUE(QFile::rename(path, path + ".away"));
         ASSERT_TRUE(QFile::rename(path + ".away", path));
       },
       named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    stored_and_recorded();
    c.make();
    const auto ids = collect_referenced_snapshot_ids({}, sessions, nullptr, &known);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::set<QString>{c.read});
  }
  // A file with no record is read.
  known.forget(path);
  EXPECT_EQ(collect_referenced_snapshot_ids({}, sessions, nullptr, &known), std::set<QString>{named});
}

// What a prune read is recorded with the identity the file had all
// through the read, and answers the next prune while the file stays so.
TEST_F(ProjectSnapshotTest, APruneRecordsWhatItReadForTheNext) {
  const QString sessions = store.file("sessions");
  const QString path = store.file("sessions/demo_x_session.json");
  const QString named = "11111111-1111-4111-8111-111111111111";
  ASSERT_TRUE(write_session_file(
      path, json{{"chat_messages", json::array({json{{"role", "assistant"}, {"post_snapshot_id", named.toStdString()}}})}}));
  ASSERT_TRUE(test::wait_past_change_of(path));
  StoredChatIds known;
  EXPECT_EQ(collect_referenced_snapshot_ids({}, sessions, nullptr, &known), std::set<QString>{named});
  std::set<QString> recorded;
  ASSERT_TRUE(known.add_named(path, stored_identity(path), recorded));
  EXPECT_EQ(recorded, std::set<QString>{named});
  // An unreadable file beside it still stops the prune.
  store.write("sessions/broken_session.json", "{");
  EXPECT_FALSE(collect_referenced_snapshot_ids({}, sessions, nullptr, &known));
}

// The ids a record names as the writer takes them are the ids the prune
// reads from the file the record is written to, whatever else the record
// holds; text the file cannot hold as it is gives no answer.
TEST_F(ProjectSnapshotTest, TheIdsARecordNamesAreTheIdsItsFileIsReadFor) {
  const QString sessions = store.file("sessions");
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  const std::string c = "33333333-3333-4333-8333-333333333333";
  const json cases[] = {
      // A request's point and a reply's, padded and not.
      json{{"chat_messages", json::array({json{{"role", "user"}, {"snapshot_id", " " + a + " "}},
                                          json{{"role", "assistant"}, {"post_snapshot_id", b}}})}},
      // Nulls, numbers, blanks and lists name nothing; nor does an id
      // nested deeper in an entry or outside the chat's entries.
      json{{"snapshot_id", a},
           {"chat_messages", json::array({json{{"snapshot_id", nullptr}, {"post_snapshot_id", 7}},
                                          json{{"snapshot_id", "  "}}, json{{"post_snapshot_id", json::array({b})}},
                                          json{{"extra", json{{"snapshot_id", b}}}}, json(c), json::array({c})})},
           {"other_messages", json::array({json{{"snapshot_id", b}}})}},
      // The chat list in any place among the members, entries of any role.
      json{{"last_project", "/p"}, {"chat_messages", json::array({json{{"role", "system"}, {"snapshot_id", c}}})},
           {"cursor_pos", "1.0"}},
      json{{"chat_messages", json::object({{"snapshot_id", a}})}},
      json::object(),
  };
  int i = 0;
  for (const json& record : cases) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const QString path = store.file(QStringLiteral("sessions/case_%1_session.json").arg(i++));
    ASSERT_TRUE(write_session_file(path, record));
    const auto named = snapshot_ids_named(record);
    ASSERT_TRUE(named);
    EXPECT_EQ(collect_referenced_snapshot_ids({}, sessions), *named);
    QFile::remove(path);
  }
  const json not_utf8 = {{"chat_messages", json::array({json{{"snapshot_id", std::string("ab\xff")}}})}};
  EXPECT_FALSE(snapshot_ids_named(not_utf8));
}

TEST_F(ProjectSnapshotTest, ARandomRunOfEditsSnapshotsAndRestoresAlwaysEndsInTheSnapshotState) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  put(".git/HEAD", "ref");
  project.write("outside/o.txt", "outside");
  project.link(project.file("outside/o.txt"), "proj/out_link.txt");
  struct Taken {
    QString file;
    std::map<QString, QByteArray> files;
  };
  std::vector<Taken> taken;
  const auto state = [&] {
    std::map<QString, QByteArray> files;
    for (const QString& rel : list_snapshot_files(root(), kDefaultSnapshotFileLimit).files) files[rel] = get(rel);
    return files;
  };
  const QStringList names = {"a.txt", "b.bin", "d/e.txt", "d/f/g.txt", "h.txt"};
  const auto is_dir = [&](const QString& rel) { return QFileInfo(QDir(root()).filePath(rel)).isDir(); };
  const auto make_file = [&](const QString& rel, const QByteArray& bytes) {
    if (is_dir(rel)) QDir(QDir(root()).filePath(rel)).removeRecursively();
    for (int at = rel.indexOf('/'); at > 0; at = rel.indexOf('/', at + 1))
      if (QFileInfo(QDir(root()).filePath(rel.left(at))).isFile()) QFile::remove(QDir(root()).filePath(rel.left(at)));
    put(rel, bytes);
  };
  for (int step = 0; step < 300; ++step) {
    const QString name = names[static_cast<int>(rng() % names.size())];
    switch (rng() % 7) {
      case 0:
      case 1: {
        QByteArray bytes;
        for (unsigned i = rng() % 300; i > 0; --i) bytes.append(static_cast<char>(rng() & 0xff));
        make_file(name, bytes);
        break;
      }
      case 6:
        // The path of a file becomes a folder with a file in it.
        make_file(name + "/x.txt", "x");
        break;
      case 2: QFile::remove(QDir(root()).filePath(name)); break;
      case 3: QFile::rename(QDir(root()).filePath(name), QDir(root()).filePath(names[0])); break;
      case 4: taken.push_back({snap(), state()}); break;
      case 5:
        if (!taken.empty()) {
          const Taken& t = taken[rng() % taken.size()];
          if (t.files.empty()) continue;  // nothing is restored from an empty snapshot
          // A file whose path is now a folder, or lies below a file, cannot
          // be written back: then nothing is, the project stays as it is.
          QStringList blocked;
          for (const auto& [rel, bytes] : t.files) {
            bool below_file = false;
            for (int at = rel.indexOf('/'); at > 0; at = rel.indexOf('/', at + 1))
              below_file = below_file || QFileInfo(QDir(root()).filePath(rel.left(at))).isFile();
            if (is_dir(rel) || below_file) blocked << rel;
          }
          const std::map<QString, QByteArray> before = state();
          const RestoreReport report = restore_indexed(t.file, index_of(t.file));
          if (blocked.isEmpty()) {
            ASSERT_EQ(report.outcome, RestoreReport::Outcome::Done) << "step " << step << report.failure.toStdString();
            ASSERT_EQ(state(), t.files) << "step " << step;
          } else {
            ASSERT_EQ(report.outcome, RestoreReport::Outcome::NothingChanged) << "step " << step;
            ASSERT_EQ(state(), before) << "step " << step << " " << report.failure.toStdString();
          }
          ASSERT_EQ(project.read("outside/o.txt"), "outside");
          ASSERT_TRUE(QFileInfo(QDir(root()).filePath("out_link.txt")).isSymLink());
          ASSERT_TRUE(has(".git/HEAD"));
        }
        break;
    }
  }
}

// The capture tells the file baseline what each file held; a file is then
// judged changed by others exactly when its bytes differ from those, and
// the model's own later look (note_current) makes the new bytes the known
// ones.
TEST_F(ProjectSnapshotTest, TheCaptureTellsTheBaselineWhatEachFileHeld) {
  put("app.py", "v = 1\n");
  put("same.txt", "same\n");
  put("gone.txt", "soon gone\n");
  put("big.bin", QByteArray(64, 'x'));
  workspace::TurnFileBaseline baseline;
  baseline.note_captured(QStringLiteral("/elsewhere/stale"), 1, "stale");  // from an earlier capture
  baseline.restart();
  SnapshotOptions options;
  options.max_file_bytes = 32;  // big.bin is left out
  options.on_captured = [&](const QString& path, qint64 size, const QByteArray& sha256) {
    baseline.note_captured(path, size, sha256);
  };
  snap(options);
  EXPECT_EQ(baseline.size(), 3u);
  const auto full = [&](const char* rel) { return workspace::canonical_path(QDir(root()).filePath(rel)); };
  put("app.py", "v = 1\nusers_line = 42\n");
  put("big.bin", QByteArray(65, 'y'));
  QFile::remove(full("gone.txt"));
  const struct {
    const char* rel;
    bool changed;
  } cases[] = {
      {"app.py", true},     // another content now
      {"same.txt", false},  // untouched
      {"gone.txt", false},  // removed: nothing there to lose
      {"big.bin", false},   // never captured: not judged
      {"new.txt", false},   // not there at all
  };
  for (const auto& c : cases) EXPECT_EQ(baseline.changed_by_others(full(c.rel)), c.changed) << c.rel;
  // The model reads (or writes) it: these bytes are the known ones now.
  baseline.note_current(full("app.py"));
  EXPECT_FALSE(baseline.changed_by_others(full("app.py")));
  put("app.py", "v = 3\n");
  EXPECT_TRUE(baseline.changed_by_others(full("app.py")));
}

}  // namespace
}  // namespace zelo::session
