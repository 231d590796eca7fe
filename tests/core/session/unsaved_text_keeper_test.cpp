// The stop's choice for unsaved text: into its own file, in the file's own
// form, only while the disk holds what the editor loaded and the text can be
// written back without changing more than the edit; otherwise (or when that
// write fails) into a recovery copy; never over another program's change.
#include "core/session/unsaved_text_keeper.h"

#include <gtest/gtest.h>

#include "core/common/atomic_file.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

using test::TempDir;

common::Result<void> write_through(const QString& path, const QByteArray& bytes, const QByteArray&) {
  return common::atomic_write_file(path, bytes);
}

TEST(UnsavedTextKeeper, SavesOnlyWhereTheDiskAgreesAndCopiesEverythingElse) {
  struct Case {
    const char* name;
    // What happens to main.py (loaded as "loaded\n") before the stop.
    std::function<void(const TempDir&)> meanwhile;
    bool untitled;
    bool save_fails;
    KeptAs kept;
    // main.py afterwards (null: gone).
    const char* on_disk;
    const char* reason_part;
  };
  const Case cases[] = {
      {"disk agrees", [](const TempDir&) {}, false, false, KeptAs::Saved, "edited", ""},
      {"another program appended", [](const TempDir& p) { p.write("main.py", "loaded\nappended\n"); }, false, false,
       KeptAs::RecoveryCopy, "loaded\nappended\n", "changed on disk"},
      {"same size, other bytes", [](const TempDir& p) { p.write("main.py", "LOADED\n"); }, false, false,
       KeptAs::RecoveryCopy, "LOADED\n", "changed on disk"},
      {"deleted on disk", [](const TempDir& p) { QFile::remove(p.file("main.py")); }, false, false,
       KeptAs::RecoveryCopy, nullptr, "gone from disk"},
      {"a folder where the file was",
       [](const TempDir& p) {
         QFile::remove(p.file("main.py"));
         p.write("main.py/inner", "x");
       },
       false, false, KeptAs::RecoveryCopy, nullptr, "cannot be read"},
      {"untitled buffer", [](const TempDir&) {}, true, false, KeptAs::RecoveryCopy, "loaded\n", "untitled"},
      {"the save fails", [](const TempDir&) {}, false, true, KeptAs::RecoveryCopy, "loaded\n", "the save failed: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    TempDir app;
    const QString file = project.write("main.py", "loaded\n");
    UnsavedBuffer buffer;
    if (!c.untitled) buffer.path = file;
    buffer.text = QStringLiteral("edited");
    buffer.project_root = project.path();
    buffer.loaded = workspace::record_of_text(file, QStringLiteral("loaded\n"));
    c.meanwhile(project);
    const SaveUnsavedText save = c.save_fails ? SaveUnsavedText([](const QString&, const QByteArray&, const QByteArray&) {
      return common::Result<void>(common::Err(QStringLiteral("disk full")));
    })
                                              : SaveUnsavedText(write_through);
    const RecoveryCopies copies(app.path());
    const KeptText kept = keep_unsaved_text(buffer, save, copies);
    EXPECT_EQ(kept.kept, c.kept);
    EXPECT_TRUE(kept.reason.contains(QString::fromLatin1(c.reason_part))) << kept.reason.toStdString();
    if (c.on_disk) {
      EXPECT_EQ(project.read("main.py"), QByteArray(c.on_disk));
    } else {
      EXPECT_FALSE(QFileInfo(file).isFile());
    }
    const auto listed = copies.list();
    if (c.kept == KeptAs::RecoveryCopy) {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].text, QStringLiteral("edited"));
      EXPECT_EQ(listed[0].original_path, buffer.path);
      EXPECT_EQ(listed[0].project_root, project.path());
      EXPECT_EQ(kept.where, copies.folder() + "/" + listed[0].name);
      EXPECT_FALSE(kept.where.startsWith(project.path())) << "never inside the project";
    } else {
      EXPECT_TRUE(listed.empty());
      EXPECT_EQ(kept.where, file);
    }
  }
}

