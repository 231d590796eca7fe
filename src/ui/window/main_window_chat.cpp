// The chat panel of the main window: transcript writers, the input and its
// attachments, the role selector and footer, the send road's window side,
// questions, the header buttons and the editor's text controls.
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/agent/chat_input_footer.h"
#include "core/agent/chat_send_road.h"
#include "core/agent/notification_sound.h"
#include "core/agent/followup_controller.h"
#include "core/agent/turn_engine.h"
#include "core/agent/turn_services.h"
#include "core/diagnostics/problem_buckets.h"
#include "core/session/created_files_log.h"
#include "core/session/session_files.h"
#include "core/session/session_manager.h"
#include "core/terminal/terminal_controller.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/engine/ai_engine.h"
#include "core/intent/chat_role_selection.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/chat_owner.h"
#include "core/tracking/interactive_options_manager.h"
#include "core/completion/todo_completion.h"
#include "core/tracking/task_tracker.h"
#include "ui/chat/chat_input.h"
#include "ui/chat/chat_transcript.h"
#include "ui/chat/question_strip.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/window_agent_ui_port.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_seams.h"
#include "ui/window/main_window.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/two_step_clear_button.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

// Qt splits this at each ";;" into one entry of the dialog's type list. The text is turned into a
// QString with fromLatin1, so it must stay within Latin-1. The "All files" entry lets through
// files that are no image; _handle_chat_plus_click catches those when it decodes them.
const char* const kImageFilter =
    "Image files (*.png *.jpg *.jpeg *.gif *.bmp *.webp);;PNG (*.png);;JPEG (*.jpg *.jpeg);;GIF (*.gif);;"
    "BMP (*.bmp);;WebP (*.webp);;All files (*.*)";

