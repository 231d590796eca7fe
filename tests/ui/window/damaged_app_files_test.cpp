// Damaged files of the application at start: each is set aside byte for
// byte before anything is written in its place, the window names it and
// where the copy is, and the defaults stand in.
#include <QDir>
#include <QFileInfo>

#include "core/config/in_memory_secret_store.h"
#include "core/config/prompt_manager.h"
#include "core/config/recent_manager.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/services/app_services.h"
#include "support/qt_text.h"
#include "support/test_services.h"
#include "ui/controllers/settings_window_port.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

// The recording dialogs, with a user who takes two seconds to read the box
// about damaged files: the window's timers run meanwhile.
class ReadingUser final : public ui::dialogs::DialogPort {
 public:
  ReadingUser(std::shared_ptr<RecordingDialogs> inner, std::function<void()> while_reading)
      : inner_(std::move(inner)), while_reading_(std::move(while_reading)) {}
  void message_box(QWidget* parent, ui::dialogs::BoxIcon icon, const QString& title, const QString& text) override {
    inner_->message_box(parent, icon, title, text);
    if (title == QLatin1String("Damaged files set aside")) while_reading_();
  }
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
    return inner_->ask_yes_no(parent, title, text);
  }
  bool ask_yes_no_list(QWidget* parent, const ui::dialogs::ListQuestion& question) override {
    return inner_->ask_yes_no_list(parent, question);
  }
  ui::dialogs::SaveChoice ask_save_discard_cancel(QWidget* parent, const QString& title, const QString& text) override {
    return inner_->ask_save_discard_cancel(parent, title, text);
  }
  std::optional<ui::dialogs::SaveChoice> ask_save_discard_cancel_timed(QWidget* parent, const QString& title,
                                                                      const QString& text, common::UiScheduler& timers,
                                                                      int answer_after_ms) override {
    return inner_->ask_save_discard_cancel_timed(parent, title, text, timers, answer_after_ms);
  }
  ui::dialogs::RecoveredTextChoice offer_recovered_text(QWidget* parent,
                                                        const ui::dialogs::RecoveredTextOffer& offer) override {
    return inner_->offer_recovered_text(parent, offer);
  }
  ui::dialogs::DiskChangeChoice ask_overwrite_reload_cancel(QWidget* parent, const QString& title,
                                                            const QString& text) override {
    return inner_->ask_overwrite_reload_cancel(parent, title, text);
  }
  std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& filter) override {
    return inner_->choose_open_file(parent, title, filter);
  }
  std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& filter) override {
    return inner_->choose_save_file(parent, title, filter);
  }
  std::optional<QString> choose_folder(QWidget* parent, const QString& title) override {
    return inner_->choose_folder(parent, title);
  }

 private:
  std::shared_ptr<RecordingDialogs> inner_;
  std::function<void()> while_reading_;
};

class DamagedAppFilesTest : public WindowTest {
 protected:
  DamagedAppFilesTest() {
    options.dialogs = std::make_shared<ReadingUser>(dialogs, [this] {
      scheduler->advance(std::chrono::milliseconds(2000));
      project_dialog_while_reading = window && window->startup_project_dialog() != nullptr;
    });
    // A settings manager of its own, which reads this test's folder.
    services::AppServicesOptions o;
    o.app_dir = home.path();
    o.notice = [](const QString&) {};
    app_services = std::make_unique<services::AppServices>(std::move(o));
    compose_test_services(*app_services, std::make_shared<config::InMemorySecretStore>());
  }
  ~DamagedAppFilesTest() override {
    window.reset();
    scope.reset();
    app_services.reset();
    // The executable's own settings manager reads again.
    config::install_settings_source(services::current().peek(config::kSettingsManagerSlot));
  }
  // The copies set aside in `folder` for `name`.
  static QStringList copies(const QString& folder, const QString& name) {
    return QDir(folder).entryList({name + ".unreadable-*"}, QDir::Files);
  }

  std::unique_ptr<services::AppServices> app_services;
  std::unique_ptr<services::AppServicesScope> scope;
  std::optional<bool> project_dialog_while_reading;
};

