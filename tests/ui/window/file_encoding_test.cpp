// A file keeps its bytes in the real window: opened, typed into and saved,
// every byte outside the edit is what it was (encoding, byte-order mark,
// line endings), the status bar names the file's encoding and line ending,
// and a save that would change more than the edit asks first; Cancel
// writes nothing.
#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextCursor>
#include <functional>

#include "core/session/recovery_copies.h"
#include "project_fixture.h"
#include "ui/window/menu_bar.h"

namespace zelo::test::window {
namespace {

using ui::dialogs::SaveChoice;

template <size_t N>
QByteArray on_disk(const char (&bytes)[N]) {
  return QByteArray(bytes, static_cast<int>(N - 1));
}

class FileEncodingTest : public ProjectWindowTest {
 public:
  using ProjectWindowTest::project;
  using ProjectWindowTest::dialogs;

  // Types at the very end of the editor's text, as a user who pressed
  // Ctrl+End would. Each character is a key whose text it is (QTest's own
  // typing knows ASCII keys only).
  void type_at_end(const QString& typed) {
    window->editor_text->moveCursor(QTextCursor::End);
    for (const QChar c : typed)
      QTest::sendKeyEvent(QTest::Click, window->editor_text, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  void press_ctrl_s() {
    QApplication::setActiveWindow(window.get());
    window->editor_text->setFocus();
    QTest::keyClick(window->editor_text, Qt::Key_S, Qt::ControlModifier);
  }
  void trigger_file_menu(const QString& entry) {
    for (QAction* a : window->menu_bar->category_menu(QStringLiteral("File"))->actions())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == entry) a->trigger();
  }
};

// Files of every form, each opened from the explorer, a word (or letters
// of its language) typed at the end, saved with Ctrl+S.
TEST_F(FileEncodingTest, EachFileIsSavedBackWithOnlyTheWordAdded) {
  struct Case {
    const char* name;
    QByteArray bytes;
    QString encoding;
    QString ending;
    // The file after the save; empty: the bytes plus `typed` in the file's
    // encoding (`word`).
    QByteArray saved;
    QByteArray word = QByteArrayLiteral("word");
    // The save asks first (answered "Save Anyway").
    bool asks = false;
    QString encoding_after;
    QString typed = QStringLiteral("word");
  };
  const Case cases[] = {
      {"utf8.txt", on_disk("Merhaba d\xc3\xbcnya\n\xc4\x9f\xc3\xbc\xc5\x9f\n"), "UTF-8", "LF"},
      {"bom.txt", on_disk("\xef\xbb\xbfg\xc3\xbcl\n"), "UTF-8 with BOM", "LF"},
      {"utf16.txt", on_disk("\xff\xfe" "a\x00\x1f\x01\x0d\x00\x0a\x00"), "UTF-16 LE with BOM", "CRLF", {},
       on_disk("w\0o\0r\0d\0")},
      {"latin1.txt", on_disk("caf\xe9 cr\xe8me\n"), "Windows-1252", "LF"},
      // One short line each, the letters typed in their own encoding.
      {"sifre.py", on_disk("# \xfeifre"), "Windows-1254", "LF", {}, on_disk(" \xfe \xf0 \xfd \xdd"), false, {},
       QString::fromUtf8(" ş ğ ı İ")},
      {"yil.txt", on_disk("a\xf1o nuevo"), "Windows-1252", "LF", {}, on_disk(" \xf1 \xe9"), false, {},
       QString::fromUtf8(" ñ é")},
      {"turkish.txt",
       on_disk("\x93G\xfcne\xfeli g\xfcnler ge\xe7ti; \xfeimdi so\xf0uk k\xfd\xfe geldi.\x94 \x85 10\x80\x0d\x0a\xd6\xf0"
               "retmen \xddstanbul'da.\x0d\x0a"),
       "Windows-1254", "CRLF"},
      {"crlf.py", on_disk("x = 1\r\ny = 2\r\n"), "UTF-8", "CRLF"},
      {"mixed.txt", on_disk("a\r\nb\nc\r\nd\n"), "UTF-8", "Mixed"},
      {"invalid.txt", on_disk("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nbozuk \xff bayt\n"), "UTF-8 (1 invalid byte)", "LF",
       on_disk("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nbozuk \xef\xbf\xbd bayt\nword"), "word", true, "UTF-8"},
  };
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs->questions.clear();
    dialogs->yes_no_answer = c.asks;
    const QString file = project.write(QString::fromLatin1(c.name), c.bytes);
    w._on_file_select(file);
    EXPECT_EQ(status_item("encoding"), c.encoding);
    EXPECT_EQ(status_item("line_ending"), c.ending);
    type_at_end(c.typed);
    press_ctrl_s();
    EXPECT_EQ(dialogs->questions.size(), c.asks ? 1u : 0u);
    const QByteArray expected = c.saved.isEmpty() ? c.bytes + c.word : c.saved;
    EXPECT_EQ(project.read(QString::fromLatin1(c.name)).toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_FALSE(w.editor_text->document()->isModified());
    EXPECT_EQ(status_text(), QStringLiteral("Saved: %1").arg(QString::fromLatin1(c.name)));
    EXPECT_EQ(status_item("encoding"), c.encoding_after.isEmpty() ? c.encoding : c.encoding_after);
    EXPECT_EQ(status_item("line_ending"), c.ending);
    // Saved again at once: nothing asked, nothing changed.
    dialogs->questions.clear();
    type_at_end(QStringLiteral("!"));
    press_ctrl_s();
    EXPECT_TRUE(dialogs->questions.empty());
    // "!" in the file's encoding: one byte, or one unit of the word's.
    const QByteArray bang = QByteArray("!") + QByteArray(c.word.size() / c.typed.size() - 1, '\0');
    EXPECT_EQ(project.read(QString::fromLatin1(c.name)).toHex().toStdString(), (expected + bang).toHex().toStdString());
  }
}

// Every road that saves the editor's text, from a file opened from the
// explorer or with File > Open: the Latin-1 file with CR LF line ends comes
// back with only the word added.
TEST_F(FileEncodingTest, EverySaveRoadKeepsTheFilesForm) {
  using W = ui::window::MainWindow;
  const QByteArray latin = on_disk("caf\xe9\r\ncr\xe8me\r\n");
  struct Road {
    const char* name;
    std::function<void(FileEncodingTest&, W&)> save;
    // Where the text went (relative to the project).
    const char* written_to = "latin.txt";
  };
  const Road roads[] = {
      {"Ctrl+S", [](FileEncodingTest& t, W&) { t.press_ctrl_s(); }},
      {"File > Save", [](FileEncodingTest& t, W&) { t.trigger_file_menu(QStringLiteral("Save")); }},
      {"the editor header's Save", [](FileEncodingTest&, W& w) { w.editor_save_btn->click(); }},
      {"Save As onto the open file",
       [](FileEncodingTest& t, W& w) {
         t.dialogs->chosen = t.project.file(QStringLiteral("latin.txt"));
         w.window_commands().save_file_as();
       }},
      {"Save As to a new name: the text keeps its form there",
       [](FileEncodingTest& t, W& w) {
         t.dialogs->chosen = t.project.file(QStringLiteral("copy.txt"));
         w.window_commands().save_file_as();
       },
       "copy.txt"},
      {"Save in the question of New File",
       [](FileEncodingTest& t, W& w) {
         t.dialogs->save_choice = SaveChoice::Save;
         w.window_commands().new_file();
       }},
      {"a stop signal nobody answers", [](FileEncodingTest&, W& w) { w.on_stop_signal(); }},
  };
  for (const bool from_menu : {false, true}) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.name) + (from_menu ? " / File > Open" : " / explorer"));
      window.reset();
      now_ms = 0;
      QFile::remove(project.file(QStringLiteral("copy.txt")));
      dialogs->questions.clear();
      auto& w = ready_window();
      const QString file = project.write(QStringLiteral("latin.txt"), latin);
      ASSERT_TRUE(w._activate_project_root(project.path()));
      if (from_menu) {
        dialogs->chosen = file;
        w.window_commands().open_file();
      } else {
        w._on_file_select(file);
      }
      ASSERT_EQ(w.current_file(), file);
      ASSERT_EQ(editor_text(), QString::fromUtf8("café\ncrème\n"));
      EXPECT_EQ(status_item("encoding"), "Windows-1252");
      type_at_end(QStringLiteral("word"));
      road.save(*this, w);
      EXPECT_EQ(project.read(QString::fromLatin1(road.written_to)), latin + "word");
      EXPECT_TRUE(session::RecoveryCopies(home.path()).list().empty());
      for (const auto& question : dialogs->questions) {
        EXPECT_FALSE(question.title.contains(QStringLiteral("UTF"))) << question.title.toStdString();
      }
    }
  }
}

