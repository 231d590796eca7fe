// The record of what the editor loaded or saved (path, size, digest) against
// the file on disk, and the ledger of the application's own writes that
// tells them apart from other programs'.
#include "core/workspace/loaded_file_record.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/workspace/file_manager.h"
#include "core/workspace/own_write_ledger.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

SystemMemory plenty_of_memory() { return make_system_memory(1000, 600); }

class LoadedFileRecordTest : public test::TempProjectTest {
 protected:
  FileManager files{project.path(), [] { return plenty_of_memory(); }};

  LoadedFileRecord on_disk(const QString& relative) const {
    auto record = read_file_record(project.file(relative));
    EXPECT_TRUE(record && *record) << relative.toStdString();
    return record && *record ? **record : LoadedFileRecord{};
  }
};

// A save records what it wrote without reading it back: the record of the
// editor's text must be the record of the bytes the gateway put on disk,
// whatever the text holds.
TEST_F(LoadedFileRecordTest, ASavesRecordIsTheRecordOfTheBytesWritten) {
  const QString texts[] = {
      QStringLiteral("print('x')\n"),
      QStringLiteral(""),
      QString::fromUtf8("şğü — \u00a0non-breaking\n"),
      QStringLiteral("no final line break"),
      QString::fromUtf8("emoji 😀 and a NUL \0 inside", 30),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QString path = project.file(QStringLiteral("saved.txt"));
    ASSERT_TRUE(files.write_file(path, text));
    const LoadedFileRecord saved = record_of_text(path, text);
    EXPECT_TRUE(saved.same_content(on_disk(QStringLiteral("saved.txt"))));
    EXPECT_TRUE(disk_agrees(saved));
  }
}

TEST_F(LoadedFileRecordTest, TheDiskIsComparedWithTheRecord) {
  struct Case {
    const char* why;
    std::function<void(const QString& path)> change;
    DiskAgreement agreement;
  };
  const Case cases[] = {
      {"untouched", [](const QString&) {}, DiskAgreement::Same},
      {"rewritten with the same bytes",
       [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write("alpha\nbeta\n");
       },
       DiskAgreement::Same},
      {"a line appended by another program",
       [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write("gamma\n");
       },
       DiskAgreement::Changed},
      {"the same size, other bytes",
       [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write("ALPHA\nbeta\n");
       },
       DiskAgreement::Changed},
      {"deleted", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, DiskAgreement::Missing},
      {"its folder deleted",
       [](const QString& p) { ASSERT_TRUE(QDir(QFileInfo(p).absolutePath()).removeRecursively()); },
       DiskAgreement::Missing},
      {"a folder where the file was",
       [](const QString& p) {
         ASSERT_TRUE(QFile::remove(p));
         ASSERT_TRUE(QDir().mkdir(p));
       },
       DiskAgreement::Unreadable},
      {"a FIFO where the file was (never waited on)",
       [](const QString& p) {
         ASSERT_TRUE(QFile::remove(p));
         ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
       },
       DiskAgreement::Unreadable},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QString relative = QStringLiteral("d%1/f.txt").arg(n++);
    const QString path = project.write(relative, "alpha\nbeta\n");
    const LoadedFileRecord loaded = on_disk(relative);
    c.change(path);
    const DiskComparison now = compare_with_disk(loaded);
    EXPECT_EQ(now.agreement, c.agreement);
    EXPECT_EQ(disk_agrees(loaded), c.agreement == DiskAgreement::Same);
    EXPECT_EQ(now.now.has_value(), c.agreement == DiskAgreement::Same || c.agreement == DiskAgreement::Changed);
    EXPECT_EQ(now.reason.isEmpty(), c.agreement != DiskAgreement::Unreadable);
  }
}

