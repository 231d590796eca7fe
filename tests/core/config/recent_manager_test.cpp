// Recent files and folders: order, cap, clean-up, the file, and the size and
// age texts.
#include <QDir>
#include <gtest/gtest.h>

#include "core/common/timestamps.h"
#include "core/config/recent_manager.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace zelo::config;
using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs the manager over two temporary folders, one for its own file and one for what gets opened,
// so the list file never mixes with the listed paths. Building another manager on the same
// application folder reads the saved list again, which is how the tests check what reached the
// disk.
class RecentItems : public ::testing::Test {
 protected:
  zelo::test::TempDir app;    // the application folder
  zelo::test::TempDir files;  // what the user opens
  // The tests move the time themselves, so timestamps can be compared exactly.
  zelo::test::FakeClock clock;

  // The platform picks the rules for comparing paths and not the real file system, so the Windows
  // rules can be tested anywhere.
  RecentManager manager(HostPlatform platform = HostPlatform::linux, int max_items = 20) {
    return RecentManager(max_items, app.path(), clock, platform);
  }
  QString stored() const { return QString::fromUtf8(app.read("recent_items.json")); }
  static QStringList paths(const std::vector<RecentItem>& items) {
    QStringList out;
    for (const RecentItem& r : items) out.append(r.path);
    return out;
  }
};

}  // namespace

TEST_F(RecentItems, NewestFirstCappedAndMovedToFront) {
  RecentManager m = manager();
  QStringList added;
  // 21 files against a cap of 20. Each is prepended to added, which keeps the expected order the
  // same as the manager's, and f0 is the one that falls out. File i holds i bytes, so f5 starts
  // with a size of 5.
  for (int i = 0; i < 21; ++i) {
    added.prepend(files.write(QString("f%1.txt").arg(i), QByteArray(i, 'x')));
    m.add_recent(added.front());
    clock.advance(1s);
  }
  ASSERT_EQ(m.recent_items.size(), 20u);
  EXPECT_EQ(paths(m.recent_items), added.mid(0, 20)) << "the oldest went";

  // Re-adding moves the entry to the front with a new time and size.
  const QString f5 = files.file("f5.txt");
  // The file grows from 5 to 1234 bytes before it is added again, so a size left over from the
  // first time would show.
  files.write("f5.txt", QByteArray(1234, 'y'));
  clock.advance(10s);
  m.add_recent(f5);
  EXPECT_EQ(m.recent_items.size(), 20u);
  EXPECT_EQ(m.recent_items.front().path, f5);
  EXPECT_EQ(m.recent_items.front().size, 1234);
  EXPECT_EQ(m.recent_items.front().last_opened.toStdString(), zelo::common::iso_timestamp(clock.system_now()));
  EXPECT_EQ(std::count_if(m.recent_items.begin(), m.recent_items.end(), [&](auto& r) { return r.path == f5; }), 1);
  // A fresh manager reads the same order from the file, so every change was saved as it happened.
  EXPECT_EQ(paths(RecentManager(20, app.path(), clock).recent_items), paths(m.recent_items));
}

// Over the cap the oldest entry of the new one's type goes: a project opened
// once stays listed however many files are opened after it; newer folders
// push it out, not the files.
TEST_F(RecentItems, FilesNeverPushTheProjectFoldersOut) {
  RecentManager m = manager(HostPlatform::linux, 5);
  const QString project = files.file("project");
  QDir().mkpath(project);
  m.add_recent(project, "folder");
  QStringList opened;
  // With a cap of 5, the project and four files fill the list. The fifth file makes six entries,
  // and the oldest file goes although the project is older; the same happens for each later file.
  for (int i = 0; i < 26; ++i) {
    opened.prepend(files.write(QString("f%1.txt").arg(i), "x"));
    m.add_recent(opened.front());
  }
  ASSERT_EQ(m.recent_items.size(), 5u);
  EXPECT_EQ(paths(m.get_recent_folders()), QStringList{project});
  EXPECT_EQ(paths(m.get_recent_files()), opened.mid(0, 4)) << "the newest files, the oldest went";

  // The first of these folders pushes the project out and each later one pushes out the folder
  // before it. Only p4 remains, next to the same four files.
  for (int i = 0; i < 5; ++i) {
    const QString folder = files.file(QString("p%1").arg(i));
    QDir().mkpath(folder);
    m.add_recent(folder, "folder");
  }
  ASSERT_EQ(m.recent_items.size(), 5u);
  EXPECT_EQ(paths(m.get_recent_folders()), QStringList{files.file("p4")}) << "folders push the oldest folder out";
  EXPECT_EQ(paths(m.get_recent_files()), opened.mid(0, 4)) << "and leave the files";

  // A list of one type alone loses its oldest entry.
  zelo::test::TempDir other_app;
  RecentManager only_files(2, other_app.path(), clock);
  // opened is newest first, so opened[0] is added first here and opened[2] last. The cap of 2 then
  // drops opened[0], because with files alone the oldest entry of the type is the oldest of the
  // list.
  for (const QString& f : opened.mid(0, 3)) only_files.add_recent(f);
  EXPECT_EQ(paths(only_files.recent_items), (QStringList{opened[2], opened[1]}));
}

