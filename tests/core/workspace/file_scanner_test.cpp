/*
 * Exercises a line-indexed file scanner and the process-wide cache that shares scanners between
 * callers. The first fixture writes a file into a temporary project and opens a scanner on it
 * directly, checking how lines, ranges, searches and failures are answered. The second goes
 * through get_scanner, where pointer equality shows whether a scanner was reused and keys() shows
 * the insertion order that decides eviction. Those tests depend on controlled modification times,
 * because the cache judges a file changed by comparing its metadata.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "core/workspace/fast_file_scanner.h"
#include "core/workspace/scanner_cache.h"
#include "support/file_gateway_fakes.h"
#include "support/temp_dir.h"

using zelo::workspace::FastFileScanner;
using zelo::workspace::ScannerCache;
using zelo::workspace::ScannerError;
using Hits = std::vector<FastFileScanner::LineHit>;
namespace gw = zelo::test::gateway;

namespace {

class FastFileScannerTest : public zelo::test::TempProjectTest {
 protected:
  // Repeated calls with the default name rewrite the same file, so a test that keeps several
  // scanners alive gives them different names.
  std::unique_ptr<FastFileScanner> open(const QByteArray& content, const QString& name = "f.txt") {
    return std::make_unique<FastFileScanner>(project.write(name, content));
  }
};

TEST_F(FastFileScannerTest, LineIndexFollowsLineFeeds) {
  struct Case {
    QByteArray content;
    int64_t lines;
    QString last_line;
  } cases[] = {
      {"", 1, ""},
      {"a\nb\n", 2, "b"},
      {"a\nb", 2, "b"},
      {"\n", 1, ""},
      {"a\rb\r", 1, "a\rb"},  // CR alone is no line break
      {"a\r\nb\r\n", 2, "b"},
      {"\n\n\nx", 4, "x"},
  };
  // A final LF closes the last line instead of starting another, so "a\nb\n" and "a\nb" both count
  // 2. Empty content still counts 1, which keeps index lines - 1 valid in each case.
  for (const auto& c : cases) {
    auto scanner = open(c.content);
    EXPECT_EQ(scanner->total_lines(), c.lines) << c.content.toStdString();
    EXPECT_EQ(scanner->file_size(), c.content.size());
    EXPECT_EQ(scanner->get_line(c.lines - 1), c.last_line) << c.content.toStdString();
  }
}

TEST_F(FastFileScannerTest, EmptyFileAnswersNothing) {
  auto scanner = open("");
  EXPECT_EQ(scanner->total_lines(), 1);
  EXPECT_EQ(scanner->file_size(), 0);
  EXPECT_EQ(scanner->read_all(), "");
  EXPECT_TRUE(scanner->search("x").empty());
  // The empty pattern hits every line of a file with content, but the single line of an empty file
  // is not reported.
  EXPECT_TRUE(scanner->search("").empty());
  EXPECT_EQ(scanner->get_lines(0, 1), "");
}

TEST_F(FastFileScannerTest, GetLinesClampsAndKeepsLineEnds) {
  auto two = open("a\nb\n", "two.txt");
  auto one = open("only\n", "one.txt");
  auto crlf = open("x\r\ny\r\n", "crlf.txt");
  struct Case {
    // Borrowed pointers: the three scanners above own the objects and outlive the table.
    FastFileScanner* scanner;
    int64_t start, end;
    QString expected;
  } cases[] = {
      {two.get(), 0, 2, "a\nb\n"}, {two.get(), 1, 2, "b\n"},  {two.get(), -5, 1, "a\n"},
      {two.get(), 3, 3, ""},       {two.get(), 2, 1, ""},     {one.get(), 1, 99, ""},
      {one.get(), 0, 99, "only\n"}, {crlf.get(), 0, 1, "x\r\n"}, {crlf.get(), 1, 2, "y\r\n"},
  };
  // Ranges are zero-based and exclude the end, so 1..2 on "a\nb\n" gives just "b\n". A start of -5
  // counts as 0, an end of 99 stops at the last line, and a reversed or exhausted range gives an
  // empty string.
  for (const auto& c : cases) EXPECT_EQ(c.scanner->get_lines(c.start, c.end), c.expected) << c.start << ".." << c.end;
  // Unlike get_lines, get_line drops the line end, including the CR of a CRLF pair. An index out
  // of range gives an empty string rather than an error.
  EXPECT_EQ(crlf->get_line(0), "x");
  EXPECT_EQ(crlf->get_line(1), "y");
  EXPECT_EQ(crlf->get_line(2), "");
  EXPECT_EQ(crlf->get_line(-1), "");
  auto lines = open("0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n", "ten.txt");
  EXPECT_EQ(lines->get_context(5), "2\n3\n4\n5\n6\n7\n8\n");
  EXPECT_EQ(lines->get_context(0, 1), "0\n1\n");
  EXPECT_EQ(lines->get_context(9, 2), "7\n8\n9\n");
}

TEST_F(FastFileScannerTest, SearchReportsEachLineOnce) {
  auto scanner = open("foo foo foo\nbar\nfoo\n");
  EXPECT_EQ(scanner->search("foo"), (Hits{{0, "foo foo foo"}, {2, "foo"}}));
  // The limit counts reported lines, not matches, and zero means no hits rather than no limit.
  EXPECT_EQ(scanner->search("foo", 1), (Hits{{0, "foo foo foo"}}));
  EXPECT_EQ(scanner->search("foo", 0), Hits{});
  EXPECT_EQ(scanner->search("FOO"), Hits{});  // bytes, case-sensitive
  EXPECT_EQ(scanner->search("o\nb"), (Hits{{0, "foo foo foo"}}));  // belongs to the line it starts in
  EXPECT_EQ(scanner->search(""), (Hits{{0, "foo foo foo"}, {1, "bar"}, {2, "foo"}}));
  // "aa" fits at offsets 0 and 1 of "aaa", yet the overlapping matches still make one hit for the
  // line.
  EXPECT_EQ(open("aaa\n", "a.txt")->search("aa"), (Hits{{0, "aaa"}}));
  EXPECT_EQ(open("çay\nkahve çay\n", "tr.txt")->search("çay"), (Hits{{0, "çay"}, {1, "kahve çay"}}));
}

TEST_F(FastFileScannerTest, RegexSearchIsWholeFileAndAsciiCaseless) {
  gw::LogCapture log;
  auto lower = open("a\nb\n", "lower.txt");
  auto upper = open("a\nB\n", "upper.txt");
  EXPECT_EQ(lower->search_regex("^b"), Hits{});  // "^" anchors at the start of the file only
  EXPECT_EQ(lower->search_regex("b"), (Hits{{1, "b"}}));
  EXPECT_EQ(upper->search_regex("b"), (Hits{{1, "B"}}));
  EXPECT_EQ(lower->search_regex("a.b"), Hits{});  // "." does not match LF
  // "$" also matches just before the final LF, so the last line can be anchored although the file
  // ends in a line break.
  EXPECT_EQ(lower->search_regex("b$"), (Hits{{1, "b"}}));
  EXPECT_EQ(open("x1 x2\ny\nx3\n", "many.txt")->search_regex("x\\d", 1), (Hits{{0, "x1 x2"}}));
  // Only ASCII letters fold: É is not é.
  auto accented = open("É\n", "accent.txt");
  EXPECT_EQ(accented->search_regex("é"), Hits{});
  EXPECT_EQ(accented->search_regex("É"), (Hits{{0, "É"}}));
  // An invalid pattern throws nothing: the caller gets no hits and the reason goes to the log,
  // which the capture has been recording since the start of the test.
  EXPECT_EQ(lower->search_regex("("), Hits{});
  EXPECT_TRUE(log.has("[FastFileScanner] Regex error:"));
}

TEST_F(FastFileScannerTest, ReadAllKeepsMarkAndLineEnds) {
  EXPECT_EQ(open("\xEF\xBB\xBFx\r\ny\r")->read_all(), QChar(0xFEFF) + QString("x\r\ny\r"));
  // Both marks survive: six bytes decode to two characters, so not even a leading one is stripped.
  EXPECT_EQ(open("\xEF\xBB\xBF\xEF\xBB\xBF", "two-marks.txt")->read_all(), QString(2, QChar(0xFEFF)));
  EXPECT_EQ(open("\xEF\xBB\xBFx\n", "mark-line.txt")->get_line(0), QChar(0xFEFF) + QString("x"));
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit. The invalid byte decodes to one replacement character and its neighbours are kept.
  EXPECT_EQ(open("a\xFF" "b", "bad.txt")->read_all(), QString::fromUtf8("a\uFFFDb"));
  EXPECT_EQ(open("iletişim\n", "tr.txt")->read_all(), QString::fromUtf8("iletişim\n"));
}

TEST_F(FastFileScannerTest, ClosedScannerAnswersLikeAnEmptyFile) {
  auto scanner = open("a\nb\n");
  scanner->close();
  // Closing twice is allowed and has no further effect.
  scanner->close();
  EXPECT_FALSE(scanner->is_open());
  EXPECT_EQ(scanner->file_size(), 0);
  EXPECT_EQ(scanner->read_all(), "");
  EXPECT_EQ(scanner->get_lines(0, 2), "");
  EXPECT_TRUE(scanner->search("a").empty());
  EXPECT_TRUE(scanner->search_regex("a").empty());
}

TEST_F(FastFileScannerTest, OpeningFailures) {
  try {
    FastFileScanner missing(project.file("missing.txt"));
    FAIL() << "opened a missing file";
  } catch (const ScannerError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  project.write("folder/x.txt", "x");
  try {
    FastFileScanner folder(project.file("folder"));
    // A folder has a size but cannot be read as a file.
    if (QFileInfo(project.file("folder")).size() > 0) FAIL() << "opened a folder";
  } catch (const ScannerError& e) {
    // Searching backwards from position 0 can match only at the very start, so this tests a prefix
    // and leaves the system's reason after the colon open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot mmap file " + project.file("folder").toStdString() + ": ", 0), 0u)
        << e.what();
  }
}

// Another process truncating the file must give an error, never a fault.
TEST_F(FastFileScannerTest, TruncatedFileGivesErrorNotCrash) {
  QByteArray content;
  // The content comes to 208890 bytes, spanning several memory pages. After the cut to 10 bytes,
  // most of them lie wholly past the end of the file, where touching a mapping raises SIGBUS on
  // POSIX systems.
  for (int i = 0; i < 20000; ++i) content += "line " + QByteArray::number(i) + "\n";
  const QString path = project.write("big.txt", content);
  FastFileScanner scanner(path);
  ASSERT_EQ(scanner.total_lines(), 20000);
  ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 10), 0);
  // Only the whole read reports the loss as an exception; the line lookup and searches below
  // answer as if the lost text were not there.
  EXPECT_THROW(scanner.read_all(), ScannerError);
  EXPECT_EQ(scanner.get_line(19999), "");
  EXPECT_EQ(scanner.get_line(0), "line 0");  // still within the new end
  EXPECT_TRUE(scanner.search("line 19999").empty());
  EXPECT_TRUE(scanner.search_regex("19999").empty());
}

// ----------------------------------------------------------------- the cache

class ScannerCacheTest : public zelo::test::TempProjectTest {
 protected:
  // The cache is a singleton that outlives the fixture, so entries left by one test would change
  // the order and evictions seen in the next.
  void SetUp() override { ScannerCache::instance().clear(); }
  void TearDown() override { ScannerCache::instance().clear(); }
  // Pins the modification time to a fixed value, so a test decides by itself whether a later
  // change is visible through the timestamp.
  QString file(int i, const QByteArray& content = "x\n") {
    const QString path = project.write(QString("f%1.txt").arg(i), content);
    gw::set_mtime(path, 1000000);
    return path;
  }
  static std::vector<QString> keys() { return ScannerCache::instance().keys(); }
};

TEST_F(ScannerCacheTest, UnchangedFileKeepsItsScannerAndChangedOneIsReopenedInPlace) {
  const QString a = file(1), b = file(2), c = file(3);
  auto first = zelo::workspace::get_scanner(a);
  zelo::workspace::get_scanner(b);
  zelo::workspace::get_scanner(c);
  EXPECT_EQ(zelo::workspace::get_scanner(a), first);
  EXPECT_EQ(zelo::workspace::get_scanner(project.path() + "/./f1.txt"), first);  // same key

  project.write("f1.txt", "changed\n");
  gw::set_mtime(a, 2000000);
  auto second = zelo::workspace::get_scanner(a);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->read_all(), "changed\n");
  EXPECT_TRUE(first->is_open());  // a reader still holding the old one is not cut off
  // The old scanner still reports the 2 bytes of "x\n", although the file now holds 8.
  EXPECT_EQ(first->file_size(), 2);
  // Reopening replaces the scanner inside its existing entry, so the first file stays at the front
  // instead of moving to the back.
  EXPECT_EQ(keys(), (std::vector<QString>{a, b, c}));
}

// A file replaced or resized within one timestamp (a copy that keeps times, a
// rewrite within one clock tick) must not be answered from the old scanner:
// the entry also compares inode and size, not only the modification time.
TEST_F(ScannerCacheTest, ChangesUnderTheSameModificationTimeAreSeen) {
  struct Case {
    const char* why;
    std::function<void(const QString&)> change;
    QByteArray expected;
  };
  const Case cases[] = {
      {"replaced by a rename, same size",
       [this](const QString& path) {
         const QString next = project.write("next.tmp", "y\n");
         gw::set_mtime(next, 1000000);
         // Both files exist until the rename, so their inode numbers must differ; size and time
         // are equal, leaving the inode as the only sign of the change.
         ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
       },
       "y\n"},
      {"grown in place",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write("zz\n");
         // Closing flushes the buffered bytes first; a later flush would move the modification
         // time again after it was set back.
         f.close();
         gw::set_mtime(path, 1000000);
       },
       "x\nzz\n"},
      {"truncated in place",
       [](const QString& path) {
         ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 1), 0);
         gw::set_mtime(path, 1000000);
       },
       "x"},
  };
  for (const auto& c : cases) {
    ScannerCache::instance().clear();
    const QString path = file(1);
    // Holding the old scanner keeps its address occupied, so a new one cannot land there and make
    // the pointer comparison below misleading.
    const auto before = zelo::workspace::get_scanner(path);
    ASSERT_EQ(before->read_all(), "x\n");
    c.change(path);
    const auto after = zelo::workspace::get_scanner(path);
    EXPECT_NE(after, before) << c.why;
    EXPECT_EQ(after->read_all(), QString::fromUtf8(c.expected)) << c.why;
  }
}

TEST_F(ScannerCacheTest, TheTwentyFirstFileEvictsTheFirstInserted) {
  std::vector<QString> paths;
  for (int i = 0; i < 21; ++i) paths.push_back(file(i));
  // A weak pointer leaves the cache as sole owner once the statement ends, so expiry later proves
  // that eviction let the scanner go.
  std::weak_ptr<FastFileScanner> first = zelo::workspace::get_scanner(paths[0]);
  for (int i = 1; i < 20; ++i) zelo::workspace::get_scanner(paths[i]);
  // Reopened after a change: the entry keeps its first place.
  gw::set_mtime(paths[0], 3000000);
  first = zelo::workspace::get_scanner(paths[0]);
  EXPECT_EQ(keys().front(), paths[0]);
  // The cache already holds 20 entries, so this one pushes out the front. Having just been
  // reopened does not save paths[0]: order of insertion counts, not recent use.
  zelo::workspace::get_scanner(paths[20]);
  EXPECT_EQ(keys().size(), 20u);
  EXPECT_EQ(keys().front(), paths[1]);
  EXPECT_EQ(keys().back(), paths[20]);
  EXPECT_TRUE(first.expired());  // closed once nobody reads through it
}

TEST_F(ScannerCacheTest, LoweredLimitShrinksOneEntryPerInsertion) {
  gw::ScopedAdaptive adaptive({{"scanner_cache_max", 2}});
  for (int i = 0; i < 2; ++i) zelo::workspace::get_scanner(file(i));
  adaptive->set("scanner_cache_max", 1);
  const QString third = file(2);
  zelo::workspace::get_scanner(third);  // inserts one, evicts one
  // Three entries against a limit of 1 lose only the oldest, leaving two. Calling file(1) rewrites
  // that file just to obtain its path, which does not touch the cached keys.
  EXPECT_EQ(keys(), (std::vector<QString>{file(1), third}));
  gw::set_mtime(third, 2000000);
  zelo::workspace::get_scanner(third);  // replaces in place, evicts one
  EXPECT_EQ(keys(), (std::vector<QString>{third}));
  // With a limit of zero the entry just stored is never the one evicted.
  adaptive->set("scanner_cache_max", 0);
  gw::set_mtime(third, 3000000);
  zelo::workspace::get_scanner(third);
  EXPECT_EQ(keys(), (std::vector<QString>{third}));
}

TEST_F(ScannerCacheTest, ReleaseForgetsAndMissingFilesFail) {
  const QString a = file(1);
  auto first = zelo::workspace::get_scanner(a);
  zelo::workspace::release_scanner(a);
  zelo::workspace::release_scanner(project.file("never-cached.txt"));
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(first->read_all(), "x\n");
  // The released scanner is still held by first, so a different pointer means the file was really
  // opened anew.
  EXPECT_NE(zelo::workspace::get_scanner(a), first);

  QFile::remove(a);
  // The entry cached just before does not hide the deletion: the lookup throws and the stale entry
  // is dropped as well.
  EXPECT_THROW(zelo::workspace::get_scanner(a), ScannerError);
  EXPECT_TRUE(keys().empty());
  EXPECT_THROW(zelo::workspace::get_scanner(project.file("nothing.txt")), ScannerError);
}

TEST_F(ScannerCacheTest, ConcurrentReadsEvictionsAndReleases) {
  gw::ScopedAdaptive adaptive({{"scanner_cache_max", 3}});
  std::vector<QString> paths;
  // Six files against a limit of three keep evictions going, and filling each with its own letter
  // exposes any mix-up between scanners.
  for (int i = 0; i < 6; ++i) paths.push_back(file(i, QByteArray(4096, 'a' + i)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 300; ++n) {
        const int i = (n + t) % 6;
        if (t == 3 && n % 5 == 0) {
          zelo::workspace::release_scanner(paths[i]);
          continue;
        }
        // The returned shared pointer lives until the comparison ends, so an eviction or release
        // in another thread cannot close the scanner during the read. Mismatches are counted
        // atomically and checked after the join.
        if (zelo::workspace::get_scanner(paths[i])->read_all() != QString(4096, QChar('a' + i))) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(keys().size(), 3u);
}

}  // namespace
