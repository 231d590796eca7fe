#include "ui/window/main_window.h"
#include "core/workspace/open_document.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <utility>
#include <spdlog/spdlog.h>

#include "core/analysis/python_syntax_service.h"
#include "core/services/app_services.h"
#include "core/assist/project/intelligent_suggestion_hooks.h"
#include "core/turn/agent_state.h"
#include "core/agent/chat_panel_port.h"
#include "core/agent/chat_send_road.h"
#include "core/agent/transcript_refill.h"
#include "core/agent/turn_services.h"
#include "core/terminal/terminal.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/common/owned_thread.h"
#include "core/config/app_paths.h"
#include "core/config/prompt_manager.h"
#include "core/config/recent_manager.h"
#include "core/config/settings_manager.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/problem_buckets.h"
#include "core/engine/ai_engine.h"
#include "core/engine/model_limit_labels.h"
#include "core/engine/update_checker.h"
#include "core/logging/process_timeline.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/session_manager.h"
#include "core/terminal/terminal_controller.h"
#include "ui/controllers/engine_approval_port.h"
#include "core/tracking/interactive_options_manager.h"
#include "core/completion/todo_completion.h"
#include "core/tracking/ai_operation_tracker.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/watcher/file_change_manager.h"
#include "core/watcher/link_target_watch.h"
#include "core/workspace/disk_check_worker.h"
#include "core/workspace/chat_status_sink.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/editor_refactoring_controller.h"
#include "ui/controllers/editor_text_port.h"
#include "ui/controllers/todo_widget_attacher.h"
#include "ui/panels/todo_list_widget.h"
#include "ui/chat/chat_input.h"
#include "ui/chat/chat_transcript.h"
#include "ui/controllers/window_agent_ui_port.h"
#include "ui/controllers/window_terminal_panel_port.h"
#include "ui/controllers/window_terminal_workbench.h"
#include "ui/dialogs/elided_label.h"
#include "ui/dialogs/qt_dialog_port.h"
#include "ui/dialogs/update_dialog.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/editor/code_editor.h"
#include "ui/editor/line_numbers.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/panels/panel_manager.h"
#include "ui/panels/sidebar.h"
#include "ui/panels/terminal_panel.h"
#include "ui/window/app_style.h"
#include "ui/window/button_metrics.h"
#include "ui/window/default_interpreter.h"
#include "ui/window/editor_change_debounce.h"
#include "ui/window/fitted_button.h"
#include "ui/window/main_window_model_controls.h"
#include "ui/window/main_window_provider_menu.h"
#include "ui/window/main_window_settings_port.h"
#include "ui/window/file_roads_target.h"
#include "ui/window/main_window_project_open.h"
#include "ui/window/session_port_target.h"
#include "ui/window/main_window_commands.h"
#include "ui/window/agent_ui_target.h"
#include "ui/window/chat_panel_target.h"
#include "ui/window/refill_target.h"
#include "ui/window/transcript_sink.h"
#include "ui/window/menu_bar.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/sash_drag.h"
#include "ui/window/temperature_slider.h"
#include "ui/window/two_step_clear_button.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"
#include "ui/window/wrapping_row_layout.h"

namespace zelo::ui::window {
namespace {

constexpr int kSashWidth = 4;
// After the session load: the window is revealed at 200 ms, the start-up
// project dialog comes at 350 ms.
constexpr int kRecoveredTextOfferDelayMs = 600;
constexpr int kToolbarRowHeight = 40;
// Between the chat footer's +, mode and model.
constexpr int kFooterGap = 8;

// A flat button; with `design_width` it takes that width where its row has
// room and gives way down to its whole caption where it has not.
QPushButton* flat_button(const QString& text, QWidget* parent, int point_size = 10, int design_width = 0) {
  auto* button = design_width > 0 ? new FittedButton(text, design_width, parent) : new QPushButton(text, parent);
  button->setProperty("flat_style", true);
  button->setFont(ui_font(point_size));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QHBoxLayout* hbox(QWidget* owner, int left, int top, int right, int bottom) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  return layout;
}

QVBoxLayout* vbox(QWidget* owner, int left, int top, int right, int bottom) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  return layout;
}

QFrame* frame(const QString& name, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(name);
  return f;
}

// Logs a moment of the process (`what`) when the watched widget is first
// painted while its window is visible on the display.
class FirstExposedPaint final : public QObject {
 public:
  FirstExposedPaint(QWidget* watched, const char* what) : QObject(watched), what_(what) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = static_cast<QWidget*>(watched);
      const QWindow* handle = widget->window()->windowHandle();
      if (handle && handle->isExposed()) {
        logging::log_process_moment(what_);
        watched->removeEventFilter(this);
        deleteLater();
      }
    }
    return false;
  }

 private:
  const char* what_;
};

}  // namespace


// ---------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(MainWindowOptions options) : QMainWindow(nullptr), options_(std::move(options)) {
  if (!options_.scheduler) throw StartupError("The window needs a UI scheduler");
  app_dir_ = options_.app_dir.isEmpty() ? config::get_app_dir() : options_.app_dir;
  timers_ = std::make_shared<WindowTimers>(options_.scheduler);
  dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<dialogs::QtDialogPort>();
  session_ = options_.session ? options_.session : make_session_hooks();
  tooltip_manager_ = options_.tooltips;
  completion_manager_ = options_.completion ? options_.completion : std::make_shared<NullEditorCompletion>();
  mirror_ = std::make_shared<agent::WindowMirror>();
  workers_ = std::make_unique<agent::WorkerThreads>();
  agent_ui_target_ = std::make_unique<AgentUiTarget>(*this);
  agent_ui_ = std::make_unique<controllers::WindowAgentUiPort>(this, *agent_ui_target_, timers_);
  transcript_sink_ = std::make_shared<TranscriptSink>(this);
  install_font_substitutions();

  // 1-2. The controller slots, title and size.
  controllers_ = std::make_unique<controllers::ControllerFacade>(*this);
  commands_ = std::make_unique<MainWindowCommands>(*this);
  setWindowTitle(QStringLiteral("Zelo AI Agent - Beta Edition"));
  resize(1400, 900);

  // 3-6. Hidden behind the splash; maximised at once, revealed by the
  // session load, or by the safety net after 4 s.
  guarded("hide", [&] { hide(); });
  if (options_.show_splash) guarded("splash", [&] { _show_startup_splash(); });
  timers_->call_later(0, [this] { _apply_startup_window_state(); });
  _startup_force_complete_after_id = timers_->call_later(4000, [this] { _force_complete_startup_presentation(); });

  // 7. Icon.
  guarded("window icon", [&] {
    const QString icon = config::get_resource_path(QStringLiteral("assets/icon.png"));
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
  });

  // 8-12. File manager and engine (its notices wait for the transcript),
  // then the managers.
  services_ = std::make_unique<WindowCoreServices>(app_dir_, options_.engines);
  document_ = std::make_unique<workspace::OpenDocument>(&services_->file_manager().own_writes());
  build_file_roads();
  // Its answers reach the window through the window's timers, which the
  // shutdown cancels after stopping it.
  disk_checks_ = std::make_unique<workspace::DiskCheckWorker>(
      [this, timers = timers_](uint64_t ticket, workspace::DiskComparison disk) {
        timers->call_later(0, [this, ticket, disk = std::move(disk)]() mutable {
          finish_open_file_check(ticket, std::move(disk));
        });
      });
  pending_notices_ = services_->engine_notices();
  services_->build_managers();
  // Every append of the chat passes its owner's door (a turn's messages
  // come from its workers).
  if (session::SessionManager* sessions = session_manager()) services_->chat_history().set_door(sessions->chat_door());
  project_open_target_ = std::make_unique<ProjectOpenTarget>(*this);
  project_opening_ = std::make_unique<session::ProjectOpening>(*project_open_target_, timers_, app_dir_);
  // The problem lists exist before the turn that reads them.
  problem_buckets_ = std::make_shared<diagnostics::ProblemBuckets>();
  chat_panel_target_ = std::make_unique<ChatPanelTarget>(*this);
  todo_model_ = std::make_unique<tracking::TodoListModel>();
  build_chat_panel_services();
  model_controls_ = std::make_unique<ModelControlsTarget>(*this);
  provider_menu_ = std::make_unique<ProviderMenuTarget>(*this);
  settings_window_ = std::make_unique<SettingsWindowTarget>(*this);
  profile_sessions_ = options_.profile_sessions ? options_.profile_sessions : std::make_shared<NullProfileSessionSource>();
  build_editor_debounce();
  logging::log_process_moment("engine and services built");

  // 24 (first, since nothing can be kept without it): the application
  // folder and its snapshots folder must be writable.
  const QString snapshots_dir = QDir(app_dir_).filePath(QStringLiteral("session_snapshots"));
  if (!QDir().mkpath(snapshots_dir) || !QFileInfo(snapshots_dir).isWritable()) {
    throw StartupError(QStringLiteral("The application folder %1 is not writable (cannot create %2).")
                           .arg(QDir::toNativeSeparators(app_dir_), QDir::toNativeSeparators(snapshots_dir))
                           .toStdString());
  }

  // 18. The terminal output poll.
  _schedule_terminal_output_queue_poll();

  // 20. The process-wide operation tracker.
  progress_tracker = &tracking::get_ai_tracker();

  // 21. Questions of the model reach the window through the agent port.
  tracking::get_interactive_manager().set_ui_callback(
      [this](const tracking::QuestionRequest& q) { _handle_ai_question(q); });

  // 25. The layout; then the notices of step 9.
  setup_ui();
  attach_editor_completion();
  attach_project_suggestions();
  flush_engine_notices();

  // 26-28. Tooltips and the menu bar (the syntax colouring came with the
  // editor).
  if (tooltip_manager_) guarded("Tooltip start failed", [&] { tooltip_manager_->start(); });
  build_menu_bar();
  // The editor's font, wrapping, gutter and tab width as stored.
  apply_editor_preferences();

  // 30. The session load.
  timers_->call_later(500, [this] { _load_session(); });
  // 32. The todo widget.
  _ensure_todo_widget();
  install_editor_text_controls();

  start_python_version_probe();
  logging::log_process_moment("window built");
}

