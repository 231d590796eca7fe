// The main window's side of the reply-apply actions: the editor, the
// transcript's button bars, the explorer, the session and the panels.
// Built on first use of reply_apply_actions(); until then no bar exists and
// no press is listened for.
#include <QCheckBox>
#include <map>

#include "core/agent/reply_apply_actions.h"
#include "core/agent/reply_apply_window.h"
#include "ui/chat/chat_transcript.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/main_window.h"
#include "ui/window/window_core_services.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {

// Adapts the main window to the agent::ReplyApplyWindow interface, so the reply-apply actions can
// work on it without knowing its widgets. Outgoing calls are forwarded to the window's own
// members, with null checks on the checkbox, transcript and bottom panels. Presses come back the
// other way: the transcript reports a button id, and the callback stored under that id when its
// bar was added is run. The window is held by reference, so it must outlive this object.
class MainWindow::ReplyApplyTarget final : public agent::ReplyApplyWindow {
 public:
  explicit ReplyApplyTarget(MainWindow& window) : w_(window) {
    if (w_.chat_history) {
      connection_ = QObject::connect(w_.chat_history, &chat::ChatTranscript::button_pressed, &w_,
                                     [this](int id) { press(id); });
      // The bars a cleared transcript took with it keep no handler (nor
      // the reply texts a handler holds).
      cleared_ = QObject::connect(w_.chat_history, &chat::ChatTranscript::cleared, &w_, [this] { handlers_.clear(); });
    }
  }
  ~ReplyApplyTarget() override {
    // Both lambdas capture this, but their context object is the window, so Qt would not drop them
    // when only the target dies. Without these calls a later press or clear would reach a
    // destroyed object.
    QObject::disconnect(connection_);
    QObject::disconnect(cleared_);
  }

  assist::EditorPort* editor() override { return w_.editor_port(); }
  void recolour_editor() override { w_._refresh_editor_view(); }
  void highlight_editor_lines(int first, int last, bool focus) override {
    w_.highlight_editor_change(first, last, focus);
  }
  // A missing checkbox counts as switched off.
  bool auto_apply_enabled() const override { return w_.auto_apply_cb && w_.auto_apply_cb->isChecked(); }

  void write_chat(const QString& text, const QString& tag) override { w_._update_chat(text, tag); }
  std::vector<int> add_button_bar(const QString& background, std::vector<agent::BarButton> buttons,
                                  bool scroll_to_end) override {
    if (!w_.chat_history) return {};
    QList<chat::ChatTranscript::BarButton> looks;
    for (const agent::BarButton& button : buttons) looks.push_back({button.look.label, button.look.colour});
    const QList<int> ids = w_.chat_history->add_button_bar(looks, background, scroll_to_end);
    // Ids and buttons are paired by position: for ids 7 and 8, handlers_[7] takes the callback of
    // buttons[0] and handlers_[8] that of buttons[1]. This needs the transcript to return no more
    // ids than it was given looks.
    for (int i = 0; i < ids.size(); ++i) handlers_[ids.at(i)] = std::move(buttons[static_cast<size_t>(i)].on_press);
    return std::vector<int>(ids.begin(), ids.end());
  }
  void set_button(int id, const agent::ButtonLook& look) override {
    if (w_.chat_history) w_.chat_history->set_button(id, look.label, look.colour, look.enabled);
  }

  void refresh_sidebar() override { w_._refresh_sidebar_safe(); }
  void open_file(const QString& path) override { w_._on_file_select(path); }
  void save_session() override { w_.save_session(); }
  bool drop_last_exchange() override { return w_.drop_last_exchange(); }
  bool add_problem(const QString& severity, const QString& message, const QString& file, int line) override {
    // False tells the caller there was no panel to take the problem.
    if (!w_.bottom_panels_) return false;
    w_.bottom_panels_->add_problem(severity, message, file, line);
    return true;
  }
  void add_debug_message(const QString& message, const QString& level) override {
    if (w_.bottom_panels_) w_.bottom_panels_->add_debug_message(message, level);
  }
  void add_problem_message(const QString& text, const QString& severity) override {
    w_.controller_facade().forward("chat_add_problem", {text.toStdString(), severity.toStdString()});
  }

 private:
  void press(int id) {
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) return;
    // A copy: the press may add bars (and so handlers).
    const std::function<void(int)> handler = found->second;
    // Calling an empty std::function would throw, so a button added without a callback does
    // nothing.
    if (handler) handler(id);
  }

  MainWindow& w_;
  std::map<int, std::function<void(int)>> handlers_;
  QMetaObject::Connection connection_;
  QMetaObject::Connection cleared_;
};

agent::ReplyApplyActions& MainWindow::reply_apply_actions() {
  if (!reply_apply_) {
    // The target comes first because the actions get only a raw pointer to it; this member keeps
    // it alive for them.
    reply_apply_target_ = std::make_shared<ReplyApplyTarget>(*this);
    agent::ReplyApplyDeps deps;
    deps.window = reply_apply_target_.get();
    deps.files = file_manager();
    // These pointers are read once, on the first call, so the services must already exist by then
    // and a later replacement would go unnoticed.
    deps.turn = turn_services_.get();
    deps.workers = workers_.get();
    deps.scheduler = timers_.get();
    reply_apply_ = std::make_shared<agent::ReplyApplyActions>(deps);
  }
  return *reply_apply_;
}

}  // namespace zelo::ui::window
