// Stop signals in the real window: the close they start never drops
// unsaved text. Nobody answering the question keeps the text (saved where
// the disk agrees with what the editor loaded, else a recovery copy in the
// application folder); Cancel keeps the window; a further signal keeps the
// text without asking. The next start offers recovered text beside the
// file's own.
#include <QTest>
#include <QTextDocument>

#include "core/session/recovery_copies.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

using ui::dialogs::RecoveredTextChoice;
using ui::dialogs::SaveChoice;

class StopSignalTest : public ProjectWindowTest {
 public:
  // Public: the cases of a table prepare the window through them.
  using ProjectWindowTest::project;
  session::RecoveryCopies copies() const { return session::RecoveryCopies(home.path()); }

  // main.py open with typed text in front of what the disk holds.
  QString edited_file() {
    const QString file = open_project_file(QStringLiteral("main.py"), "print('disk')\n");
    QTest::keyClicks(window->editor_text, QStringLiteral("x = 1  # typed "));
    EXPECT_TRUE(window->editor_text->document()->isModified());
    return file;
  }
  // An untitled buffer with typed text, a project open.
  void edited_untitled() {
    EXPECT_TRUE(window->_activate_project_root(project.path()));
    QTest::keyClicks(window->editor_text, QStringLiteral("draft"));
    EXPECT_TRUE(window->editor_text->document()->isModified());
  }
  // Nobody answers: the fake clock runs up to the deadline while the
  // question is open; the window must still be waiting just before it.
  void nobody_answers() {
    dialogs->while_timed_question_open = [this] {
      scheduler->advance(std::chrono::milliseconds(options.stop_question_answer_after.count() - 1));
      EXPECT_FALSE(window->closing()) << "closed before the deadline";
      scheduler->advance(std::chrono::milliseconds(1));
    };
  }
  static constexpr const char* kTyped = "x = 1  # typed print('disk')\n";
};

TEST_F(StopSignalTest, NobodyAnsweringKeepsTheTextWhereverItCanGoAndCloses) {
  struct Case {
    const char* name;
    std::function<void(StopSignalTest&)> prepare;
    // main.py afterwards; the text of the recovery copy (null: none).
    const char* on_disk;
    const char* copied;
  };
  const Case cases[] = {
      {"the disk agrees: saved into the file", [](StopSignalTest& t) { t.edited_file(); }, kTyped, nullptr},
      {"another program wrote the file: a copy, the file untouched",
       [](StopSignalTest& t) {
         t.edited_file();
         t.project.write(QStringLiteral("main.py"), "print('theirs')\n");
       },
       "print('theirs')\n", kTyped},
      {"the file was deleted: a copy",
       [](StopSignalTest& t) {
         t.edited_file();
         QFile::remove(t.project.file(QStringLiteral("main.py")));
       },
       nullptr, kTyped},
      {"an untitled buffer: a copy", [](StopSignalTest& t) { t.edited_untitled(); }, nullptr, "draft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.reset();
    now_ms = 0;
    QFile::remove(project.file(QStringLiteral("main.py")));
    for (const auto& copy : copies().list()) ASSERT_TRUE(copies().remove(copy.name));
    dialogs->questions.clear();
    dialogs->timed_question_ms.clear();
    session = std::make_shared<CountingSessionHooks>();
    options.session = session;
    auto& w = ready_window();
    c.prepare(*this);
    nobody_answers();
    w.on_stop_signal();
    ASSERT_EQ(dialogs->timed_question_ms.size(), 1u) << "the signal's question answers itself";
    EXPECT_LE(dialogs->timed_question_ms[0], 4000) << "a logout waits a few seconds at most";
    EXPECT_EQ(dialogs->questions.back().text, QStringLiteral("%1 has unsaved changes. Save them?")
                                                  .arg(c.copied && QString::fromLatin1(c.copied) == "draft"
                                                           ? QStringLiteral("Untitled")
                                                           : QStringLiteral("main.py")));
    EXPECT_TRUE(w.closing());
    EXPECT_EQ(session->saves, 1) << "the close road ran";
    if (c.on_disk) {
      EXPECT_EQ(project.read(QStringLiteral("main.py")), QByteArray(c.on_disk));
    } else {
      EXPECT_FALSE(project.exists(QStringLiteral("main.py")));
    }
    const auto kept = copies().list();
    if (c.copied) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].text, QString::fromUtf8(c.copied));
      EXPECT_TRUE(QFileInfo(copies().folder()).absoluteFilePath().startsWith(home.path()));
    } else {
      EXPECT_TRUE(kept.empty());
    }
    EXPECT_EQ(process_ends, 0);
  }
}