MainWindow::~MainWindow() {
  _shutdown_runtime_resources();
  // Widgets go first, while the members their handlers reach still exist.
  if (editor_text) {
    editor_text->removeEventFilter(this);
    editor_viewport_->removeEventFilter(this);
    // The colours are cleared as the highlighter goes, which the document
    // reports as changes.
    disconnect(editor_change_connection_);
  }
  delete _startup_splash.data();
  if (QWidget* central = takeCentralWidget()) delete central;
}

void MainWindow::flush_engine_notices() {
  for (const auto& notice : pending_notices_) _update_chat(notice.text, notice.tag);
  pending_notices_.clear();
}

// ---------------------------------------------------------------------------
// Layout

void MainWindow::setup_ui() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* column = vbox(central, 0, 0, 0, 0);
  setCentralWidget(central);

  // 1-2. Toolbar.
  toolbar = frame(QStringLiteral("toolbar"), central);
  build_toolbar();
  column->addWidget(toolbar);

  // 3-4. Body and chat column.
  main_container = frame(QStringLiteral("main_container"), central);
  column->addWidget(main_container, 1);
  build_body();

  // 5. Terminal lines go to the output sink (from the shell's reader threads).
  controllers_->terminal_controller().configure_terminal_callbacks(
      [this](const QString& line) { add_output_message(line); },
      [this](const QString& line) { add_output_message(line, QStringLiteral("ERROR")); });

  // 6-7. Bottom panels and the diagnostics behind Problems; no file watcher
  // yet.
  build_bottom_panels();

  // 8. Models, the Auto Model check and the selection colours.
  _load_models();
  timers_->call_later(500, [this] { _check_auto_model_on_startup(); });
  _apply_selection_colors();

  // 9. Status bar.
  build_status_bar();
  column->addWidget(status_bar);
}

void MainWindow::build_toolbar() {
  // Two groups on one 40-pixel row; on a window too narrow for both, the
  // right group moves to a second row of its own. Each control takes its
  // design width where the row has room and gives way down to its whole
  // text (the model menu down to a shortened name) where it has not.
  auto* left_group = new QWidget(toolbar);
  left_group->setObjectName(QStringLiteral("toolbar_left_group"));
  auto* right_group = new QWidget(toolbar);
  right_group->setObjectName(QStringLiteral("toolbar_right_group"));
  WrappingRowLayout::Options rows;
  rows.placement = WrappingRowLayout::Second::kAtRightEdge;
  rows.row_height = kToolbarRowHeight;
  new WrappingRowLayout(toolbar, left_group, right_group, rows);
  toolbar->setMinimumHeight(kToolbarRowHeight);
  auto* row = hbox(left_group, 0, 0, 0, 0);

  row->addSpacing(10);
  add_models_btn = flat_button(QStringLiteral("Add Models"), left_group, 10, 130);
  add_models_btn->setObjectName(QStringLiteral("add_models_btn"));
  connect(add_models_btn, &QPushButton::clicked, this,
          [this] { guarded("Add Models", [&] { controllers_->settings_show_add_models_menu(); }); });
  row->addWidget(add_models_btn);
  row->addSpacing(10);

  model_menu = new ValueMenuButton(left_group);
  model_menu->setObjectName(QStringLiteral("model_menu"));
  model_menu->set_value(QStringLiteral("Loading..."));
  model_menu->set_widths(160, 160);
  model_menu->setFont(ui_font(10));
  model_menu->set_caption(QStringLiteral("Select model"));
  connect(model_menu, &ValueMenuButton::value_chosen, this, [this](const QString& v) { _on_model_change(v); });
  row->addWidget(model_menu);
  row->addSpacing(10);

  auto_apply_cb = new QCheckBox(QStringLiteral("Auto-Apply"), left_group);
  auto_apply_cb->setObjectName(QStringLiteral("auto_apply_cb"));
  auto_apply_cb->setChecked(true);
  auto_apply_cb->setFont(ui_font(11));
  set_widget_tooltip_text(auto_apply_cb, QStringLiteral("Toggle auto-apply"));
  row->addSpacing(15);
  row->addWidget(auto_apply_cb);
  row->addSpacing(15);

  ctx_len_menu = new ValueMenuButton(left_group);
  ctx_len_menu->setObjectName(QStringLiteral("ctx_len_menu"));
  ctx_len_menu->set_values(engine::context_length_menu_values());
  ctx_len_menu->set_value(QStringLiteral("Context Length: 4k"));
  ctx_len_menu->set_widths(140);  // grows to fit a longer text
  ctx_len_menu->setFont(ui_font(10));
  set_widget_tooltip_text(ctx_len_menu, QStringLiteral("Set context length"));
  connect(ctx_len_menu, &ValueMenuButton::value_chosen, this,
          [this](const QString& v) { _on_context_length_change_combined(v); });
  row->addWidget(ctx_len_menu);
  row->addSpacing(10);

  max_tokens_menu = new ValueMenuButton(left_group);
  max_tokens_menu->setObjectName(QStringLiteral("max_tokens_menu"));
  max_tokens_menu->set_values(engine::max_tokens_menu_values());
  max_tokens_menu->set_value(QStringLiteral("Max tokens: 1k"));
  max_tokens_menu->set_widths(100);
  max_tokens_menu->setFont(ui_font(10));
  set_widget_tooltip_text(max_tokens_menu, QStringLiteral("Set max tokens"));
  connect(max_tokens_menu, &ValueMenuButton::value_chosen, this,
          [this](const QString& v) { _on_max_tokens_change_combined(v); });
  row->addWidget(max_tokens_menu);
  row->addSpacing(10);

  temp_label = new QLabel(left_group);
  temp_label->setObjectName(QStringLiteral("temp_label"));
  temp_label->setFont(ui_font(10, true));
  row->addSpacing(4);
  row->addWidget(temp_label);
  row->addSpacing(6);

  temperature_slider = new TemperatureSlider(left_group);
  temperature_slider->setObjectName(QStringLiteral("temperature_slider"));
  temperature_slider->setFixedWidth(95);
  connect(temperature_slider, &QSlider::valueChanged, this, [this](int v) { _on_temperature_preview(v); });
  connect(temperature_slider, &TemperatureSlider::released_at, this, [this] { _commit_temperature_setting(); });
  _refresh_temperature_control_state();
  row->addWidget(temperature_slider);
  row->addSpacing(12);

  // Left to right on screen: Profile, Settings, Prompts, Chat History.
  auto* right_row = hbox(right_group, 0, 0, 0, 0);
  const auto right_button = [&](QPushButton*& field, const char* name, const QString& text) {
    field = flat_button(text, right_group, 10, 100);
    field->setObjectName(QLatin1String(name));
    right_row->addSpacing(10);
    right_row->addWidget(field);
    right_row->addSpacing(10);
  };
  right_button(profile_btn, "profile_btn", QStringLiteral("Profile"));
  connect(profile_btn, &QPushButton::clicked, this, [this] { open_profile_dialog(); });
  right_button(settings_btn, "settings_btn", QStringLiteral("Settings"));
  connect(settings_btn, &QPushButton::clicked, this, [this] { open_settings_dialog(); });
  right_button(prompts_btn, "prompts_btn", QStringLiteral("Prompts"));
  connect(prompts_btn, &QPushButton::clicked, this, [this] { open_prompt_dialog(); });
  right_button(chat_history_btn, "chat_history_btn", QStringLiteral("Chat History"));
  connect(chat_history_btn, &QPushButton::clicked, this, [this] { _show_chat_history(); });

  // The title text the menu bar shows; never shown here.
  toolbar_label = new QLabel(QStringLiteral("Zelo AI Agent - v2.0 (Beta)"), toolbar);
  toolbar_label->setObjectName(QStringLiteral("toolbar_label"));
  toolbar_label->setFont(ui_font(12));
  toolbar_label->hide();
}

