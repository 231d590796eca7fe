// The settings roads of the real window: the toolbar's Settings button
// opens one dialog however often it is pressed (also after a Reset), Apply,
// Import and Reset reach the running window, a setting changed by the menu
// bar while the dialog is open survives its Apply, Apply's messages agree,
// and the menu bar's theme commands switch the whole application at once
// while the editor keeps its colours and its chosen font.
#include <QAction>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTextBlock>
#include <QTextLayout>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "core/config/settings_manager.h"
#include "ui/controllers/controller_facade.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/spin_entry.h"
#include "ui/window/menu_bar.h"
#include "ui/dialogs/themed_toplevel.h"
#include "ui/window/app_style.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

int open_settings_windows() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("settings_dialog") && w->isVisible()) ++count;
  }
  return count;
}

// The colour of the widget's own background: its top left corner (the
// editor's centre, where its text does not reach).
QColor background_colour(QWidget* widget, bool centre = false) {
  const QImage image = widget->grab().toImage();
  return centre ? image.pixelColor(image.width() / 2, image.height() - 5) : image.pixelColor(1, 1);
}

// The fixture puts the application's look and the settings back after each
// test.
class SettingsWindowTest : public ProjectWindowTest {
 protected:
  // Opens a file whose first line is wider than the editor (one break
  // between words in it) and whose second is indented by a tab, in the
  // shown window.
  void show_wide_file(ui::window::MainWindow& w) {
    const QString long_line = QString(400, QLatin1Char('x')).replace(40, 1, QLatin1Char(' '));
    open_project_file(QStringLiteral("wide.py"), long_line.toUtf8() + "\n\tindented\n");
    w.show();
  }
};

TEST_F(SettingsWindowTest, SettingsPressedTwiceShowsOneDialogAlsoAfterAReset) {
  auto& w = ready_window();
  w.settings_btn->click();
  ui::dialogs::SettingsDialog* dialog = w.settings_dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->dialog(), nullptr);
  EXPECT_EQ(open_settings_windows(), 1);
  w.settings_btn->click();
  EXPECT_EQ(w.settings_dialog(), dialog);
  EXPECT_EQ(open_settings_windows(), 1);

  // Apply reaches the running window through the settings controller.
  dialog->button(QStringLiteral("apply"))->click();
  // The language servers follow on a worker; the success line after them.
  EXPECT_TRUE(run_until([&] { return status_text() == "Settings applied successfully"; }));
  ASSERT_FALSE(dialogs->boxes.empty());
  EXPECT_EQ(dialogs->boxes.back().text, "Settings applied successfully!");

  dialogs->yes_no_answer = true;
  dialog->button(QStringLiteral("reset"))->click();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.settings_dialog(), dialog) << "the rebuilt dialog stays the window's";
  w.settings_btn->click();
  EXPECT_EQ(w.settings_dialog(), dialog);
  EXPECT_EQ(open_settings_windows(), 1);

  dialog->button(QStringLiteral("close"))->click();
  EXPECT_EQ(w.settings_dialog(), nullptr);
  EXPECT_EQ(open_settings_windows(), 0);
  w.settings_btn->click();
  ASSERT_NE(w.settings_dialog(), nullptr);
  EXPECT_EQ(open_settings_windows(), 1);
}

