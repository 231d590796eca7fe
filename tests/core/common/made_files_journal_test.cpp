// The journal of made files over real files and real flocks: what a process
// made and never saw go is what a sweep finds once the process is gone; a
// live process's journal is never claimed; a file of the same name made by
// someone else is never taken for the recorded one.
#include "core/common/made_files_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

#include "core/common/atomic_file.h"
#include "core/common/unique_fd.h"
#include "support/temp_dir.h"

namespace zelo::common {
namespace {

class MadeFilesJournalTest : public ::testing::Test {
 protected:
  // Makes `name` in the project through the recording primitive; its record.
  MadeFile make(const QByteArray& name, const MadeFileNote& note) {
    MadeFile record;
    UniqueFd fd(create_recorded_file_at(dir.get(), name, 0600, record, note));
    EXPECT_TRUE(fd.valid()) << name.constData();
    return record;
  }
  std::vector<DeadJournal> dead() { return claim_dead_journals(MadeFilesJournal::folder_for(app.path())); }

  test::TempDir app;
  test::TempDir project;
  UniqueFd dir{::open(QFile::encodeName(project.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::shared_ptr<MadeFilesJournal> journal =
      std::make_shared<MadeFilesJournal>(MadeFilesJournal::folder_for(app.path()));
  struct Installed {
    explicit Installed(std::shared_ptr<MadeFilesJournal> j) { install_made_files_journal(std::move(j)); }
    ~Installed() { install_made_files_journal(nullptr); }
  } installed{journal};
};

TEST_F(MadeFilesJournalTest, WhatADeadProcessMadeAndNeverSawGoIsFoundWithItsNote) {
  MadeFileNote note;
  note.kind = MadeFileKind::ProjectText;
  note.target = project.file("a.txt");
  note.encoding = "windows-1254";
  note.project_root = project.path();
  note.writer = "editor";
  make("left.tmp", note);
  const MadeFile renamed = make("renamed.tmp", {});
  renamed.gone();
  // A name that is taken is not made, and not recorded as made.
  project.write("taken.tmp", "the user's");
  MadeFile refused;
  EXPECT_LT(create_recorded_file_at(dir.get(), "taken.tmp", 0600, refused, {}), 0);
  EXPECT_FALSE(refused.recorded());

  EXPECT_TRUE(dead().empty()) << "the process runs: its journal is locked";
  journal->abandon();
  std::vector<DeadJournal> found = dead();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].left().size(), 1u);
  const LeftFileRecord& left = found[0].left()[0];
  EXPECT_EQ(left.path, project.file("left.tmp"));
  EXPECT_EQ(left.note.kind, MadeFileKind::ProjectText);
  EXPECT_EQ(left.note.target, project.file("a.txt"));
  EXPECT_EQ(left.note.encoding, "windows-1254");
  EXPECT_EQ(left.note.project_root, project.path());
  EXPECT_EQ(left.note.writer, "editor");
  EXPECT_EQ(identity_at(dir.get(), "left.tmp"), left.identity);
  EXPECT_TRUE(found[0].maker().startsWith(QStringLiteral("process %1").arg(::getpid())));
  EXPECT_TRUE(dead().empty()) << "claimed by the first sweep until it settles";

  found[0].settle({});
  found.clear();
  EXPECT_FALSE(QFileInfo::exists(journal->path())) << "nothing left to tell: the journal goes";
  EXPECT_EQ(project.read("taken.tmp"), "the user's");
}

TEST_F(MadeFilesJournalTest, SettleKeepsOnlyTheRecordsAskedFor) {
  MadeFileNote backup;
  backup.kind = MadeFileKind::BackupCopy;
  backup.target = project.file("b.txt");
  backup.atomic = false;
  make("one", {});
  make("b.txt.backup", backup);
  journal->abandon();
  {
    std::vector<DeadJournal> found = dead();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].left().size(), 2u);
    found[0].settle({1});
  }
  std::vector<DeadJournal> again = dead();
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0].left().size(), 1u);
  EXPECT_EQ(again[0].left()[0].path, project.file("b.txt.backup"));
  EXPECT_EQ(again[0].left()[0].note.kind, MadeFileKind::BackupCopy);
  EXPECT_FALSE(again[0].left()[0].note.atomic);
  EXPECT_EQ(again[0].left()[0].identity, identity_at(dir.get(), "b.txt.backup"));
}