void MainWindow::build_body() {
  auto* container_layout = vbox(main_container, 0, 0, 0, 0);
  main_paned = new PanedSplitter(Qt::Horizontal, main_container);
  main_paned->setObjectName(QStringLiteral("main_paned"));
  container_layout->addWidget(main_paned);

  // Column 1: explorer over terminal.
  left_panel = new PanedSplitter(Qt::Vertical, main_paned);
  left_panel->setObjectName(QStringLiteral("left_panel"));
  left_panel->setMinimumWidth(250);
  explorer_frame = frame(QStringLiteral("explorer_frame"), left_panel);
  explorer_frame->setMinimumHeight(150);
  panels::SidebarCallbacks explorer;
  explorer.on_file_select = [this](const QString& path) { _on_file_select(path); };
  explorer.on_item_deleted = [this](const QString& path, bool is_directory) { _on_item_deleted(path, is_directory); };
  explorer.on_item_renamed = [this](const QString& from, const QString& to) { _on_item_moved(from, to); };
  explorer.on_open_folder = [this] { _open_folder(); };
  explorer.active_interpreter = [this] { return _get_active_python_interpreter_path(); };
  // The open file runs as the editor shows it, saved first.
  explorer.before_run = [this](const QString& file) { return roads_->before_run(file); };
  explorer.run_in_project_terminal = [this](const QString& interpreter, const QString& file) {
    controllers_->terminal_controller().run_python_file(interpreter, file);
  };
  explorer.on_refresh = [this] {
    // A folder gone (or back) shows as such after the user's Refresh too.
    check_project_folder();
    _validate_problems_after_session_load();
  };
  sidebar = new panels::Sidebar(explorer_frame, services_->file_manager(), dialogs_, std::move(explorer));
  vbox(explorer_frame, 5, 5, 5, 5)->addWidget(sidebar);
  terminal_frame = frame(QStringLiteral("terminal_frame"), left_panel);
  terminal_frame->setMinimumHeight(150);
  terminal_panel = new panels::TerminalPanel(terminal_frame, timers_);
  vbox(terminal_frame, 5, 2, 5, 2)->addWidget(terminal_panel);
  wire_terminal_panel();
  left_panel->addWidget(explorer_frame);
  left_panel->addWidget(terminal_frame);
  left_panel->setStretchFactor(0, 0);
  left_panel->setStretchFactor(1, 1);

  // Column 2: editor over the bottom panels.
  center_panel = new PanedSplitter(Qt::Vertical, main_paned);
  center_panel->setObjectName(QStringLiteral("center_panel"));
  center_panel->setMinimumWidth(400);
  center_panel->addWidget(build_editor_column());
  bottom_panel_host = new RequestedSizeFrame(center_panel);
  bottom_panel_host->setObjectName(QStringLiteral("bottom_panel_host"));
  bottom_panel_host->setMinimumHeight(120);
  guarded("bottom panel height", [&] { bottom_panel_host->set_requested_height(260); });
  center_panel->addWidget(bottom_panel_host);
  center_panel->setStretchFactor(0, 0);
  center_panel->setStretchFactor(1, 1);

  // Column 3: the chat.
  chat_frame = new RequestedSizeFrame(main_paned);
  chat_frame->setObjectName(QStringLiteral("chat_frame"));
  chat_frame->set_requested_width(350);
  chat_frame->setMinimumWidth(250);
  main_paned->addWidget(left_panel);
  main_paned->addWidget(center_panel);
  main_paned->addWidget(chat_frame);
  main_paned->setStretchFactor(0, 0);
  main_paned->setStretchFactor(1, 0);
  main_paned->setStretchFactor(2, 1);

  // Divider placement: kept while the window reaches its final geometry;
  // a divider the user moves ends that.
  for (PanedSplitter* paned : {main_paned, left_panel, center_panel}) {
    paned->set_resize_listener([this, paned] { reapply_pending_dividers(paned); });
    connect(paned, &QSplitter::splitterMoved, this, [this] {
      _divider_positions_user_modified = true;
      pending_dividers_.clear();
    });
  }
  install_sash_drag();

  build_chat_column();
}

void MainWindow::install_sash_drag() {
  sash_drag_ = new SashDrag(main_container);
  sash_drag_->set_release_listener([this](PanedSplitter*, int) {
    _divider_positions_user_modified = true;
    pending_dividers_.clear();
  });
  for (PanedSplitter* paned : {main_paned, left_panel, center_panel}) sash_drag_->configure(paned);
}

QSpacerItem* MainWindow::add_clear_slot(QHBoxLayout* header, const QString& button_name, QFrame*& slot,
                                       QPushButton*& button) {
  // A fixed slot as wide as the widest of the button's two texts ("🗑️" and
  // "Yes" while a click is armed), so the header never shifts.
  const int width = button_target_width(ui_font(10), {QStringLiteral("🗑️"), QStringLiteral("Yes")});
  slot = frame(button_name + QStringLiteral("_slot"), header->parentWidget());
  slot->setFixedSize(width, 28);
  button = flat_button(QStringLiteral("🗑️"), slot);
  button->setObjectName(button_name);
  button->setFixedSize(width, 28);
  header->addSpacing(5);
  header->addWidget(slot);
  // The room at the slot's right: 4 px while the button is armed.
  auto* trailing = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  header->addSpacerItem(trailing);
  return trailing;
}

QWidget* MainWindow::build_editor_column() {
  editor_frame = frame(QStringLiteral("editor_frame"), center_panel);
  editor_frame->setMinimumHeight(200);
  auto* layout = vbox(editor_frame, 0, 0, 0, 0);

  editor_header = frame(QStringLiteral("editor_header"), editor_frame);
  editor_header->setFixedHeight(30);
  auto* header = hbox(editor_header, 2, 0, 2, 0);
  editor_label = new ShorteningLabel(QStringLiteral("EDITOR"), editor_header);
  editor_label->setObjectName(QStringLiteral("editor_label"));
  editor_label->setFont(ui_font(12, true));
  header->addSpacing(10);
  header->addWidget(editor_label);
  header->addStretch(1);
  const auto hidden_button = [&](QPushButton*& field, const char* name, const QString& text, int width) {
    field = flat_button(text, editor_header);
    field->setObjectName(QLatin1String(name));
    field->setFixedSize(width, 28);
    field->hide();
    header->addWidget(field);
    header->addSpacing(4);
  };
  hidden_button(editor_save_btn, "editor_save_btn", QStringLiteral("Save"), 70);
  hidden_button(editor_undo_btn, "editor_undo_btn", QStringLiteral("Geri"), 50);
  hidden_button(editor_redo_btn, "editor_redo_btn", QStringLiteral("İleri"), 50);
  connect(editor_save_btn, &QPushButton::clicked, this, [this] { _editor_save(); });
  connect(editor_undo_btn, &QPushButton::clicked, this, [this] { _editor_undo(); });
  connect(editor_redo_btn, &QPushButton::clicked, this, [this] { _editor_redo(); });

  editor_clear_trailing_ =
      add_clear_slot(header, QStringLiteral("editor_clear_btn"), editor_clear_btn_slot, editor_clear_btn);
  editor_clear_button_ =
      std::make_unique<TwoStepClearButton>(editor_clear_btn, editor_clear_trailing_, *timers_, [this] { clear_editor_only(); });
  connect(editor_clear_btn, &QPushButton::clicked, this, [this] { _on_editor_clear_btn_click(); });

  editor_container = frame(QStringLiteral("editor_container"), editor_frame);
  auto* body = hbox(editor_container, 5, 5, 5, 5);
  auto* code_editor = new editor::CodeEditor(editor_container);
  editor_text = code_editor;
  editor_text->setObjectName(QStringLiteral("editor_text"));
  editor_text->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor_text->setFont(QFont(QStringLiteral("Consolas"), 12));
  editor_text->setFrameShape(QFrame::NoFrame);
  editor_text->setUndoRedoEnabled(true);
  editor_text->setCursorWidth(2);
  editor_text->document()->setModified(false);
  connect(editor_text->document(), &QTextDocument::modificationChanged, this, [this] {
    update_unsaved_mark();
    sync_editor_dirty();
  });
  // An edit, a load or a clear; the colouring passes fire the signal too,
  // for colours only, and are left out.
  editor_change_connection_ = connect(editor_text->document(), &QTextDocument::contentsChange, this, [this] {
    if (highlighter && highlighter->colouring_now()) return;
    editor_touched_ = true;
    ++editor_text_generation_;
    editor_text_for_checks_ = QString();
  });
  editor_viewport_ = editor_text->viewport();
  editor_port_ = std::make_unique<controllers::EditorTextPort>(
      editor_text, [this] { return open_path().value_or(QString()); });
  editor_text->installEventFilter(this);
  editor_viewport_->installEventFilter(this);
  editor_scroll = editor_text->verticalScrollBar();
  connect(code_editor, &editor::CodeEditor::refactoring_requested, this,
          [this] { commands_->_show_refactoring_suggestions(); });
  connect(code_editor, &editor::CodeEditor::quick_refactoring_requested, this,
          [this] { commands_->_apply_quick_refactoring(); });
  // The gutter to the left of the text, and the colours (Python until a
  // file says otherwise).
  line_numbers = new editor::LineNumbers(editor_container, editor_text);
  highlighter = new editor::SyntaxHighlighter(editor_text);
  body->addWidget(line_numbers);
  body->addWidget(editor_text, 1);

  layout->addWidget(editor_header);
  layout->addWidget(editor_container, 1);
  mirror_->set_current_file(std::nullopt);
  return editor_frame;
}

