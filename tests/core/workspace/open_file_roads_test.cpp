// The roads of text into and out of the editor, decided headless: a fake
// window (its editor a string, its questions scripted) over real files, a
// real gateway and a real document. What the user typed is never replaced
// but by their answer, nothing read before a question is shown after it,
// the file already open is brought forward, a reload of an unedited file
// leaves no undo step, a run goes on only after its save, and a recovered
// text is compared on save with the file as it was when it was kept.
#include "core/workspace/open_file_roads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "core/session/recovery_copies.h"
#include "core/workspace/editor_header.h"
#include "core/session/unsaved_text_keeper.h"

#include "core/workspace/file_manager.h"
#include "core/workspace/own_write_ledger.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

// The window as the roads see it: the editor's text, whether it is edited,
// what was asked and said.
class FakeWindow final : public OpenFileRoadsPort {
 public:
  FakeWindow(OpenDocument& doc, FileManager& files) : doc_(doc), files_(files) {}

  void sync_edits() override { doc_.set_edited(edited, !redo.empty()); }
  uint64_t text_generation() const override { return generation; }
  void replace_text(const QString& t, TextReplace how) override {
    if (how == TextReplace::UsersReload) undo.push_back(text);
    else undo.clear();
    redo.clear();
    text = t;
    edited = false;
    ++generation;
    replaces.push_back(how);
  }
  void put_text_over(const QString& t) override {
    undo.push_back(text);
    redo.clear();
    text = t;
    edited = true;
    ++generation;
  }
  void clear_editor() override {
    text.clear();
    undo.clear();
    redo.clear();
    edited = false;
    doc_.cleared();
  }
  void file_shown(const QString& path, const std::optional<QString>&) override { shown << path; }
  void file_reloaded(const QString& path, const QString& shown) override {
    reloaded << path;
    EXPECT_EQ(shown, text) << "the text the editor shows";
  }
  void bring_forward() override { ++brought_forward; }
  void document_state_changed() override {}
  bool hash_on_worker(uint64_t ticket, const LoadedFileRecord& record, bool with_text) override {
    looks.push_back({ticket, record, with_text});
    return true;
  }
  void file_gone(const QString&) override {}
  void file_back(const QString&) override {}
  UnsavedAnswer ask_unsaved(const QString&, const QString& question) override {
    asked << question;
    if (while_asked) while_asked();
    return unsaved_answer;
  }
  DiskChangeAnswer ask_disk_changed(const QString&, const QString& question) override {
    asked << question;
    if (while_asked) while_asked();
    return disk_answer;
  }
  bool ask_yes_no(const QString&, const QString& question) override {
    asked << question;
    if (while_asked) while_asked();
    return yes;
  }
  bool ask_write_or_cancel(const QString&, const QString& question, const QString&) override {
    asked << question;
    if (while_asked) while_asked();
    return write;
  }
  void chat(const QString& line, const QString&) override { said << line; }
  void status(const QString& line, bool) override { said << line; }
  bool question_open() const override { return other_question_up; }
  void retry_soon(std::function<void()> road) override { retries.push_back(std::move(road)); }
  // The window's timers: runs the roads that wait.
  void run_retries() {
    for (auto& road : std::exchange(retries, {})) road();
  }
  // The Save command: the editor's text into its file, recorded, after the
  // save's own question.
  bool save_open_file() override {
    ++saves;
    if (roads && doc_.path() && roads->before_save(*doc_.path()) != OpenFileRoads::SaveGate::Write) return false;
    if (!save_succeeds || !doc_.path() || !files_.write_file(*doc_.path(), text)) return false;
    doc_.saved(*doc_.path(), record_of_text(*doc_.path(), text));
    edited = false;
    return true;
  }
  void remove_recovery_copy(const QString& name) override { removed_copies << name; }
  void add_recent_file(const QString& path) override { recent << path; }

  // Runs the looks the roads asked for, as the worker would (with the
  // changed file's text when asked).
  void answer_looks(OpenFileRoads& roads) {
    auto pending = std::exchange(looks, {});
    for (auto& look : pending) {
      DiskComparison disk = compare_with_disk(look.record);
      if (look.with_text && disk.agreement == DiskAgreement::Changed) disk.read = read_changed_text(look.record, 1 << 20);
      roads.look_answered(look.ticket, std::move(disk));
    }
  }

  QString text;
  std::vector<QString> undo;
  std::vector<QString> redo;
  bool edited = false;
  uint64_t generation = 0;
  std::vector<TextReplace> replaces;
  QStringList shown, reloaded, asked, said, removed_copies, recent;
  int brought_forward = 0;
  int saves = 0;
  bool save_succeeds = true;
  UnsavedAnswer unsaved_answer = UnsavedAnswer::Cancel;
  DiskChangeAnswer disk_answer = DiskChangeAnswer::Cancel;
  bool yes = false;
  bool write = false;  // the cut text's question: Cancel, its default
  std::function<void()> while_asked;
  bool other_question_up = false;
  std::vector<std::function<void()>> retries;
  OpenFileRoads* roads = nullptr;
  struct Look {
    uint64_t ticket;
    LoadedFileRecord record;
    bool with_text;
  };
  std::vector<Look> looks;

 private:
  OpenDocument& doc_;
  FileManager& files_;
};