TEST_F(SettingsWindowTest, ToggleThemeShowsLightKeepsTheEditorDarkAndIsStored) {
  // The application starts dark (as the entry point does); the look is the
  // application's, so this must not rely on what earlier tests left.
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  auto& w = ready_window();
  const QColor editor_dark = background_colour(w.editor_text, true);
  ASSERT_EQ(editor_dark, QColor(QStringLiteral("#1e1e1e")));
  const QColor toolbar_dark = background_colour(w.toolbar);

  w.window_commands().toggle_light_theme();
  EXPECT_EQ(status_text(), "Light theme applied");
  EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor(QStringLiteral("#f3f3f3")));
  EXPECT_EQ(background_colour(w.toolbar), QColor(QStringLiteral("#e4e4e4"))) << "was " << toolbar_dark.name().toStdString();
  EXPECT_EQ(background_colour(w.editor_text, true), editor_dark);
  EXPECT_EQ(config::get_settings_manager().settings()->theme, "light");
  QFile stored(config::get_settings_manager().settings_file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_TRUE(stored.readAll().contains("\"theme\": \"light\""));

  w.window_commands().toggle_dark_theme();
  EXPECT_EQ(status_text(), "Dark theme applied");
  EXPECT_EQ(background_colour(w.toolbar), toolbar_dark);
  EXPECT_EQ(config::get_settings_manager().settings()->theme, "dark");

  // The dialog shows the theme in use: an Apply after the light theme
  // keeps it light; choosing dark there switches back.
  w.window_commands().toggle_light_theme();
  w.settings_btn->click();
  auto* theme = qobject_cast<QComboBox*>(w.settings_dialog()->pages()->control("theme"));
  EXPECT_EQ(theme->currentText(), "light");
  w.settings_dialog()->button(QStringLiteral("apply"))->click();
  EXPECT_EQ(config::get_settings_manager().settings()->theme, "light");
  EXPECT_EQ(background_colour(w.toolbar), QColor(QStringLiteral("#e4e4e4")));
  theme->setCurrentText(QStringLiteral("dark"));
  w.settings_dialog()->button(QStringLiteral("apply"))->click();
  EXPECT_EQ(config::get_settings_manager().settings()->theme, "dark");
  EXPECT_EQ(background_colour(w.toolbar), toolbar_dark);
}

// Alt+T, shown beside Toggle Theme, pressed in the editor: the theme
// switches and the open file's text stays as it was.
TEST_F(SettingsWindowTest, AltTInTheEditorTogglesTheThemeAndTypesNothing) {
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  auto& w = ready_window();
  open_project_file(QStringLiteral("app.py"), "x = 1\n");
  QApplication::setActiveWindow(&w);
  w.editor_text->setFocus();
  QTest::keyClick(w.editor_text, Qt::Key_T, Qt::AltModifier);
  EXPECT_EQ(editor_text(), "x = 1\n");
  EXPECT_FALSE(w.editor_text->document()->isModified());
  EXPECT_FALSE(w.editor_dirty());
  EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor(QStringLiteral("#f3f3f3")));
  EXPECT_EQ(config::get_settings_manager().settings()->theme, "light");
  EXPECT_EQ(status_text(), "Light theme applied");
}

// What the editor shows for the stored editor settings, read from the
// widgets as a user sees them.
struct EditorLook {
  int font_size = 0;
  QString font_family;
  bool wraps = false;
  bool word_wrap_marked = false;
  bool gutter_shown = false;
  double tab_in_spaces = 0;
  QString spaces_label;
  // Screen lines the first (long) line of the text takes.
  int lines_of_first = 0;
};

EditorLook look_of(ui::window::MainWindow& w) {
  EditorLook look;
  look.font_size = w.editor_text->font().pointSize();
  look.font_family = w.editor_text->font().family();
  look.wraps = w.editor_text->lineWrapMode() != QPlainTextEdit::NoWrap;
  for (QAction* a : w.menu_bar->category_menu(QStringLiteral("Edit"))->actions()) {
    if (a->text() == QLatin1String("Word Wrap")) look.word_wrap_marked = a->isChecked();
  }
  look.gutter_shown = !w.line_number_gutter()->isHidden();
  look.tab_in_spaces =
      w.editor_text->tabStopDistance() / QFontMetricsF(w.editor_text->font()).horizontalAdvance(QLatin1Char(' '));
  look.spaces_label = qobject_cast<QLabel*>(w.status_items.at(QStringLiteral("spaces")))->text();
  const QTextBlock first = w.editor_text->document()->firstBlock();
  w.editor_text->document()->documentLayout()->blockBoundingRect(first);  // lays the block out
  look.lines_of_first = first.layout() ? first.layout()->lineCount() : 0;
  return look;
}

