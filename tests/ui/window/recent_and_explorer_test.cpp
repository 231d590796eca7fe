// Recent items, the explorer's deletions and refreshes, and the file
// watcher's handlers in the real window, on real files and a fake clock.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTreeView>
#include <fstream>

#include "core/config/recent_manager.h"
#include "core/watcher/file_change_manager.h"
#include "ui/chat/chat_transcript.h"
#include "ui/panels/explorer_model.h"
#include "ui/panels/sidebar.h"
#include "ui/dialogs/text_prompt.h"
#include "ui/window/menu_tables.h"
#include "ui/window/window_commands.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

class RecentAndExplorerTest : public ProjectWindowTest {
 protected:
  config::RecentManager& recent() const { return *window->services().recent_manager(); }
  bool shown_in_explorer(const QString& path) const { return window->sidebar->model->index_of(path).isValid(); }
  // Advances the fake clock by `ms` from now.
  void advance_by(int ms) { advance_to(now_ms + ms); }
};

TEST_F(RecentAndExplorerTest, AMissingRecentPathIsReportedAndRemoved) {
  auto& w = ready_window();
  TempDir gone_parent;
  const QString gone = gone_parent.file(QStringLiteral("deleted_project"));
  ASSERT_TRUE(QDir().mkpath(gone));
  recent().add_recent(gone, QStringLiteral("folder"));
  ASSERT_TRUE(QDir(gone).removeRecursively());

  EXPECT_FALSE(w.open_recent_item(gone, QStringLiteral("folder")));
  EXPECT_EQ(last_line(), QStringLiteral("Error: Path does not exist - %1").arg(gone));
  EXPECT_TRUE(recent().get_all_recent().empty());
  config::RecentManager reread(20, home.path());
  EXPECT_TRUE(reread.get_all_recent().empty()) << "removed from the stored list too";
  EXPECT_EQ(root(), std::nullopt);
}

TEST_F(RecentAndExplorerTest, MoreListsAtMostTwentyOfTheStoredItems) {
  // 22 entries stored by hand: the manager keeps the newest 20 as it reads
  // them.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (int i = 1; i <= 22; ++i) {
    const QString file = project.write(QStringLiteral("f%1.txt").arg(i), "12345");
    items.push_back({{"path", file.toStdString()},
                     {"name", QStringLiteral("f%1.txt").arg(i).toStdString()},
                     {"type", "file"},
                     {"last_opened", "2000-01-01T00:00:00"},
                     {"size", 5}});
  }
  std::ofstream(home.file(QStringLiteral("recent_items.json")).toStdString()) << items.dump(2);
  auto& w = ready_window();
  ASSERT_EQ(recent().get_all_recent().size(), 20u);

  w.window_commands().show_more_recent();
  const QStringList lines = chat_text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 21) << text(chat_text());
  EXPECT_EQ(lines.front(), "Recently Opened Items:");
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1. f1.txt (5.0 B) - "))) << text(lines[1]);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" ago (file)"))) << text(lines[1]);
  EXPECT_TRUE(lines.back().startsWith(QStringLiteral("20. f20.txt"))) << text(lines.back());
}

