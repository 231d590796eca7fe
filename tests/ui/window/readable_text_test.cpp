// Text a user can read, in the application's own look: every text of the
// window (its toolbar above all), the command palette, the Settings pages
// and the start-up dialog is at least 4.5:1 against its background as
// drawn, in the dark and the light appearance; and on a 1000×700 screen the start-up dialog's cards
// keep their buttons inside the dialog, a long project name shortened with
// the whole name as its caption.
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "core/config/recent_manager.h"
#include "project_fixture.h"
#include "text_contrast.h"
#include "workbench_look.h"
#include "ui/dialogs/command_palette.h"
#include "ui/dialogs/elided_label.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/dialogs/themed_toplevel.h"
#include "ui/window/app_style.h"

namespace zelo::test::window {
namespace {

const QString kLongName =
    QStringLiteral("a-very-long-project-folder-name-that-keeps-going-and-going-well-past-the-card-width-2026");

// The window in the look the entry point gives the application; the
// fixture puts the application's look and settings back for the tests
// after these.
class ReadableTextTest : public ProjectWindowTest {
 protected:
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
  }

  // A start-up dialog over the window with eight recent projects, the first
  // with a long name.
  std::unique_ptr<ui::dialogs::StartupProjectDialog> startup_dialog() {
    std::vector<config::RecentItem> recent;
    recent.push_back({user_home.file(kLongName), kLongName, "folder", "2026-12-15T10:00:00", 0});
    for (int i = 1; i < 8; ++i) {
      const QString name = QStringLiteral("shop%1").arg(i);
      recent.push_back({user_home.file(name), name, "folder", "2026-12-14T10:00:00", 0});
    }
    ui::dialogs::StartupProjectCallbacks callbacks;
    callbacks.format_last_opened = [](const QString&) { return QStringLiteral("19 hours ago"); };
    auto dialog = std::make_unique<ui::dialogs::StartupProjectDialog>(
        window.get(), QStringLiteral("Proje1"), user_home.file(QStringLiteral("ZeloAiEditorProject")),
        std::move(recent), std::move(callbacks));
    dialog->show();
    settle();
    return dialog;
  }

  // The parts of each palette row shown (icon and name, shortcut,
  // category), the selected row included.
  static std::vector<DrawnText> palette_rows(QListWidget* list) {
    std::vector<DrawnText> out;
    const QImage image = list->viewport()->grab().toImage();
    for (int row = 0; row < list->count(); ++row) {
      const QRect box = list->visualItemRect(list->item(row)) & list->viewport()->rect();
      if (box.height() < list->visualItemRect(list->item(row)).height()) continue;
      // The parts are four spaces apart, the words of a name one: a gap of
      // two spaces makes each part a run of its own.
      const int gap = list->fontMetrics().horizontalAdvance(QStringLiteral("  "));
      if (auto text = lowest_contrast_run(image, box, gap, list->item(row)->text())) out.push_back(*text);
    }
    return out;
  }

