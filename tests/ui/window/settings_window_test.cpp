// The settings roads of the real window: the toolbar's Settings button
// opens one dialog however often it is pressed (also after a Reset), Apply
// reaches the running window, and the menu bar's theme commands switch the
// whole application at once while the editor keeps its colours.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "core/config/settings_manager.h"
#include "ui/dialogs/settings_dialog.h"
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

class SettingsWindowTest : public ProjectWindowTest {
 protected:
  ~SettingsWindowTest() override {
    // The look is the application's, shared by every test of this run.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      ui::window::apply_appearance(*app, config::AppearanceMode::dark);
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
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

// A settings file that cannot be written (a folder now stands where it was):
// Apply shows the error, and the status line says the settings are in use
// but not saved, never that they were applied.
TEST_F(SettingsWindowTest, ApplyWithAnUnwritableSettingsFileNeverSaysApplied) {
  auto& w = ready_window();
  const QString file = config::get_settings_manager().settings_file;
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file + "/blocked"));
  w.settings_btn->click();
  ui::dialogs::SettingsDialog* dialog = w.settings_dialog();
  ASSERT_NE(dialog, nullptr);
  dialogs->boxes.clear();
  dialog->button(QStringLiteral("apply"))->click();
  ASSERT_TRUE(run_until([&] { return !status_text().isEmpty(); }));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].title, "Error");
  EXPECT_TRUE(dialogs->boxes[0].text.startsWith("Failed to apply settings: Error saving settings: "))
      << dialogs->boxes[0].text.toStdString();
  EXPECT_TRUE(status_text().startsWith("Settings in use but not saved: Error saving settings: "))
      << status_text().toStdString();
  EXPECT_FALSE(status_text().contains("applied successfully"));
  dialog->button(QStringLiteral("close"))->click();
  ASSERT_TRUE(QDir(file).removeRecursively());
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

  // The dialog offers dark only: an Apply after the light theme stores dark
  // and the window follows.
  w.window_commands().toggle_light_theme();
  w.settings_btn->click();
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

}  // namespace
}  // namespace zelo::test::window