// A popup menu rebuilt at each opening, gone when it closes.
QMenu* fresh_menu(QWidget* parent, QPointer<QMenu>& slot) {
  // The slot is a QPointer, so it is null once the earlier menu has been destroyed. A menu still
  // alive is deleted from the event loop, not here, because one of its own actions may still be
  // running.
  if (slot) slot->deleteLater();
  auto* menu = new QMenu(parent);
  // The caller opens the menu with popup(), which returns at once, so the menu has to outlive the
  // function that built it. This attribute frees it on closing, and the accessors that read the
  // slot then return null.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  slot = menu;
  return menu;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void MainWindow::build_chat_panel_services() {
  // The lambdas below copy this raw pointer, so the engine has to live as long as the turn
  // services that hold them.
  engine::AIEngine* engine = &services_->ai_engine();

  agent::TurnServicesDeps turn;
  turn.engine = engine;
  turn.state = &services_->agent_state();
  turn.history = &services_->chat_history();
  turn.ui = agent_ui_.get();
  turn.workers = workers_.get();
  turn.scheduler = timers_.get();
  turn.clock = options_.clock;
  turn.mirror = mirror_.get();
  turn.files = &services_->file_manager();
  turn.todo_model = todo_model_.get();
  // The session pointer is copied into the lambda, so no window pointer is held here. A failed
  // snapshot becomes nullopt and its error text is dropped; the send road further down gets the
  // full Result instead.
  turn.store_project_snapshot = [session = session_]() -> std::optional<QString> {
    const common::Result<QString> stored = session->store_project_snapshot();
    return stored ? std::optional<QString>(*stored) : std::nullopt;
  };
  // Announce off, no UI update, lent keys cleared; a failure is the
  // refresh's to log.
  turn.refresh_auto_model_runtime = [this] {
    controllers_->settings_refresh_auto_model_runtime(/*announce=*/false, /*apply_ui=*/false,
                                                      /*clear_runtime_keys=*/true);
  };
  // The model's commands run in the project terminal; those that need the
  // user's approval wait in the engine's list.
  turn.terminal = &controllers_->terminal_controller();
  turn.add_pending_command = [engine](const QString& command, std::function<void(const QString&)> on_approved,
                                      std::function<void(const QString&)> on_rejected) {
    engine->add_pending_command(command, std::move(on_approved), std::move(on_rejected));
  };
  // The Problems rows for a user's request (the lists are thread-safe).
  turn.problems_for_ai = [buckets = problem_buckets_](int max_items) { return buckets->text_for_ai(max_items); };
  turn.turn_lock_wait = options_.turn_lock_wait;
  // Kept with the sessions, so a restore after a restart still knows what
  // the model created (Clear All Data removes it with them).
  turn.created_files_store = QDir(session::SessionFiles(app_dir_).sessions_dir()).filePath(QStringLiteral("created_files.index"));
  // The dependencies are moved in, so the local struct must not be read after this line. The
  // services have to exist before the rest of the method, which takes its created-files record,
  // baseline, turn and followups from them.
  turn_services_ = std::make_unique<agent::TurnServices>(std::move(turn));
  // A restore to a message without a snapshot removes what the replies'
  // writes created since.
  if (session::SessionManager* sessions = session_manager()) {
    sessions->set_created_files_record(turn_services_->created_files());
    // Each restore point tells what the files held; the model's whole-file
    // writes are judged against it.
    sessions->set_file_baseline(turn_services_->file_baseline());
  }

  // The road holds raw pointers into turn_services_, so the two belong together: replacing the
  // services alone would leave the road pointing at destroyed objects.
  agent::ChatSendRoadDeps road;
  road.panel = chat_panel_port();
  road.state = &services_->agent_state();
  road.history = &services_->chat_history();
  // The address of the engine's own event is handed over, not a copy, so a stop raised on either
  // side is the same stop. The failed-reads cache on the next line is shared in the same way.
  road.stop_event = &engine->stop_event;
  road.failed_reads = &engine->failed_reads_cache;
  road.turn = &turn_services_->turn();
  road.workers = workers_.get();
  road.scheduler = timers_.get();
  road.store_project_snapshot = [session = session_] { return session->store_project_snapshot(); };
  // followups() is evaluated now, while the road is being built, and the lambda keeps the
  // resulting pointer. It does not look the services up again at each call.
  road.has_accepted_completion_marker = [followups = &turn_services_->followups()](const QString& reply) {
    return followups->has_accepted_completion_marker(reply);
  };
  send_road_ = std::make_unique<agent::ChatSendRoad>(std::move(road));
}

// Hands out the turn's own mutex by reference, without a null check, so
// build_chat_panel_services() has to have run first.
std::mutex& MainWindow::turn_lock() { return turn_services_->turn().turn_lock(); }

// ---------------------------------------------------------------------------
// ControllerHost: the chat

session::ChatHistory* MainWindow::chat_messages() { return services_ ? &services_->chat_history() : nullptr; }

// Null until the services exist, so callers have to test the result. The same holds for
// chat_messages().
turn::AgentState* MainWindow::agent_state() { return services_ ? &services_->agent_state() : nullptr; }

// Two similar names are at work here: services_->chat_history() is the stored message list, while
// the member chat_history is the transcript widget. With clear_messages false the widget is
// emptied and the messages stay.
void MainWindow::clear_project_chat_state(bool clear_messages) {
  if (clear_messages && services_) services_->chat_history().clear();
  if (chat_history) chat_history->clear_transcript();
}

// An exception ends here as a log entry. The caller gets no sign of a failed save, so nothing may
// be built on the session being on disk afterwards.
void MainWindow::save_session() {
  try {
    session_->save_session();
  } catch (const std::exception& e) {
    spdlog::error("Session save failed: {}", e.what());
  }
}

void MainWindow::focus_chat_input() {
  if (chat_entry) chat_entry->setFocus();
}

void MainWindow::clear_todo_list() { turn_services_->todo().clear_todo_list(); }

// ---------------------------------------------------------------------------
// Transcript

void MainWindow::_play_notification_sound() { agent::play_notification_sound(app_dir_); }

// Empties the whole transcript widget, not just the system lines in it. The stored messages are
// not touched.
void MainWindow::_cleanup_initial_system_messages() {
  try {
    if (chat_history) chat_history->clear_transcript();
  } catch (const std::exception& e) {
    spdlog::error("Error cleaning up system messages: {}", e.what());
  }
}

// As with save_session(), a failure is logged and goes no further, so the caller cannot tell a
// finished restore from a failed one.
void MainWindow::_restore_to_message(const QString& message_key) {
  try {
    session_->restore_to_message(message_key);
  } catch (const std::exception& e) {
    spdlog::error("Restore to message failed: {}", e.what());
  }
}

// ---------------------------------------------------------------------------
// Chat input

void MainWindow::_show_chat_placeholder() {
  if (chat_entry) guarded("placeholder", [&] { chat_entry->show_placeholder(); });
}

void MainWindow::_clear_chat_placeholder() {
  if (chat_entry) guarded("placeholder", [&] { chat_entry->clear_placeholder(); });
}

bool MainWindow::_is_chat_placeholder_showing() const { return chat_entry && chat_entry->placeholder_showing(); }

// Covers the buttons and the locked look, but not the text entry or the _chat_input_locked flag.
// _enable_chat_input() and _disable_chat_input() set those as well, so locking should go through
// them.
void MainWindow::set_input_controls_locked(bool locked) {
  if (send_btn) send_btn->setEnabled(!locked);
  guarded("plus button", [&] {
    if (chat_plus_btn) chat_plus_btn->setEnabled(!locked);
  });
  // The mode label and the input's surface take their locked colours.
  guarded("locked look", [&] {
    // The two members are of different widget types, and the list needs one element type, hence
    // the casts. Either pointer may be null and is then skipped.
    for (QWidget* widget : {static_cast<QWidget*>(chat_mode_button), static_cast<QWidget*>(chat_input_surface)}) {
      if (!widget) continue;
      widget->setProperty("locked", locked);
      // Qt does not re-evaluate style sheet rules when a dynamic property changes. Without this
      // unpolish and polish pair the widget would keep the colours of its former state.
      widget->style()->unpolish(widget);
      widget->style()->polish(widget);
    }
  });
}

// The flag, the entry and the buttons have to change together: the role menu, send_chat_prompt()
// and turn_on_its_way() read the flag and not the widgets.
void MainWindow::_enable_chat_input() {
  _chat_input_locked = false;
  if (chat_entry) chat_entry->set_locked(false);
  set_input_controls_locked(false);
  guarded("placeholder", [&] {
    // A draft left in the entry is kept. Text made of blanks alone counts as empty, so "  " gives
    // way to the placeholder.
    if (chat_entry && chat_entry->toPlainText().trimmed().isEmpty()) _show_chat_placeholder();
  });
  if (chat_entry) chat_entry->setFocus();
}

void MainWindow::_disable_chat_input() {
  _chat_input_locked = true;
  if (chat_entry) chat_entry->set_locked(true);
  set_input_controls_locked(true);
}

void MainWindow::_handle_enter() { _send_chat(); }

// A cancelled dialog ends quietly, while a file that cannot be opened or decoded is reported in
// the transcript. What gets attached is the file's original bytes, not a re-encoded picture.
void MainWindow::_handle_chat_plus_click() {
  const std::optional<QString> path =
      dialogs_->choose_open_file(this, QStringLiteral("Select Image"), QString::fromLatin1(kImageFilter));
  if (!path) return;
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    _update_chat(QStringLiteral("System Error (Image Picker): %1\n").arg(file.errorString()), QStringLiteral("error"));
    return;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  // The picture is decoded from the bytes already read, not from the file again, so the thumbnail
  // and the attached data come from the same content even if the file changes meanwhile. The
  // reader opens the buffer itself.
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  const QImage image = reader.read();
  if (image.isNull()) {
    _update_chat(QStringLiteral("System Error (Image Picker): cannot identify image file '%1' (%2)\n")
                     .arg(QFileInfo(*path).fileName(), reader.errorString()),
                 QStringLiteral("error"));
    return;
  }
  // The success line below may appear only after the attachment has been stored, hence the early
  // return.
  if (!_set_attached_image(image, bytes, QStringLiteral("%1 attached").arg(QFileInfo(*path).fileName()))) return;
  _update_chat(QStringLiteral("System: Image attached from file.\n"), QStringLiteral("system"));
  focus_chat_input();
}

// True only when an image was attached. A clipboard without an image, a null image, a failed
// encoding and a refused attachment all give false.
bool MainWindow::_on_paste() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasImage()) return false;
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return false;
  // The clipboard gives pixels, not the bytes of a file, so they are encoded here. PNG is
  // lossless, and the buffer writes straight into this array, which is then handed on.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    _update_chat(QStringLiteral("System Error (Paste): the clipboard image could not be encoded as PNG\n"),
                 QStringLiteral("error"));
    return false;
  }
  if (!_set_attached_image(image, png, QStringLiteral("Image Attached"))) return false;
  _update_chat(QStringLiteral("System: Image attached from clipboard.\n"), QStringLiteral("system"));
  return true;
}