// The editor shows `font_size`, wraps or not (Edit > Word Wrap marked with
// it, the long first line on several screen lines or on one), shows the
// gutter or not, and has tabs of `tab` spaces (the status bar says so).
void expect_look(const EditorLook& look, int font_size, bool wraps, bool gutter, int tab) {
  EXPECT_EQ(look.font_size, font_size);
  EXPECT_EQ(look.wraps, wraps);
  EXPECT_EQ(look.word_wrap_marked, wraps);
  EXPECT_EQ(look.gutter_shown, gutter);
  EXPECT_DOUBLE_EQ(look.tab_in_spaces, tab);
  EXPECT_EQ(look.spaces_label, QStringLiteral("Spaces: %1").arg(tab));
  if (wraps) EXPECT_GT(look.lines_of_first, 1) << "the long line wraps at the editor's width";
  else EXPECT_EQ(look.lines_of_first, 1) << "the long line is one line";
}

// The editor as the default settings have it.
void expect_default_look(const EditorLook& look) { expect_look(look, 12, false, true, 4); }

// Apply of the editor's settings changes the editor at once (font size,
// wrapping, the gutter, the tab width), Edit > Word Wrap shows the stored
// choice, and a restart (the settings read again from their file, a new
// window) shows the same; the Word Wrap command changes the setting too.
TEST_F(SettingsWindowTest, AppliedEditorSettingsTakeEffectAndARestartKeepsThem) {
  auto& w = ready_window();
  show_wide_file(w);
  expect_default_look(look_of(w));

  w.settings_btn->click();
  ui::dialogs::SettingsPages* pages = w.settings_dialog()->pages();
  qobject_cast<ui::dialogs::SpinEntry*>(pages->control("font_size"))->setText(QStringLiteral("16"));
  qobject_cast<QComboBox*>(pages->control("font_family"))->setEditText(QStringLiteral("Courier New"));
  qobject_cast<QCheckBox*>(pages->control("word_wrap"))->setChecked(true);
  qobject_cast<QCheckBox*>(pages->control("line_numbers"))->setChecked(false);
  qobject_cast<ui::dialogs::SpinEntry*>(pages->control("tab_size"))->setText(QStringLiteral("2"));
  w.settings_dialog()->button(QStringLiteral("apply"))->click();
  ASSERT_TRUE(run_until([&] { return status_text() == "Settings applied successfully"; }));

  const auto expect_applied = [](ui::window::MainWindow& win, const char* when) {
    SCOPED_TRACE(when);
    const EditorLook look = look_of(win);
    expect_look(look, 16, true, false, 2);
    EXPECT_EQ(look.font_family, QStringLiteral("Courier New"));
  };
  expect_applied(w, "after Apply");
  w.settings_dialog()->button(QStringLiteral("close"))->click();

  window->quit_app();
  window.reset();
  config::get_settings_manager().load_settings();
  auto& again = ready_window();
  show_wide_file(again);
  expect_applied(again, "after a restart");

  // The menu's command (Alt+Z, the palette) and the setting agree; so do
  // the line-number toggle (reached through the controller's forwarder)
  // and its setting.
  again.window_commands().toggle_word_wrap();
  EXPECT_FALSE(look_of(again).wraps);
  EXPECT_FALSE(look_of(again).word_wrap_marked);
  EXPECT_FALSE(config::get_settings_manager().settings()->word_wrap);
  EXPECT_EQ(status_text(), "Word wrap: OFF");
  ASSERT_TRUE(again.controller_facade().forward("ui_toggle_line_numbers").has_value());
  EXPECT_TRUE(look_of(again).gutter_shown);
  EXPECT_TRUE(config::get_settings_manager().settings()->line_numbers);
  again.settings_btn->click();
  EXPECT_FALSE(qobject_cast<QCheckBox*>(again.settings_dialog()->pages()->control("word_wrap"))->isChecked());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(again.settings_dialog()->pages()->control("line_numbers"))->isChecked());
}

