#include "ui/controllers/chat_controller.h"

#include <spdlog/spdlog.h>

#include "core/agent/agent_state.h"
#include "core/agent/guarded_step.h"
#include "core/agent/transcript_text.h"
#include "core/engine/ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/controller_host.h"
#include "ui/panels/panel_seams.h"

namespace zelo::ui::controllers {
using agent::guarded;

void ChatController::clear_chat() {
  main_window_.clear_project_chat_state(/*clear_messages=*/true);
  if (auto* state = main_window_.agent_state()) state->set_current_chat_index(std::nullopt);
  guarded("Engine cache reset failed", [&] {
    ai_engine_.read_files_cache.clear();
    ai_engine_.failed_reads_cache.clear();
  });
  _clear_chat_auxiliary_surfaces(/*log_todo_errors=*/true);
}

void ChatController::_clear_chat_auxiliary_surfaces(bool log_todo_errors) {
  try {
    main_window_.clear_todo_list();
  } catch (const std::exception& e) {
    if (log_todo_errors) spdlog::debug("Error clearing todo list: {}", e.what());
  } catch (...) {
    if (log_todo_errors) spdlog::debug("Error clearing todo list: unknown error");
  }
  guarded("Terminal output clear failed", [&] {
    if (auto* terminal = main_window_.terminal_view()) terminal->clear_output();
  });
  guarded("Output panel clear failed", [&] {
    if (auto* panels = main_window_.panel_manager()) panels->clear_output();
  });
}

void ChatController::stop_generation() { ai_engine_.stop_event.set(); }

void ChatController::stop_chat() {
  stop_generation();
  main_window_.set_stop_button_visible(false);
  // A turn on its way writes the line itself once its reply is shown; else
  // it goes behind whatever the workers have posted already.
  if (auto* state = main_window_.agent_state(); state && state->defer_stop_line()) return;
  main_window_.post_chat_line(QString::fromUtf8(agent::kGenerationStoppedLine), QStringLiteral("system"));
}

void ChatController::start_new_chat() {
  if (file_manager_.root_path()) {
    try {
      main_window_.save_session();
    } catch (const std::exception& e) {
      spdlog::debug("Error saving session: {}", e.what());
    }
  }
  main_window_.clear_project_chat_state(/*clear_messages=*/false);
  _clear_chat_auxiliary_surfaces();
  main_window_.update_chat(QStringLiteral("System: New chat started.\n"), QStringLiteral("system"));
  if (auto* history = main_window_.chat_messages())
    history->append(session::ChatMessage::new_chat_marker(session::chat_timestamp_now()));
  try {
    main_window_.save_session();
  } catch (const std::exception& e) {
    spdlog::debug("Error saving session after new chat marker: {}", e.what());
  }
  main_window_.focus_chat_input();
}

void ChatController::add_output_message(const QString& text, const QString& tag) {
  guarded("Output fan-out: the terminal panel failed", [&] {
    if (auto* terminal = main_window_.terminal_view()) terminal->append_output(text + QLatin1Char('\n'), tag);
  });
  guarded("Output fan-out: the output panel failed", [&] {
    if (auto* panels = main_window_.panel_manager()) panels->add_output(text);
  });
  main_window_.update_chat(text, tag);
}

void ChatController::add_problem_message(const QString& text, const QString& severity) {
  const QString tag = severity == QLatin1String("ERROR") ? QStringLiteral("error") : QStringLiteral("warning");
  guarded("Problem fan-out: the terminal panel failed", [&] {
    if (auto* terminal = main_window_.terminal_view())
      terminal->append_output(QStringLiteral("[%1] %2\n").arg(severity, text), tag);
  });
  guarded("Problem fan-out: the problems panel failed", [&] {
    if (auto* panels = main_window_.panel_manager()) panels->add_problem(severity, text);
  });
  main_window_.update_chat(QStringLiteral("[%1]: %2").arg(severity, text), tag);
}

}  // namespace zelo::ui::controllers