TEST_F(RecentItems, EntryFieldsAndFileFormat) {
  RecentManager m = manager();
  const QString file = files.write("çalışma/notlar.md", "12345");
  m.add_recent(file);
  // The extra half second gives the second entry a fraction in its timestamp, while the first
  // falls on a whole second. Both forms are checked below.
  clock.advance(1500ms);
  // The name comes from the tidied path, since the raw one ends in "./"; the path itself is stored
  // exactly as passed.
  m.add_recent(files.path() + "//çalışma/./", "folder");
  const auto all = m.get_all_recent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, files.path() + "//çalışma/./") << "the path is kept as given";
  EXPECT_EQ(all[0].name, "çalışma");
  EXPECT_EQ(all[0].type, "folder");
  EXPECT_EQ(all[0].size, 0);
  EXPECT_EQ(all[1].name, "notlar.md");
  EXPECT_EQ(all[1].size, 5);
  EXPECT_EQ(paths(m.get_recent_files()), QStringList{file});
  EXPECT_EQ(m.get_recent_folders().size(), 1u);

  // The whole file is compared, so member order, the indent of 2, the unescaped Turkish letters
  // and the missing final line feed are all fixed. Giving arg all four texts in one call fills
  // them in a single pass, so a percent sign inside a path cannot be taken for a marker.
  const QString expected = QString(
                               "[\n  {\n    \"path\": \"%1\",\n    \"name\": \"çalışma\",\n    \"type\": \"folder\",\n"
                               "    \"last_opened\": \"%2\",\n    \"size\": 0\n  },\n  {\n    \"path\": \"%3\",\n"
                               "    \"name\": \"notlar.md\",\n    \"type\": \"file\",\n    \"last_opened\": \"%4\",\n"
                               "    \"size\": 5\n  }\n]")
                               .arg(all[0].path, all[0].last_opened, file, all[1].last_opened);
  EXPECT_EQ(stored(), expected);
  EXPECT_TRUE(all[0].last_opened.endsWith(".500000")) << all[0].last_opened.toStdString();
  EXPECT_FALSE(all[1].last_opened.contains('.')) << "no fraction when the microseconds are zero";

  // A copy, not the live list.
  m.get_all_recent().clear();
  EXPECT_EQ(m.recent_items.size(), 2u);
}

// A path that does not exist is not listed, and a call that changes nothing does not write: even
// after removal and clean-up no file has been created.
TEST_F(RecentItems, MissingPathsChangeNothing) {
  RecentManager m = manager();
  m.add_recent(files.file("nope.txt"));
  m.add_recent("");
  EXPECT_TRUE(m.recent_items.empty());
  EXPECT_FALSE(app.exists("recent_items.json"));
  EXPECT_FALSE(m.remove_recent(files.file("nope.txt")));
  EXPECT_FALSE(m.cleanup_missing());
  EXPECT_FALSE(app.exists("recent_items.json"));
}

