// The main window's side of the "Add Models" popup: where it opens, how it
// reaches the model menu, the transcript and the shared terminal, and the
// window's timers and workers that carry its work.
#include <QMenu>
#include <QPushButton>

#include "core/agent/worker_threads.h"
#include "core/terminal/terminal_controller.h"
#include "ui/controllers/controller_facade.h"
#include "ui/window/main_window_model_controls.h"
#include "ui/window/main_window_provider_menu.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {

QWidget* MainWindow::ProviderMenuTarget::add_models_button() const { return w_.add_models_btn; }

void MainWindow::ProviderMenuTarget::exec_popup(QMenu& menu) {
  QWidget* button = w_.add_models_btn;
  const QPoint at = button ? button->mapToGlobal(button->rect().bottomLeft()) : w_.mapToGlobal(QPoint(0, 0));
  menu.exec(at);
}

std::optional<QString> MainWindow::ProviderMenuTarget::ask_text(const dialogs::TextPromptRequest& request) {
  return dialogs::TextPrompt::ask(&w_, request);
}

QStringList MainWindow::ProviderMenuTarget::available_models() const { return w_.available_models_; }

void MainWindow::ProviderMenuTarget::set_available_models(const QStringList& models) {
  w_.model_controls_->set_available_models(models);
}

void MainWindow::ProviderMenuTarget::reload_model_menu() { w_._load_models(); }

void MainWindow::ProviderMenuTarget::write_chat_line(const QString& text, const QString& tag) {
  w_._update_chat(text, tag);
}

void MainWindow::ProviderMenuTarget::show_status(const QString& text, turn::MessageType type) {
  w_.show_status_message(text, type);
}

bool MainWindow::ProviderMenuTarget::run_in_terminal(const QString& command) {
  return w_.controllers_->terminal_controller().execute_terminal_command(command);
}

void MainWindow::ProviderMenuTarget::refresh_explorer_burst() { w_._schedule_sidebar_refresh_burst(); }

void MainWindow::ProviderMenuTarget::post_to_window(std::function<void()> fn) {
  // The window's timers are cancelled before the window goes.
  w_.timers_->call_later(0, std::move(fn));
}

bool MainWindow::ProviderMenuTarget::start_worker(const std::string& name, common::OwnedThread::Body body) {
  return w_.workers_->start(name, std::move(body));
}

controllers::ProviderMenuPort* MainWindow::provider_menu_port() { return provider_menu_.get(); }

}  // namespace zelo::ui::window