  WorkbenchLook look_;
};

TEST_F(ReadableTextTest, ToolbarPaletteSettingsAndStartupDialogTextsReachFourAndAHalfToOneInBothThemes) {
  auto& w = ready_window();
  for (const config::AppearanceMode mode : {config::AppearanceMode::dark, config::AppearanceMode::light}) {
    SCOPED_TRACE(common::name_of(mode).toStdString());
    ui::window::apply_appearance(*qApp, mode);
    w.showNormal();
    w.resize(1366, 768);
    settle();

    // The toolbar with Auto Model (its limits and temperature fixed) and
    // with a model whose controls the user sets.
    EXPECT_EQ(unreadable(widget_texts(w.toolbar)).toStdString(), "") << "Auto Model";
    w._refresh_temperature_control_state(QStringLiteral("qwen3:8b"));
    settle();
    EXPECT_EQ(unreadable(widget_texts(w.toolbar)).toStdString(), "") << "a named model";
    w._refresh_temperature_control_state();
    const std::vector<DrawnText> toolbar = widget_texts(w.toolbar);
    EXPECT_GE(toolbar.size(), 9u) << "the toolbar's texts were measured";

    // The palette, its second row selected.
    w.show_command_palette();
    settle();
    auto palettes = open_dialogs<ui::dialogs::CommandPalette>();
    ASSERT_EQ(palettes.size(), 1u);
    ui::dialogs::CommandPalette* palette = palettes.front();
    QTest::keyClick(palette->findChild<QLineEdit*>(QStringLiteral("command_palette_search")), Qt::Key_Down);
    settle();
    EXPECT_EQ(unreadable(widget_texts(palette)).toStdString(), "") << "the search field";
    auto* list = palette->findChild<QListWidget*>(QStringLiteral("command_palette_list"));
    const std::vector<DrawnText> rows = palette_rows(list);
    EXPECT_GE(rows.size(), 10u);
    EXPECT_EQ(unreadable(rows).toStdString(), "") << "the palette's rows";
    palette->close();
    settle();

    // Every Settings page.
    w.settings_btn->click();
    settle();
    ui::dialogs::SettingsDialog* settings = w.settings_dialog();
    ASSERT_NE(settings, nullptr);
    for (const char* page : {"ui", "ai", "run", "file", "lsp", "network", "performance", "autonomy", "notifications"}) {
      settings->show_category(QString::fromLatin1(page));
      settle();
      EXPECT_EQ(unreadable(widget_texts(settings->dialog())).toStdString(), "") << "Settings page " << page;
    }
    settings->close_dialog();
    settle();

    // The start-up dialog.
    auto startup = startup_dialog();
    EXPECT_EQ(unreadable(widget_texts(startup->window())).toStdString(), "") << "the start-up dialog";
    // Its recent list, scrolled into view on the low test screen.
    auto* page = startup->window()->findChild<QScrollArea*>(QStringLiteral("startup_page_scroll"));
    ASSERT_NE(page, nullptr);
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    settle();
    const std::vector<DrawnText> recent = widget_texts(startup->window());
    EXPECT_EQ(unreadable(recent).toStdString(), "") << "the recent projects";
    EXPECT_TRUE(std::any_of(recent.begin(), recent.end(), [](const DrawnText& t) {
      return t.what.contains(QStringLiteral("Last opened"));
    })) << "the recent projects were measured";
    startup->close();
    settle();
  }
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
}

// The rest of the window too: its panels, explorer, editor header, chat
// column and status bar, without a project (the explorer's "Open Folder")
// and with a file open.
TEST_F(ReadableTextTest, TheWholeWindowReadsInBothThemesWithAndWithoutAProject) {
  auto& w = ready_window();
  for (const bool with_project : {false, true}) {
    if (with_project) open_project_file(QStringLiteral("app.py"), "print('hi')\n");
    for (const config::AppearanceMode mode : {config::AppearanceMode::dark, config::AppearanceMode::light}) {
      SCOPED_TRACE(common::name_of(mode).toStdString() + (with_project ? " with a project" : " without a project"));
      ui::window::apply_appearance(*qApp, mode);
      w.showNormal();
      w.resize(1366, 768);
      settle();
      const std::vector<DrawnText> texts = widget_texts(&w);
      EXPECT_GE(texts.size(), 30u) << "the window's texts were measured";
      EXPECT_EQ(unreadable(texts).toStdString(), "");
    }
  }
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
}

// On a 1000×700 screen (and on the test screen, which is lower still) the
// dialog keeps every card's button inside itself and the recent list: a
// long project name is shortened at its end, its whole text the caption.
TEST_F(ReadableTextTest, StartupDialogCardButtonsLieInsideTheDialogAt1000x700) {
  auto& w = ready_window();
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  w.showNormal();
  w.resize(1000, 700);
  settle();
  auto dialog = startup_dialog();
  ui::dialogs::ThemedToplevel* shown = dialog->window();
  ASSERT_NE(shown, nullptr);
  for (const int height : {shown->height(), 700}) {
    SCOPED_TRACE(height);
    shown->setFixedHeight(height);
    settle();
    const QRect inside = shown->rect();
    const auto* page = shown->findChild<QScrollArea*>(QStringLiteral("startup_page_scroll"));
    ASSERT_NE(page, nullptr);
    const QRect page_box(page->viewport()->mapTo(shown, QPoint(0, 0)), page->viewport()->size());
    const QList<QPushButton*> buttons = shown->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2 + 8) << "Create Project, Choose Folder and one Open per recent project";
    const auto* list = shown->findChild<QScrollArea*>(QStringLiteral("startup_scroll"));
    ASSERT_NE(list, nullptr);
    const QRect list_box(list->viewport()->mapTo(shown, QPoint(0, 0)), list->viewport()->size());
    for (QPushButton* button : buttons) {
      SCOPED_TRACE(button->objectName().toStdString());
      const QRect box(button->mapTo(shown, QPoint(0, 0)), button->size());
      // Across: inside the dialog, its page and (for Open) the list; the
      // page and the list scroll only up and down.
      EXPECT_GE(box.left(), inside.left());
      EXPECT_LE(box.right(), inside.right());
      EXPECT_GE(box.left(), page_box.left());
      EXPECT_LE(box.right(), page_box.right());
      if (button->objectName() == QLatin1String("startup_recent_open")) {
        EXPECT_GE(box.left(), list_box.left());
        EXPECT_LE(box.right(), list_box.right());
      }
    }
    // At 700 the two action buttons show without scrolling.
    if (height == 700) {
      for (const char* name : {"startup_create", "startup_choose_folder"}) {
        auto* button = shown->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(inside.contains(QRect(button->mapTo(shown, QPoint(0, 0)), button->size()))) << name;
      }
    }
  }
  auto* name = shown->findChild<ui::dialogs::ElidedLabel*>(QStringLiteral("startup_recent_name"));
  ASSERT_NE(name, nullptr);
  name->grab();  // paints as the screen would
  EXPECT_EQ(name->text(), kLongName);
  EXPECT_TRUE(name->shown_text().endsWith(QChar(0x2026))) << name->shown_text().toStdString();
  EXPECT_EQ(name->property("tooltip_text").toString(), kLongName);
  dialog->close();
}