TEST_F(StopSignalTest, CancelKeepsTheWindowAndTheNextSignalKeepsTheTextWithoutAsking) {
  auto& w = ready_window();
  edited_file();
  project.write(QStringLiteral("main.py"), "print('theirs')\n");
  dialogs->timed_answer = SaveChoice::Cancel;
  w.on_stop_signal();
  EXPECT_FALSE(w.closing());
  EXPECT_FALSE(w.isHidden());
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));
  EXPECT_TRUE(w.editor_text->document()->isModified());
  EXPECT_EQ(session->saves, 0);
  EXPECT_TRUE(status_text().startsWith(QStringLiteral("Stop cancelled"))) << status_text().toStdString();

  // File > Exit keeps its own question, without a deadline.
  w.window_commands().quit_app();
  EXPECT_EQ(dialogs->timed_question_ms.size(), 1u);
  EXPECT_EQ(dialogs->questions.size(), 2u);
  EXPECT_FALSE(w.closing()) << "Cancel (the recording's answer) on File > Exit";

  w.on_stop_signal();
  EXPECT_EQ(dialogs->questions.size(), 2u) << "the second signal asks nothing";
  EXPECT_TRUE(w.closing());
  EXPECT_EQ(project.read(QStringLiteral("main.py")), "print('theirs')\n");
  const auto kept = copies().list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QString::fromLatin1(kTyped));
  EXPECT_EQ(kept[0].original_path, project.file(QStringLiteral("main.py")));
  EXPECT_EQ(kept[0].project_root, project.path());
  EXPECT_TRUE(kept[0].reason.contains(QStringLiteral("changed on disk")));
}

TEST_F(StopSignalTest, AFurtherSignalWhileTheQuestionIsOpenKeepsTheTextAndEndsAtOnce) {
  auto& w = ready_window();
  edited_untitled();
  dialogs->while_timed_question_open = [&] { w.on_stop_signal(); };
  w.on_stop_signal();
  EXPECT_EQ(process_ends, 1);
  const auto kept = copies().list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QStringLiteral("draft"));
}

TEST_F(StopSignalTest, WithoutUnsavedTextTheCloseRunsAndAFurtherSignalEndsAtOnce) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("main.py"), "print('disk')\n");
  w.on_stop_signal();
  EXPECT_TRUE(dialogs->questions.empty());
  EXPECT_TRUE(w.closing());
  EXPECT_EQ(session->saves, 1);
  EXPECT_EQ(process_ends, 0);
  w.on_stop_signal();
  EXPECT_EQ(process_ends, 1);
  EXPECT_TRUE(copies().list().empty());
}

// Save on the stop's question that fails keeps everything, as on File >
// Exit; the next signal then puts the text in a copy.
TEST_F(StopSignalTest, AFailedSaveOnTheQuestionKeepsTheWindowThenASignalKeepsTheText) {
  auto& w = ready_window();
  edited_file();
  // A folder where the file was: every write of it fails.
  QFile::remove(project.file(QStringLiteral("main.py")));
  project.write(QStringLiteral("main.py/inside"), "x");
  dialogs->timed_answer = SaveChoice::Save;
  w.on_stop_signal();
  EXPECT_FALSE(w.closing());
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));
  w.on_stop_signal();
  EXPECT_TRUE(w.closing());
  const auto kept = copies().list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QString::fromLatin1(kTyped));
}

