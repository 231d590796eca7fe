#pragma once
// What the "Add Models" popup needs of the main window: the button it
// opens under (and over which its dialogs open), the model menu's list, the
// window's model-menu loader, its chat lines and status messages, the
// shared terminal, the explorer refresh, the pull prompt, and the way to
// and from the window's workers. The main window implements it; tests use
// a fake.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "core/turn/message_type.h"
#include "core/common/owned_thread.h"
#include "ui/dialogs/text_prompt.h"

class QMenu;
class QWidget;

namespace zelo::ui::controllers {

class ProviderMenuPort {
 public:
  virtual ~ProviderMenuPort() = default;

  // --- UI thread ---
  // The "Add Models" button: the popup opens at its bottom-left corner and
  // the dialogs over its window. Null when the window has none.
  virtual QWidget* add_models_button() const = 0;
  // Runs the popup at the button until the user has chosen or dismissed.
  virtual void exec_popup(QMenu& menu) = 0;
  // Asks for one line of text (the model to pull); none when cancelled.
  virtual std::optional<QString> ask_text(const dialogs::TextPromptRequest& request) = 0;
  // The model menu's entries, and replacing them (the menu shows the list).
  virtual QStringList available_models() const = 0;
  virtual void set_available_models(const QStringList& models) = 0;
  // The window's model-menu loader (which also refreshes the model
  // controls).
  virtual void reload_model_menu() = 0;
  // A chat line as `_update_chat` writes it.
  virtual void write_chat_line(const QString& text, const QString& tag) = 0;
  // A status message as `show_message` shows it.
  virtual void show_status(const QString& text, turn::MessageType type) = 0;
  // Hands a command line to the shared terminal without waiting; false when
  // there is none.
  virtual bool run_in_terminal(const QString& command) = 0;
  // The explorer's refresh burst.
  virtual void refresh_explorer_burst() = 0;

  // --- any thread ---
  // Runs `fn` on the UI thread, in posting order; never after shutdown.
  virtual void post_to_window(std::function<void()> fn) = 0;
  // Runs `body` on a worker the window owns (its stop event is set and the
  // worker joined when the window closes); false when none can start.
  virtual bool start_worker(const std::string& name, common::OwnedThread::Body body) = 0;
};

}  // namespace zelo::ui::controllers
