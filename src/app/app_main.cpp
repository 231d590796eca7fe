// The application's run: see app_main.h.
#include <chrono>
#include <csignal>
#include <cstdio>

#include <QApplication>
#include <QThread>
#include <QDir>
#include <QIcon>
#include <QWidget>
#include <optional>
#include <spdlog/spdlog.h>

#include "app/app_main.h"
#include "app/composition_root.h"
#include "core/assist/sprint_dashboard.h"
#include "core/assist/project/user_learning_port.h"
#include "core/common/made_files_journal.h"
#include "core/common/owned_thread.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/regex_factory.h"
#include "core/common/stop_signals.h"
#include "core/common/ui_poster.h"
#include "core/common/unreadable_file.h"
#include "core/config/app_instance_lock.h"
#include "core/config/app_paths.h"
#include "core/config/appearance_mode.h"
#include "core/config/settings_access.h"
#include "core/config/process_configuration.h"
#include "core/diagnostics/hunspell_table.h"
#include "core/config/spellcheck_availability.h"
#include "core/engine/account_client.h"
#include "core/engine/http_update_checker.h"
#include "core/engine/remote_auto_model_service.h"
#include "core/logging/log.h"
#include "core/logging/process_timeline.h"
#include "core/config/saved_profile_session_store.h"
#include "core/services/app_services.h"
#include "core/logging/qstring_format.h"
#include "ui/controllers/editor_completion_controller.h"
#include "ui/dialogs/profile_dialog.h"
#include "ui/dialogs/qt_dialog_port.h"
#include "ui/window/app_style.h"
#include "ui/window/main_window.h"
#include "ui/window/store_profile_session_source.h"
#include "ui/window/tooltip_manager.h"
#include "build_info.h"

namespace {

// The workbench paints with Qt's raster engine only and never uses OpenGL,
// but the X11 platform loads its GL integration (libGL and the display
// driver) when the first window is created: a twentieth of a second or more
// before the splash can show. Unless the user chose an integration, the
// process starts without one; the variable is removed again once the first
// native window exists, so programs started from the application (the
// terminal's shell and what it runs) do not inherit it.
constexpr const char* kGlIntegrationVariable = "QT_XCB_GL_INTEGRATION";

bool stop_requested() { return zelo::common::stop_signals_received() > 0; }

// A stop signal came before the window could run: what was started so far
// is stopped by the caller's scopes, nothing half-made is written, and the
// process ends as a close would, with status 0.
int stop_during_start_up(const char* before) {
  spdlog::info("[SYSTEM] Stop signal during start-up: ending before {}", before);
  // A further signal ends the process at once: nothing unsaved exists yet.
  zelo::common::end_process_on_next_stop_signal();
  return 0;
}

int fail_start(zelo::ui::dialogs::DialogPort& dialogs, const QString& text) {
  spdlog::critical("Start-up failed: {}", text);
  dialogs.message_box(nullptr, zelo::ui::dialogs::BoxIcon::Critical, QStringLiteral("Zelo AI Agent"), text);
  zelo::logging::shutdown_log();
  return 1;
}

void say(const QString& text) { std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr); }

// How long a start that finds the folder held asks its holder to come
// forward: the holder may still be starting (its socket listens once its
// application object exists) or busy, as when many copies start at once.
constexpr std::chrono::milliseconds kComeForwardWait{30'000};

// Asks the holder to bring its window forward until it answers or
// kComeForwardWait has passed; a holder that does not listen yet (or whose
// queue of connections is full) is asked again a moment later.
bool ask_until_it_answers(zelo::config::AppInstanceLock& instance, const std::function<void()>& unanswered) {
  const auto deadline = std::chrono::steady_clock::now() + kComeForwardWait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (instance.ask_holder_to_come_forward(static_cast<int>(std::min<int64_t>(left.count(), 5000)))) return true;
    if (unanswered) unanswered();
    QThread::msleep(100);
  }
}