void MainWindow::build_chat_column() {
  auto* column = vbox(chat_frame, 0, 0, 0, 0);

  chat_header = frame(QStringLiteral("chat_header"), chat_frame);
  chat_header->setFixedHeight(30);
  auto* header = hbox(chat_header, 2, 0, 2, 0);
  chat_header_left_actions = frame(QStringLiteral("chat_header_left_actions"), chat_header);
  new_chat_btn = flat_button(QStringLiteral("New Chat"), chat_header_left_actions);
  new_chat_btn->setObjectName(QStringLiteral("new_chat_btn"));
  new_chat_btn->setMinimumWidth(70);
  new_chat_btn->setFixedHeight(28);
  connect(new_chat_btn, &QPushButton::clicked, this, [this] { _start_new_chat(); });
  hbox(chat_header_left_actions, 10, 0, 10, 0)->addWidget(new_chat_btn);
  header->addWidget(chat_header_left_actions);
  header->addStretch(1);
  stop_chat_btn = flat_button(QStringLiteral("⏹️ Stop"), chat_header);
  stop_chat_btn->setObjectName(QStringLiteral("stop_chat_btn"));
  stop_chat_btn->setMinimumWidth(70);
  stop_chat_btn->setFixedHeight(28);
  stop_chat_btn->hide();
  connect(stop_chat_btn, &QPushButton::clicked, this, [this] { _stop_chat(); });
  header->addWidget(stop_chat_btn);
  chat_clear_trailing_ = add_clear_slot(header, QStringLiteral("clear_chat_btn"), chat_clear_btn_slot, clear_chat_btn);
  chat_clear_button_ =
      std::make_unique<TwoStepClearButton>(clear_chat_btn, chat_clear_trailing_, *timers_, [this] { _clear_chat(); });
  connect(clear_chat_btn, &QPushButton::clicked, this, [this] { _on_chat_clear_btn_click(); });
  column->addWidget(chat_header);

  chat_container = frame(QStringLiteral("chat_container"), chat_frame);
  auto* container_layout = vbox(chat_container, 5, 5, 5, 5);
  chat_middle_frame = frame(QStringLiteral("chat_middle_frame"), chat_container);
  chat_middle_grid = new QGridLayout(chat_middle_frame);
  chat_middle_grid->setContentsMargins(0, 0, 0, 0);
  chat_middle_grid->setSpacing(0);
  chat_middle_grid->setRowStretch(1, 1);
  chat_middle_grid->setColumnStretch(0, 1);
  chat_history = new chat::ChatTranscript(chat_middle_frame);
  chat_history->setObjectName(QStringLiteral("chat_history"));
  chat_history->setFrameShape(QFrame::NoFrame);
  connect(chat_history, &chat::ChatTranscript::restore_requested, this,
          [this](const QString& key) { _restore_to_message(key); });
  refill_target_ = std::make_unique<RefillTarget>(*this);
  refill_ = std::make_unique<agent::TranscriptRefill>(*timers_, *refill_target_, options_.clock);
  // Earlier entries are read from the chat itself, on the refill's worker.
  refill_->set_chat_source([history = &services_->chat_history()] { return history->snapshot(); });
  // An emptied transcript takes what a refill had still to write with it.
  connect(chat_history, &chat::ChatTranscript::cleared, this, [this] { refill_->cancel(); });
  connect(chat_history, &chat::ChatTranscript::earlier_wanted, this,
          [this](const QString& before, const QString& floor) {
            refill_->show_earlier(before, floor.isEmpty() ? std::nullopt : std::optional<QString>(floor));
          });
  refill_->on_finished([] { logging::log_process_moment("transcript filled"); });
  chat_history->setFont(ui_font(11));
  chat_history->document()->setDocumentMargin(5);
  chat_scroll = chat_history->verticalScrollBar();
  chat_middle_grid->addWidget(chat_history, 1, 0);
  container_layout->addWidget(chat_middle_frame);
  column->addWidget(chat_container, 1);

  image_preview_frame = frame(QStringLiteral("image_preview_frame"), chat_frame);
  image_preview_frame->setFixedHeight(0);
  auto* preview = hbox(image_preview_frame, 5, 0, 5, 0);
  image_preview_label = new QLabel(QString(), image_preview_frame);
  image_preview_label->setObjectName(QStringLiteral("image_preview_label"));
  image_preview_caption = new QLabel(QString(), image_preview_frame);
  image_preview_caption->setObjectName(QStringLiteral("image_preview_caption"));
  image_preview_caption->setTextFormat(Qt::PlainText);
  image_preview_caption->setFont(ui_font(10));
  remove_image_btn = flat_button(QStringLiteral("✕"), image_preview_frame, 12);
  remove_image_btn->setObjectName(QStringLiteral("remove_image_btn"));
  remove_image_btn->setFixedSize(25, 25);
  remove_image_btn->hide();
  connect(remove_image_btn, &QPushButton::clicked, this, [this] { _clear_attached_image(); });
  preview->addSpacing(5);
  preview->addWidget(image_preview_label);
  preview->addSpacing(8);
  preview->addWidget(image_preview_caption);
  preview->addStretch(1);
  preview->addWidget(remove_image_btn);
  column->addWidget(image_preview_frame);

  input_frame = frame(QStringLiteral("input_frame"), chat_frame);
  auto* input_row = hbox(input_frame, 5, 5, 5, 5);
  chat_input_surface = frame(QStringLiteral("chat_input_surface"), input_frame);
  auto* surface = new QGridLayout(chat_input_surface);
  surface->setContentsMargins(0, 0, 0, 0);
  surface->setSpacing(0);
  surface->setRowStretch(0, 1);
  surface->setColumnStretch(0, 1);
  chat_entry = new chat::ChatInput(chat_input_surface);
  chat_entry->setObjectName(QStringLiteral("chat_entry"));
  chat_entry->setFixedHeight(chat::ChatInput::kBaseHeight);
  chat_entry->setFont(ui_font(11));
  chat_entry->setFrameShape(QFrame::NoFrame);
  chat_entry->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  chat_entry->set_paste_handler([this] { return _on_paste(); });
  connect(chat_entry, &chat::ChatInput::send_requested, this, [this] { _handle_enter(); });
  auto* entry_box = new QWidget(chat_input_surface);
  vbox(entry_box, 12, 10, 12, 0)->addWidget(chat_entry);
  surface->addWidget(entry_box, 0, 0);

  chat_input_footer = frame(QStringLiteral("chat_input_footer"), chat_input_surface);
  // The mode label follows the + button; the model label follows the mode
  // label on the same line while both fit, else it takes a line of its own
  // under the mode label (and is shortened, with the whole name as its
  // caption, only when even that line is too narrow).
  auto* mode_group = new QWidget(chat_input_footer);
  auto* mode_row = hbox(mode_group, 0, 0, 0, 0);
  chat_plus_btn = new QPushButton(QStringLiteral("+"), mode_group);
  chat_plus_btn->setObjectName(QStringLiteral("chat_plus_btn"));
  chat_plus_btn->setFixedSize(22, 22);
  chat_plus_btn->setFont(ui_font(15));
  chat_plus_btn->setCursor(Qt::PointingHandCursor);
  connect(chat_plus_btn, &QPushButton::clicked, this, [this] { _handle_chat_plus_click(); });
  chat_mode_button = new QLabel(QStringLiteral("Auto Mode"), mode_group);
  chat_mode_button->setObjectName(QStringLiteral("chat_mode_button"));
  chat_mode_button->setFont(ui_font(10));
  chat_mode_button->setCursor(Qt::PointingHandCursor);
  chat_mode_button->installEventFilter(this);
  mode_row->addWidget(chat_plus_btn);
  mode_row->addSpacing(kFooterGap);
  mode_row->addWidget(chat_mode_button);
  auto* model_box = new QWidget(chat_input_footer);
  chat_model_label =
      new dialogs::ElidedLabel(QStringLiteral("Loading..."), dialogs::ElidedLabel::Elide::kMiddle, model_box);
  chat_model_label->setObjectName(QStringLiteral("chat_model_label"));
  chat_model_label->setFont(ui_font(10));
  hbox(model_box, 0, 0, 0, 0)->addWidget(chat_model_label);
  WrappingRowLayout::Options footer_rows;
  footer_rows.spacing = kFooterGap;
  footer_rows.row_spacing = 2;
  footer_rows.wrap_indent = chat_plus_btn->width() + kFooterGap;
  footer_rows.shrink_before_wrapping = false;
  auto* footer = new WrappingRowLayout(chat_input_footer, mode_group, model_box, footer_rows);
  footer->setContentsMargins(8, 4, 8, 8);
  surface->addWidget(chat_input_footer, 1, 0);
  input_row->addWidget(chat_input_surface, 1);

  send_btn = new QPushButton(QStringLiteral("↑"), input_frame);
  send_btn->setObjectName(QStringLiteral("send_btn"));
  send_btn->setFixedSize(30, 30);
  send_btn->setFont(ui_font(12, true));
  send_btn->setCursor(Qt::PointingHandCursor);
  connect(send_btn, &QPushButton::clicked, this, [this] { _send_chat(); });
  input_row->addSpacing(5);
  input_row->addWidget(send_btn, 0, Qt::AlignBottom);
  input_row->addSpacing(2);
  column->addWidget(input_frame);

  _show_chat_placeholder();
  _refresh_chat_input_footer();
}