class OpenFileRoadsTest : public test::TempProjectTest {
 public:  // the tables' steps act on the fixture
  using test::TempProjectTest::project;
  OpenFileRoadsTest() {
    notes = project.write(QStringLiteral("notes.txt"), "v = 1\n");
    other = project.write(QStringLiteral("other.txt"), "o = 1\n");
    window.roads = &roads;
    EXPECT_EQ(roads.open(notes, OpenRoad::Explorer), Opened::Loaded);
    window.replaces.clear();
    window.shown.clear();
  }
  void type(const QString& typed) {
    window.undo.push_back(window.text);
    window.redo.clear();
    window.text = typed + window.text;
    window.edited = true;
    ++window.generation;
  }
  // The editor's Undo and Redo, as its document does them: one step, the
  // modified state cleared back at the text loaded or saved.
  bool undo() {
    if (window.undo.empty()) return false;
    window.redo.push_back(std::exchange(window.text, window.undo.back()));
    window.undo.pop_back();
    window.edited = !window.undo.empty();
    ++window.generation;
    roads.edits_now(window.edited, !window.redo.empty());
    return true;
  }
  bool redo() {
    if (window.redo.empty()) return false;
    window.undo.push_back(std::exchange(window.text, window.redo.back()));
    window.redo.pop_back();
    window.edited = true;
    ++window.generation;
    roads.edits_now(true, !window.redo.empty());
    return true;
  }
  QString disk(const QString& name) const { return QString::fromUtf8(project.read(name)); }

  // A stop nobody answers keeps the editor's text as the window does: into
  // its file while the disk agrees and it is no text cut short, else into a
  // recovery copy of `app`.
  void session_keep(const test::TempDir& app, const QString& text, char expected, TextState state, DiskState disk_state,
                    const std::optional<QString>& disk_before) {
    if (expected == 'A') {
      EXPECT_FALSE(holds_unsaved_text(doc.state())) << "nothing to keep";
      return;
    }
    session::UnsavedBuffer buffer;
    buffer.path = doc.path();
    buffer.text = text;
    buffer.loaded = doc.record();
    if (state == TextState::RecoveredCut) buffer.cut = doc.recovered_cut();
    const session::RecoveryCopies copies(app.path());
    const session::KeptText kept = session::keep_unsaved_text(
        buffer,
        [&](const QString& path, const QByteArray& bytes, const QByteArray& encoding) {
          return files.write_file_bytes(path, bytes, encoding);
        },
        copies);
    const bool into_file =
        disk_state == DiskState::Same && (state == TextState::Typed || state == TextState::RecoveredWhole);
    ASSERT_EQ(kept.kept, into_file ? session::KeptAs::Saved : session::KeptAs::RecoveryCopy) << kept.reason.toStdString();
    if (into_file) {
      EXPECT_EQ(disk(QStringLiteral("notes.txt")), text);
      return;
    }
    const std::optional<QString> now =
        QFileInfo::exists(notes) ? std::optional<QString>(disk(QStringLiteral("notes.txt"))) : std::nullopt;
    EXPECT_EQ(now, disk_before) << "the file is left as it is";
    const std::vector<session::RecoveryCopy> listed = copies.list();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().text, text);
    EXPECT_EQ(listed.back().cut, doc.recovered_cut()) << "a cut text says so again";
    for (const session::RecoveryCopy& copy : listed) ASSERT_TRUE(copies.remove(copy.name));
  }

  FileManager files{project.path(), [] { return make_system_memory(1000, 600); }};
  OpenDocument doc{&files.own_writes()};
  FakeWindow window{doc, files};
  OpenFileRoads roads{doc, files, window};
  QString notes, other;
};

// Every road that opens a file, against the open file and another one, with
// the editor clean or typed in and each answer to the question.
TEST_F(OpenFileRoadsTest, OpeningNeverShowsAReadTakenBeforeTheQuestion) {
  struct Case {
    const char* why;
    OpenRoad road;
    bool same_file;
    bool edited;
    UnsavedAnswer answer;
    Opened opened;
    bool asked;
    const char* editor_ends;  // the editor's text afterwards
    const char* notes_ends;   // notes.txt on disk afterwards
  };
  const char* typed = "# typed v = 1\n";
  const Case cases[] = {
      {"File > Open of the open file, clean", OpenRoad::FileOpen, true, false, UnsavedAnswer::Save,
       Opened::BroughtForward, false, "v = 1\n", "v = 1\n"},
      {"File > Open of the open file, typed in: no question, no read", OpenRoad::FileOpen, true, true,
       UnsavedAnswer::Discard, Opened::BroughtForward, false, typed, "v = 1\n"},
      {"a recent file that is the open one", OpenRoad::Recent, true, true, UnsavedAnswer::Save,
       Opened::BroughtForward, false, typed, "v = 1\n"},
      {"another file, clean: no question", OpenRoad::FileOpen, false, false, UnsavedAnswer::Cancel, Opened::Loaded,
       false, "o = 2  # written while asked\n", "v = 1\n"},
      {"another file, Save: typed text on disk, the other file as it is after the answer", OpenRoad::Recent, false,
       true, UnsavedAnswer::Save, Opened::Loaded, true, "o = 2  # written while asked\n", typed},
      {"another file, Discard", OpenRoad::Explorer, false, true, UnsavedAnswer::Discard, Opened::Loaded, true,
       "o = 2  # written while asked\n", "v = 1\n"},
      {"another file, Cancel: nothing read, nothing replaced", OpenRoad::FileOpen, false, true,
       UnsavedAnswer::Cancel, Opened::Cancelled, true, typed, "v = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    project.write(QStringLiteral("notes.txt"), "v = 1\n");
    project.write(QStringLiteral("other.txt"), "o = 1\n");
    window.text = QStringLiteral("v = 1\n");
    window.edited = false;
    doc.loaded(notes, **read_file_record(notes));
    window.asked.clear();
    window.recent.clear();
    if (c.edited) type(QStringLiteral("# typed "));
    window.unsaved_answer = c.answer;
    // Another program writes the file to open while the question is open
    // (with no question: before the road).
    const auto other_program = [this] {
      project.write(QStringLiteral("other.txt"), "o = 2  # written while asked\n");
    };
    window.while_asked = other_program;
    if (!c.edited) other_program();
    const QString target = c.same_file ? notes : other;
    const Opened opened = roads.open(target, c.road);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(!window.asked.isEmpty(), c.asked) << window.asked.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window.text, QString::fromUtf8(c.editor_ends));
    EXPECT_EQ(disk(QStringLiteral("notes.txt")), QString::fromUtf8(c.notes_ends));
    if (c.road != OpenRoad::Explorer && opened != Opened::Cancelled) {
      EXPECT_EQ(window.recent, QStringList{target}) << "a file the user chose is a recent file";
    }
    if (opened == Opened::Loaded) {
      EXPECT_EQ(doc.path(), target);
      EXPECT_TRUE(doc.before_save(target).check == SaveCheck::Write) << "recorded as the text shown";
      EXPECT_TRUE(window.undo.empty()) << "another file starts a fresh undo history";
    }
    window.while_asked = nullptr;
  }
}

