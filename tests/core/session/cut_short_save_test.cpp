// A save of the editor in the file's own encoding, cut short by the death
// of the process that made it (the kernel ends it at a file-size limit in
// the middle of the temporary's write): the next start's sweep offers the
// typed text in the right characters, as far as it was written, and leaves
// the user's own "<name>.backup" and the file itself as they were.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

#include "core/session/leftover_temporaries.h"
#include "core/session/recovery_copies.h"
#include "core/workspace/text_file_format.h"
#include "support/temp_dir.h"

namespace zelo::session {
namespace {

// The limit the save's temporary runs into; the journal and the backup copy
// stay well below it.
constexpr int kLimit = 4096;

TEST(CutShortSave, TheTypedTextIsOfferedInTheEncodingTheSaveWasIn) {
  const struct {
    const char* encoding;
    bool bom;      // a byte-order mark the editor writes back
    QString line;  // characters the encoding holds
    int chars_written;
  } cases[] = {
      {"ISO-8859-1", false, QStringLiteral("Größe, déjà vu, naïve, Ærø ½ ©\n"), kLimit},
      {"windows-1254", false, QStringLiteral("Şöyle çalışıyoruz: ğüşöç İı Ğ\n"), kLimit},
      {"UTF-16LE", true, QStringLiteral("Merhaba dünya — ğüşİı 日本 Ωμέγα\n"), (kLimit - 2) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    test::TempDir app;
    test::TempDir project;
    // The file in its own form, and the editor's text in that form, as a
    // save writes it.
    workspace::TextFileFormat format;
    format.encoding = c.encoding;
    format.bom = c.bom;
    const QByteArray original = workspace::encode_text_file(QStringLiteral("önceki metin\n"), format).bytes;
    project.write("notes.txt", original);
    project.write("notes.txt.backup", "the user's own copy");
    QString typed;
    while (typed.size() < 3 * kLimit) typed += c.line;
    const workspace::EncodedText saved = workspace::encode_text_file(typed, format);
    ASSERT_FALSE(saved.change);
    const QString bytes_file = app.write("typed.bin", saved.bytes);

    QProcess save;
    save.start(QStringLiteral(ZELO_CUT_SHORT_SAVE),
               {app.path(), project.path(), QStringLiteral("notes.txt"), QString::fromLatin1(c.encoding), bytes_file,
                QString::number(kLimit)});
    ASSERT_TRUE(save.waitForFinished(60000));
    ASSERT_EQ(save.exitStatus(), QProcess::CrashExit) << save.readAllStandardError().toStdString();

    const RecoveryCopies copies(app.path());
    const LeftoverSweep sweep = sweep_recorded_leftovers(app.path(), copies);
    const std::vector<RecoveryCopy> kept = copies.list();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text.size(), c.chars_written);
    EXPECT_EQ(kept[0].text, typed.left(c.chars_written)) << "as far as it was written, in its characters";
    EXPECT_EQ(kept[0].original_path, project.file("notes.txt"));
    EXPECT_EQ(sweep.kept.size(), 1);
    EXPECT_EQ(project.read("notes.txt"), original);
    EXPECT_EQ(project.read("notes.txt.backup"), "the user's own copy");
    EXPECT_EQ(QDir(project.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"notes.txt", "notes.txt.backup"}))
        << "the save's own copy and temporary are gone";
  }
}

}  // namespace
}  // namespace zelo::session
