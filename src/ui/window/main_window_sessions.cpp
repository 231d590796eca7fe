// The window's side of the sessions: the port the session load and save read
// and drive, the stored model's step, and the Chat History dialog.
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <spdlog/spdlog.h>

#include "core/agent/window_mirror.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/session_manager.h"
#include "core/terminal/terminal_controller.h"
#include "core/workspace/file_manager.h"
#include "ui/chat/chat_input.h"
#include "ui/chat/chat_transcript.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/window_session.h"
#include "ui/dialogs/chat_history_dialog.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_seams.h"
#include "ui/panels/sidebar.h"
#include "ui/window/main_window.h"
#include "ui/window/session_port_target.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

constexpr const char* kNoModelsFound = "No Models Found";

}  // namespace

std::shared_ptr<WindowSessionHooks> MainWindow::make_session_hooks() {
  session_port_ = std::make_unique<SessionPortTarget>(*this);
  return std::make_shared<controllers::WindowSession>(*session_port_, app_dir_, options_.folder_claim);
}

session::SessionManager* MainWindow::session_manager() const {
  auto* hooks = dynamic_cast<controllers::WindowSession*>(session_.get());
  return hooks ? hooks->manager().get() : nullptr;
}

dialogs::ChatHistoryDialog* MainWindow::chat_history_dialog() const { return chat_history_dialog_.data(); }

void MainWindow::_apply_session_model(const QString& model) {
  const QString name = model.trimmed();
  if (name.isEmpty()) return;
  if (name != QLatin1String(kNoModelsFound)) session_model_ = name;
  guarded("model menu", [&] {
    if (!available_models_.contains(name) && name != QLatin1String(kNoModelsFound)) {
      available_models_.append(name);
      if (model_menu) model_menu->set_values(available_models_);
    }
    if (model_menu) model_menu->set_value(name);
    mirror_->set_model(name);
  });
  guarded("profile controls", [&] { _refresh_model_profile_control_state(name); });
  guarded("temperature controls", [&] { _refresh_temperature_control_state(name); });
  if (name != QLatin1String(kNoModelsFound)) {
    guarded("engine model", [&] {
      if (engine::AIEngine* engine = ai_engine()) engine->set_model_name(name);
    });
  }
  guarded("context selector", [&] { _apply_context_selector_for_model(name); });
  guarded("max tokens selector", [&] { _apply_max_tokens_selector_for_model(name); });
}

void MainWindow::_show_chat_history() {
  session::SessionManager* sessions = session_manager();
  if (!sessions) return;
  if (sessions->reading()) {
    show_message(QStringLiteral("The chat is still loading; the history opens once it shows."),
                 turn::MessageType::Warning);
    return;
  }
  if (chat_history_dialog_) chat_history_dialog_->close();
  // The stored file is read off the UI thread; the dialog opens with what
  // it holds.
  sessions->list_history([this](session::HistoryListing listing) { open_chat_history_dialog(listing); });
}

void MainWindow::open_chat_history_dialog(const session::HistoryListing& listing) {
  if (chat_history_dialog_) chat_history_dialog_->close();
  dialogs::ChatHistoryDialog::Actions actions;
  actions.load = [this, normalised = listing.normalised](const std::vector<session::ChatMessage>& messages) {
    session::SessionManager* manager = session_manager();
    if (!manager) return;
    if (auto loaded = manager->load_thread(messages, normalised); !loaded)
      _update_chat(QStringLiteral("System: Failed to load chat: %1").arg(loaded.error()), QStringLiteral("error"));
  };
  actions.remove = [this](size_t start_idx, size_t end_idx) {
    if (!dialogs_->ask_yes_no(chat_history_dialog_.data(), QStringLiteral("Delete Chat"),
                              QStringLiteral("Bu konuşma kalıcı olarak silinsin mi?")))
      return;
    session::SessionManager* manager = session_manager();
    if (!manager) return;
    manager->delete_thread(start_idx, end_idx, [this](const session::DeleteThreadOutcome& outcome) {
      using Kind = session::DeleteThreadOutcome::Kind;
      if (outcome.kind == Kind::Warning) {
        dialogs_->message_box(chat_history_dialog_.data(), dialogs::BoxIcon::Warning, QStringLiteral("Warning"),
                              outcome.text);
        return;
      }
      if (outcome.kind == Kind::Error) {
        dialogs_->message_box(chat_history_dialog_.data(), dialogs::BoxIcon::Critical, QStringLiteral("Error"),
                              outcome.text);
        return;
      }
      // The list is built anew, from a clean stack.
      timers_->call_later(0, [this] { _show_chat_history(); });
    });
  };
  auto* dialog = new dialogs::ChatHistoryDialog(this, listing, std::move(actions));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  chat_history_dialog_ = dialog;
  dialog->show_modal(this);
}

}  // namespace zelo::ui::window
