// Names of start-up projects: the name rules in order, and the next
// numbered name read from real folders.
#include "core/workspace/startup_project_names.h"

#include <QDir>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

// The table fixes the order: clean the name, then refuse an empty result, then forbidden
// characters, then device names. "Nul. " becomes "Nul" before the device check and is refused,
// while "..." has nothing left and fails as a missing name.
TEST(StartupProjectNames, ValidationTakesTheFirstRuleThatFails) {
  struct Case {
    const char* why;
    QString name;
    QString cleaned;  // empty: refused
    QString error;
  };
  const Case cases[] = {
      {"trailing spaces and dots go after the trim", "  demo. .", "demo", ""},
      {"white space inside is kept", "my project", "my project", ""},
      {"Turkish letters are fine", QString::fromUtf8("Çalışma İşi"), QString::fromUtf8("Çalışma İşi"), ""},
      {"leading dots are kept", ".hidden", ".hidden", ""},
      {"dots only clean to nothing", "...", "", "Project name is required."},
      {"blank is required", " \t ", "", "Project name is required."},
      {"'..' can never name a parent", "..", "", "Project name is required."},
      {"a slash would make a path", "a/b", "", "Project name contains invalid characters."},
      {"a backslash too", "a\\b", "", "Project name contains invalid characters."},
      {"a colon", "c:x", "", "Project name contains invalid characters."},
      {"the characters rule comes before the reserved one", "con?", "", "Project name contains invalid characters."},
      {"reserved in any case", "con", "", "Project name is reserved by Windows."},
      {"reserved after cleaning", "Nul. ", "", "Project name is reserved by Windows."},
      {"numbered devices", "LPT9", "", "Project name is reserved by Windows."},
      {"COM0 is not a device", "COM0", "COM0", ""},
      {"a longer name holding a device name is fine", "console", "console", ""},
  };
  for (const Case& c : cases) {
    const auto result = validate_startup_project_name(c.name);
    // An empty `cleaned` marks a refusal, which works because no accepted name can be empty. Such
    // a case must carry the exact error text, and an accepted one leaves `error` unused.
    if (c.cleaned.isEmpty()) {
      ASSERT_FALSE(result) << c.why;
      EXPECT_EQ(result.error(), c.error) << c.why;
    } else {
      ASSERT_TRUE(result) << c.why << ": " << result.error().toStdString();
      EXPECT_EQ(*result, c.cleaned) << c.why;
    }
  }
}

// The prefix matches in any case and must start the name, and all that follows must be ASCII
// digits. Leading zeros do not count, so "PROJE007" gives 7.
TEST(StartupProjectNames, NumbersAreReadWithAnOverflowCheck) {
  EXPECT_EQ(startup_project_number("Proje7"), 7);
  EXPECT_EQ(startup_project_number("PROJE007"), 7);
  // The largest number accepted is one below the 64-bit signed maximum, so that adding one for the
  // next name still fits.
  EXPECT_EQ(startup_project_number("Proje9223372036854775806"), 9223372036854775806LL);
  EXPECT_EQ(startup_project_number("Proje9223372036854775807"), std::nullopt) << "no room for the next one";
  EXPECT_EQ(startup_project_number("Proje123456789012345678901234567890"), std::nullopt);
  // No digits means no number rather than 0, so a folder with the bare prefix has no part in the
  // numbering.
  EXPECT_EQ(startup_project_number("Proje"), std::nullopt);
  EXPECT_EQ(startup_project_number("Proje1a"), std::nullopt);
  EXPECT_EQ(startup_project_number("Proje-1"), std::nullopt);
  EXPECT_EQ(startup_project_number(QString::fromUtf8("Proje١")), std::nullopt) << "decimal digits are ASCII";
  EXPECT_EQ(startup_project_number("MyProje3"), std::nullopt);
}

// The checks share one folder and build on each other, so their order matters.
TEST(StartupProjectNames, NextNameIsOneAboveTheLargestFolder) {
  test::TempDir root;
  EXPECT_EQ(next_startup_project_name(root.path()), "Proje1") << "empty folder";
  // A root that does not exist is treated like an empty one, not as an error.
  EXPECT_EQ(next_startup_project_name(root.file("missing")), "Proje1");
  ASSERT_TRUE(QDir(root.path()).mkdir("Proje1"));
  // The lower-case folder must count: were it skipped, the largest number would be 1 and the next
  // name "Proje2".
  ASSERT_TRUE(QDir(root.path()).mkdir("proje7"));
  // If files counted, this one would raise the next name to "Proje10".
  root.write("Proje9", "a file, not a project");
  EXPECT_EQ(next_startup_project_name(root.path()), "Proje8") << "gaps are not filled; files do not count";
  ASSERT_TRUE(QDir(root.path()).mkdir("Proje123456789012345678901234567890"));
  EXPECT_EQ(next_startup_project_name(root.path()), "Proje8") << "a number that does not fit is ignored";
}

}  // namespace
}  // namespace zelo::workspace