TEST_F(RecentItems, PathIdentityFollowsThePlatform) {
  // The two spellings need a disk that tells case apart, so that they are separate folders here.
  // work/x exists only so that "work/x/../app" below leads to a real place.
  const QString upper = files.write("Work/App/a.txt", "a");
  files.write("work/app/a.txt", "a");
  files.write("work/x/b.txt", "b");
  const QString upper_dir = files.file("Work/App");
  const QString lower_dir = files.file("work/app") + "/";

  RecentManager linux_m = manager(HostPlatform::linux);
  linux_m.add_recent(upper_dir, "folder");
  linux_m.add_recent(lower_dir, "folder");
  EXPECT_EQ(linux_m.recent_items.size(), 2u) << "case matters outside Windows";
  // After collapsing, this is the same folder as lower_dir. It replaces that entry, moves to the
  // front and takes the spelling given last, so there are still two entries.
  linux_m.add_recent(files.path() + "/work/x/../app", "folder");
  EXPECT_EQ(paths(linux_m.recent_items), QStringList({files.path() + "/work/x/../app", upper_dir}));

  // Uses a folder of its own, otherwise it would load the list that linux_m has just saved.
  RecentManager windows_m(20, files.file("winapp"), clock, HostPlatform::windows);
  windows_m.add_recent(upper_dir, "folder");
  windows_m.add_recent(lower_dir, "folder");
  ASSERT_EQ(windows_m.recent_items.size(), 1u) << "case and trailing separator do not matter on Windows";
  EXPECT_EQ(windows_m.recent_items.front().path, lower_dir);
  EXPECT_FALSE(windows_m.remove_recent(upper)) << "a file inside is another entry";
  // Removal compares normalised text, so the upper-case path need not exist on disk.
  EXPECT_TRUE(windows_m.remove_recent(upper_dir.toUpper()));
  EXPECT_TRUE(windows_m.recent_items.empty());
  // Removing the last entry writes an empty list; the file is not deleted.
  EXPECT_EQ(QString::fromUtf8(files.read("winapp/recent_items.json")), "[]");
}

// Works on the text alone: none of these paths has to exist.
TEST(RecentPaths, NormalisationTable) {
  struct Case {
    HostPlatform platform;
    QString path;
    QString normalised;
  };
  // ".." cannot climb above a root, so "/../x" is "/x", but a relative path keeps what it cannot
  // resolve: in "../x/../../y" the x cancels one "..", leaving "../../y". Exactly two leading
  // slashes are kept and three become one. Outside Windows a backslash is an ordinary character.
  // On Windows slashes become backslashes and letters lower case, where "İ" turns into "i" plus a
  // combining dot.
  const std::vector<Case> cases = {
      {HostPlatform::linux, "/a//b/./c/", "/a/b/c"},
      {HostPlatform::linux, "/a/b/../C", "/a/C"},
      {HostPlatform::linux, "/../x", "/x"},
      {HostPlatform::linux, "../x/../../y", "../../y"},
      {HostPlatform::linux, "//host/share", "//host/share"},
      {HostPlatform::linux, "///a", "/a"},
      {HostPlatform::linux, "a\\b", "a\\b"},
      {HostPlatform::linux, "", "."},
      {HostPlatform::linux, "./", "."},
      {HostPlatform::windows, "C:\\Work\\App", "c:\\work\\app"},
      {HostPlatform::windows, "c:/work/app/", "c:\\work\\app"},
      {HostPlatform::windows, "C:/Work/./x/../App", "c:\\work\\app"},
      {HostPlatform::windows, "C:\\..\\Work", "c:\\work"},
      {HostPlatform::windows, "\\\\Server\\Share\\Dir\\..\\F", "\\\\server\\share\\f"},
      {HostPlatform::windows, "Dir/Sub/", "dir\\sub"},
      {HostPlatform::windows, "C:", "c:"},
      {HostPlatform::windows, "İstanbul", QString::fromUtf8("i̇stanbul")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecentManager::normalize_path(c.path, c.platform), c.normalised) << c.path.toStdString();
  }
  // collapse_path does the same tidying but keeps the case; normalize_path on Windows lowers it as
  // well.
  EXPECT_EQ(RecentManager::collapse_path("C:/Work/App/", HostPlatform::windows), "C:\\Work\\App");
}

