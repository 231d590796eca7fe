// The window's side of the Problems list: the bottom notebook, the
// diagnostics pipeline over the editor, and the rows' roads back into the
// editor and the chat input.
#include <QTextCursor>

#include "core/common/text_utils.h"
#include "core/diagnostics/problem_buckets.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"
#include "ui/chat/chat_input.h"
#include "ui/controllers/ui_controller.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/main_window.h"
#include "ui/window/window_helpers.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {

// What the diagnostics pipeline reads of the editor and where it publishes.
class MainWindow::DiagnosticsTarget final : public diagnostics::DiagnosticsWindowPort {
 public:
  explicit DiagnosticsTarget(MainWindow& window) : w_(window) {}
  std::optional<QString> current_file() override { return w_.open_path(); }
  QString editor_text() override {
    if (!w_.editor_text) return {};
    // The buffer pass and the tools pass of one change read the same text:
    // the second shares the first one's copy (implicit sharing) instead of
    // copying the whole document again. Any change of the text drops it.
    if (w_.editor_text_for_checks_.isNull() || w_.editor_text_for_checks_generation_ != w_.editor_text_generation_) {
      w_.editor_text_for_checks_ = controllers::editor_document_text(*w_.editor_text);
      w_.editor_text_for_checks_generation_ = w_.editor_text_generation_;
    }
    return w_.editor_text_for_checks_;
  }
  QString editor_text_head(qsizetype min_chars) override {
    if (!w_.editor_text) return {};
    // A whole copy already made for this text serves as it is.
    if (!w_.editor_text_for_checks_.isNull() && w_.editor_text_for_checks_generation_ == w_.editor_text_generation_)
      return w_.editor_text_for_checks_;
    return controllers::editor_document_head(*w_.editor_text, min_chars);
  }
  void set_diagnostics(const diagnostics::ProblemList& rows) override {
    if (w_.bottom_panels_) w_.bottom_panels_->set_diagnostics(rows);
  }
  void set_diagnostics_state(const diagnostics::DiagnosticsState& state) override {
    if (w_.bottom_panels_) w_.bottom_panels_->set_diagnostics_state(state.checking, state.edited_since);
  }

 private:
  MainWindow& w_;
};

void MainWindow::build_bottom_panels() {
  panels::ProblemActions actions;
  actions.open_file_at = [this](const QString& file, int line) { open_file_at(file, line); };
  actions.read_file = [this](const QString& path) -> std::optional<QString> {
    // The file as stored, also one the user opened outside the project.
    common::Result<QString> text = services_->file_manager().read_file(path, workspace::ReadOrigin::UserChosen);
    if (!text) return std::nullopt;
    return *text;
  };
  actions.fill_chat_input = [this](const QString& payload) { _put_problem_into_chat_input(payload); };
  actions.project_root = [this] { return services_->file_manager().root_path(); };
  bottom_panels_ = new panels::PanelManager(bottom_panel_host, timers_, std::move(actions), problem_buckets_);

  diagnostics_target_ = std::make_unique<DiagnosticsTarget>(*this);
  lsp::LSPManager* lsp = services_->lsp_manager();
  diagnostics::DiagnosticsChecks checks =
      options_.diagnostics_checks ? options_.diagnostics_checks(lsp) : diagnostics::standard_diagnostics_checks(lsp);
  diagnostics_ = std::make_unique<diagnostics::DiagnosticsController>(*timers_, *diagnostics_target_, std::move(checks));
}

panels::PanelManager* MainWindow::bottom_panel_manager() const { return bottom_panels_.data(); }

void MainWindow::_refresh_diagnostics_after_file_open() {
  if (diagnostics_) diagnostics_->_refresh_diagnostics_after_file_open();
}

void MainWindow::_refresh_diagnostics_after_save() {
  if (diagnostics_) diagnostics_->_refresh_diagnostics_after_save();
}

void MainWindow::_refresh_diagnostics_after_ai() {
  if (diagnostics_) diagnostics_->_refresh_diagnostics_after_ai();
}

void MainWindow::_refresh_diagnostics_after_settings_change() {
  if (diagnostics_) diagnostics_->_refresh_diagnostics_after_settings_change();
}

void MainWindow::_validate_problems_after_session_load() {
  if (bottom_panels_) bottom_panels_->remove_problems_of_missing_files();
}

void MainWindow::_put_problem_into_chat_input(const QString& payload) {
  if (!chat_entry) return;
  // Writable even while a turn runs; the send button keeps its own state.
  chat_entry->set_locked(false);
  if (chat_entry->placeholder_showing()) chat_entry->clear_placeholder();
  const QString existing = chat_entry->toPlainText();
  chat_entry->set_input_text(existing.trimmed().isEmpty() ? payload : existing + QStringLiteral("\n\n") + payload);
  QTextCursor cursor = chat_entry->textCursor();
  cursor.movePosition(QTextCursor::End);
  chat_entry->setTextCursor(cursor);
  chat_entry->setFocus();
}

}  // namespace zelo::ui::window
