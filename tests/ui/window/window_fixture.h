#pragma once
// The real MainWindow, offscreen, on a fake clock: its UI timers run when
// the test advances the FakeScheduler, posted calls when it runs the
// RecordingUiPoster. Dialogs are answered by a recording fake; the session
// hooks count saves and prunes around the first-start road. Each test
// leaves the process's settings, the application's look and the per-user
// folder's variable as it found them.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QStringList>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/config/settings_access.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
#include "support/recording_dialogs.h"
#include "support/settings_restore.h"
#include "support/temp_dir.h"
#include "ui/chat/chat_input.h"
#include "ui/chat/chat_transcript.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/window/main_window.h"
#include "ui/window/window_seams.h"

namespace zelo::test::window {

using RecordingDialogs = test::RecordingDialogs;

// Counts saves and prunes; the load runs `on_load` (the first-start road
// unless a test replaces it). Stands in for the project session files: each
// save records the open project and a copy of the chat, and stores that
// chat as the project's, which a later open of the folder gets back.
class CountingSessionHooks final : public ui::window::WindowSessionHooks {
 public:
  struct Write {
    std::optional<QString> project;
    std::vector<session::ChatMessage> chat;
  };

  void load_session(ui::window::StartupPresentation& window) override {
    ++loads;
    if (on_load) on_load(window);
    else stand_in.load_session(window);
  }
  void save_session() override;
  void load_project_chat(const QString& folder, ProjectChatDone done) override {
    project_chat_loads << folder;
    if (load_project_chat_throws) throw std::runtime_error("session file unreadable");
    auto it = stored_chats.find(folder);
    if (it == stored_chats.end()) return done(std::nullopt);
    // The transcript's copy as the session's reading thread makes it, when
    // a test gives one (nothing: the window copies the chat). Handed over
    // once, as the thread hands it: the window then holds it alone.
    std::shared_ptr<const std::vector<session::ChatMessage>> shown;
    if (auto given = stored_shown.find(folder); given != stored_shown.end()) {
      shown = std::move(given->second);
      stored_shown.erase(given);
    }
    done(zelo::session::ReadChat{it->second, std::move(shown)});
  }
  void prune_orphan_snapshots_on_exit() override { ++prunes; }
  // Worker thread: answers `snapshot_id` (or throws when asked to).
  zelo::common::Result<QString> store_project_snapshot() override {
    ++snapshots;
    if (snapshot_throws) throw std::runtime_error("disk full");
    if (!snapshot_id) return zelo::common::Err("no snapshot");
    return *snapshot_id;
  }
  void restore_to_message(const QString& message_key) override { restored << message_key; }

  std::function<void(ui::window::StartupPresentation&)> on_load;
  // The window whose chat and project a save records (set by make_window).
  ui::window::MainWindow* window = nullptr;
  std::vector<Write> writes;
  std::map<QString, std::vector<session::ChatMessage>> stored_chats;
  std::map<QString, std::shared_ptr<const std::vector<session::ChatMessage>>> stored_shown;
  QStringList project_chat_loads;
  bool load_project_chat_throws = false;
  // A stored snapshot by default: a send then shows no "no restore point" line.
  std::optional<QString> snapshot_id = QStringLiteral("snap-1");
  bool snapshot_throws = false;
  std::atomic<int> snapshots{0};
  QStringList restored;
  ui::window::StandInSessionHooks stand_in;
  int loads = 0;
  int saves = 0;
  int prunes = 0;
};

// The application's look (palette and style sheet, shared by every window
// of the process) as a test found it, put back when the test ends.
class AppearanceRestore {
 public:
  AppearanceRestore() : palette_(QApplication::palette()), sheet_(qApp->styleSheet()) {}
  ~AppearanceRestore() {
    if (qApp->styleSheet() != sheet_) qApp->setStyleSheet(sheet_);
    if (QApplication::palette() != palette_) QApplication::setPalette(palette_);
  }
  AppearanceRestore(const AppearanceRestore&) = delete;
  AppearanceRestore& operator=(const AppearanceRestore&) = delete;

 private:
  QPalette palette_;
  QString sheet_;
};

// An environment variable as a test found it, put back when the test ends.
class EnvironmentRestore {
 public:
  explicit EnvironmentRestore(const char* name)
      : name_(name), set_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
  ~EnvironmentRestore() {
    if (set_) qputenv(name_, value_);
    else qunsetenv(name_);
  }
  EnvironmentRestore(const EnvironmentRestore&) = delete;
  EnvironmentRestore& operator=(const EnvironmentRestore&) = delete;