// A recent entry's name comes from a file: a line break and a right-to-left
// mark in it ("line1\nline2" + RLM + "gnp.exe" showed as "line2exe.png")
// are shown as marks in the menu, the "More..." list and the start-up
// dialog, and opening the entry still uses its real path.
TEST_F(RecentAndExplorerTest, RecentNamesAreShownWithNothingHidden) {
  const QString folder = project.file(QStringLiteral("proj"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString tricky = QString::fromUtf8("line1\nline2\u200Fgnp.exe");
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  items.push_back({{"path", folder.toStdString()},
                   {"name", tricky.toStdString()},
                   {"type", "folder"},
                   {"last_opened", "2000-01-01T00:00:00"},
                   {"size", 0}});
  std::ofstream(home.file(QStringLiteral("recent_items.json")).toStdString()) << items.dump(2);
  auto& w = ready_window();
  const QString shown = QStringLiteral("line1<LF>line2<U+200F>gnp.exe");

  w.window_commands().show_more_recent();
  EXPECT_TRUE(chat_text().contains(QStringLiteral("1. ") + shown + QStringLiteral(" - "))) << text(chat_text());
  EXPECT_FALSE(chat_text().contains(QChar(0x200F)));

  const std::shared_ptr<ui::window::MenuCategory> menu = ui::window::build_open_recent_menu(w.window_commands(), &recent());
  ASSERT_FALSE(menu->items.empty());
  EXPECT_TRUE(menu->items.front().name.startsWith(shown)) << text(menu->items.front().name);

  EXPECT_TRUE(w.open_recent_item(folder, QStringLiteral("folder")));
  EXPECT_EQ(root(), folder);
}

TEST_F(RecentAndExplorerTest, ReopenOpensTheNewestItemOrSaysThereIsNone) {
  auto& w = ready_window();
  w.window_commands().reopen_closed_editor();
  EXPECT_EQ(chat_text(), "No recently opened items to reopen");

  const QString file = project.write(QStringLiteral("notes.txt"), "Türkçe notlar");
  recent().add_recent(file, QStringLiteral("file"));
  w.window_commands().reopen_closed_editor();
  EXPECT_EQ(editor_text(), QString::fromUtf8("Türkçe notlar"));
  EXPECT_EQ(w.current_file(), file);
  EXPECT_EQ(last_line(), "Opened: notes.txt");

  w.window_commands().clear_recent_items();
  EXPECT_EQ(last_line(), "Recently opened items cleared");
  EXPECT_TRUE(recent().get_all_recent().empty());
}

TEST_F(RecentAndExplorerTest, ARecentFileOutsideTheOpenProjectIsNotRead) {
  auto& w = ready_window();
  TempDir elsewhere;
  const QString outside = elsewhere.write(QStringLiteral("secret.txt"), "outside");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  const QString before = chat_text();
  EXPECT_FALSE(w.open_recent_item(outside, QStringLiteral("file")));
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(chat_text(), before) << "fails without a word";
}

TEST_F(RecentAndExplorerTest, DeletingAFolderDropsOnlyTheFilesInsideIt) {
  auto& w = ready_window();
  const QString kept = project.write(QStringLiteral("src2/x.py"), "kept = 1\n");
  const QString dropped = project.write(QStringLiteral("src/x.py"), "dropped = 1\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));

  // A sibling whose name is a prefix of the open file's folder.
  w._on_file_select(kept);
  ASSERT_EQ(w.current_file(), kept);
  w._on_item_deleted(project.file(QStringLiteral("src")), /*is_directory=*/true);
  EXPECT_EQ(w.current_file(), kept);
  EXPECT_EQ(editor_text(), "kept = 1\n");

  // The explorer deletes the folder of the open file.
  w._on_file_select(dropped);
  ASSERT_EQ(w.current_file(), dropped);
  dialogs->yes_no_answer = true;
  ASSERT_TRUE(w.sidebar->select_path(project.file(QStringLiteral("src"))));
  w.sidebar->delete_selected();
  EXPECT_FALSE(project.exists(QStringLiteral("src")));
  EXPECT_EQ(w.current_file(), std::nullopt);
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(last_line(), "System: Open file was deleted, editor cleared.");

  // A deleted file is compared exactly.
  w._on_file_select(kept);
  w._on_item_deleted(kept + QStringLiteral("x"), /*is_directory=*/false);
  EXPECT_EQ(w.current_file(), kept);
  w._on_item_deleted(kept, /*is_directory=*/false);
  EXPECT_EQ(w.current_file(), std::nullopt);
}

// Five requests within 100 ms give one refresh, 150 ms after the last; a
// file that appears after the requests shows only then.
// The explorer's rename of the open file, or of a folder holding it,
// carries the editor along: a later save writes the new name only.
TEST_F(RecentAndExplorerTest, ARenameCarriesTheEditorsPathSoASaveWritesTheNewName) {
  auto& w = ready_window();
  const QString notes = open_project_file(QStringLiteral("notes.txt"), "notes\n");
  const QString in_folder = project.write(QStringLiteral("docs/a.txt"), "a\n");
  QString answer;
  w.sidebar->set_text_asker([&](QWidget*, const ui::dialogs::TextPromptRequest&) { return answer; });
  dialogs->yes_no_answer = true;
  struct Case {
    const char* why;
    QString open;      // the file open in the editor
    QString renamed;   // what the explorer renames
    QString new_name;  // the name given
    QString followed;  // the editor's file afterwards
  };
  const Case cases[] = {
      {"the open file itself", notes, notes, "todo.txt", project.file(QStringLiteral("todo.txt"))},
      {"the folder holding it", in_folder, project.file(QStringLiteral("docs")), "papers",
       project.file(QStringLiteral("papers/a.txt"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    w._on_file_select(c.open);
    ASSERT_EQ(w.current_file(), c.open);
    QTest::keyClicks(w.editor_text, QStringLiteral("typed "));
    answer = c.new_name;
    ASSERT_TRUE(w.sidebar->select_path(c.renamed));
    w.sidebar->rename_selected();
    EXPECT_EQ(w.current_file(), c.followed);
    EXPECT_EQ(w.file_manager()->current_file(), c.followed);
    EXPECT_TRUE(w.editor_text->document()->isModified()) << "the typed text stays";
    w.window_commands().save_file();
    EXPECT_FALSE(QFileInfo::exists(c.open)) << "the old name is not written back";
    QFile saved(c.followed);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("typed ")) << c.why;
  }
}

TEST_F(RecentAndExplorerTest, DebouncedRefreshesFoldIntoOne) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  for (int i = 0; i < 5; ++i) {
    w._schedule_sidebar_refresh_debounced();
    if (i < 4) advance_by(25);
  }
  const QString late = project.write(QStringLiteral("late.txt"), "");
  advance_by(149);
  EXPECT_FALSE(shown_in_explorer(late)) << "the earlier requests were cancelled";
  advance_by(1);
  EXPECT_TRUE(shown_in_explorer(late));
  EXPECT_FALSE(w.sidebar_refresh_pending());
  const QString later = project.write(QStringLiteral("later.txt"), "");
  advance_by(3000);
  EXPECT_FALSE(shown_in_explorer(later)) << "one refresh only";
}

TEST_F(RecentAndExplorerTest, ASecondBurstCancelsTheRestOfTheFirst) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  w._schedule_sidebar_refresh_burst();  // 150, 600, 1400
  const QString one = project.write(QStringLiteral("one.txt"), "");
  advance_by(150);
  EXPECT_TRUE(shown_in_explorer(one));
  EXPECT_EQ(w.sidebar_refresh_burst_pending(), 2u);
  advance_by(150);
  w._schedule_sidebar_refresh_burst();  // 450, 900, 1700 from the first
  EXPECT_EQ(w.sidebar_refresh_burst_pending(), 3u);
  advance_by(160);
  const QString two = project.write(QStringLiteral("two.txt"), "");
  advance_by(439);  // 899
  EXPECT_FALSE(shown_in_explorer(two)) << "the first burst's 600 ms refresh was cancelled";
  advance_by(1);
  EXPECT_TRUE(shown_in_explorer(two));
  const QString three = project.write(QStringLiteral("three.txt"), "");
  advance_by(799);  // 1699
  EXPECT_FALSE(shown_in_explorer(three)) << "the first burst's 1400 ms refresh was cancelled";
  advance_by(1);
  EXPECT_TRUE(shown_in_explorer(three));
  EXPECT_EQ(w.sidebar_refresh_burst_pending(), 0u);
}

TEST_F(RecentAndExplorerTest, WithoutAProjectNoRefreshIsScheduled) {
  auto& w = ready_window();
  w._schedule_sidebar_refresh_debounced();
  w._schedule_sidebar_refresh_burst();
  EXPECT_FALSE(w.sidebar_refresh_pending());
  EXPECT_EQ(w.sidebar_refresh_burst_pending(), 0u);
}

// The handlers only post; what they post runs on the next turn of the UI
// loop, and looks at the disk itself (an event only says where to look).
TEST_F(RecentAndExplorerTest, WatcherEventsReachTheEditorThroughTheUiLoop) {
  auto& w = ready_window();
  const QString open = project.write(QStringLiteral("pkg/app.py"), "v = 1\nw = 2\n");
  const QString other = project.write(QStringLiteral("other.py"), "o = 1\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  w._on_file_select(open);
  QTextCursor caret = w.editor_text->textCursor();
  caret.setPosition(8);  // line 2, column 2
  w.editor_text->setTextCursor(caret);

  project.write(QStringLiteral("pkg/app.py"), "v = 10\nw = 20\n");
  w.handle_editor_watcher_event(QStringLiteral("reload_file"), other, QStringLiteral("ignored"));
  w.handle_editor_watcher_event(QStringLiteral("reload_file"), open, QStringLiteral("what the watcher read"));
  EXPECT_EQ(editor_text(), "v = 1\nw = 2\n") << "nothing runs before the UI loop turns";
  advance_by(0);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(editor_text(), "v = 10\nw = 20\n") << "the disk's text, not the event's";
  EXPECT_EQ(w.editor_text->textCursor().blockNumber(), 1) << "the caret stays on its line";
  EXPECT_EQ(last_line(), QString::fromUtf8("📁 File auto-reloaded: app.py"));

  // A folder another program moved does not take the open file along: the
  // editor keeps its path, and the look at the settle pass finds it gone.
  ASSERT_TRUE(QDir(project.path()).rename(QStringLiteral("pkg"), QStringLiteral("lib")));
  w.handle_editor_watcher_event(QStringLiteral("moved"), project.file(QStringLiteral("lib")),
                                project.file(QStringLiteral("pkg")));
  advance_by(0);
  EXPECT_FALSE(w.open_file_check_pending()) << "no look before the settle pass";
  advance_by(600);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(w.current_file(), open) << "not followed";
  EXPECT_EQ(editor_text(), "v = 10\nw = 20\n");
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● deleted on disk"));
  // Moved back: the file is on disk again at the editor's path.
  ASSERT_TRUE(QDir(project.path()).rename(QStringLiteral("lib"), QStringLiteral("pkg")));
  w.handle_editor_watcher_event(QStringLiteral("moved"), project.file(QStringLiteral("pkg")),
                                project.file(QStringLiteral("lib")));
  advance_by(600);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
  EXPECT_FALSE(w.editor_dirty());
  // The explorer's own rename is followed.
  ASSERT_TRUE(QDir(project.path()).rename(QStringLiteral("pkg"), QStringLiteral("lib")));
  w._on_item_moved(project.file(QStringLiteral("pkg")), project.file(QStringLiteral("lib")));
  EXPECT_EQ(w.current_file(), project.file(QStringLiteral("lib/app.py"))) << "the user's rename is followed";
  EXPECT_EQ(editor_text(), "v = 10\nw = 20\n") << "bound, not reloaded";

  w.handle_file_watcher_event(QStringLiteral("refresh"));
  advance_by(0);
  EXPECT_TRUE(w.sidebar_refresh_pending());

  // Deleted on disk, the open file keeps its text, counted as unsaved.
  ASSERT_TRUE(QFile::remove(project.file(QStringLiteral("lib/app.py"))));
  w.handle_editor_watcher_event(QStringLiteral("deleted"), project.file(QStringLiteral("lib/app.py")));
  advance_by(0);
  ASSERT_TRUE(finish_disk_check());
  EXPECT_EQ(w.current_file(), project.file(QStringLiteral("lib/app.py")));
  EXPECT_EQ(editor_text(), "v = 10\nw = 20\n");
  EXPECT_TRUE(w.editor_dirty());
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● deleted on disk"));
}

TEST_F(RecentAndExplorerTest, TheLandedWatcherReloadsTheOpenFile) {
  options.watch_project_files = true;
  auto& w = ready_window();
  const QString open = project.write(QStringLiteral("app.py"), "before = 1\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  ASSERT_NE(w.file_watcher(), nullptr) << "started with the project";
  w._on_file_select(open);
  ASSERT_EQ(w.file_watcher()->open_files().count(open), 1u) << "registered on load";

  // The watcher's event and the look it asks for each come back through
  // the UI loop (after the end of the watcher's first walk, or before it).
  project.write(QStringLiteral("app.py"), "after = 2\n");
  EXPECT_TRUE(run_until([&] { return editor_text() == QStringLiteral("after = 2\n"); }));

  w.stop_project_watcher();
  EXPECT_EQ(w.file_watcher(), nullptr);
}

}  // namespace
}  // namespace zelo::test::window
