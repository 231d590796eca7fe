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

bool MainWindow::submit_chat_change(session::ChatChange change, std::function<void()> apply) {
  session::SessionManager* sessions = session_manager();
  if (!sessions) {
    if (apply) apply();
    return true;
  }
  return sessions->submit(change, std::move(apply)).verdict != session::ChatVerdict::Refuse;
}

bool MainWindow::drop_last_exchange() {
  if (session::SessionManager* sessions = session_manager()) return sessions->drop_last_exchange();
  // Stand-in session hooks (tests of the window's parts): the history alone.
  bool dropped = false;
  std::vector<session::ChatMessage> gone;
  if (services_)
    services_->chat_history().edit([&](std::vector<session::ChatMessage>& chat) {
      dropped = session::drop_last_exchange(chat, gone);
    });
  if (dropped) save_session();
  return dropped;
}

bool MainWindow::chat_change_refused(session::ChatChange change) {
  session::SessionManager* sessions = session_manager();
  if (!sessions) return false;
  // The road goes on by itself when it may; otherwise the user is told
  // why where they look.
  return sessions->submit(change, [] {}).verdict != session::ChatVerdict::Apply;
}

bool MainWindow::_confirm_chat_loss() {
  session::SessionManager* sessions = session_manager();
  // Before the session load, or while a stored chat loads, the close saves
  // nothing: what is stored stays.
  if (!sessions || !session_load_ran_ || chat_loading() || _skip_save_on_quit) return true;
  sessions->save_now();
  const std::optional<QString> why = sessions->chat_not_stored();
  if (!why) return true;
  spdlog::error("[SYSTEM] The chat of this window is on disk nowhere: {}", *why);
  return dialogs_->ask_yes_no(
      this, QStringLiteral("Chat not saved"),
      QStringLiteral("This window's chat could not be saved (%1), not even in a file of its own, so it is lost when "
                     "the window closes. Until then its text can still be selected and copied from the chat panel."
                     "\n\nClose anyway?")
          .arg(*why));
}

void MainWindow::finish_deletion_before_close(std::optional<std::chrono::milliseconds> limit) {
  session::SessionManager* sessions = session_manager();
  if (!sessions) return;
  const std::optional<session::DeleteThreadOutcome> outcome = sessions->finish_deletion(limit);
  if (outcome && outcome->kind != session::DeleteThreadOutcome::Kind::Deleted)
    spdlog::warn("[SYSTEM] A deletion confirmed in Chat History was not made at the close: {}", outcome->text);
}

void MainWindow::_show_chat_history() {
  session::SessionManager* sessions = session_manager();
  if (!sessions) return;
  // A list shown now replaces the open one at once (its buttons would act
  // on a list about to change); one that waits for a deletion leaves it.
  if (chat_history_dialog_ && sessions->ask(session::ChatChange::ListHistory).verdict == session::ChatVerdict::Apply)
    chat_history_dialog_->close();
  // The stored file is read off the UI thread; the dialog opens with what
  // it holds. The chat's owner decides: refused while the chat loads,
  // shown once a deletion under way is done.
  sessions->list_history([this](session::HistoryListing listing) { open_chat_history_dialog(listing); });
}

void MainWindow::open_chat_history_dialog(const session::HistoryListing& listing) {
  if (chat_history_dialog_) chat_history_dialog_->close();
  dialogs::ChatHistoryDialog::Actions actions;
  actions.load = [this, normalised = listing.normalised](const std::vector<session::ChatMessage>& messages) {
    session::SessionManager* manager = session_manager();
    if (!manager) return true;
    bool stale = false;
    const common::Result<session::ChatVerdict> loaded = manager->load_thread(messages, normalised, &stale);
    if (!loaded) {
      _update_chat(QStringLiteral("System: Failed to load chat: %1").arg(loaded.error()), QStringLiteral("error"));
      return true;
    }
    // The list was older than the chat (told): it is built anew.
    if (stale) {
      timers_->call_later(0, [this] { _show_chat_history(); });
      return false;
    }
    // Refused (and told over the dialog): the dialog stays.
    return *loaded == session::ChatVerdict::Apply;
  };
  actions.remove = [this](const QSet<QString>& keys) {
    session::SessionManager* manager = session_manager();
    if (!manager) return;
    // Not asked when the chat's owner would refuse it now (it says why).
    if (chat_change_refused(session::ChatChange::Delete)) return;
    if (!dialogs_->ask_yes_no(chat_history_dialog_.data(), QStringLiteral("Delete Chat"),
                              QStringLiteral("Bu konuşma kalıcı olarak silinsin mi?")))
      return;
    if (chat_history_dialog_) chat_history_dialog_->set_busy(QStringLiteral("Deleting the conversation…"));
    manager->delete_thread(keys, [this](const session::DeleteThreadOutcome& outcome) {
      using Kind = session::DeleteThreadOutcome::Kind;
      // Finished by the close once it has begun: no box holds it, and no
      // list opens again (the log says what became of it).
      if (close_.closing()) return;
      if (outcome.kind != Kind::Deleted && chat_history_dialog_) chat_history_dialog_->set_busy(QString());
      if (outcome.kind == Kind::Refused) return;  // told already
      // The list was older than the stored chat: nothing was deleted, and
      // the list is built anew once the user has read why.
      if (outcome.kind == Kind::Stale) {
        dialogs_->message_box(chat_history_dialog_.data(), dialogs::BoxIcon::Warning, QStringLiteral("Warning"),
                              outcome.text);
        timers_->call_later(0, [this] { _show_chat_history(); });
        return;
      }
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