// Another copy runs on this application folder (its lock is held): this
// start says so, asks that copy to bring its window forward and ends,
// having written nothing in the folder (no log, no settings, no session).
int another_copy_runs(std::optional<QApplication>& app, int& argc, char** argv,
                      zelo::config::AppInstanceLock& instance, const QString& app_dir,
                      zelo::ui::dialogs::DialogPort& dialogs, const zelo::app::AppRunOptions& run) {
  const std::function<void(const QString&)>& ended = run.start_ended;
  if (!app) app.emplace(argc, argv);
  const QString folder = QDir::toNativeSeparators(app_dir);
  const zelo::config::AppInstanceLock::Holder& holder = instance.holder();
  if (instance.hand_over_timed_out()) {
    const QString text =
        QStringLiteral("The copy of Zelo AI Agent that restarted (process %1) still holds the application folder %2 "
                       "after %3 seconds. Only one copy can use a folder at a time, so this start ends; start the "
                       "application again once that process has ended.")
            .arg(holder.pid)
            .arg(folder)
            .arg(std::chrono::duration_cast<std::chrono::seconds>(zelo::config::kHandOverWait).count());
    say(text);
    if (ended) ended(text);
    dialogs.message_box(nullptr, zelo::ui::dialogs::BoxIcon::Information, QStringLiteral("Zelo AI Agent"), text);
    return 0;
  }
  QString who;
  if (holder.pid > 0 && zelo::config::AppInstanceLock::names_another_machine(holder))
    who = QStringLiteral(" (process %1 on the machine \"%2\")").arg(holder.pid).arg(holder.host);
  else if (holder.pid > 0)
    who = QStringLiteral(" (process %1)").arg(holder.pid);
  const bool came_forward = ask_until_it_answers(instance, run.holder_unanswered);
  const QString text =
      came_forward
          ? QStringLiteral("Zelo AI Agent is already running with the application folder %1%2; its window was brought "
                           "forward. Only one copy can use a folder at a time, so this start ends.")
          : QStringLiteral("Zelo AI Agent is already running with the application folder %1%2 and did not answer. Only "
                           "one copy can use a folder at a time, so this start ends.");
  const QString shown = text.arg(folder, who);
  say(shown);
  if (ended) ended(shown);
  if (!came_forward)
    dialogs.message_box(nullptr, zelo::ui::dialogs::BoxIcon::Information, QStringLiteral("Zelo AI Agent"), shown);
  return 0;
}

// The lock file names another machine, and nothing on this one holds it:
// the user decides (the default keeps out). True to take it over.
bool agree_to_take_over(zelo::config::AppInstanceLock& instance, const QString& app_dir,
                        zelo::ui::dialogs::DialogPort& dialogs, const std::function<void(const QString&)>& ended) {
  const zelo::config::AppInstanceLock::Holder& holder = instance.holder();
  const QString lock = QDir::toNativeSeparators(instance.lock_path());
  const QString text =
      QStringLiteral("The application folder %1 is locked by another computer: %2 names process %3 on the machine "
                     "\"%4\".\n\n"
                     "If Zelo AI Agent runs there with this folder (a shared home folder), two copies would replace each "
                     "other's chats and restore points: end it there first.\n"
                     "If it does not run there any more (the folder was moved or copied from that computer), this start "
                     "can take the lock over. You can also delete %2 yourself and start again.\n\n"
                     "Take over the lock of this folder?")
          .arg(QDir::toNativeSeparators(app_dir), lock)
          .arg(holder.pid)
          .arg(holder.host);
  if (dialogs.ask_write_or_cancel(nullptr, QStringLiteral("Application folder locked by another computer"), text,
                                  QStringLiteral("Take Over")))
    return true;
  const QString declined =
      QStringLiteral("The application folder %1 is locked by process %2 on the machine \"%3\" (%4), and the lock was "
                     "not taken over, so this start ends. End Zelo AI Agent there, or, if it does not run there any "
                     "more, delete %4 or take the lock over at the next start.")
          .arg(QDir::toNativeSeparators(app_dir))
          .arg(holder.pid)
          .arg(holder.host, lock);
  say(declined);
  if (ended) ended(declined);
  return false;
}

}  // namespace