// On a 1000×700 screen the editor header says the open file's state in
// whole words: the longest wording that fits beside Save, "Geri" and
// "İleri", never a word cut in two, and the whole state in its caption.
TEST_F(ReadableTextTest, TheEditorHeaderSaysTheStateInWholeWordsAt1000x700) {
  auto& w = ready_window();
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  const QString file = open_project_file(QStringLiteral("notes.txt"), "v = 1\n");
  w.showNormal();
  w.resize(1000, 700);
  settle();
  w.editor_text->moveCursor(QTextCursor::Start);
  QTest::keyClicks(w.editor_text, QStringLiteral("# typed "));
  struct Case {
    const char* why;
    std::function<void()> disk;
    const char* whole;
  };
  const Case cases[] = {
      {"changed on disk", [&] { project.write(QStringLiteral("notes.txt"), "v = 2\n"); }, "EDITOR ● changed on disk"},
      {"deleted on disk", [&] { ASSERT_TRUE(QFile::remove(file)); }, "EDITOR ● deleted on disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.disk();
    w.handle_editor_watcher_event(QStringLiteral("reload_file"), file, std::nullopt);
    advance_to(now_ms);
    ASSERT_TRUE(finish_disk_check());
    settle();
    ui::window::ShorteningLabel* label = w.editor_label;
    ASSERT_EQ(label->text(), QString::fromUtf8(c.whole));
    const QString shown = label->shown_text();
    const QStringList words = label->text().split(QLatin1Char(' '));
    for (const QString& word : shown.split(QLatin1Char(' '))) EXPECT_TRUE(words.contains(word)) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << shown.toStdString();
    EXPECT_FALSE(label->toolTip().isEmpty());
    ASSERT_TRUE(w.editor_save_btn->isVisible());
    EXPECT_LE(label->geometry().right(), w.editor_save_btn->geometry().left()) << "beside Save, not under it";
  }
}

}  // namespace
}  // namespace zelo::test::window