void MainWindow::build_status_bar() {
  status_bar = frame(QStringLiteral("status_bar"), centralWidget());
  status_bar->setFixedHeight(25);
  status_bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* row = hbox(status_bar, 0, 0, 0, 0);
  row->addStretch(1);
  status_right_container = frame(QStringLiteral("status_right_container"), status_bar);
  auto* items = hbox(status_right_container, 0, 0, 10, 0);
  row->addWidget(status_right_container);

  auto* interpreter = flat_button(QStringLiteral("Select Python Interpreter"), status_right_container, 9);
  interpreter->setObjectName(QStringLiteral("status_interpreter"));
  interpreter->setMinimumWidth(140);
  interpreter->setFixedHeight(20);
  connect(interpreter, &QPushButton::clicked, this, [this] { _select_python_interpreter(); });
  const auto label = [&](const char* name, const QString& text) {
    auto* l = new QLabel(text, status_right_container);
    l->setObjectName(QStringLiteral("status_%1").arg(QLatin1String(name)));
    l->setFont(ui_font(10));
    return l;
  };
  // Left to right on screen; the line ending reads LF until a file is open
  // (the editor's file state shows each file's own).
  const std::vector<std::pair<QString, QWidget*>> ordered = {
      {QStringLiteral("interpreter"), interpreter},
      {QStringLiteral("python_version"), label("python_version", QString())},
      {QStringLiteral("language"), label("language", QStringLiteral("Python"))},
      {QStringLiteral("line_ending"), label("line_ending", QStringLiteral("LF"))},
      {QStringLiteral("encoding"), label("encoding", QStringLiteral("UTF-8"))},
      {QStringLiteral("spaces"), label("spaces", QStringLiteral("Spaces: 4"))},
      {QStringLiteral("position"), label("position", QStringLiteral("Ln 1, Col 1"))},
  };
  for (const auto& [key, widget] : ordered) {
    status_items[key] = widget;
    items->addWidget(widget);
    items->addSpacing(15);
  }
}

void MainWindow::build_menu_bar() {
  // Above the toolbar; Open Recent shows the recent items as they are now.
  menu_bar = new MenuBar(centralWidget(), *commands_, services_->recent_manager(), toolbar_label->text());
  static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(0, menu_bar);
}

WindowCommands& MainWindow::window_commands() { return *commands_; }

// ---------------------------------------------------------------------------
// Start-up presentation

common::UiScheduler& MainWindow::scheduler() { return *timers_; }

common::UiScheduler::TimerId MainWindow::after(int delay_ms, std::function<void()> callback) {
  return timers_->call_later(delay_ms, std::move(callback));
}

void MainWindow::_show_startup_splash() {
  auto* splash = new QWidget(this, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  splash->setObjectName(QStringLiteral("startup_splash"));
  splash->setFixedSize(360, 220);
  auto* body = frame(QStringLiteral("startup_splash_body"), splash);
  vbox(splash, 0, 0, 0, 0)->addWidget(body);
  auto* layout = vbox(body, 0, 0, 0, 0);
  auto* logo = new QLabel(QStringLiteral("Z"), body);
  logo->setObjectName(QStringLiteral("startup_splash_logo"));
  logo->setFixedSize(52, 52);
  logo->setAlignment(Qt::AlignCenter);
  logo->setFont(ui_font(24, true));
  auto* title = new QLabel(QStringLiteral("Zelo AI Agent"), body);
  title->setObjectName(QStringLiteral("startup_splash_title"));
  title->setAlignment(Qt::AlignCenter);
  title->setFont(ui_font(20, true));
  auto* line = new QLabel(QStringLiteral("Loading project interface..."), body);
  line->setObjectName(QStringLiteral("startup_splash_text"));
  line->setAlignment(Qt::AlignCenter);
  line->setFont(ui_font(12));
  layout->addSpacing(42);
  layout->addWidget(logo, 0, Qt::AlignHCenter);
  layout->addSpacing(14);
  layout->addWidget(title);
  layout->addSpacing(8);
  layout->addWidget(line);
  layout->addStretch(1);
  _startup_splash = splash;

  guarded("splash placement", [&] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    splash->move(area.x() + std::max(0, (area.width() - splash->width()) / 2),
                 area.y() + std::max(0, (area.height() - splash->height()) / 2));
  });
  // Drawn now, before the heavy part of the construction: the display maps
  // the new window and reports it visible (a quarter second at most), then
  // it is painted and the drawing flushed to the display.
  splash->installEventFilter(new FirstExposedPaint(splash, "splash drawn"));
  splash->show();
  if (QWindow* handle = splash->windowHandle()) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(250);
    while (!handle->isExposed() && deadline.isActive())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  splash->repaint();
  QGuiApplication::sync();
}

void MainWindow::_apply_startup_window_state() {
  guarded("maximise", [&] { setWindowState(windowState() | Qt::WindowMaximized); });
}

void MainWindow::_reveal_main_window() {
  if (_main_window_revealed) return;
  _main_window_revealed = true;
  // Without a window manager nothing maximises a window: fill the screen's
  // available area first; a window manager then takes over with its own.
  guarded("reveal", [&] {
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
      setGeometry(screen->availableGeometry());
    show();
  });
  guarded("maximise", [&] {
    if (!(windowState() & Qt::WindowMaximized)) showMaximized();
  });
  guarded("layout", [&] {
    if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
  });
  logging::log_process_moment("revealed");
}

void MainWindow::_dismiss_startup_splash() {
  cancel_timer(_startup_force_complete_after_id);
  if (_startup_splash) {
    QWidget* splash = _startup_splash.data();
    _startup_splash.clear();
    guarded("splash close", [&] {
      splash->hide();
      delete splash;
    });
  }
  if (!splash_dismissal_logged_) {
    splash_dismissal_logged_ = true;
    logging::log_process_moment("splash dismissed");
  }
}

void MainWindow::_force_complete_startup_presentation() {
  _startup_force_complete_after_id.reset();
  _reveal_main_window();
  if (timers_->call_later(0, [this] { _dismiss_startup_splash(); }) == 0) _dismiss_startup_splash();
}

void MainWindow::_load_session() {
  session_load_ran_ = true;
  // What crashes of the application left (a copy of unsaved text among
  // it), before the project the load may open.
  project_opening_->sweep_leftovers();
  // Text kept by earlier stops is offered once the window shows (after the
  // start-up project dialog, which waits 350 ms after the load).
  timers_->call_later(kRecoveredTextOfferDelayMs, [this] { offer_recovered_text(); });
  // After the load, which replaces the transcript of a restored project: at
  // once when it ended here, else once it has applied what it read.
  struct ReportAfter {
    MainWindow* window;
    ~ReportAfter() {
      if (!window->session_->reading()) window->_report_unreadable_app_files();
    }
  } report_after{this};
  try {
    session_->load_session(*this);
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    spdlog::error("Session loading failed: {}", error);
    _update_chat(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(error), QStringLiteral("error"));
    _update_chat(QStringLiteral("System: Session loading failed: %1").arg(error), QStringLiteral("system"));
    _reveal_main_window();
    _dismiss_startup_splash();
    _apply_startup_window_state();
    timers_->call_later(350, [this] { _show_startup_project_dialog_if_needed(); });
    _schedule_startup_terminal_on_init();
  }
}

void MainWindow::_report_unreadable_app_files() {
  if (app_file_notices_reported_) return;
  app_file_notices_reported_ = true;
  QStringList notices = options_.app_file_notices;
  guarded("settings file check", [&] {
    if (auto notice = config::get_settings_manager().unreadable_file_notice()) notices << *notice;
  });
  if (auto notice = services_->prompt_manager().unreadable_file_notice()) notices << *notice;
  if (config::RecentManager* recent = services_->recent_manager()) {
    if (auto notice = recent->unreadable_file_notice()) notices << *notice;
  }
  if (notices.isEmpty()) return;
  for (const QString& notice : notices) {
    spdlog::warn("{}", notice);
    _update_chat(notice, QStringLiteral("warning"));
  }
  // From a clean stack: the box waits for the user, and the start-up
  // project dialog waits for the box (it would cover it, and the box blocks
  // it).
  QStringList paragraphs;
  // The box has its warning icon; the chat line's tag is not repeated.
  static const QString tag = QStringLiteral("[WARNING] ");
  for (const QString& notice : notices) paragraphs << (notice.startsWith(tag) ? notice.mid(tag.size()) : notice);
  const QString text = paragraphs.join(QStringLiteral("\n\n"));
  unreadable_files_box_pending_ = true;
  timers_->call_later(0, [this, text] {
    if (!close_.closing() && !_runtime_shutdown_complete)
      dialogs_->message_box(this, dialogs::BoxIcon::Warning, QStringLiteral("Damaged files set aside"), text);
    unreadable_files_box_pending_ = false;
    if (std::exchange(startup_project_dialog_deferred_, false)) _show_startup_project_dialog_if_needed();
  });
}