// A record of another file (the editor was rebound without a record) is no
// licence to write.
TEST(UnsavedTextKeeper, ARecordOfAnotherFileOrNoneIsNoLicenceToWrite) {
  TempDir project;
  TempDir app;
  const QString file = project.write("a.py", "a\n");
  const QString other = project.write("b.py", "a\n");
  for (const std::optional<workspace::LoadedFileRecord>& loaded :
       {std::optional<workspace::LoadedFileRecord>(workspace::record_of_text(other, QStringLiteral("a\n"))),
        std::optional<workspace::LoadedFileRecord>()}) {
    UnsavedBuffer buffer{file, QStringLiteral("new"), project.path(), loaded};
    const KeptText kept = keep_unsaved_text(buffer, write_through, RecoveryCopies(app.path()));
    EXPECT_EQ(kept.kept, KeptAs::RecoveryCopy);
    EXPECT_EQ(project.read("a.py"), "a\n");
  }
}

// Nowhere to put it: the text is reported as not kept, and the file on disk
// is still not overwritten.
TEST(UnsavedTextKeeper, WhenTheCopyFailsTooTheTextIsReportedNotKept) {
  TempDir project;
  TempDir app;
  app.write("recovery", "a file where the folder should be");
  const QString file = project.write("main.py", "theirs\n");
  UnsavedBuffer buffer{file, QStringLiteral("mine"), project.path(), workspace::record_of_text(file, QStringLiteral("old\n"))};
  const KeptText kept = keep_unsaved_text(buffer, write_through, RecoveryCopies(app.path()));
  EXPECT_EQ(kept.kept, KeptAs::NotKept);
  EXPECT_TRUE(kept.reason.contains(QStringLiteral("changed on disk"))) << kept.reason.toStdString();
  EXPECT_TRUE(kept.reason.contains(QStringLiteral("recovery copy failed"))) << kept.reason.toStdString();
  EXPECT_EQ(project.read("main.py"), "theirs\n");
}

// Nobody is there to answer a save's question at a stop: the text goes into
// its file only in the form the file was read in, changing nothing but the
// edit; what a save would have to ask about goes into a recovery copy.
TEST(UnsavedTextKeeper, TheFileKeepsItsFormOrTheTextGoesToACopy) {
  struct Case {
    const char* why;
    QByteArray on_disk;
    QString appended;
    // The loaded record carries the form the editor read (false: a record
    // of the disk alone, whose form is read from the unchanged file).
    bool with_form;
    KeptAs kept;
    QByteArray written;  // Saved: the file afterwards
    const char* reason_part;
  };
  const Case cases[] = {
      {"Latin-1 with CR LF", "caf\xe9 cr\xe8me\r\n", "word", true, KeptAs::Saved, "caf\xe9 cr\xe8me\r\nword", ""},
      {"a record without a form: the unchanged file's", "\xef\xbb\xbf" "a\r\n", "b", false, KeptAs::Saved,
       "\xef\xbb\xbf" "a\r\nb", ""},
      {"a character Latin-1 text cannot hold", "caf\xe9 cr\xe8me\r\n", QString::fromUtf8("ş"), true,
       KeptAs::RecoveryCopy, "", "Windows-1252 cannot hold 1 character"},
      {"a byte UTF-8 did not decode", "g\xc3\xbczel \xc4\x9f\xc3\xbcl\n\xff\n", "word", true, KeptAs::RecoveryCopy, "",
       "1 byte of the file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir project;
    TempDir app;
    const QString file = project.write("notes.txt", c.on_disk);
    const workspace::DecodedText read = workspace::decode_text_file(c.on_disk);
    UnsavedBuffer buffer{file, read.text + c.appended, project.path(), workspace::record_of_bytes(file, c.on_disk)};
    if (c.with_form) buffer.loaded->format = read.format;
    const KeptText kept = keep_unsaved_text(buffer, write_through, RecoveryCopies(app.path()));
    EXPECT_EQ(kept.kept, c.kept);
    EXPECT_TRUE(kept.reason.contains(QString::fromLatin1(c.reason_part))) << kept.reason.toStdString();
    if (c.kept == KeptAs::Saved) {
      EXPECT_EQ(project.read("notes.txt"), c.written);
      ASSERT_TRUE(kept.written && kept.written->format);
      EXPECT_TRUE(workspace::disk_agrees(*kept.written)) << "the record of what the file holds now";
      EXPECT_EQ(kept.written->format->encoding, read.format.encoding);
    } else {
      EXPECT_EQ(project.read("notes.txt"), c.on_disk) << "the file is left as it was";
      ASSERT_EQ(RecoveryCopies(app.path()).list().size(), 1u);
      EXPECT_EQ(RecoveryCopies(app.path()).list()[0].text, buffer.text);
    }
  }
}

}  // namespace
}  // namespace zelo::session