// Import and Reset reach the running window by Apply's road: when their
// box shows, the editor and the appearance already look as the stored
// settings say; a Reset brings the editor back to the defaults.
TEST_F(SettingsWindowTest, ImportAndResetChangeTheRunningWindowAtOnce) {
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  auto& w = ready_window();
  show_wide_file(w);
  const EditorLook start = look_of(w);
  ASSERT_EQ(start.font_size, 12);
  ASSERT_FALSE(start.wraps);
  const QColor light_window(QStringLiteral("#f3f3f3"));
  ASSERT_NE(qApp->palette().color(QPalette::Window), light_window);

  std::optional<EditorLook> at_box;
  QColor window_colour_at_box;
  dialogs->on_box = [&](const RecordingDialogs::Box&) {
    at_box = look_of(w);
    window_colour_at_box = qApp->palette().color(QPalette::Window);
  };
  const QString file = user_home.write(
      QStringLiteral("look.json"),
      R"({"font_size": 18, "word_wrap": true, "line_numbers": false, "tab_size": 2, "theme": "light"})");
  w.settings_btn->click();
  dialogs->chosen = file;
  w.settings_dialog()->button(QStringLiteral("import"))->click();
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].title, "Imported");
  ASSERT_TRUE(at_box);
  expect_look(*at_box, 18, true, false, 2);
  EXPECT_EQ(window_colour_at_box, light_window) << "the imported appearance is in use";

  // Applied on top: the editor is not at the defaults whichever road got
  // it there.
  qobject_cast<ui::dialogs::SpinEntry*>(w.settings_dialog()->pages()->control("font_size"))
      ->setText(QStringLiteral("20"));
  w.settings_dialog()->button(QStringLiteral("apply"))->click();
  ASSERT_EQ(look_of(w).font_size, 20);

  dialogs->on_box = nullptr;
  dialogs->yes_no_answer = true;
  qobject_cast<QLabel*>(w.status_items.at(QStringLiteral("status_message")))->clear();
  w.settings_dialog()->button(QStringLiteral("reset"))->click();
  const EditorLook reset = look_of(w);
  expect_default_look(reset);
  EXPECT_EQ(reset.font_family, start.font_family);
  EXPECT_NE(qApp->palette().color(QPalette::Window), light_window) << "dark again, as the defaults say";
  EXPECT_EQ(status_text(), "Settings applied successfully");
}

// A settings file that cannot be written (a folder now stands where it was,
// put there by another program after the start): Apply says one thing, in
// the box and the status line alike: the new size is in use, not saved.
TEST_F(SettingsWindowTest, ApplyWithAnUnwritableSettingsFileSaysInUseButNotSaved) {
  auto& w = ready_window();
  show_wide_file(w);
  const QString file = config::get_settings_manager().settings_file;
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file + "/blocked"));
  w.settings_btn->click();
  ui::dialogs::SettingsDialog* dialog = w.settings_dialog();
  ASSERT_NE(dialog, nullptr);
  qobject_cast<ui::dialogs::SpinEntry*>(dialog->pages()->control("font_size"))->setText(QStringLiteral("15"));
  dialogs->boxes.clear();
  dialog->button(QStringLiteral("apply"))->click();
  ASSERT_TRUE(run_until([&] { return !status_text().isEmpty(); }));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].icon, ui::dialogs::BoxIcon::Warning);
  EXPECT_EQ(dialogs->boxes[0].title, "Settings not saved");
  const QString told = "Settings applied but not saved: Error saving settings: target is a folder: " + file;
  EXPECT_EQ(dialogs->boxes[0].text, told);
  EXPECT_EQ(status_text(), told);
  EXPECT_EQ(look_of(w).font_size, 15) << "in use, as both say";
  dialog->button(QStringLiteral("close"))->click();
  ASSERT_TRUE(QDir(file).removeRecursively());
}