// The file with a byte that is not UTF-8: every save road asks, naming the
// file, the encoding and what changes; Cancel writes nothing and keeps the
// edit.
TEST_F(FileEncodingTest, TheUndecodableFileAsksAndCancelLeavesItByteEqual) {
  using W = ui::window::MainWindow;
  const QByteArray damaged = on_disk("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nbozuk \xff bayt\n");
  const std::pair<const char*, std::function<void(FileEncodingTest&, W&)>> roads[] = {
      {"Ctrl+S", [](FileEncodingTest& t, W&) { t.press_ctrl_s(); }},
      {"File > Save", [](FileEncodingTest& t, W&) { t.trigger_file_menu(QStringLiteral("Save")); }},
      {"the editor header's Save", [](FileEncodingTest&, W& w) { w.editor_save_btn->click(); }},
      {"Save As onto the open file",
       [](FileEncodingTest& t, W& w) {
         t.dialogs->chosen = t.project.file(QStringLiteral("damaged.txt"));
         w.window_commands().save_file_as();
       }},
  };
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("damaged.txt"), damaged);
  type_at_end(QStringLiteral("word"));
  for (const auto& [name, save] : roads) {
    SCOPED_TRACE(name);
    dialogs->questions.clear();
    dialogs->yes_no_answer = false;
    save(*this, w);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Invalid Bytes in damaged.txt"));
    EXPECT_TRUE(dialogs->questions[0].text.startsWith(
        QStringLiteral("damaged.txt holds 1 byte that is not valid UTF-8 (first on line 2); the editor shows it as")))
        << dialogs->questions[0].text.toStdString();
    EXPECT_EQ(project.read(QStringLiteral("damaged.txt")), damaged) << "Cancel writes nothing";
    EXPECT_EQ(status_text(), QStringLiteral("Not saved: damaged.txt"));
    EXPECT_TRUE(w.editor_text->document()->isModified());
    EXPECT_FALSE(chat_text().contains(QStringLiteral("File saved"))) << chat_text().toStdString();
  }
  // The close's question: Save, then Cancel here, keeps the file open.
  dialogs->questions.clear();
  dialogs->save_choice = SaveChoice::Save;
  w.window_commands().new_file();
  EXPECT_EQ(dialogs->questions.size(), 2u);
  EXPECT_EQ(w.current_file(), file) << "a save that did not happen counts as Cancel";
  EXPECT_EQ(project.read(QStringLiteral("damaged.txt")), damaged);

  // "Save Anyway": the stand-in is written, and from then on the file is
  // valid UTF-8.
  dialogs->questions.clear();
  dialogs->yes_no_answer = true;
  w.window_commands().save_file();
  EXPECT_EQ(project.read(QStringLiteral("damaged.txt")),
            on_disk("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nbozuk \xef\xbf\xbd bayt\nword"));
  EXPECT_EQ(status_item("encoding"), "UTF-8");
  EXPECT_TRUE(chat_text().contains(QStringLiteral("File saved: damaged.txt"))) << chat_text().toStdString();
}