// The save of an answer that cannot happen keeps everything; a file that
// cannot be read leaves the editor as it was.
TEST_F(OpenFileRoadsTest, AFailedSaveOrAnUnreadableFileOpensNothing) {
  type(QStringLiteral("# typed "));
  window.unsaved_answer = UnsavedAnswer::Save;
  window.save_succeeds = false;
  EXPECT_EQ(roads.open(other, OpenRoad::FileOpen), Opened::Cancelled);
  EXPECT_EQ(window.text, QStringLiteral("# typed v = 1\n"));
  EXPECT_EQ(doc.path(), notes);

  window.edited = false;
  const QString folder = project.file(QStringLiteral("a_folder"));
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_EQ(roads.open(folder, OpenRoad::Recent), Opened::Unreadable);
  EXPECT_EQ(doc.path(), notes);
  EXPECT_TRUE(window.replaces.empty());
}

// The open file named through a link, or with "..", is the open file.
TEST_F(OpenFileRoadsTest, TheOpenFileByAnotherNameIsBroughtForward) {
  const QString link = project.file(QStringLiteral("link.txt"));
  ASSERT_TRUE(QFile::link(notes, link));
  type(QStringLiteral("# typed "));
  EXPECT_EQ(roads.open(link, OpenRoad::FileOpen), Opened::BroughtForward);
  EXPECT_EQ(roads.open(project.path() + QStringLiteral("/sub/../notes.txt"), OpenRoad::Recent),
            Opened::BroughtForward);
  EXPECT_TRUE(window.asked.isEmpty());
  EXPECT_EQ(window.brought_forward, 2);
  EXPECT_EQ(window.text, QStringLiteral("# typed v = 1\n"));
}

// Only the user's Reload keeps the old text an undo away; the automatic
// reload of an unedited file leaves no undo step behind.
TEST_F(OpenFileRoadsTest, OnlyTheUsersReloadKeepsTheOldTextInUndo) {
  for (int i = 0; i < 5; ++i) {
    project.write(QStringLiteral("notes.txt"), QByteArray("v = ") + QByteArray::number(i + 2) + "\n");
    roads.look(LookTrigger::Watcher);
    window.answer_looks(roads);
  }
  EXPECT_EQ(window.text, QStringLiteral("v = 6\n"));
  EXPECT_TRUE(window.undo.empty()) << "five rewrites, no undo steps";
  EXPECT_EQ(window.said.count(QStringLiteral("📁 File auto-reloaded: notes.txt")), 5);

  // Under edits a click asks; Yes reloads with the edits one undo back.
  type(QStringLiteral("# typed "));
  const size_t steps = window.undo.size();
  project.write(QStringLiteral("notes.txt"), "v = 7\n");
  window.yes = true;
  EXPECT_EQ(roads.open(notes, OpenRoad::Explorer), Opened::BroughtForward);
  window.answer_looks(roads);
  EXPECT_EQ(window.text, QStringLiteral("v = 7\n"));
  ASSERT_EQ(window.undo.size(), steps + 1);
  EXPECT_EQ(window.undo.back(), QStringLiteral("# typed v = 6\n"));
  EXPECT_EQ(window.replaces.back(), TextReplace::UsersReload);
}

// A reload whose read fails (a folder where the file was, put there while
// the question was open) keeps the editor's text and says why.
TEST_F(OpenFileRoadsTest, AReloadThatCannotReadTheFileKeepsTheTextAndSaysWhy) {
  type(QStringLiteral("# typed "));
  project.write(QStringLiteral("notes.txt"), "v = 2\n");
  window.yes = true;
  window.while_asked = [&] {
    QFile::remove(notes);
    QDir().mkpath(notes);
  };
  EXPECT_EQ(roads.open(notes, OpenRoad::Explorer), Opened::BroughtForward);
  window.answer_looks(roads);
  EXPECT_EQ(window.text, QStringLiteral("# typed v = 1\n"));
  EXPECT_TRUE(window.reloaded.isEmpty());
  const QStringList errors = window.said.filter(QStringLiteral("[ERROR] Editor reload error: "));
  ASSERT_EQ(errors.size(), 1) << window.said.join(u'\n').toStdString();
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral("[ERROR] Editor reload error: ")));
  EXPECT_GT(errors[0].size(), QStringLiteral("[ERROR] Editor reload error: ").size()) << "the reason follows";
}