// Edit > Word Wrap and View > line numbers while Settings is open, then an
// Apply of another edit: the wrap stays on (in the editor, the menu's mark,
// the store and the dialog), the gutter stays hidden, and the edit is
// applied.
TEST_F(SettingsWindowTest, AWordWrapSwitchedWhileSettingsIsOpenStaysOnAfterApply) {
  auto& w = ready_window();
  show_wide_file(w);
  w.settings_btn->click();
  ui::dialogs::SettingsDialog* dialog = w.settings_dialog();
  ASSERT_NE(dialog, nullptr);
  ui::dialogs::SettingsPages* pages = dialog->pages();
  qobject_cast<ui::dialogs::SpinEntry*>(pages->control("font_size"))->setText(QStringLiteral("14"));

  QAction* word_wrap = nullptr;
  for (QAction* a : w.menu_bar->category_menu(QStringLiteral("Edit"))->actions())
    if (a->text() == QLatin1String("Word Wrap")) word_wrap = a;
  ASSERT_NE(word_wrap, nullptr);
  word_wrap->trigger();
  EXPECT_EQ(status_text(), "Word wrap: ON");
  ASSERT_TRUE(w.controller_facade().forward("ui_toggle_line_numbers").has_value());
  ASSERT_TRUE(look_of(w).wraps);

  dialog->button(QStringLiteral("apply"))->click();
  ASSERT_TRUE(run_until([&] { return status_text() == "Settings applied successfully"; }));
  const EditorLook look = look_of(w);
  expect_look(look, 14, /*wraps=*/true, /*gutter=*/false, 4);
  EXPECT_TRUE(config::get_settings_manager().settings()->word_wrap);
  EXPECT_FALSE(config::get_settings_manager().settings()->line_numbers);
  QFile stored(config::get_settings_manager().settings_file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const QByteArray on_disk = stored.readAll();
  EXPECT_TRUE(on_disk.contains("\"word_wrap\": true"));
  EXPECT_TRUE(on_disk.contains("\"font_size\": 14"));
  EXPECT_TRUE(qobject_cast<QCheckBox*>(pages->control("word_wrap"))->isChecked()) << "the dialog shows it too";
  EXPECT_FALSE(qobject_cast<QCheckBox*>(pages->control("line_numbers"))->isChecked());
  dialog->button(QStringLiteral("close"))->click();
}

// The font family chosen in Settings survives every road that switches the
// appearance: the menu bar's theme commands and the dialog's own theme.
TEST_F(SettingsWindowTest, ThemeSwitchesKeepTheChosenFontFamily) {
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  auto& w = ready_window();
  show_wide_file(w);
  w.settings_btn->click();
  ui::dialogs::SettingsPages* pages = w.settings_dialog()->pages();
  qobject_cast<QComboBox*>(pages->control("font_family"))->setEditText(QStringLiteral("DejaVu Serif"));
  qobject_cast<ui::dialogs::SpinEntry*>(pages->control("font_size"))->setText(QStringLiteral("15"));
  w.settings_dialog()->button(QStringLiteral("apply"))->click();
  ASSERT_TRUE(run_until([&] { return status_text() == "Settings applied successfully"; }));
  ASSERT_EQ(look_of(w).font_family, "DejaVu Serif");

  const std::pair<const char*, std::function<void()>> roads[] = {
      {"View > Appearance > Toggle Theme", [&] { w.window_commands().toggle_light_theme(); }},
      {"View > Appearance > Dark Theme", [&] { w.window_commands().toggle_dark_theme(); }},
      {"the dialog's theme",
       [&] {
         qobject_cast<QComboBox*>(w.settings_dialog()->pages()->control("theme"))->setCurrentText("light");
         w.settings_dialog()->button(QStringLiteral("apply"))->click();
       }},
  };
  for (const auto& [road, run] : roads) {
    SCOPED_TRACE(road);
    run();
    const EditorLook look = look_of(w);
    EXPECT_EQ(look.font_family, "DejaVu Serif");
    EXPECT_EQ(look.font_size, 15);
    EXPECT_DOUBLE_EQ(look.tab_in_spaces, 4);
  }
  EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor(QStringLiteral("#f3f3f3"))) << "the dialog's light is in use";
  w.settings_dialog()->button(QStringLiteral("close"))->click();
}

}  // namespace
}  // namespace zelo::test::window