// Both arguments must show the same picture: the image serves for the thumbnail alone, and the
// bytes are what is kept as base64. There is one slot, so a new attachment replaces the earlier
// one.
bool MainWindow::_set_attached_image(const QImage& image, const QByteArray& image_bytes, const QString& label_text) {
  if (image.isNull() || image_bytes.isEmpty()) return false;
  // A 1200x800 picture gets a 60x40 thumbnail, while a 40x30 one is copied at its own size. The
  // limit affects the preview only; the stored bytes keep the full resolution.
  try {
    // Shrunk to fit 60x60, never enlarged.
    const QImage thumbnail = image.width() > 60 || image.height() > 60
                                 ? image.scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 : image.copy();
    attached_image_b64_ = QString::fromLatin1(image_bytes.toBase64());
    attached_image_preview_ = QPixmap::fromImage(thumbnail);
    image_preview_label->setPixmap(attached_image_preview_);
    image_preview_caption->setText(label_text);
    // The preview row is opened and closed by its height: 70 leaves room for the 60 pixel
    // thumbnail, and _clear_attached_image() sets it back to 0.
    image_preview_frame->setFixedHeight(70);
    remove_image_btn->show();
    return true;
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("System Error (Image Attach): %1\n").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("error"));
    return false;
  }
}

