#pragma once
// What the controller facade and the controllers built by it need of the
// main window beyond WindowServices. The main window implements it; tests
// use a fake. UI thread only.
#include <QString>
#include <memory>
#include <optional>

#include "ui/controllers/window_services.h"

namespace zelo::turn {
class AgentState;
class AgentUiPort;
}

namespace zelo::agent {
class TurnServices;
class WorkerThreads;
}
namespace zelo::engine {
class AIEngine;
}
namespace zelo::session {
class ChatHistory;
}
namespace zelo::workspace {
class ChatStatusSink;
}
namespace zelo::ui::panels {
class TerminalView;
class BottomPanels;
}

namespace zelo::ui::controllers {

class ModelControlsPort;
class ProviderMenuPort;
class SettingsWindowPort;
class UiCommandTarget;

class ControllerHost : public WindowServices {
 public:
  // The chat engine; nullptr before the window built it.
  virtual engine::AIEngine* ai_engine() const = 0;
  // The application folder (sessions/ and other state files live there).
  virtual QString app_dir() const = 0;
  // The transcript writer (`_update_chat`).
  virtual void update_chat(const QString& text, const QString& tag) = 0;
  // The same line queued behind what worker threads have posted to the
  // transcript already (the window posts it; by default it is written now).
  virtual void post_chat_line(const QString& text, const QString& tag) { update_chat(text, tag); }
  // The same writer as the sink that file operations report to.
  virtual std::weak_ptr<workspace::ChatStatusSink> chat_status_sink() = 0;
  // The terminal panel and the bottom panels; nullptr when absent.
  virtual panels::TerminalView* terminal_view() = 0;
  virtual panels::BottomPanels* panel_manager() = 0;
  // Shows or hides the chat header's Stop button.
  virtual void set_stop_button_visible(bool visible) = 0;

  // --- the chat ---
  // The chat history and the agent's per-request state; nullptr before the
  // window built them.
  virtual session::ChatHistory* chat_messages() = 0;
  virtual turn::AgentState* agent_state() = 0;
  // Empties the transcript and, with `clear_messages`, the chat history.
  virtual void clear_project_chat_state(bool clear_messages) = 0;
  // Saves the session (its failures are the session's to report).
  virtual void save_session() = 0;
  // Edit > Undo's drop of the chat's last request and reply, as the chat's
  // owner decides it (refused, with a line saying why, while a reply is on
  // its way, a stored chat loads, a deletion reads or a restore runs); when
  // it drops, the session is saved. True when it dropped.
  virtual bool drop_last_exchange() = 0;
  virtual void focus_chat_input() = 0;
  // Empties the todo list (its widget and the task tracker).
  virtual void clear_todo_list() = 0;

  // --- the agent's live roads (the chat controller's own send pipeline
  // hands its work to them) ---
  // Sends `prompt` as the user's request through the chat's send road, as
  // an option button does: the input takes the prompt unless it is locked
  // (a turn runs), and the input is sent. True when the input took it.
  virtual bool send_chat_prompt(const QString& /*prompt*/) { return false; }
  struct AgentRoads {
    // The turn with its reply executor, todo steps and follow-up slot.
    agent::TurnServices* turn = nullptr;
    // The transcript and the window as workers reach them (posted).
    turn::AgentUiPort* ui = nullptr;
    // Threads the window owns and joins at shutdown.
    agent::WorkerThreads* workers = nullptr;
  };
  // Each member null until the window built it.
  virtual AgentRoads agent_roads() { return {}; }

  // The toolbar's model controls; nullptr when the window has none.
  virtual ModelControlsPort* model_controls() { return nullptr; }
  // What the "Add Models" popup uses of the window; nullptr for none.
  virtual ProviderMenuPort* provider_menu_port() { return nullptr; }
  // The settings dialog and what follows applied settings; nullptr when the
  // window has none.
  virtual SettingsWindowPort* settings_window() { return nullptr; }
  // What the menu commands use of the window; nothing when it offers none.
  virtual UiCommandTarget* ui_command_target() { return nullptr; }
  // Checks the open file's problems again (the settings controller, after
  // the analysis settings changed); nothing when the window has no checks.
  virtual void _refresh_diagnostics_after_settings_change() {}
};

}  // namespace zelo::ui::controllers