void MainWindow::_show_startup_project_dialog_if_needed() {
  if (_startup_project_dialog_shown || startup_project_dialog_ || close_.closing() || _runtime_shutdown_complete) return;
  if (unreadable_files_box_pending_) {
    startup_project_dialog_deferred_ = true;
    return;
  }
  if (file_manager() && file_manager()->root_path()) return;
  _startup_project_dialog_shown = true;
  config::RecentManager* recents = services_->recent_manager();
  std::vector<config::RecentItem> recent;
  if (recents) {
    for (const config::RecentItem& item : recents->get_recent_folders()) {
      if (static_cast<int>(recent.size()) == dialogs::StartupProjectDialog::kMaxRecent) break;
      recent.push_back(item);
    }
  }
  dialogs::StartupProjectCallbacks callbacks;
  callbacks.format_last_opened = [recents](const QString& when) {
    return recents ? recents->format_last_opened(when) : when;
  };
  callbacks.on_create_project = [this](const QString& name) { return _create_startup_project(name); };
  callbacks.on_open_folder = [this] { return _open_folder(false); };
  callbacks.on_open_recent = [this](const QString& path) { return open_recent_item(path, QStringLiteral("folder")); };
  callbacks.on_close = [this] { _handle_startup_project_dialog_closed(); };
  startup_project_dialog_ = new dialogs::StartupProjectDialog(this, _get_next_startup_project_name(),
                                                              _get_startup_projects_root(), std::move(recent),
                                                              std::move(callbacks));
  startup_project_dialog_->show();
}

void MainWindow::_schedule_startup_terminal_on_init(int delay_ms) {
  if (_startup_terminal_started || _startup_terminal_after_id) return;
  const auto start = [this] {
    _startup_terminal_after_id.reset();
    if (_startup_terminal_started) return;
    _startup_terminal_started = true;
    _start_terminal_on_init();
  };
  if (_runtime_shutdown_complete) return;
  const TimerId id = timers_->call_later(delay_ms, start);
  if (id == 0) {
    start();
    return;
  }
  _startup_terminal_after_id = id;
}

void MainWindow::_start_terminal_on_init() { controllers_->terminal_start_on_init(); }

void MainWindow::_ensure_terminal_running() {
  if (controllers_->has_terminal_controller()) controllers_->terminal_controller().ensure_terminal_running();
}

void MainWindow::_complete_startup_snapshot_restore() {
  _refresh_sidebar_safe();
  _update_chat(QStringLiteral("System: Files restored to last snapshot state."), QStringLiteral("system"));
  _schedule_startup_terminal_on_init();
}

void MainWindow::_handle_startup_snapshot_restore_error(const QString& error) {
  _update_chat(QStringLiteral("[WARNING] Could not restore files from snapshot: %1").arg(error),
               QStringLiteral("warning"));
  _schedule_startup_terminal_on_init();
}

void MainWindow::_ensure_todo_widget() {
  if (!todo_attacher_) {
    todo_attacher_ = std::make_unique<controllers::TodoWidgetAttacher>(
        *todo_model_, *timers_, [this] { return chat_middle_frame ? chat_middle_grid : nullptr; });
  }
  todo_attacher_->_ensure_todo_widget();
}

panels::TodoListWidget* MainWindow::chat_todo_widget() const {
  return todo_attacher_ ? todo_attacher_->widget() : nullptr;
}

PanedSplitter* MainWindow::paned(DividerKey key) const {
  switch (key) {
    case DividerKey::MainPaned0:
    case DividerKey::MainPaned1: return main_paned;
    case DividerKey::LeftPanel: return left_panel;
    case DividerKey::CenterPanel: return center_panel;
  }
  return nullptr;
}

bool MainWindow::window_laid_out() const {
  if (!_main_window_revealed || !isVisible()) return false;
  // Panes never collapse: each one smaller than its minimum along its
  // paned window's axis means the window has not reached its geometry yet
  // (a stop early in the start saw panes of 31 and 0 pixels).
  for (const PanedSplitter* paned : {main_paned, left_panel, center_panel}) {
    if (!paned) return false;
    const bool across = paned->orientation() == Qt::Horizontal;
    for (int i = 0; i < paned->count(); ++i) {
      const QWidget* pane = paned->widget(i);
      if (!pane || pane->isHidden()) continue;
      const int have = across ? pane->width() : pane->height();
      const int need = std::max(1, across ? pane->minimumWidth() : pane->minimumHeight());
      if (have < need) return false;
    }
  }
  return true;
}

void MainWindow::_place_clamped_paned_sash(DividerKey key, int position) {
  if (!_divider_positions_user_modified) pending_dividers_[key] = position;
  PanedSplitter* pane = paned(key);
  if (!pane || reapplying_.contains(pane)) return;
  const int index = key == DividerKey::MainPaned1 ? 1 : 0;
  reapplying_.insert(pane);
  guarded("divider placement", [&] { pane->place_clamped_sash(index, position); });
  reapplying_.remove(pane);
}

void MainWindow::reapply_pending_dividers(PanedSplitter* only) {
  if (_divider_positions_user_modified || pending_dividers_.empty()) return;
  // Placing a divider resizes the panes beside it, which may be paned
  // windows themselves: each paned window re-applies only its own dividers,
  // and never from inside its own placement.
  if (only && reapplying_.contains(only)) return;
  // std::map keeps the keys in declaration order: main 0, main 1, left, centre.
  for (const auto& [key, position] : pending_dividers_) {
    PanedSplitter* pane = paned(key);
    if (!pane || (only && pane != only) || reapplying_.contains(pane)) continue;
    const int index = key == DividerKey::MainPaned1 ? 1 : 0;
    reapplying_.insert(pane);
    guarded("divider placement", [&] { pane->place_clamped_sash(index, position); });
    reapplying_.remove(pane);
  }
}

void MainWindow::set_chat_frame_width(int width) {
  if (chat_frame) chat_frame->set_requested_width(width);
}

void MainWindow::_apply_default_divider_positions() {
  // Each step on its own: a failing one does not stop the others.
  guarded("main divider 0", [&] { _place_clamped_paned_sash(DividerKey::MainPaned0, 306); });
  guarded("main divider 1", [&] { _place_clamped_paned_sash(DividerKey::MainPaned1, 1387); });
  guarded("left divider", [&] { _place_clamped_paned_sash(DividerKey::LeftPanel, 590); });
  guarded("centre divider", [&] { _place_clamped_paned_sash(DividerKey::CenterPanel, 621); });
  guarded("chat width", [&] { set_chat_frame_width(529); });
}

// ---------------------------------------------------------------------------
// Transcript, input and status line

std::optional<int> MainWindow::_update_chat(const QString& text, const QString& tag,
                                           const std::optional<QString>& message_key) {
  if (!chat_history) return std::nullopt;
  // While a stored chat is still being written, a new line waits behind it.
  if (refill_ && refill_->queue_line(text, tag, message_key)) return std::nullopt;
  return chat_history->update_chat(text, tag, message_key);
}

bool MainWindow::chat_loading() const { return (session_ && session_->reading()) || (refill_ && refill_->running()); }

void MainWindow::_append_to_chat(const QString& text, const QString& tag) {
  if (chat_history) chat_history->append_to_chat(text, tag);
}

void MainWindow::show_message(const QString& message, const QString& msg_type) {
  show_message(message, turn::message_type_from_name(msg_type));
}

void MainWindow::show_message(const QString& message, turn::MessageType type) {
  const QString text = message.trimmed();
  if (text.isEmpty()) return;
  const QString colour = type == turn::MessageType::Error     ? QStringLiteral("#f87171")
                         : type == turn::MessageType::Warning ? QStringLiteral("#facc15")
                                                               : QStringLiteral("#cccccc");
  const QString tag = type == turn::MessageType::Error     ? QStringLiteral("error")
                      : type == turn::MessageType::Warning ? QStringLiteral("warning")
                                                            : QStringLiteral("system");
  auto it = status_items.find(QStringLiteral("status_message"));
  QLabel* label = it != status_items.end() ? qobject_cast<QLabel*>(it->second) : nullptr;
  if (!label && status_bar) {
    label = new QLabel(QString(), status_bar);
    label->setObjectName(QStringLiteral("status_message"));
    label->setFont(ui_font(10));
    static_cast<QHBoxLayout*>(status_bar->layout())->insertWidget(0, label);
    static_cast<QHBoxLayout*>(status_bar->layout())->insertSpacing(0, 10);
    status_items[QStringLiteral("status_message")] = label;
  }
  if (!label) {
    _update_chat(text, tag);
    return;
  }
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  label->setText(text);
  _arm_status_message_reset();
}

void MainWindow::_arm_status_message_reset(int delay_ms) {
  cancel_timer(_status_message_after_id);
  const TimerId id = timers_->call_later(delay_ms, [this] { _clear_status_message(); });
  if (id != 0) _status_message_after_id = id;
}

void MainWindow::_clear_status_message() {
  _status_message_after_id.reset();
  auto it = status_items.find(QStringLiteral("status_message"));
  if (it != status_items.end()) {
    if (auto* label = qobject_cast<QLabel*>(it->second)) label->clear();
  }
}

void MainWindow::_show_info(const QString& title, const QString& message) {
  dialogs_->message_box(this, dialogs::BoxIcon::Information, title, message);
}

