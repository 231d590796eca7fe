// Setting aside a file of the application that could not be read: the
// bytes move under a new name in the same folder and are never lost.
#include "core/common/unreadable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zelo::common {
namespace {

QStringList copies(const test::TempDir& dir, const QString& name) {
  return QDir(dir.path()).entryList({name + ".unreadable-*"}, QDir::Files | QDir::System | QDir::Hidden);
}

TEST(UnreadableFile, MovesTheBytesAsTheyAreAndNeverReusesAName) {
  test::TempDir dir;
  const QByteArray damaged("{\"font_size\": 1\0\xff", 17);
  for (int round = 0; round < 3; ++round) {
    dir.write("settings.json", damaged + QByteArray::number(round));
    const auto kept = set_aside_unreadable_file(dir.file("settings.json"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(dir.exists("settings.json"));
    EXPECT_EQ(dir.read(QFileInfo(*kept).fileName()), damaged + QByteArray::number(round));
    EXPECT_TRUE(QFileInfo(*kept).fileName().startsWith("settings.json.unreadable-"));
  }
  // Three copies within a second or two: each has a name of its own.
  EXPECT_EQ(copies(dir, "settings.json").size(), 3);
}

TEST(UnreadableFile, ALinkIsMovedAsTheLinkItself) {
  test::TempDir dir;
  dir.write("target.json", "kept where it is");
  dir.link(dir.file("target.json"), "settings.json");
  const auto kept = set_aside_unreadable_file(dir.file("settings.json"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(QFileInfo(*kept).isSymLink());
  EXPECT_EQ(dir.read("target.json"), "kept where it is");
}

TEST(UnreadableFile, NothingAtThePathIsNothingToMove) {
  test::TempDir dir;
  EXPECT_FALSE(set_aside_unreadable_file(dir.file("missing.json")).has_value());
  const UnreadableFile file = set_aside_unreadable(dir.file("missing.json"), "gone");
  EXPECT_FALSE(file.kept_as.has_value());
  EXPECT_EQ(file.reason, "gone");
}

// Before a write over the path: clear once the file is aside or gone; not
// clear while it cannot be moved (every name for the copy taken). The
// clock stands still, so the names taken are the ones the copy would get.
TEST(UnreadableFile, AWriteWaitsUntilTheFileIsOutOfTheWay) {
  test::TempDir dir;
  test::FakeClock clock;
  dir.write("recent.json", "[{");
  const qint64 now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  const QString base = "recent.json.unreadable-" + QDateTime::fromMSecsSinceEpoch(now_ms).toString("yyyyMMdd-HHmmss");
  dir.write(base, "taken");
  for (int n = 1; n < 100; ++n) dir.write(QString("%1-%2").arg(base).arg(n), "taken");
  UnreadableFile file = set_aside_unreadable(dir.file("recent.json"), "Invalid JSON", clock);
  EXPECT_FALSE(file.kept_as.has_value());
  EXPECT_FALSE(clear_for_write(file, clock));
  EXPECT_EQ(dir.read("recent.json"), "[{");
  EXPECT_TRUE(unreadable_file_notice(file, "the list starts empty").contains("could not be set aside"));

  // Names free again: the next write moves it aside first.
  for (const QString& taken : copies(dir, "recent.json")) QFile::remove(dir.file(taken));
  EXPECT_TRUE(clear_for_write(file, clock));
  ASSERT_TRUE(file.kept_as.has_value());
  EXPECT_EQ(dir.read(QFileInfo(*file.kept_as).fileName()), "[{");

  // Gone by other means: nothing in the way either.
  UnreadableFile gone{dir.file("other.json"), "bad", std::nullopt};
  EXPECT_TRUE(clear_for_write(gone));
}

TEST(UnreadableFile, TheNoticeNamesTheFileTheReasonAndTheCopy) {
  const UnreadableFile file{"/app/editor_settings.json", "Invalid JSON: line 1 column 2 (char 1)",
                            "/app/editor_settings.json.unreadable-20250101-120000"};
  EXPECT_EQ(unreadable_file_notice(file, "default settings are used"),
            "[WARNING] /app/editor_settings.json could not be read (Invalid JSON: line 1 column 2 (char 1)). It was "
            "set aside as /app/editor_settings.json.unreadable-20250101-120000; default settings are used.");
}

}  // namespace
}  // namespace zelo::common