 private:
  const char* name_;
  bool set_;
  QByteArray value_;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    qputenv("ZELOAIEDITOR_USER_DIR", home.file(QStringLiteral("user")).toUtf8());
    options.app_dir = home.path();
    options.scheduler = scheduler;
    options.clock = &clock;
    options.dialogs = dialogs;
    options.session = session;
    // The file system's own events stay out of the window unless a test
    // watches for them.
    options.watch_project_files = false;
    options.tooltips = tooltips;
    options.completion = completion;
    // A stop that would end the process at once ends nothing in a test.
    options.end_process_now = [this] { ++process_ends; };
    options.python_version_probe = [](const common::StopEvent&) -> std::optional<QString> {
      return QStringLiteral("3.0.0 ('venv': venv)");
    };
    // The real compile check; ruff and pyright only where a test asks.
    options.diagnostics_checks = [](lsp::LSPManager* lsp) {
      diagnostics::DiagnosticsChecks checks = diagnostics::standard_diagnostics_checks(lsp);
      checks.ruff = nullptr;
      checks.pyright = nullptr;
      return checks;
    };
  }

  ui::window::MainWindow& make_window() {
    window = std::make_unique<ui::window::MainWindow>(options);
    session->window = window.get();
    return *window;
  }

  // Advances the fake clock to `ms` after construction, running what is
  // due. A stored chat the window is reading or still showing (the real
  // session files) is waited for, as the time a user waits lets it end;
  // the start-up load (500 ms after construction) is waited for at its own
  // moment, so that what it schedules runs when it would.
  void advance_to(int ms) {
    if (window && now_ms < kSessionLoadMs && ms > kSessionLoadMs) advance_to(kSessionLoadMs);
    const int step = ms - now_ms;
    scheduler->advance(std::chrono::milliseconds(std::max(0, step)));
    now_ms = std::max(now_ms, ms);
    poster->run_all();
    if (window && window->chat_loading()) {
      EXPECT_TRUE(run_until([this] { return !window || !window->chat_loading(); }));
    }
  }
  static constexpr int kSessionLoadMs = 500;

  // Opens `folder` as the project and waits until its stored chat has been
  // read and shown; false when the window refused the folder.
  bool open_project(ui::window::MainWindow& w, const QString& folder) {
    if (!w._activate_project_root(folder)) return false;
    return run_until([&] { return !w.chat_loading(); });
  }

  // Runs due UI calls (0 ms timers, posted calls) as workers schedule them
  // until `done` holds or the time-out passes; answers `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = test::kHangGuard);

  QString transcript() const;

  // Runs the UI calls until the window's look at its open file (hashed on
  // its worker) was answered and acted on; false when the hang guard's
  // time passes first.
  bool finish_disk_check() {
    return run_until([this] { return !window || !window->open_file_check_pending(); });
  }

  // Moves the fake time on in 50 ms steps (the window's polls run) until
  // `done`, giving the shell's own threads real time in between; false when
  // 20 seconds of real time pass first.
  bool advance_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      advance_to(now_ms + 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // What every test may change in the process and must leave as it found
  // it: first, so that they are put back after the window is gone.
  SettingsRestore settings_restore_;
  AppearanceRestore appearance_restore_;
  EnvironmentRestore user_dir_restore_{"ZELOAIEDITOR_USER_DIR"};
  TempDir home;
  FakeClock clock;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
  ScopedRecordingPoster poster;
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::shared_ptr<CountingSessionHooks> session = std::make_shared<CountingSessionHooks>();
  std::shared_ptr<ui::window::NullTooltipService> tooltips = std::make_shared<ui::window::NullTooltipService>();
  std::shared_ptr<ui::window::NullEditorCompletion> completion = std::make_shared<ui::window::NullEditorCompletion>();
  ui::window::MainWindowOptions options;
  std::unique_ptr<ui::window::MainWindow> window;
  int now_ms = 0;
  // How often the window ended the process at once.
  int process_ends = 0;
};

// A boolean setting set for the life of the object; the earlier value is
// put back at its end.
class ScopedBoolSetting {
 public:
  ScopedBoolSetting(const char* key, bool value) : key_(key), was_(config::get_setting_bool(key, false)) {
    config::set_setting(key_, value);
  }
  ~ScopedBoolSetting() { config::set_setting(key_, was_); }
  ScopedBoolSetting(const ScopedBoolSetting&) = delete;
  ScopedBoolSetting& operator=(const ScopedBoolSetting&) = delete;

 private:
  std::string key_;
  bool was_;
};

// Whether the real ruff (its WebAssembly build from npm, or a Python module)
// answers here: an undefined name gives its F821 row. Asked once.
bool real_ruff_available();
// The real checks with the real ruff and without pyright (seconds a run).
diagnostics::DiagnosticsChecks checks_with_real_ruff(lsp::LSPManager* lsp);

// The window's engine as it builds it, talking to a local model server at
// `base_url` (a loopback test server).
agent::EngineBuilder loopback_model_engine(std::string base_url);

// Process ids of this process's children whose command is `name`.
QList<pid_t> child_processes_named(const QString& name);

// The shown top-level dialogs of one class (the window's dialogs are
// built on demand and found this way, as a user sees them).
template <typename Dialog>
std::vector<Dialog*> open_dialogs() {
  std::vector<Dialog*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) found.push_back(d);
  }
  return found;
}

}  // namespace zelo::test::window