void MainWindow::set_stop_button_visible(bool visible) {
  if (stop_chat_btn) stop_chat_btn->setVisible(visible);
}

// ---------------------------------------------------------------------------
// Terminal output

void MainWindow::add_output_message(const QString& text, const QString& tag) {
  // The command the line belongs to, read now: on the shell's reader thread
  // that is exactly the command whose output (or error output) the line is.
  QString command;
  if (controllers_ && controllers_->has_terminal_controller()) {
    const auto& terminal = controllers_->terminal_controller();
    command = terminal::output_type_from_name(tag) == terminal::TerminalOutputType::Error
                  ? terminal.get_active_error_command()
                  : terminal.get_active_command();
  }
  if (QThread::currentThread() != thread()) {
    // The first line after a quiet spell is drained at once, not at the next
    // 50 ms poll.
    if (_terminal_output_ui_queue.push({text, tag, command}) && _terminal_output_quiet.load())
      timers_->call_later(0, [this] { wake_terminal_output_drain(); });
    return;
  }
  handle_output_line(text, tag, command);
}

void MainWindow::handle_output_line(const QString& text, const QString& tag, const QString& command) {
  if (!command.isEmpty()) {
    // A line of a running command goes to the terminal panel and the Output
    // panel (the agent turn also keeps it for the command's result).
    controllers_->terminal_controller().append_output(text + QLatin1Char('\n'), terminal::output_type_from_name(tag));
    if (bottom_panels_) bottom_panels_->add_output(text);
    return;
  }
  controllers_->chat_add_output(text, tag);
}

void MainWindow::_reset_terminal_followup_state() {
  for (const auto& [command, id] : _terminal_watchdog_after_ids) timers_->cancel(id);
  _terminal_watchdog_after_ids.clear();
  cancel_timer(_terminal_followup_deadline_after_id);
  _terminal_output_buffers.clear();
  _terminal_output_command_order.clear();
  _terminal_pending_followup.reset();
  _terminal_finalized_commands.clear();
  if (turn_services_) turn_services_->reset_terminal_state();
}

void MainWindow::_schedule_terminal_output_queue_poll() {
  if (_runtime_shutdown_complete) return;
  // At once while lines wait from a poll that spent its time budget.
  const int delay_ms = _terminal_output_backlog.empty() ? 50 : 0;
  const TimerId id = timers_->call_later(delay_ms, [this] {
    _terminal_output_ui_after_id.reset();
    drain_terminal_output_queue();
    _schedule_terminal_output_queue_poll();
  });
  if (id != 0) _terminal_output_ui_after_id = id;
}

void MainWindow::wake_terminal_output_drain() {
  // Lines left by a poll that spent its budget already have a poll due at
  // once, which takes the new ones too.
  if (_runtime_shutdown_complete || !_terminal_output_backlog.empty()) return;
  cancel_timer(_terminal_output_ui_after_id);
  drain_terminal_output_queue();
  _schedule_terminal_output_queue_poll();
}

void MainWindow::drain_terminal_output_queue() {
  auto taken = _terminal_output_ui_queue.take_all();
  _terminal_output_quiet = taken.empty() && _terminal_output_backlog.empty();
  for (auto& line : taken) _terminal_output_backlog.push_back(std::move(line));
  // A flood of output must not hold the UI thread: stop after 15 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
  // Consecutive plain output lines of a command reach the terminal panel as
  // one append (one lock, one pass over the text), in their order; any
  // other line goes after them.
  QString command_output;
  const auto flush = [&] {
    if (command_output.isEmpty()) return;
    guarded("terminal output", [&] { controllers_->terminal_controller().append_output(command_output); });
    command_output.clear();
  };
  for (int handled = 0; !_terminal_output_backlog.empty(); ++handled) {
    if (handled % 64 == 63 && std::chrono::steady_clock::now() >= deadline) break;
    const agent::OutputLine line = std::move(_terminal_output_backlog.front());
    _terminal_output_backlog.pop_front();
    if (line.command && !line.command->isEmpty() &&
        terminal::output_type_from_name(line.tag) == terminal::TerminalOutputType::Output) {
      command_output += line.text;
      command_output += QLatin1Char('\n');
      if (bottom_panels_) guarded("terminal output", [&] { bottom_panels_->add_output(line.text); });
      continue;
    }
    flush();
    guarded("terminal output", [&] { handle_output_line(line.text, line.tag, line.command.value_or(QString())); });
  }
  flush();
}

void MainWindow::wire_terminal_panel() {
  auto& controller = controllers_->terminal_controller();
  terminal_panel->set_controller(&controller);
  controller.attach_panel(std::make_shared<controllers::WindowTerminalPanelPort>(terminal_panel));
  // Approve and Reject of the approval bar answer the engine's list.
  terminal_panel->set_pending_approvals(std::make_shared<controllers::EngineApprovalPort>(services_->ai_engine()));
  // The pane is the lower pane of the left column; shown again, it keeps
  // at least 140 pixels.
  auto& hooks = controllers_->terminal_workbench().hooks();
  hooks.pane_visible = [this] { return terminal_frame && !terminal_frame->isHidden(); };
  hooks.set_pane_visible = [this](bool visible) {
    if (!terminal_frame || terminal_frame->isHidden() != visible) return false;
    if (visible) {
      terminal_frame->setMinimumHeight(140);
      terminal_frame->show();
    } else {
      terminal_frame->hide();
    }
    return true;
  };
  hooks.current_file = [this] { return open_path(); };
  // A run of the open file runs what the editor shows, or nothing.
  hooks.save_current_file = [this] { return !open_path() || roads_->before_run(*open_path()); };
  // The turn's worker thread: posted before the command can run, so the
  // look that finds its write comes after.
  hooks.turn_command_handed = [this](const QString&) {
    timers_->call_later(0, [this] { document_->turn_command_handed(); });
  };
  hooks.python_interpreter = [this] { return _get_active_python_interpreter_path(); };
  hooks.refresh_diagnostics = [this] { _refresh_diagnostics_after_ai(); };
}

// ---------------------------------------------------------------------------
// Editor and toolbar

void MainWindow::_on_editor_change() {
  // The gutter follows the text by itself.
  sync_editor_dirty();
  editor_debounce_->on_change();
  if (diagnostics_) diagnostics_->on_editor_change();
}

void MainWindow::build_editor_debounce() {
  // The colours follow each edit already: the colouring pass only picks up
  // a changed file type. The diagnostics keep their own timers.
  EditorChangeDebounce::Actions actions;
  actions.highlight = [this] {
    if (highlighter) highlighter->highlight(mirror_->current_file().value_or(QString()));
  };
  editor_debounce_ = std::make_unique<EditorChangeDebounce>(*timers_, std::move(actions));
}

void MainWindow::_update_cursor_position() {
  auto it = status_items.find(QStringLiteral("position"));
  if (!editor_text || it == status_items.end()) return;
  auto* label = qobject_cast<QLabel*>(it->second);
  if (!label) return;
  const QTextCursor cursor = editor_text->textCursor();
  // Columns count characters (code points): an emoji before the caret is
  // one column, not its two UTF-16 units.
  const QString before = cursor.block().text().left(cursor.positionInBlock());
  const int column = static_cast<int>(before.toUcs4().size());
  label->setText(QStringLiteral("Ln %1, Col %2").arg(cursor.blockNumber() + 1).arg(column + 1));
}