// Nowhere to keep the text (the recovery folder cannot be made, the file
// changed on disk): the window stays and says why.
TEST_F(StopSignalTest, TextThatCannotBeKeptAnywhereKeepsTheWindowOpen) {
  auto& w = ready_window();
  edited_file();
  project.write(QStringLiteral("main.py"), "print('theirs')\n");
  home.write(QStringLiteral("recovery"), "a file where the folder goes");
  nobody_answers();
  w.on_stop_signal();
  EXPECT_FALSE(w.closing());
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));
  EXPECT_EQ(project.read(QStringLiteral("main.py")), "print('theirs')\n");
  EXPECT_TRUE(chat_text().contains(QStringLiteral("[ERROR] Unsaved text of main.py could not be kept")))
      << chat_text().toStdString();
}

// --- the offer at the next start ---

session::RecoveryCopy copy_for(const std::optional<QString>& path, const QString& text) {
  session::RecoveryCopy copy;
  copy.original_path = path;
  copy.reason = QStringLiteral("the file was changed on disk");
  copy.text = text;
  return copy;
}

TEST_F(StopSignalTest, TheNextStartOffersTheTextBesideTheFilesAndOpenOverwritesNothing) {
  const QString file = project.write(QStringLiteral("main.py"), "print('theirs')\n");
  ASSERT_TRUE(copies().write(copy_for(file, QStringLiteral("mine\n"))));
  dialogs->recovered_choices = {RecoveredTextChoice::Open};
  auto& w = make_window();
  w._activate_project_root(project.path());
  advance_to(1100);  // the load at 500 ms, the offer 600 ms after it
  ASSERT_EQ(dialogs->offers.size(), 1u);
  const auto& offer = dialogs->offers[0];
  EXPECT_EQ(offer.recovered_text, QStringLiteral("mine\n"));
  EXPECT_EQ(offer.disk_text, QStringLiteral("print('theirs')\n")) << "shown beside the file's text";
  EXPECT_EQ(offer.file_label, file);
  EXPECT_EQ(offer.reason, QStringLiteral("the file was changed on disk"));

  EXPECT_EQ(w.current_file(), file);
  EXPECT_EQ(editor_text(), QStringLiteral("mine\n"));
  EXPECT_TRUE(w.editor_text->document()->isModified()) << "in the editor, not saved";
  EXPECT_EQ(project.read(QStringLiteral("main.py")), "print('theirs')\n");
  EXPECT_EQ(copies().list().size(), 1u) << "the copy stays until its text is saved";
  w.editor_text->undo();
  EXPECT_EQ(editor_text(), QStringLiteral("print('theirs')\n")) << "one undo shows the disk's text";
  w.editor_text->redo();
  w.window_commands().save_file();
  EXPECT_EQ(project.read(QStringLiteral("main.py")), "mine\n");
  EXPECT_TRUE(copies().list().empty()) << "saved: the copy goes";
}

