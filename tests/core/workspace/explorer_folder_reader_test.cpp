// Reading a folder in steps gives exactly the entries of a one-step listing,
// in the same order, whatever the step; a folder that cannot be opened
// reads as empty at once.
#include "core/workspace/explorer_folder_reader.h"

#include <unistd.h>

#include <QFile>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

// "name|path|d" (d for a folder) per entry, to compare whole listings.
QStringList reader_rows(const std::vector<ExplorerEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.name + '|' + e.path + (e.is_dir ? QStringLiteral("|d") : QString());
  return out;
}

class ExplorerFolderReaderTest : public test::TempProjectTest {};

TEST_F(ExplorerFolderReaderTest, ReadingInStepsListsWhatOneStepLists) {
  // Mixed case, folders, hidden names, a link to a folder: every rule of the
  // listing and of its order has a say.
  for (int i = 0; i < 60; ++i) project.write(QStringLiteral("f%1.txt").arg(59 - i), "");
  for (const char* name : {"B.py", "b.py", "a.PY", "Zeta/x.txt", "alpha/x.txt", ".env", "node_modules/m.js",
                           "__pycache__/c.pyc", ".git/HEAD"})
    project.write(QString::fromLatin1(name), "");
  ASSERT_EQ(::symlink(QFile::encodeName(project.file("alpha")).constData(),
                      QFile::encodeName(project.file("link_to_alpha")).constData()),
            0);
  const QStringList plain = reader_rows(list_explorer_folder(project.path()));
  ASSERT_EQ(plain.size(), 66) << plain.join('\n').toStdString();

  // Why each step: one entry at a time, a step that ends inside the hidden
  // names, and one larger than the folder.
  for (const size_t step : {size_t{1}, size_t{7}, size_t{500}}) {
    SCOPED_TRACE(step);
    ExplorerFolderReader reader(project.path());
    int steps = 0;
    while (!reader.read(step)) ++steps;
    EXPECT_TRUE(reader.done());
    if (step == 1) {
      EXPECT_GT(steps, 60) << "a step reads no more than asked";
    }
    EXPECT_EQ(reader_rows(reader.take_entries()), plain);
    EXPECT_TRUE(reader.take_entries().empty()) << "given out once";
  }
}

TEST_F(ExplorerFolderReaderTest, AFolderThatCannotBeOpenedReadsAsEmptyAtOnce) {
  project.write("file.txt", "");
  for (const QString& path : {project.file("file.txt"), project.file("missing"), project.path() + QChar(0) + "x"}) {
    ExplorerFolderReader reader(path);
    EXPECT_TRUE(reader.done());
    EXPECT_TRUE(reader.read(1));
    EXPECT_TRUE(reader.take_entries().empty());
  }
}

}  // namespace
}  // namespace zelo::workspace
