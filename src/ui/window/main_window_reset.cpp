// Clear All Data and the restart of the application.
//
// Clear All Data asks first; a running turn is stopped as Stop does and the
// command waits (on a worker, never on the UI thread) until the turn has let
// go of the turn lock, so nothing it writes lands in the emptied folders.
// Then the application folder's state goes (core/config/app_data_reset.h),
// the provider keys and the account token leave the protected store with
// the settings reset, the window is reset, and the application restarts
// 200 ms later: a new process of this executable, then the services of this
// one stopped and joined once (the old shell never outlives the window),
// the window closed without saving or pruning. The new process waits for
// this one to let the application folder's lock go (it names this process),
// so the two never run on the folder at once.
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QThread>
#include <chrono>
#include <string>
#include <unistd.h>
#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/turn/chat_tags.h"
#include "core/agent/turn_services.h"
#include "core/agent/worker_threads.h"
#include "core/common/child_process.h"
#include "core/config/app_data_reset.h"
#include "core/config/app_instance_lock.h"
#include "core/config/prompt_manager.h"
#include "core/config/recent_manager.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/providers/provider_key_text.h"
#include "core/intent/intent_violation_tracker.h"
#include "core/logging/qstring_format.h"
#include "core/session/created_files_log.h"
#include "core/protocol/real_time_streaming_parser.h"
#include "core/terminal/terminal_controller.h"
#include "core/workspace/file_manager.h"
#include "ui/chat/chat_input.h"
#include "ui/controllers/controller_facade.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_seams.h"
#include "ui/window/editor_change_debounce.h"
#include "ui/window/main_window.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

using turn::chat_tags::kSystem;
using turn::chat_tags::kError;

const char* const kClearAllDataQuestion =
    "⚠️ WARNING: This will delete all your data:\n\n• Session files\n• Project histories\n• Snapshot files\n"
    "• Cache files (.cache)\n• Audit logs\n• Application logs\n• Temporary files\n• Terminal history\n"
    "• Backup directories (.backups, bilgiler)\n• Test files and reports\n\n"
    "• Editor settings (including AI settings / API keys)\n• Prompt settings\n• Recents\n• AI context\n"
    "• TODO lists\n• Python interpreter settings\n• ZeloNet profile session\n"
    "• Remote API settings (Auto Model config)\n• Device ID\n• Update check history\n\n"
    "This action cannot be undone.\n\nDo you want to continue?";

// What Clear All Data says when the protected store did not confirm the
// removal of every key and the token; nothing when it did.
std::optional<QString> secrets_left_text(const std::optional<config::SecretRemovalReport>& report) {
  if (!report) return QStringLiteral("the API keys and the account token could not be removed");
  if (report->done()) return std::nullopt;
  QStringList parts;
  if (!report->refused.empty()) {
    parts << QStringLiteral("the protected store still holds the saved secrets of %1 (%2)")
                 .arg(engine::providers::key_owner_names(report->refused),
                      engine::providers::one_line_error(report->refused.begin()->second));
  }
  if (!report->waiting.empty() || !report->others_waiting.isEmpty()) {
    const QString reason = report->waiting.empty() ? report->others_waiting : report->waiting.begin()->second;
    const QString whose = report->waiting.empty() ? QStringLiteral("the stored API keys")
                                                  : engine::providers::key_owner_names(report->waiting);
    parts << QStringLiteral("not removed from the keyring yet: %1 (%2)")
                 .arg(whose, config::secret_store_waits_for_unlock(common::Err(reason))
                                 ? QStringLiteral("it is locked — the removal is done once it is unlocked")
                                 : QStringLiteral("it has not answered yet — finish its prompt"));
  }
  return parts.join(QStringLiteral("; ")) + QStringLiteral("; run Clear All Data again, the application was not restarted");
}