// The list is cut to its limit as it is read (a file of 10,000 entries is
// never held, shown or written back whole), and entries whose paths were
// deleted meanwhile disappear.
TEST_F(RecentItems, LoadKeepsTheNewestUpToTheLimitAndDropsMissingPaths) {
  // Odd entries carry a size and even ones do not, so both forms are read in one load.
  const auto entry = [](int i, const QString& p) {
    return QString("{\"path\": \"%1\", \"name\": \"f%2\", \"type\": \"file\", \"last_opened\": "
                   "\"2025-01-01T10:00:00\"%3}")
        .arg(p)
        .arg(i)
        .arg(i % 2 ? ", \"size\": 1" : "");
  };
  QString json = "[";
  for (int i = 0; i < 10000; ++i) {
    // Only the first 25 paths exist. That is more than the cap of 20, so the cut is decided by the
    // limit here and not by missing files.
    const QString p = i < 25 ? files.write(QString("f%1").arg(i), "x") : files.file(QString("f%1").arg(i));
    json += (i ? "," : "") + entry(i, p);
  }
  json += "]";
  app.write("recent_items.json", json.toUtf8());
  RecentManager m = manager();
  ASSERT_EQ(m.recent_items.size(), 20u);
  EXPECT_EQ(m.recent_items[0].name, "f0") << "newest first";
  EXPECT_EQ(m.recent_items[19].name, "f19");
  EXPECT_EQ(m.recent_items[0].size, 0) << "size may be missing";
  EXPECT_EQ(m.recent_items[1].size, 1);
  EXPECT_EQ(RecentManager(20, app.path(), clock).recent_items.size(), 20u);
  EXPECT_LT(app.read("recent_items.json").size(), 8 * 1024) << "the file was written back cut";

  // Paths deleted while the program was not running disappear at start.
  QFile::remove(m.recent_items[3].path);
  QFile::remove(m.recent_items[5].path);
  // The file was already cut to 20 entries, so there is nothing to refill from: 20 less the two
  // deleted paths leaves 18.
  RecentManager next = manager();
  EXPECT_EQ(next.recent_items.size(), 18u);
  EXPECT_EQ(RecentManager(20, app.path(), clock).recent_items.size(), 18u) << "the file was rewritten";
}

