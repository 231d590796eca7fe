#pragma once
// The window's side of ProviderMenuPort (private to the main window's
// sources): the "Add Models" button, the model menu's list and loader, the
// transcript and status line, the shared terminal, the explorer refresh,
// and the window's timers and workers.
#include "ui/controllers/provider_menu_port.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::ProviderMenuTarget final : public controllers::ProviderMenuPort {
 public:
  explicit ProviderMenuTarget(MainWindow& window) : w_(window) {}

  QWidget* add_models_button() const override;
  void exec_popup(QMenu& menu) override;
  std::optional<QString> ask_text(const dialogs::TextPromptRequest& request) override;
  QStringList available_models() const override;
  void set_available_models(const QStringList& models) override;
  void reload_model_menu() override;
  void write_chat_line(const QString& text, const QString& tag) override;
  void show_status(const QString& text, turn::MessageType type) override;
  bool run_in_terminal(const QString& command) override;
  void refresh_explorer_burst() override;
  void post_to_window(std::function<void()> fn) override;
  bool start_worker(const std::string& name, common::OwnedThread::Body body) override;

 private:
  MainWindow& w_;
};

}  // namespace zelo::ui::window