TEST_F(DamagedAppFilesTest, EachIsSetAsideByteExactNamedInTheWindowAndTheDefaultsUsed) {
  // A settings file cut short (font size 14 was in the part that is gone),
  // an overrides file cut short and a recent list that is no list.
  const QByteArray settings = "{\n    \"theme\": \"dark\",\n    \"font_size\": 1";
  const QByteArray prompts = R"({"prompts": {"chat_system": {"content": "my careful prompt"})";
  const QByteArray recent = R"({"path": "/somewhere"})";
  home.write("editor_settings.json", settings);
  home.write("user/prompt_overrides.json", prompts);
  home.write("recent_items.json", recent);
  scope = std::make_unique<services::AppServicesScope>(*app_services);

  auto& w = make_window();
  advance_to(800);
  // The start-up project dialog (due 350 ms after the load) waits until
  // the box is answered: it would cover the box, which blocks it.
  ASSERT_EQ(project_dialog_while_reading, std::optional<bool>(false));
  EXPECT_NE(w.startup_project_dialog(), nullptr) << "shown once the box was answered";

  struct Expected {
    QString folder;
    const char* name;
    QByteArray bytes;
  };
  const Expected files[] = {
      {home.path(), "editor_settings.json", settings},
      {home.file("user"), "prompt_overrides.json", prompts},
      {home.path(), "recent_items.json", recent},
  };
  const QString shown = transcript();
  ASSERT_FALSE(dialogs->boxes.empty());
  const RecordingDialogs::Box& box = dialogs->boxes.back();
  EXPECT_EQ(box.title, "Damaged files set aside");
  EXPECT_EQ(box.icon, ui::dialogs::BoxIcon::Warning);
  for (const Expected& f : files) {
    SCOPED_TRACE(f.name);
    const QStringList kept = copies(f.folder, f.name);
    ASSERT_EQ(kept.size(), 1);
    const QString copy = QDir(f.folder).filePath(kept.front());
    QFile read(copy);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), f.bytes) << "byte for byte";
    const QString original = QDir(f.folder).filePath(QString::fromLatin1(f.name));
    // Named in the chat and in the box: the file and where the copy is.
    const QString line = QStringLiteral("%1 could not be read").arg(original);
    EXPECT_TRUE(shown.contains("[WARNING] " + line)) << text(shown);
    EXPECT_TRUE(shown.contains(copy)) << text(shown);
    EXPECT_TRUE(box.text.contains(line) && box.text.contains(copy)) << text(box.text);
  }

  // The defaults are in use.
  EXPECT_EQ(config::get_settings_manager().settings()->font_size, 12);
  config::PromptManager* prompt_set = w.settings_window()->prompt_manager();
  ASSERT_NE(prompt_set, nullptr);
  EXPECT_EQ(prompt_set->get_prompt("chat_system")->content, prompt_set->get_default_prompt("chat_system")->content);
  EXPECT_TRUE(w.services().recent_manager()->get_all_recent().empty());

  // Writing the files anew leaves every copy as it was.
  ASSERT_TRUE(config::get_settings_manager().set_setting("tab_size", 2));
  w.services().recent_manager()->add_recent(home.file("editor_settings.json"));
  for (const Expected& f : files) {
    QFile read(QDir(f.folder).filePath(copies(f.folder, f.name).front()));
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), f.bytes) << f.name;
  }
  EXPECT_TRUE(home.exists("editor_settings.json"));
  EXPECT_TRUE(home.exists("recent_items.json"));
}

// A folder where the settings file belongs (holding what some program put
// there) is no settings file: it goes aside whole and is named like a
// damaged file, the defaults are in use, and the next change is stored in
// a new file at the settings file's place.
TEST_F(DamagedAppFilesTest, AFolderAtTheSettingsFilesPlaceIsSetAsideAndNamed) {
  home.write("editor_settings.json/inside.txt", "kept");
  scope = std::make_unique<services::AppServicesScope>(*app_services);
  make_window();
  advance_to(800);

  const QStringList kept = QDir(home.path()).entryList({"editor_settings.json.unreadable-*"}, QDir::Dirs);
  ASSERT_EQ(kept.size(), 1);
  const QString copy = home.file(kept.front());
  EXPECT_EQ(home.read(kept.front() + "/inside.txt"), "kept");
  const QString line = QStringLiteral("[WARNING] %1 could not be read").arg(home.file("editor_settings.json"));
  EXPECT_TRUE(transcript().contains(line)) << text(transcript());
  EXPECT_TRUE(transcript().contains(copy)) << text(transcript());
  ASSERT_FALSE(dialogs->boxes.empty());
  EXPECT_EQ(dialogs->boxes.back().title, "Damaged files set aside");
  EXPECT_TRUE(dialogs->boxes.back().text.contains(copy)) << text(dialogs->boxes.back().text);

  EXPECT_EQ(config::get_settings_manager().settings()->font_size, 12);
  ASSERT_TRUE(config::get_settings_manager().update_settings({{"font_size", 15}}));
  EXPECT_TRUE(QFileInfo(home.file("editor_settings.json")).isFile());
  EXPECT_TRUE(home.read("editor_settings.json").contains("\"font_size\": 15"));
}

TEST_F(DamagedAppFilesTest, SoundFilesSayNothing) {
  scope = std::make_unique<services::AppServicesScope>(*app_services);
  make_window();
  advance_to(800);
  EXPECT_FALSE(transcript().contains("[WARNING]")) << text(transcript());
  for (const auto& box : dialogs->boxes) EXPECT_NE(box.title, "Damaged files set aside");
}

}  // namespace
}  // namespace zelo::test::window
