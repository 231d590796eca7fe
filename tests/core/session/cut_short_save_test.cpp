// A save of the editor in the file's own encoding, cut short by the death
// of the process that made it (the kernel ends it at a file-size limit in
// the middle of the temporary's write): the next start's sweep offers the
// typed text in the right characters, as far as it was written, with the
// figures of the file as it was, and leaves the user's own "<name>.backup"
// and the file itself as they were.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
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

// The save lengthened the file, shortened it (its text is the file's
// beginning) or kept its length: each is offered with the figures of the
// file as it was, so the recovered text's save asks once the disk differs.
// A file larger than the limit is saved without a backup copy (the copy
// would meet the limit first); the file as it was is then read for them.
TEST(CutShortSave, TheTypedTextIsOfferedInTheEncodingTheSaveWasIn) {
  enum class Change { Lengthened, Shortened, SameLength };
  const struct {
    const char* encoding;
    bool bom;      // a byte-order mark the editor writes back
    QString line;  // characters the encoding holds
    Change change;
  } cases[] = {
      {"ISO-8859-1", false, QStringLiteral("Größe, déjà vu, naïve, Ærø ½ ©\n"), Change::Lengthened},
      {"windows-1254", false, QStringLiteral("Şöyle çalışıyoruz: ğüşöç İı Ğ\n"), Change::Lengthened},
      {"UTF-16LE", true, QStringLiteral("Merhaba dünya — ğüşİı 日本 Ωμέγα\n"), Change::Lengthened},
      {"UTF-8", false, QStringLiteral("kullanıcı = ali, şehir = İzmir\n"), Change::Shortened},
      {"windows-1254", false, QStringLiteral("Şöyle çalışıyoruz: ğüşöç İı Ğ\n"), Change::SameLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(static_cast<int>(c.change)));
    test::TempDir app;
    test::TempDir project;
    QString typed;
    while (typed.size() < 3 * kLimit) typed += c.line;
    QString was = QStringLiteral("önceki metin\n");
    if (c.change == Change::Shortened) was = typed + QStringLiteral("password = gizli\n");
    if (c.change == Change::SameLength) was = QStringLiteral("X") + typed.mid(1);
    if (c.change != Change::Lengthened) app.write("editor_settings.json", "{\"enable_backup\": false}");
    // The file in its own form, and the editor's text in that form, as a
    // save writes it.
    workspace::TextFileFormat format;
    format.encoding = c.encoding;
    format.bom = c.bom;
    const QByteArray original = workspace::encode_text_file(was, format).bytes;
    project.write("notes.txt", original);
    project.write("notes.txt.backup", "the user's own copy");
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
    // As far as it was written: the characters whose bytes all got there.
    int chars_written = std::min<int>(typed.size(), kLimit);  // a character takes a byte at least
    while (chars_written > 0 && workspace::encode_text_file(typed.left(chars_written), format).bytes.size() > kLimit)
      --chars_written;
    EXPECT_EQ(kept[0].text, typed.left(chars_written)) << "as far as it was written, in its characters";
    ASSERT_TRUE(kept[0].cut) << "the copy knows it is only the text's beginning";
    EXPECT_EQ(kept[0].cut->whole_bytes, saved.bytes.size());
    EXPECT_LE(kept[0].cut->written_bytes, kLimit);
    EXPECT_GE(kept[0].cut->written_bytes, workspace::encode_text_file(typed.left(chars_written), format).bytes.size());
    EXPECT_EQ(kept[0].original_path, project.file("notes.txt"));
    ASSERT_TRUE(kept[0].based_on_size) << "the file as it was";
    EXPECT_EQ(*kept[0].based_on_size, original.size());
    EXPECT_EQ(kept[0].based_on_digest, QCryptographicHash::hash(original, QCryptographicHash::Sha256));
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