// A character the file's encoding cannot hold: the save offers UTF-8 and
// says that the other letters change their bytes too.
TEST_F(FileEncodingTest, ACharacterTheEncodingCannotHoldAsksBeforeUtf8) {
  auto& w = ready_window();
  const QByteArray latin = on_disk("caf\xe9 cr\xe8me\n");
  open_project_file(QStringLiteral("latin.txt"), latin);
  type_at_end(QString::fromUtf8("şeker €"));
  dialogs->yes_no_answer = false;
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Save in UTF-8?"));
  EXPECT_TRUE(dialogs->questions[0].text.startsWith(QString::fromUtf8(
      "latin.txt is in Windows-1252, which cannot hold 1 character of the text: ş (first on line 2).")))
      << dialogs->questions[0].text.toStdString();
  EXPECT_EQ(project.read(QStringLiteral("latin.txt")), latin);
  EXPECT_EQ(status_item("encoding"), "Windows-1252");

  dialogs->yes_no_answer = true;
  w.window_commands().save_file();
  EXPECT_EQ(project.read(QStringLiteral("latin.txt")), QString::fromUtf8("café crème\nşeker €").toUtf8());
  EXPECT_EQ(status_item("encoding"), "UTF-8");
  EXPECT_FALSE(w.editor_text->document()->isModified());
}