// Resets the optional to "no attachment", which is different from an empty string. Each widget is
// tested first, so this can be called before the preview row has been built.
void MainWindow::_clear_attached_image() {
  attached_image_b64_.reset();
  attached_image_preview_ = QPixmap();
  if (image_preview_label) image_preview_label->clear();
  if (image_preview_caption) image_preview_caption->clear();
  if (image_preview_frame) image_preview_frame->setFixedHeight(0);
  if (remove_image_btn) remove_image_btn->hide();
}

QStringList MainWindow::_get_chat_mode_options() const { return intent::get_chat_role_selector_options(); }

void MainWindow::_show_chat_mode_selector_menu() {
  if (_chat_input_locked || !chat_mode_button) return;
  QMenu* menu = fresh_menu(this, _chat_mode_menu);
  menu->setStyleSheet(QStringLiteral("QMenu { background: #1f1f1f; color: #d4d4d4; border: 0; }"
                                     "QMenu::item:selected { background: #2a2a2a; color: #f3f3f3; }"));
  // The tick goes to the option that equals this text exactly. A role that differs in case or
  // wording leaves the menu without a tick.
  const QString current = chat_mode_var.trimmed();
  for (const QString& option : _get_chat_mode_options()) {
    const QString text = option == current ? QStringLiteral("✓ ") + option : option;
    // The option is captured by copy because the click comes after the loop has ended. It is the
    // plain option and not the displayed text, so the tick mark cannot end up in the stored role.
    menu->addAction(text, this, [this, option] { _on_chat_mode_change(option); });
  }
  // popup() expects screen coordinates, hence the mapping. The menu opens 4 pixels below the
  // button's lower left corner.
  menu->popup(chat_mode_button->mapToGlobal(chat_mode_button->rect().bottomLeft()) + QPoint(0, 4));
}

QMenu* MainWindow::chat_mode_menu() const { return _chat_mode_menu.data(); }