// A recovered text in the editor is still only in its copy: a window that
// ends without a save (a crash) leaves the copy, offered again; the user's
// Discard at the close removes it, and so does a stop that saves the text
// into its file.
TEST_F(StopSignalTest, ARecoveryCopyGoesOnlyWhenItsTextIsSavedOrDiscarded) {
  const QString file = project.write(QStringLiteral("main.py"), "print('disk')\n");
  ASSERT_TRUE(copies().write(copy_for(file, QStringLiteral("recovered\n"))));
  struct Case {
    const char* how_the_window_ends;
    std::function<void(ui::window::MainWindow&)> end;
    size_t copies_left;
    const char* on_disk;
  };
  const Case cases[] = {
      {"it is gone without a close (a crash)", [](ui::window::MainWindow&) {}, 1u, "print('disk')\n"},
      {"File > Exit, the text discarded",
       [this](ui::window::MainWindow& w) {
         dialogs->save_choice = SaveChoice::Discard;
         w.window_commands().quit_app();
         EXPECT_TRUE(w.closing());
       },
       0u, "print('disk')\n"},
      {"File > Exit cancelled, then a stop nobody answers: saved where the disk agrees",
       [this](ui::window::MainWindow& w) {
         dialogs->save_choice = SaveChoice::Cancel;
         w.window_commands().quit_app();
         nobody_answers();
         w.on_stop_signal();
         EXPECT_TRUE(w.closing());
       },
       0u, "recovered\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how_the_window_ends);
    window.reset();
    now_ms = 0;
    dialogs->recovered_choices = {RecoveredTextChoice::Open};
    dialogs->offers.clear();
    auto& w = make_window();
    w._activate_project_root(project.path());
    advance_to(1100);
    ASSERT_EQ(dialogs->offers.size(), 1u);
    ASSERT_EQ(editor_text(), QStringLiteral("recovered\n"));
    c.end(w);
    window.reset();
    const auto left = copies().list();
    ASSERT_EQ(left.size(), c.copies_left);
    if (!left.empty()) {
      EXPECT_EQ(left[0].text, QStringLiteral("recovered\n")) << "the text is still somewhere";
    }
    EXPECT_EQ(project.read(QStringLiteral("main.py")), QByteArray(c.on_disk));
    project.write(QStringLiteral("main.py"), "print('disk')\n");
    for (const auto& copy : copies().list()) ASSERT_TRUE(copies().remove(copy.name));
    ASSERT_TRUE(copies().write(copy_for(file, QStringLiteral("recovered\n"))));
  }
}

TEST_F(StopSignalTest, LaterKeepsACopyDiscardRemovesItAndAnUntitledTextOpensUntitled) {
  auto& w = ready_window();
  ASSERT_TRUE(copies().write(copy_for(project.file(QStringLiteral("gone.py")), QStringLiteral("one"))));
  ASSERT_TRUE(copies().write(copy_for(std::nullopt, QStringLiteral("two"))));
  dialogs->recovered_choices = {RecoveredTextChoice::Later, RecoveredTextChoice::Discard};
  w.offer_recovered_text();
  ASSERT_EQ(dialogs->offers.size(), 2u);
  EXPECT_FALSE(dialogs->offers[0].disk_text.has_value());
  EXPECT_EQ(dialogs->offers[0].disk_note, QStringLiteral("The file is not on disk any more"));
  EXPECT_EQ(dialogs->offers[1].file_label, QStringLiteral("Untitled"));
  auto left = copies().list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].text, QStringLiteral("one")) << "Later keeps it for the next start";
  w.offer_recovered_text();
  EXPECT_EQ(dialogs->offers.size(), 2u) << "each copy is offered once in a run";

  // At the next start, a file that is gone opens as an untitled buffer
  // with the text.
  window.reset();
  now_ms = 0;
  auto& next = ready_window();
  dialogs->recovered_choices = {RecoveredTextChoice::Open};
  next.offer_recovered_text();
  ASSERT_EQ(dialogs->offers.size(), 3u);
  EXPECT_EQ(next.current_file(), std::nullopt);
  EXPECT_EQ(editor_text(), QStringLiteral("one"));
  EXPECT_TRUE(next.editor_text->document()->isModified());
  EXPECT_EQ(copies().list().size(), 1u) << "until the text is saved or discarded";
  next.offer_recovered_text();
  EXPECT_EQ(dialogs->offers.size(), 3u) << "never while its text is in the editor";
}

// Open with other unsaved text in the editor asks first; Cancel keeps both.
TEST_F(StopSignalTest, OpeningRecoveredTextOverOtherUnsavedTextAsksFirst) {
  auto& w = ready_window();
  edited_file();
  ASSERT_TRUE(copies().write(copy_for(std::nullopt, QStringLiteral("kept"))));
  dialogs->recovered_choices = {RecoveredTextChoice::Open};
  dialogs->save_choice = SaveChoice::Cancel;
  w.offer_recovered_text();
  EXPECT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped));
  EXPECT_EQ(copies().list().size(), 1u);
}