// A run of the open file runs only what the editor shows.
TEST_F(OpenFileRoadsTest, ARunGoesOnOnlyWhenTheEditorShowsWhatIsOnDisk) {
  struct Case {
    const char* why;
    bool edited;
    bool save_succeeds;
    std::function<void(OpenFileRoadsTest&)> disk;
    bool runs;
    int saves;
    const char* editor_ends;
  };
  const Case cases[] = {
      {"clean, the disk as loaded", false, true, [](auto&) {}, true, 0, "v = 1\n"},
      {"typed in, saved", true, true, [](auto&) {}, true, 1, "# typed v = 1\n"},
      {"typed in, the save cancelled", true, false, [](auto&) {}, false, 1, "# typed v = 1\n"},
      {"typed in, changed on disk, the save's question answered Reload: the disk's text runs", true, true,
       [](OpenFileRoadsTest& t) {
         t.project.write(QStringLiteral("notes.txt"), "v = 5\n");
         t.window.disk_answer = DiskChangeAnswer::Reload;
       },
       true, 1, "v = 5\n"},
      {"clean, changed on disk before the look: shown first, then run", false, true,
       [](OpenFileRoadsTest& t) { t.project.write(QStringLiteral("notes.txt"), "v = 9\n"); }, true, 0, "v = 9\n"},
      {"clean, gone from disk", false, true,
       [](OpenFileRoadsTest& t) { ASSERT_TRUE(QFile::remove(t.notes)); }, false, 0, "v = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    project.write(QStringLiteral("notes.txt"), "v = 1\n");
    window.text = QStringLiteral("v = 1\n");
    window.edited = false;
    doc.loaded(notes, **read_file_record(notes));
    window.saves = 0;
    window.said.clear();
    if (c.edited) type(QStringLiteral("# typed "));
    window.save_succeeds = c.save_succeeds;
    c.disk(*this);
    EXPECT_EQ(roads.before_run(notes), c.runs);
    EXPECT_EQ(window.saves, c.saves);
    EXPECT_EQ(window.text, QString::fromUtf8(c.editor_ends));
    EXPECT_EQ(window.said.filter(QStringLiteral("Run cancelled")).size(), c.runs ? 0 : 1)
        << window.said.join(QLatin1Char('|')).toStdString();
  }
  // Another file runs as it is: the editor shows none of it.
  type(QStringLiteral("# typed "));
  window.saves = 0;
  EXPECT_TRUE(roads.before_run(other));
  EXPECT_EQ(window.saves, 0);
}

// A recovered text is the unsaved text of its file; the save asks when the
// file changed since the text was kept, and only then.
TEST_F(OpenFileRoadsTest, ARecoveredTextIsComparedWithTheFileItWasKeptFrom) {
  const LoadedFileRecord kept_from = **read_file_record(notes);
  struct Case {
    const char* why;
    bool with_base;
    const char* disk_now;
    SaveCheck save;
    bool told;
  };
  const Case cases[] = {
      {"the file as it was when the text was kept", true, "v = 1\n", SaveCheck::Write, false},
      {"a line appended since", true, "v = 1\nappended by a command\n", SaveCheck::AskChanged, true},
      {"a copy that does not say: the file as offered", false, "v = 1\nappended by a command\n", SaveCheck::Write,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    project.write(QStringLiteral("notes.txt"), c.disk_now);
    window.said.clear();
    RecoveredText recovered;
    recovered.original_path = notes;
    recovered.text = QStringLiteral("# typed v = 1\n");
    recovered.copy_name = QStringLiteral("copy.recovery.json");
    if (c.with_base) recovered.based_on = kept_from;
    roads.take_recovered_text(recovered);
    EXPECT_EQ(window.text, recovered.text);
    EXPECT_TRUE(doc.unsaved());
    EXPECT_EQ(doc.recovery_copy(), recovered.copy_name);
    ASSERT_EQ(window.undo.size(), 1u);
    EXPECT_EQ(window.undo.back(), QString::fromUtf8(c.disk_now)) << "the file's text one undo step back";
    EXPECT_EQ(doc.before_save(notes).check, c.save);
    EXPECT_EQ(window.said.filter(QStringLiteral("was changed on disk by another program")).size(), c.told ? 1 : 0)
        << window.said.join(QLatin1Char('|')).toStdString();
    if (c.save == SaveCheck::AskChanged) {
      window.disk_answer = DiskChangeAnswer::Cancel;
      EXPECT_EQ(roads.before_save(notes), OpenFileRoads::SaveGate::Cancelled);
      EXPECT_TRUE(window.asked.back().contains(QStringLiteral("after the recovered text was kept")));
    }
  }
}

// A file moved away is not followed: the save asks, naming the path it
// writes.
TEST_F(OpenFileRoadsTest, AFileMovedAwayIsWrittenWhereItWasOnlyAfterTheAnswer) {
  type(QStringLiteral("# typed "));
  ASSERT_TRUE(QFile::rename(notes, notes + QStringLiteral("~")));
  roads.look(LookTrigger::Watcher);
  window.answer_looks(roads);
  EXPECT_TRUE(doc.marked_deleted());
  EXPECT_EQ(doc.path(), notes);
  window.yes = false;
  EXPECT_EQ(roads.before_save(notes), OpenFileRoads::SaveGate::Cancelled);
  ASSERT_FALSE(window.asked.isEmpty());
  EXPECT_TRUE(window.asked.back().contains(QDir::toNativeSeparators(notes))) << window.asked.back().toStdString();
  window.yes = true;
  EXPECT_EQ(roads.before_save(notes), OpenFileRoads::SaveGate::Write);
}

// What each watcher event means for the open file (notes.txt): a move
// another program makes is looked at once the watcher settles, never
// followed; the explorer's own move is followed.
TEST_F(OpenFileRoadsTest, WatcherEventsAreReadForTheOpenFile) {
  using Act = OpenFileRoads::WatcherOutcome::Act;
  const QString folder = project.path();
  const QString backup = notes + QStringLiteral("~");
  struct Case {
    const char* why;
    const char* action;
    QString path;
    std::optional<QString> source;
    Act act;
    bool register_again;
  };
  const Case cases[] = {
      {"the open file changed", "reload_file", notes, std::nullopt, Act::Look, false},
      {"the open file deleted", "deleted", notes, std::nullopt, Act::Look, false},
      {"its folder deleted", "deleted_directory", folder, std::nullopt, Act::Look, false},
      {"another file deleted", "deleted", other, std::nullopt, Act::OtherItemDeleted, false},
      {"a folder named like the file's prefix", "deleted_directory", folder + QStringLiteral("/not"), std::nullopt,
       Act::OtherItemDeleted, false},
      {"renamed to a backup by another program", "moved", backup, notes, Act::LookAtSettle, true},
      {"its folder moved away", "moved", folder + QStringLiteral("-moved"), folder, Act::LookAtSettle, true},
      {"another file renamed over it", "moved", notes, project.file(QStringLiteral("notes.new")), Act::Look, false},
      {"another file moved", "moved", project.file(QStringLiteral("b.txt")), other, Act::Nothing, false},
      {"a move without its source", "moved", backup, std::nullopt, Act::Nothing, false},
      {"an event the editor does not take", "created", notes, std::nullopt, Act::Nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto outcome = roads.watcher_event(QString::fromLatin1(c.action), c.path, c.source);
    EXPECT_EQ(outcome.act, c.act);
    EXPECT_EQ(outcome.register_again, c.register_again);
  }
  EXPECT_EQ(doc.path(), notes) << "nothing moves the document";
  EXPECT_EQ(roads.moved_with(folder, folder + QStringLiteral("-moved")),
            folder + QStringLiteral("-moved/notes.txt"))
      << "the explorer's rename of its folder is followed";
  EXPECT_EQ(roads.moved_with(other, project.file(QStringLiteral("b.txt"))), std::nullopt);
}

// The roads the user did not start (the session's read restoring its open
// file, a model reply showing the file it changed last) never ask about the
// user's text nor replace it: a recovered text stays with its copy, the
// session's file yields to any unsaved text; a clean editor opens them.
TEST_F(OpenFileRoadsTest, RoadsTheUserDidNotStartLeaveTheUsersTextAlone) {
  struct Case {
    const char* why;
    const char* editor;  // "recovered", "typed" or "clean"
    OpenRoad road;
    bool same_file;
    Opened opened;
  };
  const Case cases[] = {
      {"a recovered text, the session restores another file", "recovered", OpenRoad::Session, false, Opened::Kept},
      {"a recovered text, the session restores its own file", "recovered", OpenRoad::Session, true, Opened::Kept},
      {"a recovered text, the model's last file is another", "recovered", OpenRoad::ModelReply, false, Opened::Kept},
      {"a recovered text, the model changed its file", "recovered", OpenRoad::ModelReply, true, Opened::Kept},
      {"typed text, the session restores another file", "typed", OpenRoad::Session, false, Opened::Kept},
      {"a clean editor, the session's file", "clean", OpenRoad::Session, false, Opened::Loaded},
      {"a clean editor, the model's file", "clean", OpenRoad::ModelReply, false, Opened::Loaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    project.write(QStringLiteral("notes.txt"), "v = 1\n");
    window.text = QStringLiteral("v = 1\n");
    window.edited = false;
    doc.loaded(notes, **read_file_record(notes));
    window.asked.clear();
    window.removed_copies.clear();
    const QString editor = QString::fromLatin1(c.editor);
    QString kept = window.text;
    if (editor == QLatin1String("recovered")) {
      RecoveredText recovered;
      recovered.original_path = notes;
      recovered.text = QStringLiteral("# recovered v = 1\n");
      recovered.copy_name = QStringLiteral("notes.recovery.json");
      recovered.based_on = **read_file_record(notes);
      roads.take_recovered_text(recovered);
      kept = recovered.text;
    } else if (editor == QLatin1String("typed")) {
      type(QStringLiteral("# typed "));
      kept = window.text;
    }
    // The model wrote its file (the one open, or the other) before its
    // reply shows it.
    if (c.road == OpenRoad::ModelReply) project.write(QString::fromLatin1(c.same_file ? "notes.txt" : "other.txt"), "by the model\n");
    window.unsaved_answer = UnsavedAnswer::Discard;
    EXPECT_EQ(roads.open(c.same_file ? notes : other, c.road), c.opened);
    window.answer_looks(roads);
    EXPECT_TRUE(window.asked.isEmpty()) << window.asked.join(QLatin1Char('|')).toStdString();
    if (c.opened == Opened::Kept) {
      EXPECT_EQ(window.text, kept) << "the user's text stays";
      EXPECT_EQ(doc.path(), notes);
    }
    if (editor == QLatin1String("recovered")) {
      EXPECT_EQ(doc.recovery_copy(), QStringLiteral("notes.recovery.json")) << "kept until saved or discarded";
      EXPECT_TRUE(window.removed_copies.isEmpty());
      EXPECT_EQ(disk(QStringLiteral("notes.txt")), c.same_file && c.road == OpenRoad::ModelReply
                                                       ? QStringLiteral("by the model\n")
                                                       : QStringLiteral("v = 1\n"))
          << "nothing written unasked";
      // The user's own road asks, and Discard drops the copy with the text.
      EXPECT_TRUE(roads.confirm_discard());
      EXPECT_EQ(window.removed_copies, QStringList{QStringLiteral("notes.recovery.json")});
    }
    project.write(QStringLiteral("other.txt"), "o = 1\n");
  }
}

// One question at a time: a road that comes by itself while a question is
// up never asks on top of it. With the user's text in the editor it waits
// for the answer and is decided as things are then: the text saved, the
// model's file opens; still unsaved, it yields and says so (notes.txt's
// typing is never asked about because a reply wrote another file). A clean
// editor opens it at once.
TEST_F(OpenFileRoadsTest, ARoadThatComesByItselfNeverAsksAndWaitsForTheQuestionThatIsUp) {
  struct Case {
    const char* why;
    bool typed;
    bool other_programs_question;  // the question up is the window's own, not a road's
    Opened meanwhile;              // the model's road while the question is up
    const char* notes_ends;
  };
  const Case cases[] = {
      {"typed text, Save's question answered Cancel: the model's file waits, then yields", true, false,
       Opened::Waiting, "changed outside\n"},
      {"typed text, the window's own question up: it waits, then yields", true, true, Opened::Waiting,
       "changed outside\n"},
      {"a clean editor, the window's own question up: it opens", false, true, Opened::Loaded, "v = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    project.write(QStringLiteral("notes.txt"), "v = 1\n");
    if (doc.path() != notes) {
      ASSERT_EQ(roads.open(notes, OpenRoad::Explorer), Opened::Loaded);
    }
    window.text = QStringLiteral("v = 1\n");
    window.edited = false;
    doc.loaded(notes, **read_file_record(notes));
    window.asked.clear();
    window.said.clear();
    if (c.typed) {
      type(QStringLiteral("# typed "));
      project.write(QStringLiteral("notes.txt"), "changed outside\n");
    }
    window.disk_answer = DiskChangeAnswer::Cancel;
    std::optional<Opened> meanwhile;
    window.while_asked = [&] {
      window.while_asked = nullptr;
      meanwhile = roads.open(other, OpenRoad::ModelReply);
    };
    if (c.other_programs_question) {
      window.other_question_up = true;
      window.while_asked();
      window.other_question_up = false;
    } else {
      // Ctrl+S: the save's question about the change on disk.
      EXPECT_FALSE(window.save_open_file());
    }
    EXPECT_EQ(meanwhile, c.meanwhile);
    EXPECT_EQ(window.asked.size(), c.other_programs_question ? 0 : 1) << "no second box on top of the first";
    window.run_retries();
    EXPECT_EQ(window.asked.size(), c.other_programs_question ? 0 : 1) << window.asked.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(doc.path(), c.typed ? notes : other);
    EXPECT_EQ(disk(QStringLiteral("notes.txt")), QString::fromUtf8(c.notes_ends));
    if (c.typed) {
      EXPECT_EQ(window.text, QStringLiteral("# typed v = 1\n"));
      EXPECT_TRUE(window.said.join(QLatin1Char('|')).contains(
          QStringLiteral("The assistant changed other.txt; the editor keeps notes.txt with your unsaved changes")))
          << window.said.join(QLatin1Char('|')).toStdString();
    }
  }
}

// Undo back to the text the file had when it was loaded, after another
// program changed it (the file rewritten, or a link pointed elsewhere): the
// editor keeps what it shows, the disk stays marked, a line offers Reload,
// and Redo brings the typing back. Nothing reloads by itself.
TEST_F(OpenFileRoadsTest, UndoToTheSavedTextOverAChangedDiskNeverReloads) {
  const QString elsewhere = project.write(QStringLiteral("elsewhere.txt"), "elsewhere = 1\n");
  const QString link = project.file(QStringLiteral("link.txt"));
  ASSERT_TRUE(QFile::link(notes, link));
  struct Case {
    const char* why;
    QString open;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"the file rewritten", notes, [&] { project.write(QStringLiteral("notes.txt"), "v = 2\n"); }},
      {"the link pointed at another file", link,
       [&] {
         ASSERT_TRUE(QFile::remove(link));
         ASSERT_TRUE(QFile::link(elsewhere, link));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    project.write(QStringLiteral("notes.txt"), "v = 1\n");
    window.edited = false;
    ASSERT_NE(roads.open(c.open, OpenRoad::Explorer), Opened::Cancelled);
    window.text = QStringLiteral("v = 1\n");
    window.undo.clear();
    window.redo.clear();
    doc.loaded(c.open, **read_file_record(c.open));
    type(QStringLiteral("# typed "));
    c.change();
    roads.look(LookTrigger::Watcher);
    window.answer_looks(roads);
    ASSERT_EQ(doc.disk(), DiskState::Changed);
    window.said.clear();
    window.replaces.clear();
    // Ctrl+Z back to the loaded text.
    ASSERT_TRUE(undo());
    window.answer_looks(roads);
    window.run_retries();
    EXPECT_EQ(window.text, QStringLiteral("v = 1\n")) << "the undo's text, not the disk's";
    EXPECT_TRUE(window.replaces.empty()) << "no reload";
    EXPECT_EQ(doc.state(), (OpenFileState{TextState::Undone, DiskState::Changed}));
    ASSERT_FALSE(window.said.isEmpty());
    EXPECT_TRUE(window.said.back().contains(QStringLiteral("Ctrl+Y brings your typing back"))) << window.said.back().toStdString();
    // Another look meanwhile (the watcher's settle pass) leaves it too.
    roads.look(LookTrigger::Watcher);
    window.answer_looks(roads);
    EXPECT_TRUE(window.replaces.empty());
    // Ctrl+Y: the typing is back, still over the changed disk.
    ASSERT_TRUE(redo());
    EXPECT_EQ(window.text, QStringLiteral("# typed v = 1\n"));
    EXPECT_EQ(doc.state(), (OpenFileState{TextState::Typed, DiskState::Changed}));
    EXPECT_EQ(doc.before_save(c.open).check, SaveCheck::AskChanged) << "its save asks";
  }
}

// The table walked: every road through every state of the open file (the
// editor clean, back at the saved text by Undo, typed, holding a recovered
// text whole or cut short; the disk the same, changed or deleted), each
// road taken as the window takes it, with the questions left at their
// defaults. The letters are the spec: A applies, K keeps the user's text
// (the road yields and says so), T tells (the text stays, the disk is
// marked), Q asks first, W waits. For each cell: the text kept or written
// only where the user chose, the question asked or none, the final line.
TEST_F(OpenFileRoadsTest, TheTableWalksEveryRoadThroughEveryState) {
  // Per road: for each text state (clean, undone, typed, recovered whole,
  // recovered cut) the answers with the disk the same, changed, deleted.
  const std::map<FileRoad, std::array<const char*, 5>> spec = {
      {FileRoad::Save, {"AQQ", "AQQ", "AQQ", "AQQ", "QQQ"}},
      {FileRoad::UndoRedo, {"AAA", "AAA", "AAA", "AAA", "AAA"}},
      {FileRoad::Reload, {"AAA", "AAA", "AAA", "AAA", "AAA"}},
      {FileRoad::WatcherLook, {"AAT", "ATT", "ATT", "ATT", "ATT"}},
      {FileRoad::ModelWritesThisFile, {"AAT", "ATT", "ATT", "ATT", "ATT"}},
      {FileRoad::ModelWritesOtherFile, {"AAK", "KKK", "KKK", "KKK", "KKK"}},
      {FileRoad::SessionRestore, {"AAK", "KKK", "KKK", "KKK", "KKK"}},
      {FileRoad::StartupOffer, {"QQQ", "QQQ", "QQQ", "WWW", "WWW"}},
      {FileRoad::Exit, {"AAQ", "AAQ", "QQQ", "QQQ", "QQQ"}},
      {FileRoad::StopSignal, {"AAQ", "AAQ", "QQQ", "QQQ", "QQQ"}},
  };
  const QString loaded = QStringLiteral("v = 1\n");
  const QString recovered_text = QStringLiteral("# recovered v = 1\n");
  const CutShortText cut{2 * 1024 * 1024, 24 * 1024 * 1024};
  test::TempDir app;
  // The roads that look at the disk make its state themselves: the text
  // state first, then the change the road finds.
  const auto change_disk = [&](DiskState disk, bool by_model) {
    if (disk == DiskState::Changed) {
      if (by_model) {
        ASSERT_TRUE(files.write_file(notes, QStringLiteral("by the model\n")));
      } else {
        project.write(QStringLiteral("notes.txt"), "changed outside\n");
      }
    } else if (disk == DiskState::Deleted) {
      ASSERT_TRUE(QFile::remove(notes));
    }
    roads.look(by_model ? LookTrigger::OwnWrite : LookTrigger::Watcher);
    window.answer_looks(roads);
  };
  const auto enter = [&](TextState text, DiskState disk) {
    project.write(QStringLiteral("notes.txt"), "v = 1\n");
    project.write(QStringLiteral("other.txt"), "o = 1\n");
    if (doc.path() != notes) {
      ASSERT_EQ(roads.open(notes, OpenRoad::Explorer), Opened::Loaded);
    }
    window.text = loaded;
    window.edited = false;
    window.undo.clear();
    window.redo.clear();
    doc.loaded(notes, **read_file_record(notes));
    // Clean over a changed disk: typed, the change told, then the typing
    // dropped with no redo left (an undo that cannot come back).
    const bool clean_over_change = text == TextState::Clean && disk == DiskState::Changed;
    if (text == TextState::Typed || text == TextState::Undone || clean_over_change) type(QStringLiteral("# typed "));
    if (recovered(text)) {
      RecoveredText r;
      r.original_path = notes;
      r.text = recovered_text;
      r.copy_name = QStringLiteral("notes.recovery.json");
      r.based_on = **read_file_record(notes);
      if (text == TextState::RecoveredCut) r.cut = cut;
      roads.take_recovered_text(r);
    }
    change_disk(disk, false);
    if (text == TextState::Undone) undo();
    if (clean_over_change) {
      window.text = loaded;
      window.edited = false;
      window.undo.clear();
      roads.edits_now(false, false);
    }
    window.run_retries();
    ASSERT_EQ(doc.state(), (OpenFileState{text, disk})) << "the state entered";
    window.said.clear();
    window.asked.clear();
    window.replaces.clear();
    window.removed_copies.clear();
  };
  const auto disk_now = [&]() -> std::optional<QString> {
    if (!QFileInfo::exists(notes)) return std::nullopt;
    return disk(QStringLiteral("notes.txt"));
  };

  for (const auto& [road, rows] : spec) {
    for (const TextState text : kAllTextStates) {
      for (const DiskState disk_state : kAllDiskStates) {
        const char expected = rows[static_cast<size_t>(text)][static_cast<size_t>(disk_state)];
        SCOPED_TRACE(std::string(file_road_name(road)) + " / " + text_state_name(text) + ", " +
                     disk_state_name(disk_state) + " -> " + expected);
        // The table in code answers as the spec says (a question up makes
        // a start-up offer wait whatever the state).
        const RoadRule rule = road_rule({text, disk_state}, road);
        const RoadAct act = expected == 'A'   ? RoadAct::Apply
                            : expected == 'K' ? RoadAct::Keep
                            : expected == 'T' ? RoadAct::Tell
                            : expected == 'Q' ? RoadAct::Ask
                                              : RoadAct::Wait;
        EXPECT_EQ(rule.act, act);
        if (road == FileRoad::StartupOffer) {
          EXPECT_EQ(road_rule({text, disk_state}, road, true).act, RoadAct::Wait);
          continue;  // the window's offer: its own window test
        }
        const bool looks = road == FileRoad::WatcherLook || road == FileRoad::ModelWritesThisFile;
        enter(text, looks ? DiskState::Same : disk_state);
        const QString before = window.text;
        const std::optional<QString> disk_before = disk_now();
        if (road == FileRoad::Exit) {
          // The header in each state: its longest form and its caption name
          // the whole state (a narrow header shows a shorter form).
          const EditorHeader header = editor_header(doc);
          const QString whole = header.forms.join(QLatin1Char('|')) + QLatin1Char('|') + header.tooltip;
          EXPECT_EQ(header.forms.last(), holds_unsaved_text({text, disk_state}) ? QStringLiteral("EDITOR ●")
                                                                               : QStringLiteral("EDITOR"));
          if (recovered(text)) {
            EXPECT_TRUE(header.forms[0].contains(QStringLiteral("recovered")) &&
                        header.tooltip.startsWith(QStringLiteral("Recovered text")))
                << whole.toStdString();
          }
          if (text == TextState::RecoveredCut) {
            EXPECT_TRUE(header.forms[0].contains(QStringLiteral("2.0 MB of 24.0 MB were written")) &&
                        header.tooltip.contains(QStringLiteral("2.0 MB of 24.0 MB were written")))
                << whole.toStdString();
          }
          if (text == TextState::Undone) {
            EXPECT_TRUE(header.tooltip.contains(QStringLiteral("Redo away"))) << whole.toStdString();
          }
          if (disk_state == DiskState::Changed) {
            EXPECT_TRUE(header.forms[0].endsWith(QStringLiteral("changed on disk")) &&
                        header.tooltip.contains(QStringLiteral("changed on disk by another program")))
                << whole.toStdString();
          }
          if (disk_state == DiskState::Deleted) {
            EXPECT_TRUE(header.forms[0].endsWith(QStringLiteral("deleted on disk"))) << whole.toStdString();
          }
        }
        switch (road) {
          case FileRoad::Save: {
            const bool saved = window.save_open_file();
            EXPECT_EQ(saved, expected == 'A');
            if (expected == 'A') {
              EXPECT_EQ(disk_now(), before) << "written where the user chose";
            } else {
              ASSERT_EQ(window.asked.size(), 1) << window.asked.join(QLatin1Char('|')).toStdString();
              const QString& q = window.asked.back();
              if (text == TextState::RecoveredCut) {
                EXPECT_TRUE(q.contains(QStringLiteral("2.0 MB of 24.0 MB were written"))) << q.toStdString();
                EXPECT_TRUE(q.contains(disk_state == DiskState::Same      ? QStringLiteral("is unchanged")
                                       : disk_state == DiskState::Changed ? QStringLiteral("was changed")
                                                                          : QStringLiteral("not on disk")))
                    << q.toStdString();
              }
              EXPECT_EQ(disk_now(), disk_before) << "its default writes nothing";
              EXPECT_EQ(window.text, before);
            }
            break;
          }
          case FileRoad::UndoRedo: {
            const bool undid = undo();
            window.run_retries();
            if (undid) {
              ASSERT_TRUE(redo());
              window.run_retries();
            } else if (redo()) {
              window.run_retries();
              ASSERT_TRUE(undo());
              window.run_retries();
            }
            EXPECT_EQ(window.text, before) << "Redo (or Undo) brings it back";
            EXPECT_TRUE(window.replaces.empty()) << "no reload";
            EXPECT_TRUE(window.asked.isEmpty());
            EXPECT_EQ(disk_now(), disk_before);
            // Whichever way it went, the editor was back at the saved text
            // once over the changed disk: a line offers Reload.
            const bool back_at_saved_over_change = disk_state == DiskState::Changed && text != TextState::Clean;
            EXPECT_EQ(window.said.join(QLatin1Char('|')).contains(QStringLiteral("is back at the text")),
                      back_at_saved_over_change)
                << window.said.join(QLatin1Char('|')).toStdString();
            break;
          }
          case FileRoad::Reload: {
            const bool reloaded = roads.reload(notes, TextReplace::UsersReload);
            EXPECT_EQ(reloaded, disk_before.has_value());
            if (reloaded) {
              EXPECT_EQ(window.text, *disk_before);
              EXPECT_EQ(window.undo.back(), before) << "what the editor held is an undo away";
            } else {
              EXPECT_EQ(window.text, before);
              EXPECT_TRUE(window.said.back().contains(QStringLiteral("Editor reload error")));
            }
            break;
          }
          case FileRoad::WatcherLook:
          case FileRoad::ModelWritesThisFile: {
            const bool by_model = road == FileRoad::ModelWritesThisFile;
            if (by_model && disk_state != DiskState::Deleted) {
              if (disk_state == DiskState::Changed) {
                ASSERT_TRUE(files.write_file(notes, QStringLiteral("by the model\n")));
              }
              (void)roads.open(notes, OpenRoad::ModelReply);
              window.answer_looks(roads);
            } else {
              change_disk(disk_state, by_model);
            }
            EXPECT_TRUE(window.asked.isEmpty()) << "never asks";
            if (expected == 'A' && disk_state == DiskState::Changed) {
              EXPECT_EQ(std::optional<QString>(window.text), disk_now()) << "a clean editor shows the disk";
            } else {
              EXPECT_EQ(window.text, before) << "the text stays";
            }
            if (expected == 'T') {
              EXPECT_EQ(doc.disk(), disk_state);
              ASSERT_FALSE(window.said.isEmpty());
              EXPECT_TRUE(window.said.back().contains(disk_state == DiskState::Deleted ? QStringLiteral("deleted on disk")
                                                                                      : QStringLiteral("changed on disk")))
                  << window.said.back().toStdString();
            }
            break;
          }
          case FileRoad::ModelWritesOtherFile:
          case FileRoad::SessionRestore: {
            const bool by_model = road == FileRoad::ModelWritesOtherFile;
            if (by_model) {
              ASSERT_TRUE(files.write_file(other, QStringLiteral("o = 2\n")));
            }
            const Opened opened = roads.open(other, by_model ? OpenRoad::ModelReply : OpenRoad::Session);
            EXPECT_TRUE(window.asked.isEmpty()) << "never asks";
            EXPECT_EQ(disk_now(), disk_before);
            if (expected == 'K') {
              EXPECT_EQ(opened, Opened::Kept);
              EXPECT_EQ(window.text, before);
              ASSERT_FALSE(window.said.isEmpty());
              EXPECT_TRUE(window.said.back().contains(QStringLiteral("the editor keeps notes.txt")))
                  << window.said.back().toStdString();
            } else {
              EXPECT_EQ(opened, Opened::Loaded);
              EXPECT_EQ(doc.path(), other);
            }
            break;
          }
          case FileRoad::Exit: {
            window.unsaved_answer = UnsavedAnswer::Cancel;
            EXPECT_EQ(roads.confirm_discard(), expected == 'A');
            EXPECT_EQ(window.asked.size(), expected == 'Q' ? 1 : 0);
            if (expected == 'Q' && recovered(text)) {
              EXPECT_TRUE(window.asked.back().contains(QStringLiteral("removes its recovery copy")))
                  << window.asked.back().toStdString();
            }
            EXPECT_EQ(window.text, before);
            EXPECT_EQ(disk_now(), disk_before);
            break;
          }
          case FileRoad::StopSignal: {
            // Nobody answers: the text is kept, into its file only when the
            // disk agrees and it is not a text cut short.
            session_keep(app, before, expected, text, disk_state, disk_before);
            break;
          }
          case FileRoad::StartupOffer:
            break;
        }
      }
    }
  }
}
}  // namespace
}  // namespace zelo::workspace
