// The gateway's writes against a folder of the project that another thread
// keeps swapping for a link to a folder outside (a model's own terminal
// command can do that while a reply is being written): whatever the timing,
// nothing is ever created outside, and every write the gateway reports as
// done is in the project's real folder.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "core/workspace/file_manager.h"
#include "core/workspace/scanner_cache.h"
#include "support/file_gateway_fakes.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

// Everything below `dir`, hidden names included.
QStringList everything_below(const QString& dir) {
  QStringList out;
  const QDir base(dir);
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << base.relativeFilePath(it.next());
  return out;
}

TEST(FileManagerConcurrentTest, AFolderSwappedForALinkNeverCarriesAWriteOutside) {
  constexpr int kRuns = 20;
  constexpr int kFiles = 200;
  // Backups are made of the files that exist before the write.
  test::gateway::ScopedSettings settings({{"enable_atomic_write", true}, {"enable_backup", true}});
  int refused_total = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    test::TempDir project;
    test::TempDir outside;
    for (int i = 0; i < kFiles / 2; ++i) project.write(QStringLiteral("site/f%1.txt").arg(i), "before");
    project.link(outside.path(), QStringLiteral("site_link"));
    const QByteArray site = QFile::encodeName(project.file(QStringLiteral("site")));
    const QByteArray swapped = QFile::encodeName(project.file(QStringLiteral("site_link")));

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      // "site" is the real folder and the link in turn, never missing.
      while (!done.load()) {
        if (::renameat2(AT_FDCWD, site.constData(), AT_FDCWD, swapped.constData(), RENAME_EXCHANGE) == 0) ++swaps;
      }
      if (swaps.load() % 2 != 0) ::renameat2(AT_FDCWD, site.constData(), AT_FDCWD, swapped.constData(), RENAME_EXCHANGE);
    });
    FileManager files(project.path());
    QStringList written;
    for (int i = 0; i < kFiles; ++i) {
      const QString name = QStringLiteral("f%1.txt").arg(i);
      if (files.write_file(QStringLiteral("site/") + name, QStringLiteral("written %1").arg(i))) written << name;
      else ++refused_total;
      // The swapper gets its turns on a machine with few cores too.
      if (i % 8 == 0) std::this_thread::yield();
    }
    done = true;
    swapper.join();
    ScannerCache::instance().clear();

    ASSERT_TRUE(QFileInfo(project.file(QStringLiteral("site"))).isDir() &&
                !QFileInfo(project.file(QStringLiteral("site"))).isSymLink());
    EXPECT_EQ(everything_below(outside.path()), QStringList()) << "created outside the project";
    for (const QString& name : written) {
      EXPECT_EQ(project.read(QStringLiteral("site/") + name), QStringLiteral("written %1").arg(name.mid(1).chopped(4)))
          << name.toStdString();
    }
    for (const QString& left : everything_below(project.file(QStringLiteral("site")))) {
      EXPECT_FALSE(left.endsWith(QLatin1String(".tmp")) || left.endsWith(QLatin1String(".backup")))
          << "a sibling was left behind: " << left.toStdString();
    }
  }
  // Not a requirement, only what shows that the race was run at all.
  RecordProperty("refused_writes", refused_total);
}

}  // namespace
}  // namespace zelo::workspace
