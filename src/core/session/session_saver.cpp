#include "core/session/session_saver.h"

#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"
#include "core/common/held_secrets.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/path_containment.h"

namespace zelo::session {

void guarded_session_step(const char* what, const std::function<void()>& step) {
  if (const std::optional<std::string> error = common::call_guarded(step))
    spdlog::warn("Session step '{}' failed: {}", what, *error);
}

SessionSaver::SessionSaver(SessionWindowPort& window, const SessionFiles& files, ChatOwner& owner,
                           AppFolderHold& folder)
    : window_(window),
      files_(files),
      owner_(owner),
      folder_(folder),
      ui_thread_(std::this_thread::get_id()),
      alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  SessionWindowPort* port = &window_;
  common::UiScheduler* scheduler = &window_.scheduler();
  ChatOwner* chat = &owner_;
  const SessionFiles* session_files = &files_;
  writer_ = std::make_unique<SessionWriter>(
      [alive, port, scheduler](const QString& error) {
        spdlog::error("Session saving failed: {}", error);
        if (alive.expired()) return;
        scheduler->call_later(0, [alive, port, error] {
          if (alive.expired()) return;
          port->write_line(QStringLiteral("[ERROR] Oturum kaydetme hatası: %1").arg(error), QStringLiteral("error"));
          port->write_line(QStringLiteral("System: Session saving failed: %1").arg(error), QStringLiteral("error"));
        });
      },
      // Another copy's chat was kept ahead of this one in the project's
      // file: the chat owner gives the chat in memory the same shape (what
      // was appended meanwhile stays) once nothing else changes it.
      [alive, port, scheduler, chat, session_files](const QString& path, const std::vector<ChatMessage>& others,
                                                   const ChatMessage& marker) {
        if (alive.expired()) return;
        scheduler->call_later(0, [alive, port, chat, session_files, path, others, marker] {
          if (alive.expired()) return;
          chat->submit(ChatChange::KeptBeside, [port, chat, session_files, path, others, marker] {
            // Another project is open by now: its chat is not the one kept
            // beside.
            const std::optional<QString> root = port->project_root();
            if (!root || session_files->project_path(*root) != path) return;
            chat->keep_beside(others, marker);
          });
        });
      });
}

SessionSaver::~SessionSaver() {
  writer_->close();
  alive_.reset();
}

void SessionSaver::close() { writer_->close(); }

void SessionSaver::request_save() {
  if (on_ui_thread()) {
    save_now();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(0, [this, alive] {
    if (!alive.expired()) save_now();
  });
}

void SessionSaver::save_failed(const QString& error) {
  spdlog::error("Session saving failed: {}", error);
  window_.write_line(QStringLiteral("[ERROR] Oturum kaydetme hatası: %1").arg(error), QStringLiteral("error"));
  window_.write_line(QStringLiteral("System: Session saving failed: %1").arg(error), QStringLiteral("error"));
}

std::optional<QString> SessionSaver::relative_current_file(const QString& root, const QString& file) const {
  const QString real_file = workspace::canonical_path(file);
  const QString real_root = workspace::canonical_path(root);
  if (real_file.isEmpty() || real_root.isEmpty()) return file;
  if (real_file.compare(real_root, Qt::CaseInsensitive) == 0) return QStringLiteral(".");
  const QString prefix = real_root.endsWith(u'/') ? real_root : real_root + u'/';
  if (!real_file.startsWith(prefix, Qt::CaseInsensitive)) return std::nullopt;
  return real_file.mid(prefix.size());
}

void SessionSaver::save_after_read() {
  if (!save_after_read_) return;
  save_after_read_ = false;
  save_now();
}

void SessionSaver::release_held_saves() {
  holding_saves_ = false;
  std::vector<SessionSave> held = std::move(held_saves_);
  held_saves_.clear();
  for (SessionSave& save : held) writer_->submit(std::move(save));
}

void SessionSaver::save_now() {
  if (owner_.reading()) {
    // The chat in memory is not the project's yet: the save is made once
    // the stored chat has been applied (never, when the read is ended).
    save_after_read_ = true;
    spdlog::info("Session save held until the stored chat has been read");
    return;
  }
  // Another copy's session files are never written over; this copy's chat
  // goes to a file of its own instead.
  const bool folder_held = folder_.held();
  try {
    const SessionUiState state = window_.read_ui_state();
    const DividerPositions& dividers = state.dividers;
    if (folder_held && state.dividers_user_modified && !state.skip_divider_save)
      guarded_session_step("divider setting", [&] { window_.store_divider_setting(dividers.to_json()); });

    GlobalSessionRecord global;
    global.last_project = state.project_root;
    global.last_model = state.last_model;
    global.chat_role_selection = state.chat_role_selection.isEmpty() ? QStringLiteral("Auto") : state.chat_role_selection;
    global.chat_draft = state.chat_draft;
    global.terminal_draft = state.terminal_draft;
    global.window_geometry = state.window_geometry;
    global.sidebar_width = state.sidebar_width;
    global.divider_positions = state.skip_divider_save ? ordered_json::object() : dividers.to_json();

    const bool with_project = state.project_root && !state.project_root->isEmpty();
    if (!folder_held && !with_project) return;
    SessionSave save;
    save.global_path = files_.global_path();
    save.global = global.to_json();
    if (with_project) {
      const QString root = *state.project_root;
      ProjectSessionRecord project;
      project.last_project = root;
      project.current_file = state.current_file ? relative_current_file(root, *state.current_file) : std::nullopt;
      // The session file holds no secret the application holds; a path
      // naming one is not kept masked (it could not reopen the file), the
      // next start simply opens no file.
      if (project.current_file && common::held_secret_mask()->reveals(*project.current_file))
        project.current_file.reset();
      project.last_model = global.last_model;
      project.chat_role_selection = global.chat_role_selection;
      project.chat_draft = global.chat_draft;
      project.terminal_draft = global.terminal_draft;
      project.todo_data = state.todo_data;
      project.cursor_pos = state.cursor_pos;
      project.scroll_pos = state.scroll_pos;

      ProjectSessionWrite write;
      write.path = files_.project_path(root);
      write.read_path = files_.project_path_for_read(root).value_or(write.path);
      write.kept_path = files_.own_kept_path(root);
      write.kept_only = !folder_held;
      write.record = project.to_json();
      // Made into JSON on the writer's thread, not here on the UI thread.
      write.chat = window_.chat_copy();
      write.splice_keys = owner_.loaded_keys();
      write.removed_keys = owner_.removed_keys();
      write.merged_markers = owner_.merged_markers();
      save.project = std::move(write);
    }
    // Without the folder the global record is another copy's to write.
    if (!folder_held) save.global_path.clear();
    if (holding_saves_) {
      // The dialog's read may write the normalised list back: this save,
      // made of the state of this moment (the project may change before
      // the read ends), is written after it.
      held_saves_.push_back(std::move(save));
      return;
    }
    writer_->submit(std::move(save));
  } catch (const std::exception& e) {
    save_failed(QString::fromUtf8(e.what()));
  }
}

}  // namespace zelo::session
