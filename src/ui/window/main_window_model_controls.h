#pragma once
// The window's side of ModelControlsPort (private to the main window's
// sources): the toolbar's menus on the UI thread, the selection record,
// the window's timers and workers for the rest.
#include <memory>

#include "ui/controllers/model_controls_port.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::ModelControlsTarget final : public controllers::ModelControlsPort {
 public:
  explicit ModelControlsTarget(MainWindow& window);

  QString model_menu_text() const override;
  void set_available_models(const QStringList& models) override;
  void select_model(const QString& model_name) override;
  void apply_model_limits(const QString& model_name) override;
  void apply_context_limit(const QString& model_name) override;
  void apply_max_tokens_limit(const QString& model_name) override;
  void choose_context_length(const QString& label) override;
  void choose_max_tokens(const QString& label) override;
  void refresh_model_controls(const QString& model_name) override;
  QString selected_model() const override;
  void post_to_window(std::function<void()> fn) override;
  bool start_worker(const std::string& name, common::OwnedThread::Body body) override;
  std::shared_ptr<engine::AutoModelService> auto_model_service() const override;

 private:
  MainWindow& w_;
  std::shared_ptr<engine::AutoModelService> service_;
};

}  // namespace zelo::ui::window
