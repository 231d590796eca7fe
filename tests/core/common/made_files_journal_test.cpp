// The journal of made files over real files and real flocks: what a process
// made and never saw go is what a sweep finds once the process is gone; a
// live process's journal is never claimed; a file of the same name made by
// someone else is never taken for the recorded one.
#include "core/common/made_files_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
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
}

}  // namespace
}  // namespace zelo::common