// A declaration in the window: a UTF-8 page under an ISO-8859-1 meta opens
// as UTF-8 and the status bar names the disagreement; a Python file
// declaring latin-1 given a character Latin-1 cannot hold is saved in
// UTF-8 only with its coding line changed in the file and in the editor,
// and python3 runs it; a coding line the user changed to utf-8 makes the
// save UTF-8 once the question is answered.
TEST_F(FileEncodingTest, TheSaveFollowsTheTextsOwnDeclaration) {
  auto& w = ready_window();
  open_project_file(QStringLiteral("page.html"), on_disk("<meta charset=\"iso-8859-1\">\n<p>caf\xc3\xa9</p>\n"));
  EXPECT_EQ(status_item("encoding"), "UTF-8 (declares ISO-8859-1)");
  EXPECT_TRUE(w.editor_text->toPlainText().contains(QString::fromUtf8("café")));

  open_project_file(QStringLiteral("pep263.py"), on_disk("# coding: latin-1\nprint(\"caf\xe9\")\n"));
  EXPECT_EQ(status_item("encoding"), "ISO-8859-1");
  type_at_end(QString::fromUtf8("print(\"€\")"));
  dialogs->yes_no_answer = true;
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(dialogs->questions[0].text.contains(
      QStringLiteral("Its coding line (line 1) named ISO-8859-1; saving changes it to name UTF-8")))
      << dialogs->questions[0].text.toStdString();
  const QByteArray saved = QString::fromUtf8("# coding: utf-8\nprint(\"café\")\nprint(\"€\")").toUtf8();
  EXPECT_EQ(project.read(QStringLiteral("pep263.py")), saved);
  EXPECT_EQ(w.editor_text->toPlainText().toUtf8(), saved) << "the editor holds what was written";
  EXPECT_EQ(status_item("encoding"), "UTF-8");
  EXPECT_FALSE(w.editor_text->document()->isModified());
  QProcess python;
  python.setProcessEnvironment([] {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    return env;
  }());
  python.start(QStringLiteral("python3"), {project.file(QStringLiteral("pep263.py"))});
  ASSERT_TRUE(python.waitForFinished(static_cast<int>(kHangGuard.count() * 1000)));
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()), QString::fromUtf8("café\n€\n"))
      << python.readAllStandardError().toStdString();

  open_project_file(QStringLiteral("edited.py"), on_disk("# coding: latin-1\nprint(\"caf\xe9\")\n"));
  QTextCursor cursor(w.editor_text->document());
  cursor.setPosition(10);
  cursor.setPosition(17, QTextCursor::KeepAnchor);
  cursor.insertText(QStringLiteral("utf-8"));
  dialogs->questions.clear();
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Save in UTF-8?"));
  EXPECT_EQ(project.read(QStringLiteral("edited.py")), QString::fromUtf8("# coding: utf-8\nprint(\"café\")\n").toUtf8());
  EXPECT_EQ(status_item("encoding"), "UTF-8");
}