// Cancel at the unsaved-text question before a recovered text: the line
// says the text was not opened and where its copy lies, and the next copy
// is still offered.
TEST_F(StopSignalTest, ACancelledOpenSaysWhereTheCopyLiesAndTheOtherCopiesAreStillOffered) {
  auto& w = ready_window();
  edited_file();
  ASSERT_TRUE(copies().write(copy_for(project.file(QStringLiteral("first.py")), QStringLiteral("first"))));
  ASSERT_TRUE(copies().write(copy_for(std::nullopt, QStringLiteral("second"))));
  const auto listed = copies().list();
  ASSERT_EQ(listed.size(), 2u);
  dialogs->recovered_choices = {RecoveredTextChoice::Open, RecoveredTextChoice::Later};
  dialogs->save_choice = SaveChoice::Cancel;
  w.offer_recovered_text();
  EXPECT_EQ(editor_text(), QString::fromLatin1(kTyped)) << "the user's typing stays";
  ASSERT_EQ(dialogs->offers.size(), 2u) << "the other copy is still offered";
  EXPECT_EQ(dialogs->offers[1].recovered_text, QStringLiteral("second"));
  const QString copy_path = QDir::toNativeSeparators(QDir(copies().folder()).filePath(listed[0].name));
  EXPECT_TRUE(chat_text().contains(QStringLiteral("System: The recovered text of first.py was not opened: the editor "
                                                  "keeps its unsaved text. The recovered text stays in %1 and is "
                                                  "offered again at the next start.")
                                       .arg(copy_path)))
      << chat_text().toStdString();
  EXPECT_EQ(copies().list().size(), 2u) << "nothing is lost";
}

// A recovered text of a file the open project does not hold opens as
// Untitled: the line says so and that Save asks where in the project to
// save it, which is what Save then does; the file itself is never written.
TEST_F(StopSignalTest, ARecoveredTextOfAFileOutsideTheProjectSaysWhatSaveWillDo) {
  TempDir outside;
  const QString file = outside.write(QStringLiteral("notes.txt"), "the whole text of the notes\n");
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  session::RecoveryCopy copy = copy_for(file, QStringLiteral("the whole te"));
  copy.cut = workspace::CutShortText{12, 28};
  ASSERT_TRUE(copies().write(copy));
  dialogs->recovered_choices = {RecoveredTextChoice::Open};
  w.offer_recovered_text();
  EXPECT_EQ(w.current_file(), std::nullopt);
  EXPECT_EQ(editor_text(), QStringLiteral("the whole te"));
  EXPECT_FALSE(chat_text().contains(QStringLiteral("Save asks before it writes it over the file"))) << chat_text().toStdString();
  EXPECT_TRUE(chat_text().contains(
      QStringLiteral("System: The recovered text of notes.txt is in the editor as Untitled, not saved yet: %1 lies outside "
                     "the open project, so Save asks where in the open project to save it. It is cut short (")
          .arg(QDir::toNativeSeparators(file))))
      << chat_text().toStdString();
  // Save asks where; a place outside the project is refused, one inside
  // gets the text.
  dialogs->chosen = file;
  w.window_commands().save_file();
  EXPECT_EQ(outside.read(QStringLiteral("notes.txt")), "the whole text of the notes\n");
  EXPECT_TRUE(w.editor_text->document()->isModified()) << "not saved";
  dialogs->chosen = project.file(QStringLiteral("notes.txt"));
  w.window_commands().save_file();
  EXPECT_FALSE(w.editor_text->document()->isModified());
  EXPECT_EQ(project.read(QStringLiteral("notes.txt")), "the whole te");
  EXPECT_EQ(outside.read(QStringLiteral("notes.txt")), "the whole text of the notes\n");
}

}  // namespace
}  // namespace zelo::test::window