// An empty selection keeps the present role but still refreshes the footer and returns the focus.
// Otherwise the member and the mirror have to be set together, since the turn services were given
// the mirror and not the window's member.
void MainWindow::_on_chat_mode_change(const QString& selected) {
  if (!selected.isEmpty()) {
    chat_mode_var = intent::format_chat_role_selection(selected);
    mirror_->set_role(chat_mode_var);
  }
  _refresh_chat_input_footer();
  focus_chat_input();
}

// Works the name out from chat_mode_var at each call, so the result is the normalised role name
// and may differ from the text held in the member.
QString MainWindow::_get_selected_chat_role_selection() const {
  return common::name_of(intent::normalize_chat_role_selection(chat_mode_var));
}

// The text depends on the last detected intent as well as on the chosen role, so the footer needs
// a refresh when either changes.
QString MainWindow::_get_chat_mode_footer_text() const {
  return agent::chat_mode_footer_text(chat_mode_var, services_->agent_state().last_detected_intent());
}

QString MainWindow::_get_chat_model_footer_text() const {
  return agent::chat_model_footer_text(mirror_->model(), _resolve_effective_model_name(),
                                       services_->ai_engine().model_name());
}

void MainWindow::_refresh_chat_input_footer() {
  guarded("mode footer", [&] {
    if (chat_mode_button) chat_mode_button->setText(_get_chat_mode_footer_text());
  });
  guarded("model footer", [&] {
    // "Loading..." stays until the model list has been read.
    if (chat_model_label && mirror_->model() != QLatin1String("Loading..."))
      chat_model_label->setText(_get_chat_model_footer_text());
  });
}

// ---------------------------------------------------------------------------
// Send road

void MainWindow::_send_chat() {
  // A request written into a chat still being shown would land in its
  // middle, and one sent before the stored chat is read would be lost with
  // the chat in memory: it waits, and the typed text stays.
  if (chat_loading()) {
    show_message(QStringLiteral("The chat is still loading; press Enter again once it shows."),
                 turn::MessageType::Warning);
    return;
  }
  // A request for a project whose folder is gone would have every write
  // refused: it is not sent, and the typed text stays.
  if (!check_project_folder()) {
    _update_chat(QStringLiteral("🛑 Not sent: the project folder is gone (%1). Open a folder to go on.")
                     .arg(missing_project_root_.value_or(QString())),
                 QStringLiteral("warning"));
    return;
  }
  // The chat's owner decides (not while a restore sets the project back).
  submit_chat_change(session::ChatChange::Send, [this] {
    // A change of the open file seen from now on is no longer taken for a
    // terminal command of the last turn.
    document_->turn_commands_over();
    // Both steps sit inside the callback, so a send that the owner turns down leaves the
    // document's state as it was. The document is told first, before the new turn can start.
    send_road_->send_chat();
  });
}

QString MainWindow::_get_last_assistant_response_text() const {
  return services_->chat_history().last_assistant_response_text();
}

bool MainWindow::_reset_completion_state_for_new_user_turn(const QString& prompt) {
  return send_road_->reset_completion_state_for_new_user_turn(prompt);
}

// ---------------------------------------------------------------------------
// Questions

void MainWindow::_handle_ai_question(const tracking::QuestionRequest& request) {
  // The labels are collected for the log line alone; the port receives the whole request.
  QStringList labels;
  for (const auto& option : request.options) labels << option.label;
  spdlog::info("[DEBUG] AI question received: {}", request.question);
  spdlog::info("[DEBUG] Options: {}", labels.join(QStringLiteral(", ")));
  // Only posted: this runs on the asking thread.
  agent_ui_->handle_ai_question(request);
  spdlog::info("[DEBUG] after() scheduled successfully");
}

// The pointer is cleared before the frame is gone, so active_question_frame() returns null at
// once. Hiding takes the strip off the screen now, while the object lives on until the event loop
// deletes it.
void MainWindow::drop_question_frame() {
  QFrame* old = _active_question_frame.data();
  _active_question_frame.clear();
  // Later: the frame may be the sender of the click being handled.
  if (!old) return;
  guarded("question frame", [&] {
    old->hide();
    old->deleteLater();
  });
}

QFrame* MainWindow::active_question_frame() const { return _active_question_frame.data(); }

