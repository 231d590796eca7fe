#pragma once
// What the settings controller needs of the window's model controls: the
// model menu, the two limit menus and the temperature control of the
// toolbar, the selection as workers may read it, and the way back to the UI
// thread. The main window implements it; controller tests use a fake.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "core/common/owned_thread.h"

namespace zelo::engine {
class AutoModelService;
}

namespace zelo::ui::controllers {

class ModelControlsPort {
 public:
  virtual ~ModelControlsPort() = default;

  // --- UI thread ---
  // The model menu's text, trimmed: a model, "Auto Model", or "Loading..."
  // before the menu was first filled.
  virtual QString model_menu_text() const = 0;
  // Makes `models` the menu's entries (the window's available models).
  virtual void set_available_models(const QStringList& models) = 0;
  // Shows `model_name` as the selection without running the menu's
  // handler; the selection record follows.
  virtual void select_model(const QString& model_name) = 0;
  // Shows the stored context length and output limit of `model_name` in
  // the two limit menus.
  virtual void apply_model_limits(const QString& model_name) = 0;
  // The same for one menu.
  virtual void apply_context_limit(const QString& model_name) = 0;
  virtual void apply_max_tokens_limit(const QString& model_name) = 0;
  // What choosing `label` ("32k", with or without the menu's prefix) in
  // the context-length or the max-token menu does.
  virtual void choose_context_length(const QString& label) = 0;
  virtual void choose_max_tokens(const QString& label) = 0;
  // Enables or disables the limit menus and the temperature control for
  // `model_name` and shows its temperature.
  virtual void refresh_model_controls(const QString& model_name) = 0;

  // --- any thread ---
  // The selection as the window's selection record holds it.
  virtual QString selected_model() const = 0;
  // Runs `fn` on the UI thread; never after the window's shutdown.
  virtual void post_to_window(std::function<void()> fn) = 0;
  // Runs `body` on a worker thread the window owns (joined at shutdown);
  // false when none can start any more.
  virtual bool start_worker(const std::string& name, common::OwnedThread::Body body) = 0;
  // The model-configuration service behind "Auto Model".
  virtual std::shared_ptr<engine::AutoModelService> auto_model_service() const = 0;
};

}  // namespace zelo::ui::controllers
