// Which file the window opens after the agent changed one: a path of the
// project as given (relative to its root), else the first file of that base
// name in the project, and never anything outside the project.
#include "core/workspace/last_modified_file.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

using test::TempDir;

class LastModifiedFileTest : public ::testing::Test {
 protected:
  std::optional<QString> resolve(const QString& path) { return resolve_last_modified_file(project.path(), path); }
  TempDir project;
  // A second, unrelated root whose files must never be returned for the project.
  TempDir outside;
};

TEST_F(LastModifiedFileTest, APathOfTheProjectAsGivenOrRelativeToItsRoot) {
  project.write("src/app.js", "x");
  EXPECT_EQ(resolve("src/app.js"), project.file("src/app.js"));
  EXPECT_EQ(resolve("./src/../src/app.js"), project.file("src/app.js"));
  EXPECT_EQ(resolve(project.file("src/app.js")), project.file("src/app.js"));
}

TEST_F(LastModifiedFileTest, AMissingPathFindsTheFirstFileOfItsNameInTheWalk) {
  project.write("b/app.js", "x");
  project.write("a/deep/app.js", "x");
  project.write("node_modules/app.js", "x");
  // Nothing exists at lib/app.js, so only the base name is searched. The copy under a wins
  // although b holds one at a shallower depth.
  EXPECT_EQ(resolve("lib/app.js"), project.file("a/deep/app.js")) << "folders walked in name order, depth first";
  project.write("app.js", "x");
  EXPECT_EQ(resolve("lib/app.js"), project.file("app.js")) << "a folder's files before its subfolders";
  EXPECT_EQ(resolve("missing.js"), std::nullopt);
  EXPECT_EQ(resolve("App.js"), std::nullopt) << "names compare with their case";
}

TEST_F(LastModifiedFileTest, NothingOutsideTheProjectWhateverTheSpelling) {
  outside.write("secret.txt", "x");
  // A decoy with the same base name: if a rejected outside path fell through to the name search,
  // this file would be returned instead of nothing.
  project.write("docs/secret.txt", "inside");
  project.link(outside.file("secret.txt"), "link.txt");
  project.link(outside.path(), "out");
  // Climbs out of the project and into the sibling folder, which relies on both temporary folders
  // sharing a parent.
  const QString relative_escape = QStringLiteral("../") + QFileInfo(outside.path()).fileName() + "/secret.txt";
  EXPECT_EQ(resolve(outside.file("secret.txt")), std::nullopt) << "an existing file outside never leads inside";
  EXPECT_EQ(resolve(relative_escape), std::nullopt);
  // The link itself lies inside the project, but its target decides; the same holds below for a
  // file reached through a linked folder.
  EXPECT_EQ(resolve("link.txt"), std::nullopt);
  EXPECT_EQ(resolve("out/secret.txt"), std::nullopt);
  EXPECT_EQ(resolve(project.path()), std::nullopt) << "a folder is no file";
  EXPECT_EQ(resolve_last_modified_file(QString(), outside.file("secret.txt")), std::nullopt) << "no project";
  // An empty path and the parent folder give no result rather than an error.
  EXPECT_EQ(resolve(QString()), std::nullopt);
  EXPECT_EQ(resolve(".."), std::nullopt);
}

}  // namespace
}  // namespace zelo::workspace