common::Result<void> start_detached(const QStringList& argv) {
  common::ChildProcessOptions options;
  for (const QString& arg : argv) options.argv.push_back(arg.toStdString());
  // The new process waits for this one to let the application folder go
  // (its one-copy lock) instead of finding it held and ending: one copy
  // runs at every moment, and the restart always comes back.
  options.env_overrides[config::kHandOverVariable] = std::to_string(::getpid());
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  options.stdout_mode = common::ChildProcessOptions::Redirect::Null;
  options.stderr_mode = common::ChildProcessOptions::Redirect::Null;
  return common::ChildProcess::launch_detached(options);
}

}  // namespace

void MainWindow::clear_all_data() {
  if (clear_data_running_) return;
  // The restart that ends the command drops the editor: its unsaved text is
  // decided on first.
  if (!_confirm_discard_unsaved_edits()) return;
  if (!dialogs_->ask_yes_no(this, QStringLiteral("Clear All Data"), QString::fromUtf8(kClearAllDataQuestion))) {
    _update_chat(QStringLiteral("System: Clear all data canceled.\n"), kSystem);
    return;
  }
  clear_data_running_ = true;
  std::mutex* lock = &turn_lock();
  if (lock->try_lock()) {
    lock->unlock();
    run_clear_all_data();
    return;
  }
  // A turn runs: it is stopped as Stop stops it, and the clearing starts
  // once it has let go of the turn lock.
  guarded("stop before clearing", [&] { _stop_chat(); });
  auto timers = timers_;
  const auto wait = options_.clear_data_turn_wait;
  const bool started = workers_->start("clear_data_wait", [this, lock, wait, timers](const common::StopEvent& stop) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool ended = false;
    while (!stop.is_set()) {
      if (lock->try_lock()) {
        lock->unlock();
        ended = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      stop.wait(std::chrono::milliseconds(20));
    }
    if (stop.is_set()) return;
    timers->call_later(0, [this, ended] {
      if (ended) {
        run_clear_all_data();
        return;
      }
      clear_data_running_ = false;
      _update_chat(QStringLiteral("❌ Clear all data error: the running turn did not end\n"), kError);
    });
  });
  if (!started) {
    clear_data_running_ = false;
    _update_chat(QStringLiteral("❌ Clear all data error: the window is closing\n"), kError);
  }
}

void MainWindow::run_clear_all_data() {
  _skip_divider_save = true;
  config::AppDataResetSteps steps;
  steps.line = [this](const QString& text) { _update_chat(text, kSystem); };
  steps.after_session_file = [this] { services_->agent_state().set_current_chat_index(std::nullopt); };
  steps.reset_recent_items = [this] {
    if (config::RecentManager* recent = services_->recent_manager()) recent->clear_all();
  };
  steps.reset_prompts = [this] {
    config::PromptManager& prompts = services_->prompt_manager();
    if (const std::optional<QString> kept = prompts.clear_saved_config(/*remove_legacy=*/true))
      throw std::runtime_error("cannot delete " + kept->toStdString());
    // With no file left a reload gives the built-ins; the manager the
    // engine shares is reloaded under its prompt lock, never beside a turn.
    controllers_->settings_reload_prompts();
  };
  std::optional<config::SecretRemovalReport> secrets_removed;
  steps.reset_settings = [&secrets_removed] {
    config::SettingsManager& settings = config::get_settings_manager();
    // The keys and the token the box promises to delete live in the
    // protected store, not in the settings file. They go first, while the
    // store's index still lists every provider entry; what the store did
    // not confirm is told at the end instead of the success line.
    secrets_removed = settings.remove_stored_secrets();
    if (const auto reset = settings.reset_to_defaults(); !reset) throw std::runtime_error(reset.error().toStdString());
  };
  steps.remove_tree = options_.remove_app_folder;

  try {
    if (const auto cleared = config::clear_application_data(app_dir_, steps); !cleared) {
      throw std::runtime_error(cleared.error().toStdString());
    }
    reset_window_after_clear();
  } catch (const std::exception& e) {
    clear_data_running_ = false;
    _update_chat(QStringLiteral("❌ Clear all data error: %1\n").arg(QString::fromUtf8(e.what())), kError);
    return;
  }
  // A key or the token the store still holds: never reported as cleared,
  // and no restart (a removal the keyring has not answered yet is carried
  // out by this process once it answers).
  if (const std::optional<QString> kept = secrets_left_text(secrets_removed)) {
    clear_data_running_ = false;
    _update_chat(QStringLiteral("❌ Clear all data error: %1\n").arg(*kept), kError);
    return;
  }
  _update_chat(QStringLiteral("\n🎉 All application data cleared successfully.\n"), kSystem);
  _update_chat(QStringLiteral("The app has been reset. Restarting now...\n"), kSystem);
  clear_data_running_ = false;
  _restart_after_id = timers_->call_later(200, [this] {
    _restart_after_id.reset();
    _restart_application();
  });
}