// A process that ends normally removes its journal once nothing it made is
// left; one that leaves a file keeps it for the next start's sweep.
TEST_F(MadeFilesJournalTest, ANormalEndRemovesTheJournalOnlyWhenNothingIsLeft) {
  make("gone", {}).gone();
  const QString clean = journal->path();
  ASSERT_TRUE(QFileInfo::exists(clean));
  install_made_files_journal(nullptr);
  journal.reset();
  EXPECT_FALSE(QFileInfo::exists(clean));

  auto second = std::make_shared<MadeFilesJournal>(MadeFilesJournal::folder_for(app.path()));
  install_made_files_journal(second);
  make("stays", {});
  const QString kept = second->path();
  install_made_files_journal(nullptr);
  second.reset();
  ASSERT_TRUE(QFileInfo::exists(kept));
  std::vector<DeadJournal> found = dead();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].left().size(), 1u);
  EXPECT_EQ(found[0].left()[0].path, project.file("stays"));
}

// owned() answers for the very file the journal recorded: not for another
// file put at its name, not once it is gone.
TEST_F(MadeFilesJournalTest, OwnedIsTheVeryFileItMade) {
  const MadeFile record = make("copy.backup", {});
  EXPECT_TRUE(journal->owned(dir.get(), "copy.backup").recorded());
  EXPECT_FALSE(journal->owned(dir.get(), "other").recorded());
  ASSERT_EQ(::unlinkat(dir.get(), "copy.backup", 0), 0);
  project.write("copy.backup", "the user's own");
  EXPECT_FALSE(journal->owned(dir.get(), "copy.backup").recorded()) << "another file at that name";
  record.gone();
}

// A journal cut short by the kill in the middle of a line, or holding lines
// of no known form, still gives what it can; one without its first line is
// left alone.
TEST_F(MadeFilesJournalTest, DamagedJournalsGiveWhatTheyCanOrAreLeftAlone) {
  make("whole", {});
  journal->abandon();
  QFile file(journal->path());
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("{\"id\": 99, \"kind\": \"replaceable\", \"making\": \"/x\"}\n[1, 2]\n{\"id\": \"x\"}\n{\"id\":7,\"mak");
  file.close();
  const QString headless = app.write(QStringLiteral("write_journal/1-0123456789ab.journal"),
                                     "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/etc/passwd\"}\n{\"id\":1,\"made\":[1,2,0,0]}\n");
  std::vector<DeadJournal> found = dead();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].left().size(), 1u) << "only the record that was made";
  EXPECT_EQ(found[0].left()[0].path, project.file("whole"));
  found.clear();
  EXPECT_TRUE(QFileInfo::exists(headless));
  QStringList unreadable;
  claim_dead_journals(MadeFilesJournal::folder_for(app.path()), &unreadable);
  ASSERT_EQ(unreadable.size(), 1);
  EXPECT_TRUE(unreadable[0].startsWith(headless)) << "named, so the window can say so";
}