TEST_F(RecentItems, BadFilesPrintANoticeAndAreSetAside) {
  const QString p = files.write("kept", "x");
  struct Case {
    const char* label;
    QString file;
    size_t entries_kept;
  };
  // Damage is judged entry by entry where the file is a list. In the third case the first entry is
  // complete and is kept, and the second lacks last_opened and is dropped. Even then the whole
  // file counts as unreadable and is set aside.
  const std::vector<Case> cases = {
      {"not JSON", "[{", 0},
      {"not a list", "{\"path\": \"x\"}", 0},
      {"a required member missing",
       QString("[{\"path\": \"%1\", \"name\": \"k\", \"type\": \"file\", \"last_opened\": \"t\"}, "
               "{\"path\": \"%1\", \"name\": \"k\", \"type\": \"file\"}]")
           .arg(p),
       1},
      {"a member of the wrong type", "[{\"path\": 3, \"name\": \"k\", \"type\": \"file\", \"last_opened\": \"t\"}]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app.write("recent_items.json", c.file.toUtf8());
    // Loading happens in the constructor, so the capture has to start before the manager is built.
    CaptureStdout();
    RecentManager m = manager();
    const std::string out = GetCapturedStdout();
    // rfind with position 0 looks only at the start, so this checks that the output begins with
    // the prefix.
    EXPECT_EQ(out.rfind("Recent yükleme hatası: ", 0), 0u) << out;
    EXPECT_EQ(m.recent_items.size(), c.entries_kept);
    // Set aside byte for byte before the next addition could write over it.
    EXPECT_FALSE(app.exists("recent_items.json"));
    const QStringList kept = QDir(app.path()).entryList({"recent_items.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(app.read(kept.front()), c.file.toUtf8());
    const QString notice = m.unreadable_file_notice().value_or(QString());
    EXPECT_TRUE(notice.contains(app.file(kept.front()))) << notice.toStdString();
    // Adding an entry creates a new list file, and the copy set aside must keep its bytes.
    m.add_recent(p);
    EXPECT_EQ(app.read(kept.front()), c.file.toUtf8());
    EXPECT_TRUE(app.exists("recent_items.json"));
    // Without this the next case would find two copies and fail the count of one.
    QFile::remove(app.file(kept.front()));
  }

  // A failed save leaves the list in memory usable.
  zelo::test::TempDir blocked;
  // A plain file stands where the application folder would be, so nothing can be saved beneath it.
  // The entry still has to appear in memory, with a printed message.
  blocked.write("app", "a file where the folder should be");
  RecentManager m(20, blocked.file("app"), clock);
  CaptureStdout();
  m.add_recent(p);
  EXPECT_EQ(GetCapturedStdout().rfind("Recent kaydetme hatası: ", 0), 0u);
  EXPECT_EQ(m.recent_items.size(), 1u);
}

TEST_F(RecentItems, RemoveAndClear) {
  RecentManager m = manager();
  const QString a = files.write("a", "1");
  const QString b = files.write("b", "1");
  m.add_recent(a);
  m.add_recent(b);
  // "/./a" normalises to the stored path, so another spelling of the same file removes it.
  EXPECT_TRUE(m.remove_recent(files.path() + "/./a"));
  EXPECT_EQ(paths(m.recent_items), QStringList{b});
  EXPECT_EQ(paths(manager().recent_items), QStringList{b});
  m.clear_all();
  EXPECT_TRUE(m.recent_items.empty());
  EXPECT_EQ(stored(), "[]");
}

TEST(RecentTexts, SizeTable) {
  // The size is divided by 1024 until it is below 1024 or the unit is TB, and rounded only then.
  // So 1048575 bytes are 1023.999 KB and print as 1024.0 KB, not 1.0 MB, and 2048 TB has no larger
  // unit to move to. Zero gives empty text, so nothing is shown for folders, whose size is 0.
  const std::vector<std::pair<qint64, QString>> cases = {
      {0, ""},
      {1, " (1.0 B)"},
      {512, " (512.0 B)"},
      {1023, " (1023.0 B)"},
      {1024, " (1.0 KB)"},
      {1536, " (1.5 KB)"},
      {1048576, " (1.0 MB)"},
      {1048575, " (1024.0 KB)"},
      {qint64{5} << 30, " (5.0 GB)"},
      {qint64{3} << 40, " (3.0 TB)"},
      {qint64{2048} << 40, " (2048.0 TB)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(RecentManager::format_size(bytes), text) << bytes;
}

TEST_F(RecentItems, AgeTable) {
  RecentManager m = manager();
  // Builds the text in the same form the manager stores. A negative duration gives a time in the
  // future.
  const auto ago = [&](std::chrono::microseconds d) {
    return QString::fromStdString(zelo::common::iso_timestamp(clock.system_now() - d));
  };
  // Minutes and hours start only past their limit: 60 s is still "Just now" and 3600 s is "60
  // minutes ago", but 24 h is already "1 day ago". Counts are cut and not rounded, so 53 h is 2
  // days. Impossible dates, time zones and a fraction of one digit are unreadable and give
  // "Unknown".
  const std::vector<std::pair<QString, QString>> cases = {
      {ago(0s), "Just now"},
      {ago(60s), "Just now"},
      {ago(61s), "1 minute ago"},
      {ago(119s), "1 minute ago"},
      {ago(120s), "2 minutes ago"},
      {ago(3600s), "60 minutes ago"},
      {ago(3601s), "1 hour ago"},
      {ago(7200s), "2 hours ago"},
      {ago(86399s), "23 hours ago"},
      {ago(24h), "1 day ago"},
      {ago(53h), "2 days ago"},
      {ago(400 * 24h + 1500ms), "400 days ago"},
      {ago(-5min), "Just now"},
      {"", "Unknown"},
      {"yesterday", "Unknown"},
      {"2025-13-01T10:00:00", "Unknown"},
      {"2025-02-29T10:00:00", "Unknown"},
      {"2025-06-01T10:00:00+02:00", "Unknown"},
      {"2025-06-01T10:00:00Z", "Unknown"},
      {"2025-06-01T10:00:00.5", "Unknown"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(m.format_last_opened(text), expected) << text.toStdString();

  // Shorter ISO forms read as well: a date alone, minutes, milliseconds.
  clock.set_system_time(std::chrono::system_clock::now());
  const QString today = QString::fromStdString(zelo::common::iso_timestamp(clock.system_now())).left(10);
  EXPECT_NE(m.format_last_opened(today + "T00:00"), "Unknown");
  EXPECT_NE(m.format_last_opened(today + " 00:00:00.123"), "Unknown");
  EXPECT_EQ(m.format_last_opened("2000-01-01").endsWith(" days ago"), true);
}