namespace zelo::app {

int run_application(int argc, char** argv, const AppRunOptions& run) {
  const double main_entered = zelo::logging::seconds_since_process_start();
  // A write to a child process that has exited must fail, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  const bool gl_integration_chosen = qEnvironmentVariableIsSet(kGlIntegrationVariable);
  if (!gl_integration_chosen) qputenv(kGlIntegrationVariable, "none");

  // The application object is made here only when a box must be shown
  // before the services (below) are composed.
  std::optional<QApplication> app_object;
  std::shared_ptr<zelo::ui::dialogs::DialogPort> dialogs =
      run.dialogs ? run.dialogs : std::make_shared<zelo::ui::dialogs::QtDialogPort>();
  const QString app_dir = zelo::config::get_app_dir();
  if (!zelo::config::ensure_app_dir() || !QDir::setCurrent(app_dir)) {
    app_object.emplace(argc, argv);
    return fail_start(*dialogs, QStringLiteral("The application folder %1 cannot be created or used.")
                                    .arg(QDir::toNativeSeparators(app_dir)));
  }

  // One running copy per application folder, decided before anything is
  // written there: two would replace each other's session files and prune
  // each other's restore points (and rewrite one log). A restart names the
  // process it replaces, whose lock this start waits for; the programs this
  // one starts (its shell, a restart of its own) do not inherit that name.
  using LockState = zelo::config::AppInstanceLock::State;
  zelo::config::AppInstanceLock instance(app_dir);
  const qint64 hand_over_from = qEnvironmentVariable(zelo::config::kHandOverVariable).toLongLong();
  qunsetenv(zelo::config::kHandOverVariable);
  LockState instance_state = instance.acquire(hand_over_from);
  if (instance_state == LockState::ForeignMachine) {
    app_object.emplace(argc, argv);
    if (!agree_to_take_over(instance, app_dir, *dialogs, run.start_ended)) return 0;
    instance_state = instance.take_over();
  }
  if (instance_state == LockState::HeldByOther)
    return another_copy_runs(app_object, argc, argv, instance, app_dir, *dialogs, run);
  // Let go once the last thread is joined (told just before).
  struct ReleaseFolder {
    zelo::config::AppInstanceLock& instance;
    const std::function<void()>& letting_go;
    ~ReleaseFolder() {
      if (instance.state() == LockState::Held && letting_go) letting_go();
      instance.release();
    }
  } release_folder{instance, run.folder_letting_go};
  if (instance_state == LockState::Held && run.folder_taken) run.folder_taken();
  // What is made beside other files (write temporaries, backup copies) is
  // recorded, so that the sweep after a crash removes the application's own
  // leftovers and nothing else. A copy without the lock records too: its
  // journal is its own.
  zelo::common::install_made_files_journal(
      std::make_shared<zelo::common::MadeFilesJournal>(zelo::common::MadeFilesJournal::folder_for(app_dir)));
  struct UninstallJournal {
    ~UninstallJournal() { zelo::common::install_made_files_journal(nullptr); }
  } uninstall_journal;

  // 1. The log: everything goes to <app dir>/logs/app.log, nothing to the
  // console. It needs only the application folder.
  zelo::logging::configure_root_log(app_dir, 1000);
  spdlog::info("Zelo AI Agent {} starting; application folder {}", ZELO_VERSION, app_dir);
  if (run.dynamic_loading_done >= 0) zelo::logging::log_process_moment("dynamic loading done", run.dynamic_loading_done);
  zelo::logging::log_process_moment("static initialisers done", main_entered);
  zelo::logging::log_process_moment("log configured");
  if (instance_state == LockState::Unavailable)
    spdlog::warn("[SYSTEM] Running without the one-copy lock: {}", instance.error());
  if (const auto& set_aside = instance.set_aside())
    spdlog::warn("[SYSTEM] The lock file {} was no lock ({}); set aside as {}", set_aside->path, set_aside->reason,
                 set_aside->kept_as.value_or(QString()));
  if (stop_requested()) {
    const int rc = stop_during_start_up("the services");
    zelo::logging::shutdown_log();
    return rc;
  }

  // 2. Process-wide services, owned here and shut down before the log stops.
  // The settings manager reads or creates editor_settings.json and applies
  // the performance mode to the adaptive configuration, whose creation
  // probes the machine (and logs its figures). That probe's first values
  // take a blocking processor reading of a tenth of a second, so it runs on
  // a worker while the application object is built and the settings are
  // read; the settings wait for it before they synchronise the mode. Which
  // class fills a slot that has a choice is decided in the composition root.
  zelo::services::AppServices services;
  zelo::services::AppServicesScope services_scope(services);
  const zelo::app::ComposedServices composed = zelo::app::compose_services(services, app_dir);
  zelo::common::OwnedThread machine_probe(
      "machine_probe", [](const zelo::common::StopEvent&) { zelo::config::probe_machine_for_adaptive_configuration(); });

  // 3. The application object: the protected credential store used by the
  // settings needs it.
  if (!app_object) app_object.emplace(argc, argv);
  QApplication& app = *app_object;
  QApplication::setApplicationName(QStringLiteral("Zelo AI Agent"));
  QApplication::setApplicationVersion(QStringLiteral(ZELO_VERSION));
  // The window decides when the application ends (its close handler); the
  // splash closing while the window is still hidden must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Stop signals reach the UI thread whenever its events are processed
  // (the splash's wait included); before the window exists they only mark
  // the start-up as stopped, which the next step below sees.
  std::unique_ptr<zelo::ui::window::MainWindow> window;
  zelo::common::deliver_stop_signals(&app, [&window] {
    if (window) window->on_stop_signal();
  });
  // A later start on this folder asks the running window to come forward
  // (from the moment this copy holds the folder, if it does not yet).
  {
    const bool serving = instance.serve([&window] {
      spdlog::info("[SYSTEM] A second start on this application folder was refused; the window is brought forward");
      if (window && window->isVisible()) {
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
      }
    });
    if (!serving) spdlog::warn("[SYSTEM] A second start cannot reach this window: its local socket does not listen");
  }
  zelo::ui::window::apply_workbench_style(app);
  QApplication::setWindowIcon(QIcon(zelo::config::get_resource_path(QStringLiteral("assets/icon.png"))));
  // The platform settles its GL integration with the first native window.
  QWidget().winId();
  zelo::logging::log_process_moment("application object built");

  // 4. The settings. Spell checking runs when the Turkish and English
  // dictionaries are installed; the settings load asks this (and switches
  // it off otherwise).
  zelo::config::set_spellcheck_availability_probe(
      [] { return zelo::diagnostics::hunspell_dictionaries_present(zelo::diagnostics::default_hunspell_folder()); });
  zelo::config::install_process_configuration([&] {
    machine_probe.stop_and_join();
    // Before any thread of ours that starts programs runs.
    if (!gl_integration_chosen) qunsetenv(kGlIntegrationVariable);
  });
  zelo::logging::log_process_moment("settings and adaptive probe done");
  const auto stop_services = [&] {
    services.shutdown();
    zelo::logging::shutdown_log();
  };
  if (stop_requested()) {
    const int rc = stop_during_start_up("the main window");
    stop_services();
    return rc;
  }
  // The look the user chose last (Dark Theme, Toggle Theme, Apply).
  zelo::ui::window::apply_appearance(
      app, zelo::config::appearance_mode_from_text(zelo::config::get_setting_string("theme", QStringLiteral("dark"))));

  auto dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
  zelo::common::install_ui_poster(dispatcher);

  // 5. The main window: hidden behind the splash until the session load
  // reveals it.
  zelo::ui::window::MainWindowOptions options;
  options.app_dir = app_dir;
  options.scheduler = dispatcher;
  options.dialogs = dialogs;
  options.auto_model_service = std::make_shared<zelo::engine::RemoteAutoModelService>();
  // The saved account session: the model-configuration client and the
  // profile button read the same store.
  const auto& session_store = composed.profile_sessions;
  options.profile_sessions = std::make_shared<zelo::ui::window::StoreProfileSessionSource>(session_store);
  options.account = std::make_shared<zelo::ui::dialogs::AccountServices>();
  options.account->store = session_store;
  options.account->client = std::make_shared<zelo::engine::AccountClient>();
  options.account->app_dir = app_dir;
  // One checker for the start-up check below, Check for Updates and Retry.
  auto checker = std::make_shared<zelo::engine::HttpUpdateChecker>(app_dir);
  options.update_checker = checker;
  // Hover captions for every widget of the application, dialogs included.
  options.tooltips = std::make_shared<zelo::ui::window::TooltipManager>(dispatcher);
  // The editor's Tab and Ctrl+Space and the project-aware hooks; the
  // progress they report goes to the process-wide progress dashboard, and
  // the hooks track the user through the process-wide learning engines.
  auto progress = std::make_shared<zelo::assist::DashboardProgressSink>();
  options.completion = std::make_shared<zelo::ui::controllers::EditorCompletionController>(progress);
  options.feature_progress = progress;
  options.user_learning = zelo::assist::project::make_learning_engines();
  // Without the lock (it could not be made) the window saves no session
  // and prunes no snapshot until a later try takes it.
  options.folder_claim = std::shared_ptr<zelo::config::AppFolderClaim>(&instance, [](zelo::config::AppFolderClaim*) {});
  if (const auto& set_aside = instance.set_aside())
    options.app_file_notices << zelo::common::unreadable_file_notice(
        *set_aside, QStringLiteral("a new lock was made; only one copy can use a folder at a time"));
  options.end_process_now = [] { zelo::common::end_process_now(); };
  options.end_on_next_stop_signal = [] { zelo::common::end_process_on_next_stop_signal(); };
  try {
    window = std::make_unique<zelo::ui::window::MainWindow>(std::move(options));
  } catch (const std::exception& e) {
    dispatcher->shutdown();
    zelo::common::install_ui_poster(nullptr);
    services.shutdown();
    return fail_start(*dialogs, QString::fromUtf8(e.what()));
  }
  spdlog::info("[SYSTEM] Main window ready");
  zelo::logging::log_process_moment("main window ready");
  if (run.window_ready) run.window_ready(*window);
  // A pattern search that could not finish is shown in the chat, from any thread.
  zelo::common::install_regex_failure_notice([w = window.get()](const QString& notice) {
    w->after(0, [w, notice] { w->_update_chat(notice, QStringLiteral("warning")); });
  });

  // 6. The update check (at most once a day), on its own thread; its one UI
  // action is posted.
  // The close stops a check still waiting for the service.
  zelo::common::OwnedThread update_thread("check_updates", [&](const zelo::common::StopEvent& stop) {
    zelo::engine::check_updates(
        *checker, [w = window.get()](const nlohmann::ordered_json& info) {
          w->after(0, [w, info] { w->show_update_notification(info); });
        },
        &stop);
  });

  // 7. The main loop; the window's close handler has stopped its services,
  // timers and workers by the time it returns. A stop signal that came
  // while the window was being built closes it at once (its session was
  // not loaded yet, so nothing of it is saved).
  if (stop_requested()) {
    spdlog::info("[SYSTEM] Stop signal during start-up: closing the new window");
    // Acted on here, so the notifier does not deliver it again.
    zelo::common::take_stop_signals();
    window->on_stop_signal();
  }
  const int rc = window->closing() ? 0 : window->mainloop();
  update_thread.stop_and_join();
  // The loop ended without the window's close (a quit from elsewhere): its
  // unsaved text is kept without asking, then it closes; text that cannot
  // be kept anywhere keeps the window (it says why) until the next close.
  while (!window->closing()) {
    window->close_keeping_unsaved_text();
    if (!window->closing()) window->mainloop();
  }
  zelo::common::install_regex_failure_notice(nullptr);
  window.reset();
  dispatcher->shutdown();
  zelo::common::install_ui_poster(nullptr);
  spdlog::info("[SYSTEM] Shutting down");
  services.shutdown();
  zelo::logging::log_process_moment("last thread joined");
  zelo::logging::shutdown_log();
  return rc;
}

}  // namespace zelo::app