// The id is remembered before the strip is shown, because _submit_option_response() falls back on
// it when an answer arrives without one.
void MainWindow::_display_ai_question(const tracking::QuestionRequest& request) {
  spdlog::info("[DEBUG] _display_ai_question called");
  _current_question_id = request.question_id;
  show_question(request);
}

// One question strip is active at a time, so the earlier one is dropped first. The question is
// also written to the transcript, where it remains after the strip has gone.
void MainWindow::show_question(const tracking::QuestionRequest& request) {
  drop_question_frame();
  _update_chat(QStringLiteral("\n🤔 %1\n").arg(request.question), QStringLiteral("ai"));
  auto* strip = new chat::QuestionStrip(request, chat_frame);
  connect(strip, &chat::QuestionStrip::option_chosen, this,
          [this](const QString& question_id, const QString& option_id) {
            _submit_option_response(question_id, option_id);
          });
  // The strip goes directly above the input: if the input frame is at index 1, the strip takes 1
  // and the input moves to 2. indexOf() gives -1 when the frame is not in this layout, and the
  // strip is then appended to the chat container.
  auto* column = qobject_cast<QVBoxLayout*>(chat_frame->layout());
  const int at = column ? column->indexOf(input_frame) : -1;
  if (column && at >= 0) column->insertWidget(at, strip);
  else if (chat_container && chat_container->layout()) chat_container->layout()->addWidget(strip);
  _active_question_frame = strip;
}

// Leaves the request without an id and does not change _current_question_id, so the answer takes
// the fallback path in _submit_option_response().
void MainWindow::_display_interactive_question(const QString& question,
                                              const std::vector<tracking::UserOption>& options) {
  tracking::QuestionRequest request;
  request.question = question;
  request.options = options;
  request.timeout_seconds = 300;  // the notice reads "5 dakika"
  show_question(request);
}

void MainWindow::_submit_option_response(const QString& question_id, const QString& option_id) {
  // A reply's question has no id of its own: the manager's current one, if
  // any, takes the answer.
  const QString answered = question_id.isEmpty() ? _current_question_id.value_or(QString()) : question_id;
  // With an empty question_id and a current id of "q7", the answer goes to "q7". With neither,
  // nothing is submitted to the manager, but the choice is still sent as a chat message below.
  if (!answered.isEmpty()) tracking::get_interactive_manager().submit_response(answered, option_id.toStdString());
  drop_question_frame();
  // The user's message is the option's id, not its label.
  send_chat_prompt(option_id);
}

// The result tells whether the prompt was put into the input, not whether it was sent:
// _send_chat() can still turn it down, for instance while the chat is loading, and the prompt then
// stays in the entry.
bool MainWindow::send_chat_prompt(const QString& prompt) {
  // A locked input keeps its text (empty while a turn runs): nothing is sent.
  const bool taken = !_chat_input_locked && chat_entry;
  if (taken) chat_entry->set_input_text(prompt);
  _send_chat();
  return taken;
}

// Lends raw pointers in the order the struct expects; the window remains their owner.
controllers::ControllerHost::AgentRoads MainWindow::agent_roads() {
  return {turn_services_.get(), agent_ui_.get(), workers_.get()};
}

// ---------------------------------------------------------------------------
// Header buttons and text controls

void MainWindow::_on_chat_clear_btn_click() { chat_clear_button_->click(); }

// Goes through the button instead of clearing directly, so a call from code does not bypass the
// confirmation state that editor_clear_confirm_armed() reports. The chat's clear button is driven
// in the same way.
void MainWindow::_on_editor_clear_btn_click() { editor_clear_button_->click(); }

bool MainWindow::chat_clear_confirm_armed() const { return chat_clear_button_->armed(); }

bool MainWindow::editor_clear_confirm_armed() const { return editor_clear_button_->armed(); }

void MainWindow::_clear_chat() {
  // The chat's owner decides: not while the stored chat is read (it would
  // replace what a clear leaves), nor in the middle of a reply.
  submit_chat_change(session::ChatChange::Clear, [this] { controllers_->chat_clear(); });
}

