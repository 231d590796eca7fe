// The two problem lists and the removal of rows of deleted files and folders
// (paths compared component by component, case kept on Linux).
#include "core/diagnostics/problem_buckets.h"

#include <gtest/gtest.h>
#include <thread>

#include "core/diagnostics/problem_paths.h"
#include "support/temp_dir.h"

namespace zelo::diagnostics {
namespace {

// Drives the store of Problems rows, which keeps diagnostics rows apart from the others and
// returns them first, and the path rules that decide which rows go when a file or folder is
// deleted. Rows are built with only file and source varying, then reduced to their paths, so one
// comparison covers both membership and order. The last test reads the store from a second thread
// while the first replaces its rows.
ProblemEntry at(const QString& file, QString source = QStringLiteral("runtime")) {
  return {QStringLiteral("ERROR"), QStringLiteral("x"), file, 1, std::move(source)};
}

// A row without a file gives an empty string here, so it still takes up its place in the
// comparison.
QStringList files(const ProblemList& rows) {
  QStringList out;
  for (const ProblemEntry& r : rows) out << r.file;
  return out;
}

TEST(ProblemBuckets, DiagnosticsRowsComeFirstAndAreReplacedByEachPublication) {
  ProblemBuckets buckets;
  buckets.add_problem(at("/p/runtime.py"));
  buckets.add_problem(at("/p/added.py", "diagnostics"));  // joins the diagnostics list
  // Replaces the whole diagnostics list: added.py goes, while the runtime row stays.
  buckets.set_diagnostics({at("/p/d1.py", "diagnostics")});
  EXPECT_EQ(files(buckets.all()), QStringList({"/p/d1.py", "/p/runtime.py"}));
  buckets.add_problem(at("/p/d2.py", "diagnostics"));
  // d2.py was added last but stands before runtime.py, since order goes by list first and by time
  // of adding within a list.
  EXPECT_EQ(files(buckets.all()), QStringList({"/p/d1.py", "/p/d2.py", "/p/runtime.py"}));
  buckets.clear_runtime();
  EXPECT_EQ(files(buckets.all()), QStringList({"/p/d1.py", "/p/d2.py"}));
  buckets.clear();
  EXPECT_TRUE(buckets.empty());
  EXPECT_EQ(buckets.text_for_ai(20), "");
}

TEST(ProblemPaths, SameFileAndInFolder) {
  struct Case {
    const char* why;
    QString file;
    QString target;
    // The case rule is an argument, so both rules are tested on one platform.
    bool windows;
    bool same;
    bool in_folder;
  };
  const Case cases[] = {
      {"the folder holds its files", "/p/src/a.py", "/p/src", false, false, true},
      {"and the folder itself", "/p/src", "/p/src", false, true, true},
      {"a trailing separator changes nothing", "/p/src/a.py", "/p/src/", false, false, true},
      {"a sibling with a longer name is not inside", "/p/src2/b.py", "/p/src", false, false, false},
      {"dot segments are folded", "/p/src/../src/./a.py", "/p/src/a.py", false, true, true},
      {"case counts on Linux", "/p/a.py", "/p/A.py", false, false, false},
      {"the Windows rule ignores case", "/p/SRC/a.py", "/p/src", true, false, true},
      {"an empty file never matches", "", "/p", false, false, false},
      {"an empty target never matches", "/p/a.py", "", false, false, false},
  };
  for (const Case& c : cases) {
    // The same pair goes to both functions. Equal paths satisfy both, as a folder counts as inside
    // itself.
    EXPECT_EQ(is_same_problem_file(c.file, c.target, c.windows), c.same) << c.why;
    EXPECT_EQ(is_problem_file_in_folder(c.file, c.target, c.windows), c.in_folder) << c.why;
  }
}

TEST(ProblemBuckets, RemovalDropsRowsOfBothListsOnly) {
  ProblemBuckets buckets;
  // The row without a file has the source "ruff" but still lands in the diagnostics list, because
  // set_diagnostics takes its rows whatever their source. That is why it comes before /p/A.py
  // below.
  buckets.set_diagnostics({at("/p/src/a.py", "diagnostics"), at("/p/src2/b.py", "diagnostics"), at("", "ruff")});
  buckets.add_problem(at("/p/src"));
  buckets.add_problem(at("/p/A.py"));
  buckets.add_problem(at("/p/a.py"));
  // Two rows go, one from each list: /p/src/a.py and the runtime row that names the folder itself.
  EXPECT_EQ(buckets.remove_for_directory("/p/src"), 2u);
  EXPECT_EQ(files(buckets.all()), QStringList({"/p/src2/b.py", "", "/p/A.py", "/p/a.py"}));
  EXPECT_EQ(buckets.remove_for_file("/p/A.py"), 1u);
  EXPECT_EQ(files(buckets.all()), QStringList({"/p/src2/b.py", "", "/p/a.py"}));
  // Nothing matches an empty path, and the notice without a file stays.
  EXPECT_EQ(buckets.remove_for_file(""), 0u);
  EXPECT_EQ(buckets.remove_for_directory(""), 0u);
}

TEST(ProblemBuckets, AFileReachedThroughALinkIsTheSameFile) {
  test::TempDir dir;
  // The file has to exist on disk, since a link can be followed only there. The row is stored
  // under the linked path and removed under the real one.
  const QString real = dir.write("real/a.py", "x = 1\n");
  dir.link(dir.file("real"), "linked");
  ProblemBuckets buckets;
  buckets.set_diagnostics({at(dir.file("linked/a.py"), "diagnostics")});
  EXPECT_EQ(buckets.remove_for_file(real), 1u);
}

TEST(ProblemBucketsThread, ATurnReadsWhileThePanelPublishes) {
  ProblemBuckets buckets;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const QString text = buckets.text_for_ai(20);
      // Whole lists only: never a half-replaced one.
      if (!text.isEmpty()) {
        // One row is one line without a newline and two rows hold one newline, so a second newline
        // would mean rows of two publications mixed. A failed ASSERT only leaves the lambda, so
        // the join below still returns.
        ASSERT_TRUE(text.count('\n') == 0 || text.count('\n') == 1) << text.toStdString();
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    buckets.set_diagnostics(i % 2 ? ProblemList{at("/p/a.py")} : ProblemList{at("/p/a.py"), at("/p/b.py")});
  }
  // Must be set before the join, or the reader would loop for ever.
  done = true;
  reader.join();
}

}  // namespace
}  // namespace zelo::diagnostics