// Record lines are read the same however they are spelled: the journal's
// own form, other member orders and spacing, escapes and bytes past ASCII
// (read through the json reader), members of the wrong type (the line
// tells nothing), numbers that are no 64-bit integers.
TEST_F(MadeFilesJournalTest, RecordLinesAreReadAlikeHoweverSpelled) {
  make("x", {});
  journal->abandon();
  QFile file(journal->path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray header = file.readLine();
  file.close();
  const QByteArray making = "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/a\"}\n";
  const QByteArray made = "{\"id\":1,\"made\":[1,2,3,4,0]}\n";
  struct Row {
    const char* why;
    QByteArray lines;
    // The one record left, or none.
    std::optional<LeftFileRecord> left;
  };
  const auto left = [](const QString& at, const std::function<void(LeftFileRecord&)>& more = {}) {
    LeftFileRecord record;
    record.path = at;
    record.identity = MadeFileIdentity{1, 2, 3, 4, 0};
    if (more) more(record);
    return std::optional<LeftFileRecord>(record);
  };
  const Row rows[] = {
      {"the journal's own spelling", making + made, left("/p/a")},
      {"other order, spaces",
       "{ \"making\" : \"/p/a\", \"kind\":\"replaceable\" ,\"id\" : 1 }\n{\"made\": [ 1, 2, 3, 4, 0 ], \"id\": 1}\n",
       left("/p/a")},
      {"escapes in the path", "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/a \\\"q\\\"\\\\b\\u00e7\"}\n" + made,
       left(QStringLiteral(u"/p/a \"q\"\\b\u00e7"))},
      {"a path past ASCII",
       "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/\xc3\xa7" "al\xc4\xb1\xc5\x9fma\"}\n" + made,
       left(QStringLiteral(u"/p/\u00e7al\u0131\u015fma"))},
      {"a path that is no UTF-8", "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/\xff\"}\n" + made, std::nullopt},
      {"an id with a fraction", "{\"id\":1.0,\"kind\":\"replaceable\",\"making\":\"/p/a\"}\n" + made, std::nullopt},
      {"a negative id",
       "{\"id\":-1,\"kind\":\"replaceable\",\"making\":\"/p/a\"}\n{\"id\":-1,\"made\":[1,2,3,4,0]}\n", std::nullopt},
      {"an id past 64 bits",
       "{\"id\":18446744073709551616,\"kind\":\"replaceable\",\"making\":\"/p/a\"}\n"
       "{\"id\":18446744073709551616,\"made\":[1,2,3,4,0]}\n",
       std::nullopt},
      {"a target that is no string", "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/a\",\"target\":5}\n" + made,
       std::nullopt},
      {"atomic that is no boolean", "{\"atomic\":1,\"id\":1,\"kind\":\"backup_copy\",\"making\":\"/p/a\"}\n" + made,
       std::nullopt},
      {"a note in full",
       "{\"atomic\":false,\"before\":[0,\"\"],\"encoding\":\"UTF-8\",\"id\":1,\"kind\":\"backup_copy\","
       "\"making\":\"/p/a\",\"root\":\"/p\",\"target\":\"/p/t\",\"text\":[3,\"616263\"],\"writer\":\"model\"}\n" +
           made + "{\"id\":1,\"written\":[7,-1,2,3,4]}\n",
       left("/p/a",
            [](LeftFileRecord& r) {
              r.note.kind = MadeFileKind::BackupCopy;
              r.note.atomic = false;
              r.note.before_size = 0;
              r.note.encoding = "UTF-8";
              r.note.project_root = "/p";
              r.note.target = "/p/t";
              r.note.text_size = 3;
              r.note.text_sha256 = "abc";
              r.note.writer = "model";
              r.figures = MadeFileFigures{7, -1, 2, 3, 4};
            })},
      {"a digest pair of the wrong form is no digest",
       "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/a\",\"text\":[3,4]}\n" + made, left("/p/a")},
      {"a made line with a negative inode", making + "{\"id\":1,\"made\":[1,-2,3,4,0]}\n", std::nullopt},
      {"a made line with a negative birth time", making + "{\"id\":1,\"made\":[1,2,-3,4,0]}\n",
       left("/p/a", [](LeftFileRecord& r) { r.identity.born_s = -3; })},
      {"a made line of nested arrays", making + "{\"id\":1,\"made\":[[1],2,3,4,0]}\n", std::nullopt},
      {"gone, whatever its value", making + made + "{\"gone\":null,\"id\":1}\n", std::nullopt},
      {"text after the object", "{\"id\":1,\"kind\":\"replaceable\",\"making\":\"/p/a\"} x\n" + made, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(header + row.lines);
    file.close();
    std::vector<DeadJournal> found = dead();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].left().size(), row.left ? 1u : 0u);
    if (!row.left) continue;
    const LeftFileRecord& got = found[0].left()[0];
    const LeftFileRecord& want = *row.left;
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.identity, want.identity);
    EXPECT_EQ(got.figures, want.figures);
    EXPECT_EQ(got.note.kind, want.note.kind);
    EXPECT_EQ(got.note.atomic, want.note.atomic);
    EXPECT_EQ(got.note.target, want.note.target);
    EXPECT_EQ(got.note.encoding, want.note.encoding);
    EXPECT_EQ(got.note.project_root, want.note.project_root);
    EXPECT_EQ(got.note.writer, want.note.writer);
    EXPECT_EQ(got.note.text_size, want.note.text_size);
    EXPECT_EQ(got.note.text_sha256, want.note.text_sha256);
    EXPECT_EQ(got.note.before_size, want.note.before_size);
  }
}