// A hash nobody waits for any more stops between pieces, long before the
// end of a large file, and says so rather than give a record of part of it.
TEST_F(LoadedFileRecordTest, AnAbandonedHashStopsBetweenPieces) {
  const QString path = project.write(QStringLiteral("large.bin"), QByteArray(4 << 20, 'x'));
  int asked = 0;
  const ReadAbandoned after_three = [&] { return ++asked > 3; };
  const auto record = read_file_record(path, after_three);
  ASSERT_FALSE(record);
  EXPECT_TRUE(record.error().startsWith(QStringLiteral("Read abandoned"))) << record.error().toStdString();
  EXPECT_EQ(asked, 4) << "three pieces read, then stopped";

  asked = 0;
  const DiskComparison compared = compare_with_disk(on_disk(QStringLiteral("large.bin")), after_three);
  EXPECT_EQ(compared.agreement, DiskAgreement::Unreadable);
  EXPECT_FALSE(compared.now);
  const ReadAbandoned never = [] { return false; };
  EXPECT_EQ(compare_with_disk(on_disk(QStringLiteral("large.bin")), never).agreement, DiskAgreement::Same);
}

// The editor's read goes through the gateway (its containment holds) and
// carries the record of the bytes it read, with the form it read them in.
TEST_F(LoadedFileRecordTest, AReadForTheEditorCarriesItsRecord) {
  const QString path = project.write(QStringLiteral("src/a.py"), "a = 1\r\n");
  auto read = read_with_record(files, path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, QStringLiteral("a = 1\n")) << "the editor holds LF line ends";
  ASSERT_TRUE(read->record);
  EXPECT_TRUE(read->record->same_content(on_disk(QStringLiteral("src/a.py")))) << "the bytes on disk, CR LF and all";
  ASSERT_TRUE(read->record->format);
  EXPECT_EQ(read->record->format->line_ending, LineEnding::CRLF);

  auto relative = read_with_record(files, QStringLiteral("src/a.py"));
  ASSERT_TRUE(relative && relative->record) << "a relative path is the project's";
  EXPECT_TRUE(relative->record->same_content(*read->record));
  EXPECT_EQ(relative->record->path, path);

  test::TempDir elsewhere;
  EXPECT_FALSE(read_with_record(files, elsewhere.write(QStringLiteral("secret.txt"), "s"))) << "outside the project";
  EXPECT_FALSE(read_with_record(files, project.file(QStringLiteral("missing.py"))));
}

