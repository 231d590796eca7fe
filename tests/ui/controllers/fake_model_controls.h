#pragma once
// The toolbar's model controls as the settings controller sees them, for
// controller tests: they record what the controller shows and keep posted
// calls until the test runs them on its own thread (the "UI thread").
#include <QStringList>
#include <mutex>

#include "core/agent/worker_threads.h"
#include "support/fake_auto_model_service.h"
#include "support/fake_ui.h"
#include "ui/controllers/model_controls_port.h"

namespace zelo::ui::controllers {

using test::FakeAutoModelService;
using test::Gate;

class FakeModelControls final : public ModelControlsPort {
 public:
  ~FakeModelControls() override { workers.stop_all(); }

  QString model_menu_text() const override { return menu_text; }
  void set_available_models(const QStringList& models) override {
    entries = models;
    calls << QStringLiteral("models|%1").arg(models.join(QLatin1Char(',')));
  }
  void select_model(const QString& model_name) override {
    menu_text = model_name;
    set_selection(model_name);
    calls << QStringLiteral("select|%1").arg(model_name);
  }
  void apply_model_limits(const QString& model_name) override { calls << QStringLiteral("limits|%1").arg(model_name); }
  void apply_context_limit(const QString& model_name) override {
    calls << QStringLiteral("context|%1").arg(model_name);
  }
  void apply_max_tokens_limit(const QString& model_name) override {
    calls << QStringLiteral("max_tokens|%1").arg(model_name);
  }
  void choose_context_length(const QString& label) override {
    if (choice_fails) throw std::runtime_error("menu gone");
    calls << QStringLiteral("choose_context|%1").arg(label);
  }
  void choose_max_tokens(const QString& label) override {
    if (choice_fails) throw std::runtime_error("menu gone");
    calls << QStringLiteral("choose_max_tokens|%1").arg(label);
  }
  void refresh_model_controls(const QString& model_name) override {
    calls << QStringLiteral("controls|%1").arg(model_name);
  }
  QString selected_model() const override {
    std::lock_guard lock(mutex_);
    return selection_;
  }
  void post_to_window(std::function<void()> fn) override { poster.post(std::move(fn)); }
  bool start_worker(const std::string& name, common::OwnedThread::Body body) override {
    return workers.start(name, std::move(body));
  }
  std::shared_ptr<engine::AutoModelService> auto_model_service() const override {
    return real_service ? real_service : service;
  }

  // What the window does when the user picks `model` in the menu.
  void pick(const QString& model) {
    menu_text = model;
    set_selection(model);
  }
  void set_selection(const QString& model) {
    std::lock_guard lock(mutex_);
    selection_ = model;
  }

  // UI-thread state (the test thread).
  QString menu_text = QStringLiteral("Loading...");
  bool choice_fails = false;
  QStringList entries;
  QStringList calls;
  std::shared_ptr<FakeAutoModelService> service = std::make_shared<FakeAutoModelService>();
  // A real service in place of the fake, when set.
  std::shared_ptr<engine::AutoModelService> real_service;
  test::RecordingUiPoster poster;
  agent::WorkerThreads workers;

 private:
  mutable std::mutex mutex_;
  QString selection_ = QStringLiteral("Loading...");
};

}  // namespace zelo::ui::controllers