// A record that stays open (the backup copy of a write that failed) does
// not stop the journal from being written anew: after 10,000 rewrites of an
// application file it stays under 512 KiB (twice the size that starts a
// rewrite), and the open record is still in it, with its figures.
TEST_F(MadeFilesJournalTest, TheJournalStaysSmallWhileARecordStaysOpen) {
  MadeFileNote backup;
  backup.kind = MadeFileKind::BackupCopy;
  backup.target = project.file("big.txt");
  MadeFile kept;
  {
    UniqueFd fd(create_recorded_file_at(dir.get(), "big.txt.backup", 0600, kept, backup));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(write_all(fd.get(), "earlier", 7));
    kept.written(fd.get());
  }
  const QString log = app.write("logs/app.log", "");
  AtomicWriteOptions options;
  options.sync_to_disk = false;
  int64_t largest = 0;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(atomic_write_file(log, QByteArray::number(i), options));
    largest = std::max<int64_t>(largest, QFileInfo(journal->path()).size());
  }
  EXPECT_LT(largest, 512 * 1024);
  journal->abandon();
  std::vector<DeadJournal> found = dead();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].left().size(), 1u);
  EXPECT_EQ(found[0].left()[0].path, project.file("big.txt.backup"));
  ASSERT_TRUE(found[0].left()[0].figures);
  EXPECT_EQ(found[0].left()[0].figures->size, 7);
}

// A dead journal of any size is read in pieces: 70 MB of records of files
// long gone, with one left file at its end, is settled (the journal goes
// once its record is dealt with).
TEST_F(MadeFilesJournalTest, ALargeDeadJournalIsReadAndSettled) {
  make("left.tmp", {});
  journal->abandon();
  const QString path = journal->path();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  file.close();
  ASSERT_GE(lines.size(), 3);
  QByteArray churn;
  for (uint64_t id = 1000; churn.size() < (1 << 20); ++id) {
    churn += "{\"id\":" + QByteArray::number(static_cast<qulonglong>(id)) +
             ",\"making\":\"/nowhere/.app.log.0123456789ab.tmp\",\"kind\":\"replaceable\"}\n{\"id\":" +
             QByteArray::number(static_cast<qulonglong>(id)) + ",\"made\":[1,2,3,4,0]}\n{\"id\":" +
             QByteArray::number(static_cast<qulonglong>(id)) + ",\"gone\":1}\n";
  }
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(lines[0] + '\n');
  while (file.size() < 70LL * 1024 * 1024) file.write(churn);
  file.write(lines[1] + '\n' + lines[2] + '\n');
  file.close();

  std::vector<DeadJournal> found = dead();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].left().size(), 1u);
  EXPECT_EQ(found[0].left()[0].path, project.file("left.tmp"));
  found[0].settle({});
  found.clear();
  EXPECT_FALSE(QFileInfo::exists(path));
}

// The journal removed while the process runs (its folder deleted) is made
// anew with the records still open; when it cannot be (a file where its
// folder was), the handler is told once and the file is made unrecorded.
TEST_F(MadeFilesJournalTest, AJournalRemovedWhileRunningIsMadeAnewOrItsLossIsToldOnce) {
  QStringList told;
  journal->on_unrecorded([&](const QString& why) { told << why; });
  make("open.tmp", {});
  const QString folder = MadeFilesJournal::folder_for(app.path());
  ASSERT_TRUE(QDir(folder).removeRecursively());
  make("after.tmp", {});
  EXPECT_TRUE(told.isEmpty());
  ASSERT_TRUE(QFileInfo::exists(journal->path()));

  ASSERT_TRUE(QDir(folder).removeRecursively());
  app.write(QStringLiteral("write_journal"), "a file where the folder was");
  EXPECT_FALSE(make("lost.tmp", {}).recorded());
  EXPECT_FALSE(make("lost2.tmp", {}).recorded());
  ASSERT_EQ(told.size(), 1) << "once";
  EXPECT_TRUE(told[0].contains(folder)) << told[0].toStdString();

  ASSERT_TRUE(QFile::remove(folder));
  journal->abandon();
  EXPECT_TRUE(dead().empty()) << "nothing could be recorded since";
}

}  // namespace
}  // namespace zelo::common
