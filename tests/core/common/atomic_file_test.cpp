#include "core/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace zelo::common;

namespace {
unsigned mode_of(const QString& p) {
  struct stat st {};
  ::stat(QFile::encodeName(p).constData(), &st);
  return st.st_mode & 07777;
}
}  // namespace

class AtomicFileTest : public zelo::test::TempProjectTest {};

TEST_F(AtomicFileTest, ReplacesContentKeepsModeLeavesNoSiblings) {
  const QString p = project.write("run.sh", "old");
  ::chmod(QFile::encodeName(p).constData(), 0755);
  ASSERT_TRUE(atomic_write_file(p, "#!/bin/sh\necho new\n").has_value());
  EXPECT_EQ(project.read("run.sh"), QByteArray("#!/bin/sh\necho new\n"));
  EXPECT_EQ(mode_of(p), 0755u);
  EXPECT_EQ(QDir(project.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"run.sh"}));
}

TEST_F(AtomicFileTest, NewFileCreatesParents) {
  ASSERT_TRUE(atomic_write_file(project.file("a/b/c.txt"), "x").has_value());
  EXPECT_EQ(project.read("a/b/c.txt"), QByteArray("x"));
}

TEST_F(AtomicFileTest, RefusesToWriteThroughPlantedLink) {
  zelo::test::TempDir outside;
  const QString victim = outside.write("victim.txt", "precious");
  const QString link = project.file("link.txt");
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);

  const auto r = atomic_write_file(link, "overwritten");
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(outside.read("victim.txt"), QByteArray("precious"));

  // Even when replacing the link is allowed, the linked file is untouched.
  ASSERT_TRUE(atomic_write_file(link, "new", AtomicWriteOptions{.replace_symlink = true}).has_value());
  EXPECT_EQ(outside.read("victim.txt"), QByteArray("precious"));
  EXPECT_EQ(project.read("link.txt"), QByteArray("new"));
}

TEST_F(AtomicFileTest, ExclusiveCreateNeverFollowsLinks) {
  zelo::test::TempDir outside;
  const QString victim = outside.write("victim.txt", "precious");
  QString created;
  const int fd = create_unique_file(project.path(), ".x.", ".tmp", 0600, created);
  ASSERT_GE(fd, 0);
  ::close(fd);
  QFile::remove(created);
  // Plant a link at the very name that was just used: a new exclusive create
  // of that name fails rather than writing to the link's target.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(created).constData()), 0);
  const int again = ::open(QFile::encodeName(created).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  EXPECT_LT(again, 0);
  EXPECT_EQ(outside.read("victim.txt"), QByteArray("precious"));
}

TEST_F(AtomicFileTest, FolderTargetFailsAndLeavesNothing) {
  QDir(project.path()).mkdir("dir");
  EXPECT_FALSE(atomic_write_file(project.file("dir"), "x").has_value());
  EXPECT_EQ(QDir(project.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 0);
}

// A path crosses into the C interface only when the file system can hold it
// as given: a NUL would cut the name short, and an unpaired surrogate would
// be written as some other character.
TEST(NativePathTest, RefusesWhatAFileNameCannotHold) {
  struct Case {
    QString path;
    bool held;
  };
  const Case cases[] = {
      {"/tmp/a.txt", true},
      {QString::fromUtf8("/tmp/klasör/iletişim ğüşı.html"), true},
      {QString("/tmp/a.txt") + QChar(u'\0') + "b", false},
      {QString(QChar(u'\0')), false},
      {QString("/tmp/a") + QChar(0xD800) + ".txt", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto native = native_path(c.path);
    EXPECT_EQ(native.has_value(), c.held) << printable_path(c.path).toStdString();
    if (native) {
      EXPECT_EQ(QFile::decodeName(*native), c.path);
    }
  }
  EXPECT_EQ(printable_path(QString("a.txt") + QChar(u'\0') + "b").toStdString(), "a.txt\\0b");
}

// Sibling names keep the whole name while it fits; a longer one keeps its
// start (never half a character), then a hash of the whole name, so two long
// names sharing their start still get two siblings, and the same name always
// the same one.
TEST(SiblingNameTest, FitsTheLimitOnCharacterBoundaries) {
  EXPECT_EQ(fitted_sibling_name("index.html", ".backup", 255), QByteArray("index.html.backup"));
  const QByteArray fits(248, 'a');
  EXPECT_EQ(fitted_sibling_name(fits, ".backup", 255), fits + ".backup");

  const QByteArray turkish = QString(120, QChar(0x15F)).toUtf8() + ".txt";  // "şşş…" 244 bytes
  for (const QByteArray& name : {QByteArray(250, 'a'), QByteArray(255, 'b'), turkish}) {
    const QByteArray sibling = fitted_sibling_name(name, ".backup", 255);
    EXPECT_LE(sibling.size(), 255) << name.constData();
    EXPECT_TRUE(sibling.endsWith(".backup"));
    EXPECT_EQ(QString::fromUtf8(sibling).toUtf8(), sibling) << "a character was cut in two";
    EXPECT_EQ(sibling, fitted_sibling_name(name, ".backup", 255));
  }
  EXPECT_NE(fitted_sibling_name(QByteArray(250, 'a') + "1", ".backup", 255),
            fitted_sibling_name(QByteArray(250, 'a') + "2", ".backup", 255));
}

// Names at the file system's limit are written and rewritten: the temporary
// sibling is shortened to fit. One byte more is refused with the system's
// reason and nothing is left behind.
TEST_F(AtomicFileTest, NamesAtTheLimitAreWrittenAndOneByteMoreIsRefused) {
  const QString longest = QString(255, 'n');
  ASSERT_TRUE(atomic_write_file(project.file(longest), "one").has_value());
  ASSERT_TRUE(atomic_write_file(project.file(longest), "two").has_value());
  EXPECT_EQ(project.read(longest), QByteArray("two"));

  const auto too_long = atomic_write_file(project.file(QString(256, 'n')), "x");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().startsWith("[Errno 36] File name too long")) << too_long.error().toStdString();
  EXPECT_EQ(QDir(project.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({longest}));
}

TEST_F(AtomicFileTest, ReadsOnlyRegularFiles) {
  EXPECT_EQ(read_regular_file(project.write("a.bin", QByteArray("a\0b", 3))).value(), QByteArray("a\0b", 3));
  const QString fifo = project.file("pipe");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(read_regular_file(fifo).has_value());  // returns at once, no writer needed
  EXPECT_FALSE(read_regular_file(project.path()).has_value());
  EXPECT_FALSE(read_regular_file(project.file("a.bin") + QChar(u'\0')).has_value());
}