// Nobody can answer at a stop: a text the file's encoding cannot hold goes
// into a recovery copy, and the file stays as it was.
TEST_F(FileEncodingTest, AStopKeepsATextThatWouldChangeTheEncodingInACopy) {
  auto& w = ready_window();
  const QByteArray latin = on_disk("caf\xe9 cr\xe8me\n");
  const QString file = open_project_file(QStringLiteral("latin.txt"), latin);
  ASSERT_EQ(status_item("encoding"), "Windows-1252");
  type_at_end(QString::fromUtf8("ş"));
  w.on_stop_signal();
  EXPECT_TRUE(w.closing());
  EXPECT_EQ(project.read(QStringLiteral("latin.txt")), latin);
  const auto copies = session::RecoveryCopies(home.path()).list();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].text, QString::fromUtf8("café crème\nş"));
  EXPECT_EQ(copies[0].original_path, file);
  EXPECT_TRUE(copies[0].reason.contains(QStringLiteral("cannot hold"))) << copies[0].reason.toStdString();
}

// Another program rewrote the open file in its encoding: the editor shows
// it decoded as such, and the next save keeps it.
TEST_F(FileEncodingTest, AFileReloadedFromDiskIsReadInItsEncoding) {
  using W = ui::window::MainWindow;
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("tr.txt"), on_disk("\xfe" "eker\n"));
  project.write(QStringLiteral("tr.txt"),
                on_disk("G\xfcne\xfeli g\xfcnler ge\xe7ti; \xfeimdi so\xf0uk k\xfd\xfe geldi.\x0d\x0a"));
  w.sync_open_file_with_disk(W::DiskSyncTrigger::Watcher);
  ASSERT_TRUE(run_until([&] { return editor_text().startsWith(QStringLiteral("G")); }));
  EXPECT_EQ(editor_text(), QString::fromUtf8("Güneşli günler geçti; şimdi soğuk kış geldi.\n"));
  EXPECT_EQ(status_item("encoding"), "Windows-1254");
  EXPECT_EQ(status_item("line_ending"), "CRLF");
  type_at_end(QString::fromUtf8("ığ"));
  w.window_commands().save_file();
  EXPECT_EQ(project.read(QStringLiteral("tr.txt")),
            on_disk("G\xfcne\xfeli g\xfcnler ge\xe7ti; \xfeimdi so\xf0uk k\xfd\xfe geldi.\x0d\x0a\xfd\xf0"));
  EXPECT_EQ(w.current_file(), file);
}

// While the encoding question is open the window lives on: another
// program may write the file (the disk-change question follows the answer,
// and its Cancel writes nothing), or the editor's text may be replaced (the
// answer was about another text: nothing is written).
TEST_F(FileEncodingTest, WhatHappensWhileTheQuestionIsOpenIsNotOverwritten) {
  using ui::dialogs::DiskChangeChoice;
  auto& w = ready_window();
  const QByteArray damaged = on_disk("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nbozuk \xff bayt\n");
  open_project_file(QStringLiteral("damaged.txt"), damaged);
  type_at_end(QStringLiteral("word"));
  dialogs->yes_no_answer = true;  // "Save Anyway"
  dialogs->disk_change_choice = DiskChangeChoice::Cancel;
  dialogs->on_question = [&] {
    if (dialogs->questions.size() == 1) project.write(QStringLiteral("damaged.txt"), "theirs\n");
  };
  w.window_commands().save_file();
  ASSERT_EQ(dialogs->questions.size(), 2u);
  EXPECT_EQ(dialogs->questions[1].title, QStringLiteral("File Changed on Disk"));
  EXPECT_EQ(project.read(QStringLiteral("damaged.txt")), "theirs\n");
  EXPECT_TRUE(w.editor_text->document()->isModified());

  dialogs->questions.clear();
  window.reset();
  now_ms = 0;
  auto& again = ready_window();
  open_project_file(QStringLiteral("damaged.txt"), damaged);
  type_at_end(QStringLiteral("word"));
  // As a write of the model shown by the window's timers would.
  dialogs->on_question = [&] {
    QTextCursor all(again.editor_text->document());
    all.select(QTextCursor::Document);
    all.insertText(QStringLiteral("shown meanwhile\n"));
  };
  again.window_commands().save_file();
  dialogs->on_question = nullptr;
  EXPECT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(project.read(QStringLiteral("damaged.txt")), damaged) << "nothing written";
  EXPECT_TRUE(chat_text().contains(
      QStringLiteral("damaged.txt changed in the editor while the question was open: nothing was saved.")))
      << chat_text().toStdString();
}

}  // namespace
}  // namespace zelo::test::window