// Passes the same owner check as a clear, but under its own kind of change, so the owner can judge
// the two differently.
void MainWindow::_start_new_chat() {
  submit_chat_change(session::ChatChange::NewChat, [this] { controllers_->chat_start_new(); });
}

// When the agent state does not accept the stop, the button is merely hidden and the generation is
// left alone. Only an accepted stop reaches the controllers and returns true.
bool MainWindow::_stop_chat() {
  if (!services_->agent_state().on_stop()) {
    set_stop_button_visible(false);
    return false;
  }
  set_stop_button_visible(false);
  controllers_->chat_stop_generation();
  return true;
}

bool MainWindow::turn_on_its_way() const {
  // Either sign is enough. isHidden() asks whether the button itself was hidden, so a shown stop
  // button still counts while the window around it is not visible; isVisible() would give false
  // there.
  return _chat_input_locked || (stop_chat_btn && !stop_chat_btn->isHidden());
}

// The agent state is settled first and the session manager told second. Each is skipped if it does
// not exist.
void MainWindow::on_turn_over() {
  if (services_) services_->agent_state().on_turn_settled();
  if (session::SessionManager* sessions = session_manager()) sessions->turn_over();
}

void MainWindow::clear_editor_only() {
  try {
    // The copy has to come before the file state is cleared, while the selection still exists.
    // Without a selection the clipboard is left as it was.
    if (editor_text->textCursor().hasSelection()) editor_text->copy();
    _clear_active_editor_file_state();
    // Has its own handler so that trouble in the problems panel is just a debug entry: the editor
    // is already cleared by then, and the success line should still appear.
    try {
      if (bottom_panels_) bottom_panels_->clear_problems();
    } catch (const std::exception& e) {
      spdlog::debug("Error clearing problems: {}", e.what());
    }
    _update_chat(QStringLiteral("System: Editor cleared (clipboard preserved).\n"), QStringLiteral("system"));
  } catch (const std::exception& e) {
    spdlog::error("Editor clear error: {}", e.what());
    _update_chat(QStringLiteral("System Error (Clear Editor): %1\n").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("error"));
  }
}

void MainWindow::install_editor_text_controls() {
  if (!editor_text) return;
  // With this policy the editor emits a signal instead of opening its built-in menu. Call this
  // method once per editor, as a second call would connect the handler twice.
  editor_text->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(editor_text, &QPlainTextEdit::customContextMenuRequested, this,
          [this](const QPoint& pos) { _editor_context_menu(pos); });
}

QMenu* MainWindow::editor_context_menu() const { return _editor_text_menu.data(); }

void MainWindow::_editor_context_menu(const QPoint& pos) {
  QMenu* menu = fresh_menu(this, _editor_text_menu);
  QPlainTextEdit* editor = editor_text;
  // The helper captures the menu by reference, which is fine as it is used only inside this
  // method. The actions themselves run later, so they capture the editor pointer by value.
  const auto add = [&](const QString& text, const char* keys, auto&& action) {
    QAction* a = menu->addAction(text, this, action);
    a->setShortcut(QKeySequence(QLatin1String(keys)));
    // Some platforms leave shortcuts out of context menus by default, so their display is
    // requested for each entry.
    a->setShortcutVisibleInContextMenu(true);
  };
  add(QStringLiteral("Undo"), "Ctrl+Z", [editor] { editor->undo(); });
  add(QStringLiteral("Redo"), "Ctrl+Y", [editor] { editor->redo(); });
  menu->addSeparator();
  add(QStringLiteral("Cut"), "Ctrl+X", [editor] { editor->cut(); });
  add(QStringLiteral("Copy"), "Ctrl+C", [editor] { editor->copy(); });
  add(QStringLiteral("Paste"), "Ctrl+V", [editor] { editor->paste(); });
  menu->addSeparator();
  add(QStringLiteral("Select All"), "Ctrl+A", [editor] { editor->selectAll(); });
  // For a scroll area such as this editor, the requested position is relative to the viewport and
  // not to the outer widget. Mapping through the editor itself would shift the menu by the frame
  // and margins.
  menu->popup(editor->viewport()->mapToGlobal(pos));
}

}  // namespace zelo::ui::window