void MainWindow::_apply_selection_colors() {
  // Selection colours of the editor, the transcript and the input are in the
  // style sheet (app_style): #555555 with #ffffff text, #444444 while the
  // view does not have the focus. The terminal panel brings its own.
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Pointers are compared only: the filter also sees events of widgets
  // that are being destroyed.
  if (chat_mode_button && watched == chat_mode_button && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    _show_chat_mode_selector_menu();
    return true;
  }
  if (editor_text && watched == editor_text && event->type() == QEvent::KeyPress) {
    // Ctrl+Y redoes (the platform's own redo is Ctrl+Shift+Z); the other
    // keys of the editor's text controls are the editor's own.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Y && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
      editor_text->redo();
      return true;
    }
  }
  if (editor_text && (watched == editor_text || watched == editor_viewport_)) {
    if (event->type() == QEvent::KeyRelease) {
      // The release of a chord (Ctrl+S, Alt+T) or of an arrow key changed
      // nothing: it must not put off or cancel the passes a save started.
      if (take_editor_text_change()) _on_editor_change();
      _update_cursor_position();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // After the press has moved the caret.
      _update_cursor_position();
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Ports and host

turn::AgentUiPort& MainWindow::agent_ui() { return *agent_ui_; }

assist::EditorPort* MainWindow::editor_port() const { return editor_port_.get(); }

agent::ChatPanelPort* MainWindow::chat_panel_port() { return chat_panel_target_.get(); }

workspace::FileManager* MainWindow::file_manager() const {
  return services_ ? &services_->file_manager() : nullptr;
}

engine::AIEngine* MainWindow::ai_engine() const { return services_ ? &services_->ai_engine() : nullptr; }

bool MainWindow::show_status_message(const QString& text, turn::MessageType type) {
  show_message(text, type);
  return true;
}

bool MainWindow::write_chat_line(const QString& text, const QString& tag) {
  _update_chat(text, tag);
  return true;
}

bool MainWindow::show_info_box(const QString& title, const QString& text) {
  _show_info(title, text);
  return true;
}

void MainWindow::update_chat(const QString& text, const QString& tag) { _update_chat(text, tag); }

void MainWindow::post_chat_line(const QString& text, const QString& tag) {
  agent_ui_->update_chat(text, tag, std::nullopt);
}

std::weak_ptr<workspace::ChatStatusSink> MainWindow::chat_status_sink() { return transcript_sink_; }

panels::TerminalView* MainWindow::terminal_view() { return terminal_panel; }

panels::BottomPanels* MainWindow::panel_manager() { return bottom_panels_.data(); }

void MainWindow::show_update_notification(const nlohmann::ordered_json& update_info) {
  auto* dialog = new dialogs::UpdateDialog(this, update_info, [this](auto done) { run_update_check(std::move(done)); });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show_modal(this);
}

void MainWindow::open_update_dialog() {
  run_update_check([this](const nlohmann::ordered_json& result) { show_update_notification(result); });
}

void MainWindow::run_update_check(std::function<void(const nlohmann::ordered_json&)> done) {
  auto checker = options_.update_checker;
  if (!checker) {
    done(nlohmann::ordered_json{{"success", false}, {"error", "Update check failed: no update service"}});
    return;
  }
  auto timers = timers_;
  workers_->start("update_check", [checker, timers, done = std::move(done)](const common::StopEvent& stop) {
    nlohmann::ordered_json result = checker->check_for_updates(&stop);
    if (stop.is_set()) return;
    // The window's timers are cancelled before the window goes, so the
    // result never reaches a destroyed window.
    timers->call_later(0, [done, result = std::move(result)] { done(result); });
  });
}

void MainWindow::start_python_version_probe() {
  auto probe = options_.python_version_probe;
  if (!probe) {
    probe = [](const common::StopEvent& stop) -> std::optional<QString> {
      auto found = probe_default_interpreter(stop);
      if (!found) return std::nullopt;
      return python_version_label(*found);
    };
  }
  auto timers = timers_;
  workers_->start("python_version", [this, probe, timers](const common::StopEvent& stop) {
    const std::optional<QString> label = probe(stop);
    if (!label || stop.is_set()) return;
    // The window's timers are cancelled before the window goes, so the
    // posted call never meets a destroyed window.
    timers->call_later(0, [this, text = *label] {
      auto it = status_items.find(QStringLiteral("python_version"));
      if (it != status_items.end()) {
        if (auto* l = qobject_cast<QLabel*>(it->second)) l->setText(text);
      }
    });
  });
}

int MainWindow::mainloop() { return QApplication::exec(); }

// ---------------------------------------------------------------------------
// Shutdown

void MainWindow::cancel_timer(std::optional<TimerId>& slot) {
  if (!slot) return;
  guarded("timer cancel", [&] { timers_->cancel(*slot); });
  slot.reset();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Cancel on the unsaved-text question keeps the window open.
  quit_app();
  if (!close_.closing()) {
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::quit_app() {
  if (close_.closing()) return;
  if (!_confirm_discard_unsaved_edits()) return;
  // A deletion confirmed in Chat History whose read is under way lands
  // before the close's save (the read is bounded); one that fails says so
  // here, while the window is still up.
  finish_deletion_before_close(std::nullopt);
  if (!_confirm_chat_loss()) return;
  run_close_road();
}

void MainWindow::run_close_road() {
  if (close_.closing()) return;
  close_.close_begins();
  spdlog::info("[SYSTEM] Main window closing");
  logging::log_process_moment("close requested");
  // Before the session load the window holds no session: a save would
  // replace the stored one with an empty one, a prune would judge the
  // snapshots by an empty chat. While a stored chat is read or shown, what
  // is stored is that chat: a save would write a chat not yet read over it,
  // or write the same hundred megabytes again and hold the close.
  if (session_load_ran_ && !chat_loading()) {
    // A stop signal's close (the user's finished it already): a deletion
    // whose read is under way lands if its read is over in time, and is
    // otherwise not made at all, the stored file as it was.
    guarded("Deletion at close failed", [&] { finish_deletion_before_close(options_.stop_deletion_wait); });
    if (!_skip_save_on_quit) guarded("Session save failed", [&] { session_->save_session(); });
    guarded("Snapshot pruning failed", [&] { session_->prune_orphan_snapshots_on_exit(); });
  } else if (session_load_ran_) {
    spdlog::info("[SYSTEM] Closing while the stored chat loads: the stored session stays as it is");
  } else {
    spdlog::info("[SYSTEM] Closing before the session load: nothing of the session is saved");
  }
  // Nothing unsaved is left (the prune wrote the queued session save): a
  // further stop signal may end the process from the signal itself, even
  // while the services below are stopping.
  if (options_.end_on_next_stop_signal) guarded("Stop signal", [&] { options_.end_on_next_stop_signal(); });
  _shutdown_runtime_resources();
  logging::log_process_moment("window shut down");
  guarded("close", [&] {
    hide();
    // Only a running loop is ended: quitting without one would make the
    // next loop of this thread return at once.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
  });
}

void MainWindow::_shutdown_runtime_resources() {
  if (_runtime_shutdown_complete) return;
  _runtime_shutdown_complete = true;
  // The session's writes queued so far are finished; none come after.
  if (session_) guarded("Session shutdown failed", [&] { session_->shutdown(); });

  // Timers of the window, then the terminal follow-up state.
  for (auto* slot : {&_terminal_output_ui_after_id, &_sidebar_refresh_job}) cancel_timer(*slot);
  if (editor_debounce_) editor_debounce_->cancel_all();
  for (TimerId id : _sidebar_refresh_jobs) guarded("timer cancel", [&] { timers_->cancel(id); });
  _sidebar_refresh_jobs.clear();
  cancel_timer(_status_message_after_id);
  for (auto* button : {chat_clear_button_.get(), editor_clear_button_.get()}) {
    if (button && button->pending_reset()) guarded("timer cancel", [&] { timers_->cancel(*button->pending_reset()); });
  }
  guarded("terminal buffer reset failed during shutdown", [&] { _reset_terminal_followup_state(); });

  // A syntax check still waiting for the Python helper (a very large file
  // takes seconds to parse) ends now rather than hold the joins below.
  if (const auto syntax = services::current().peek(analysis::kPythonSyntaxServiceSlot)) syntax->interrupt();

  // Services, each stopped even when an earlier one failed. The shells and
  // the language servers wait (boundedly) for their processes to end; they
  // stop side by side on workers while the UI thread stops the rest.
  common::OwnedThread terminal_stop;
  common::OwnedThread servers_stop;
  if (controllers_ && controllers_->has_terminal_controller()) {
    guarded("Terminal shutdown failed", [&] { controllers_->terminal_workbench().detach(); });
    const auto stop_shells = [this] {
      guarded("Terminal shutdown failed", [&] { controllers_->terminal_controller().shutdown(); });
    };
    if (!terminal_stop.start("terminal_shutdown", [stop_shells](const common::StopEvent&) { stop_shells(); }))
      stop_shells();
  }
  if (services_) {
    const auto stop_servers = [this] {
      guarded("Language server shutdown failed", [&] { services_->stop_language_servers(); });
    };
    if (!servers_stop.start("lsp_shutdown", [stop_servers](const common::StopEvent&) { stop_servers(); }))
      stop_servers();
  }
  if (tooltip_manager_) guarded("Tooltip shutdown failed", [&] { tooltip_manager_->stop(); });
  if (completion_manager_) guarded("Completion manager shutdown failed", [&] { completion_manager_->destroy(); });
  if (refactoring_) guarded("Refactoring shutdown failed", [&] { refactoring_->destroy(); });
  if (terminal_panel) guarded("Terminal panel shutdown failed", [&] { terminal_panel->shutdown(); });
  if (diagnostics_) guarded("Diagnostics shutdown failed", [&] { diagnostics_->shutdown(); });
  if (bottom_panels_) guarded("Panel manager shutdown failed", [&] { bottom_panels_->shutdown(); });
  if (file_watcher_) guarded("File watcher shutdown failed", [&] { file_watcher_->stop(); });
  if (link_watch_) link_watch_->follow(std::nullopt);
  // A sweep under way stops between two files.
  if (project_opening_) guarded("Leftover sweep shutdown failed", [&] { project_opening_->shutdown(); });
  // A hash under way ends at its next piece.
  if (disk_checks_) guarded("Disk check shutdown failed", [&] { disk_checks_->stop(); });
  terminal_stop.stop_and_join();
  servers_stop.stop_and_join();

  // Workers: a streaming reply ends at its next chunk, every thread is asked
  // to stop, then joined; nothing posted afterwards reaches the window.
  if (services_) {
    services_->agent_state().on_shutdown();
    services_->ai_engine().stop_event.set();
  }
  guarded("Question callback reset failed", [&] { tracking::get_interactive_manager().set_ui_callback(nullptr); });
  agent_ui_->detach();
  guarded("Worker shutdown failed", [&] { workers_->stop_all(); });
  timers_->cancel_all();
  _startup_force_complete_after_id.reset();
  _startup_terminal_after_id.reset();
}

}  // namespace zelo::ui::window