// The editor reads every file in its own encoding, large ones too (the
// gateway's text road reads those through the scanner, mark and CRs kept).
TEST_F(LoadedFileRecordTest, TheEditorsReadDecodesTheFileInItsOwnEncoding) {
  const QByteArray latin = QByteArray("caf\xe9 cr\xe8me\n").repeated(200'000);  // 2.4 MB, above the scanner's size
  auto read = read_with_record(files, project.write(QStringLiteral("latin.txt"), latin));
  ASSERT_TRUE(read && read->record && read->record->format);
  EXPECT_TRUE(read->text.startsWith(QString::fromUtf8("café crème\ncafé")));
  EXPECT_EQ(read->record->format->encoding, "windows-1252");
  EXPECT_EQ(read->record->size, latin.size());

  const QByteArray marked = "\xEF\xBB\xBF" + QByteArray("x\r\n").repeated(600'000);
  read = read_with_record(files, project.write(QStringLiteral("marked.txt"), marked));
  ASSERT_TRUE(read && read->record && read->record->format);
  EXPECT_EQ(read->text, QStringLiteral("x\n").repeated(600'000));
  EXPECT_TRUE(read->record->format->bom);
  EXPECT_EQ(read->record->format->line_ending, LineEnding::CRLF);
}

// A record without a form (a look at the disk, not a read of its text)
// takes the form of the file while the file holds the recorded bytes.
TEST_F(LoadedFileRecordTest, ARecordWithoutAFormTakesTheFilesWhileItIsUnchanged) {
  project.write(QStringLiteral("old.txt"), "\xEF\xBB\xBF" "a\r\n");
  LoadedFileRecord record = on_disk(QStringLiteral("old.txt"));
  ASSERT_FALSE(record.format);
  TextFileFormat format = saved_text_format(record);
  EXPECT_TRUE(format.bom);
  EXPECT_EQ(format.line_ending, LineEnding::CRLF);

  project.write(QStringLiteral("old.txt"), "changed\n");
  format = saved_text_format(record);
  EXPECT_FALSE(format.bom) << "another content: nothing is known of the form";
  EXPECT_EQ(format.line_ending, LineEnding::LF);
  EXPECT_EQ(saved_text_format(LoadedFileRecord{project.file(QStringLiteral("none.txt")), 3, "x", std::nullopt}).encoding,
            "UTF-8");
}

// Every write through the gateway is noted; a change by anything else is
// not the application's.
TEST_F(LoadedFileRecordTest, TheLedgerKnowsTheGatewaysOwnWrites) {
  const OwnWriteLedger& ledger = files.own_writes();
  const QString path = project.file(QStringLiteral("app.py"));
  ASSERT_TRUE(files.write_file(path, QStringLiteral("by the app\n")));
  EXPECT_TRUE(ledger.wrote(on_disk(QStringLiteral("app.py"))));

  project.write(QStringLiteral("app.py"), "by another program\n");
  EXPECT_FALSE(ledger.wrote(on_disk(QStringLiteral("app.py"))));

  // The same bytes as the app wrote, but in another file.
  project.write(QStringLiteral("copy.py"), "by the app\n");
  EXPECT_FALSE(ledger.wrote(on_disk(QStringLiteral("copy.py"))));

  // The file named through a link to the project folder is the same file.
  test::TempDir links;
  links.link(project.path(), QStringLiteral("linked"));
  ASSERT_TRUE(files.write_file(path, QStringLiteral("again\n")));
  auto through_link = read_file_record(links.file(QStringLiteral("linked/app.py")));
  ASSERT_TRUE(through_link && *through_link);
  EXPECT_TRUE(ledger.wrote(**through_link));
}

// A note answers one look: taken when the disk holds its bytes, dropped
// when the disk holds others; forget() drops it outright.
TEST(OwnWriteLedger, ANoteAnswersOnce) {
  const auto on_disk = [](const char* text) { return record_of_text(QStringLiteral("/p/a.py"), QString::fromLatin1(text)); };
  struct Case {
    const char* why;
    const char* first_seen;
    bool first_answer;
  };
  const Case cases[] = {
      {"seen as written", "mine", true},
      {"seen overwritten by another program", "theirs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OwnWriteLedger ledger;
    ledger.note(QStringLiteral("/p/a.py"), "mine");
    EXPECT_EQ(ledger.take(on_disk(c.first_seen)), c.first_answer);
    EXPECT_FALSE(ledger.take(on_disk("mine"))) << "the same bytes again are not the application's";
    EXPECT_EQ(ledger.size(), 0u);
  }
  OwnWriteLedger ledger;
  ledger.note(QStringLiteral("/p/a.py"), "mine");
  ledger.forget(QStringLiteral("/p/a.py"));
  EXPECT_FALSE(ledger.wrote(on_disk("mine")));
}

TEST(OwnWriteLedger, KeepsTheNewestFiles) {
  OwnWriteLedger ledger;
  const auto record = [](int i) { return record_of_text(QStringLiteral("/p/f%1").arg(i), QStringLiteral("x")); };
  for (int i = 0; i < static_cast<int>(OwnWriteLedger::kKeptFiles) + 10; ++i) ledger.note(record(i).path, "x");
  EXPECT_EQ(ledger.size(), OwnWriteLedger::kKeptFiles);
  EXPECT_FALSE(ledger.wrote(record(0))) << "the oldest went";
  EXPECT_TRUE(ledger.wrote(record(OwnWriteLedger::kKeptFiles + 9)));
  // A newer note of a file replaces its older one.
  ledger.note(QStringLiteral("/p/f600"), "y");
  EXPECT_FALSE(ledger.wrote(record(600)));
}

// Writers note on their threads while the window asks on its own.
TEST(OwnWriteLedger, ConcurrentNotesAndQuestions) {
  OwnWriteLedger ledger;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) (void)ledger.wrote(record_of_text(QStringLiteral("/p/f1"), QStringLiteral("1")));
  });
  for (int i = 0; i < 2000; ++i) ledger.note(QStringLiteral("/p/f%1").arg(i % 300), QByteArray::number(i % 300));
  done = true;
  asker.join();
  EXPECT_TRUE(ledger.wrote(record_of_text(QStringLiteral("/p/f1"), QStringLiteral("1"))));
}

}  // namespace
}  // namespace zelo::workspace