void MainWindow::reset_window_after_clear() {
  // 4. The terminal, with its draft.
  const terminal::TerminalResetState terminal = controllers_->terminal_controller().reset_terminal_session(true);
  if (terminal.history_cleared) _update_chat(QStringLiteral("✅ Cleared terminal history\n"), kSystem);
  // 5. Problems.
  if (bottom_panels_) {
    try {
      bottom_panels_->clear_problems();
      _update_chat(QStringLiteral("✅ Cleared problems panel\n"), kSystem);
    } catch (const std::exception& e) {
      spdlog::debug("Problems panel clear failed: {}", e.what());
    }
  }
  // 6-7. The chat (which empties the transcript) and the input.
  _clear_chat();
  _update_chat(QStringLiteral("✅ Cleared current chat\n"), kSystem);
  guarded("chat input reset", [&] {
    _enable_chat_input();
    if (chat_entry) chat_entry->set_input_text(QString());
  });
  // 8-9. No file, no project.
  EditorClearOptions clear;
  clear.previous_file = open_path();
  _clear_active_editor_file_state(clear);
  services_->file_manager().clear_root_path();
  // 10. The streaming parser's command lists.
  guarded("streaming parser reset", [&] { services_->realtime_parser().reset(); });
  // 12-14. Explorer, Auto-Apply, models.
  guarded("explorer refresh", [&] { _refresh_sidebar_safe(); });
  guarded("auto apply", [&] {
    if (auto_apply_cb) auto_apply_cb->setChecked(config::get_setting_bool("auto_apply", true));
  });
  guarded("model list", [&] {
    if (model_menu) {
      model_menu->set_values({QStringLiteral("Loading...")});
      model_menu->set_value(QStringLiteral("Loading..."));
    }
    _load_models();
  });
  // 15. Pending checks.
  if (diagnostics_) diagnostics_->cancel_timers();
  // 16. The per-turn state; the record of files the model created went
  // with the sessions folder.
  if (turn_services_) turn_services_->created_files()->clear();
  turn::AgentState& state = services_->agent_state();
  state.on_clear_all_data();
  state.update_request([](turn::RequestScope& request) {
    try {
      request.intent_violation_tracker = std::make_shared<intent::IntentViolationTracker>(3);
    } catch (const std::exception&) {
      request.intent_violation_tracker.reset();
    }
  });
  _update_chat(QStringLiteral("✅ Cleared intent orchestration state\n"), kSystem);
}

void MainWindow::_restart_application() {
  _skip_save_on_quit = true;
  const QStringList argv{QCoreApplication::applicationFilePath()};
  common::Result<void> started = common::Err("no process starter");
  try {
    started = options_.start_process ? options_.start_process(argv) : start_detached(argv);
  } catch (const std::exception& e) {
    started = common::Err(QString::fromUtf8(e.what()));
  }
  if (!started) {
    _update_chat(QStringLiteral("⚠️ Restart failed: %1").arg(started.error()), QStringLiteral("warning"));
    return;
  }
  spdlog::info("[SYSTEM] Restarting: a new process was started");
  // Neither the session save nor the pruning runs; the services stop once,
  // so the old shell ends with this window.
  close_.close_begins();
  _shutdown_runtime_resources();
  guarded("close", [&] {
    hide();
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
  });
}

}  // namespace zelo::ui::window
