// Recovery copies of unsaved text: written whole into the application
// folder, named apart for files of the same name, listed oldest first, a
// damaged one left alone, removed by name only.
#include "core/session/recovery_copies.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using test::TempDir;

// Fills every field but `name`, which stays as built: the tests take names from what `list()`
// returns. The project root and the reason are fixed, so a test can compare them after the round
// trip.
RecoveryCopy copy_of(const std::optional<QString>& path, const QString& text, const QDateTime& at) {
  RecoveryCopy copy;
  copy.original_path = path;
  copy.project_root = QStringLiteral("/home/u/project");
  copy.reason = QStringLiteral("changed on disk");
  copy.saved_at = at;
  copy.text = text;
  return copy;
}

TEST(RecoveryCopies, WrittenCopiesComeBackWholeOldestFirstAndPrivate) {
  TempDir app;
  const RecoveryCopies copies(app.path());
  const QDateTime t0 = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.000Z"), Qt::ISODateWithMs);
  // Text that JSON must carry exactly: quotes, a NUL-free control, Turkish,
  // no final line break.
  const QString tricky = QStringLiteral("line \"one\"\n\tğüşiöç \\ end");
  // Written out of time order: t0+5 s, then t0, then t0+9 s. `list()` must give t0, +5, +9, so a
  // list in the order of the writes would fail at `listed[0]`.
  ASSERT_TRUE(copies.write(copy_of(QStringLiteral("/p/b/main.py"), QStringLiteral("second"), t0.addSecs(5))));
  const auto first = copies.write(copy_of(QStringLiteral("/p/a/main.py"), tricky, t0));
  ASSERT_TRUE(first) << first.error().toStdString();
  ASSERT_TRUE(copies.write(copy_of(std::nullopt, QStringLiteral("draft"), t0.addSecs(9))));

  EXPECT_TRUE(first->startsWith(app.file(QStringLiteral("recovery/")))) << "in the application folder";
  struct stat st {};
  // `write()` returns the path of the file it made, so the mode is read from that very file. The
  // mask 0777 drops the file type bits before the comparison.
  ASSERT_EQ(::stat(first->toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user reads their text";

  const std::vector<RecoveryCopy> listed = copies.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].text, tricky);
  EXPECT_EQ(listed[0].original_path, QStringLiteral("/p/a/main.py"));
  EXPECT_EQ(listed[0].project_root, QStringLiteral("/home/u/project"));
  EXPECT_EQ(listed[0].reason, QStringLiteral("changed on disk"));
  EXPECT_EQ(listed[0].saved_at, t0);
  EXPECT_EQ(listed[1].text, QStringLiteral("second"));
  EXPECT_EQ(listed[2].original_path, std::nullopt) << "an untitled buffer";
  EXPECT_TRUE(listed[2].name.contains(QStringLiteral("untitled")));
}

TEST(RecoveryCopies, NamesKeepFilesOfTheSameNameAndRepeatedStopsApart) {
  const QDateTime at = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.000Z"), Qt::ISODateWithMs);
  // Both names take the same time, so only the folder in the path can set them apart.
  const QString a = RecoveryCopies::name_for(QStringLiteral("/p/a/main.py"), at);
  const QString b = RecoveryCopies::name_for(QStringLiteral("/p/b/main.py"), at);
  EXPECT_NE(a, b) << "same name, other folder";
  EXPECT_TRUE(a.contains(QStringLiteral("main.py"))) << "the user can tell which file it was";
  // The test makes no such folders, so the `..` has to be resolved from the text of the path
  // alone.
  EXPECT_EQ(a, RecoveryCopies::name_for(QStringLiteral("/p/a/../a/main.py"), at)) << "one file, one hash";
  // A name no file system would take is flattened, never a path.
  const QString odd = RecoveryCopies::name_for(QStringLiteral("/p/x/ü ş?*.py"), at);
  EXPECT_FALSE(odd.contains(u'?'));
  EXPECT_FALSE(odd.contains(u'*'));
  EXPECT_FALSE(odd.contains(u' '));

  // The same file stopped twice within one moment: both copies stay.
  TempDir app;
  const RecoveryCopies copies(app.path());
  ASSERT_TRUE(copies.write(copy_of(QStringLiteral("/p/a/main.py"), QStringLiteral("one"), at)));
  // Path and time equal those of the write before, so these two cannot tell the copies apart; the
  // second write must still not replace the first.
  ASSERT_TRUE(copies.write(copy_of(QStringLiteral("/p/a/main.py"), QStringLiteral("two"), at)));
  const auto listed = copies.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0].name, listed[1].name);
}

TEST(RecoveryCopies, ADamagedCopyIsNamedAndLeftWhereItIs) {
  TempDir app;
  const RecoveryCopies copies(app.path());
  // `QDateTime()` is no valid time; such a copy has to be written and listed all the same.
  ASSERT_TRUE(copies.write(copy_of(QStringLiteral("/p/main.py"), QStringLiteral("good"), QDateTime())));
  // This file stops inside a string and does not parse; the next parses but has no `text`. Both
  // end in `.recovery.json`, so both are reported, while `notes.txt` is neither listed nor
  // reported: four files give one copy and two unreadable names.
  app.write(QStringLiteral("recovery/20260101-000000-000-cut.recovery.json"), "{\"text\": \"cut sho");
  app.write(QStringLiteral("recovery/20260101-000000-001-notext.recovery.json"), "{\"reason\": \"x\"}");
  app.write(QStringLiteral("recovery/notes.txt"), "not a copy");
  QStringList unreadable;
  const auto listed = copies.list(&unreadable);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].text, QStringLiteral("good"));
  EXPECT_EQ(unreadable.size(), 2);
  EXPECT_TRUE(app.exists(QStringLiteral("recovery/20260101-000000-000-cut.recovery.json"))) << "never deleted unread";
}

TEST(RecoveryCopies, RemoveTakesOnlyACopyOfTheFolder) {
  TempDir app;
  const RecoveryCopies copies(app.path());
  ASSERT_TRUE(copies.write(copy_of(std::nullopt, QStringLiteral("x"), QDateTime())));
  app.write(QStringLiteral("editor_settings.json"), "{}");
  // An empty name would mean the folder itself and `..` its parent. The last one points at a real
  // file, so a `remove()` that only joined the name to the folder would delete it.
  for (const char* bad : {"", "..", "../editor_settings.json"}) {
    EXPECT_FALSE(copies.remove(QString::fromLatin1(bad))) << bad;
  }
  EXPECT_TRUE(app.exists(QStringLiteral("editor_settings.json")));
  const auto listed = copies.list();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(copies.remove(listed[0].name));
  EXPECT_TRUE(copies.list().empty());
  EXPECT_TRUE(copies.remove(listed[0].name)) << "already gone is fine";
}

TEST(RecoveryCopies, AFolderWhereTheRecoveryFolderShouldBeGivesTheReason) {
  TempDir app;
  // A plain file takes the folder's place. This fails for root too, whom permission bits would not
  // stop.
  app.write(QStringLiteral("recovery"), "a file in the way");
  const RecoveryCopies copies(app.path());
  const auto written = copies.write(copy_of(std::nullopt, QStringLiteral("text"), QDateTime()));
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().isEmpty());
  EXPECT_TRUE(copies.list().empty());
}

}  // namespace
}  // namespace zelo::session
