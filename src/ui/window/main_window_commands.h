#pragma once
// The main window's side of WindowCommands: what each menu entry, key chord
// and editor key runs in the application.
//
// File, edit, view, go, run and help commands go to the window and its UI
// controller. Operations that other parts of the window build (themes, the
// update dialog, refactoring) are logged stubs until those parts land and
// fill them in here; the menu and chord tables never change for that. UI
// thread only.
#include "ui/window/window_commands.h"

namespace zelo::ui::controllers {
class UIController;
}

namespace zelo::ui::window {

class MainWindow;

class MainWindowCommands final : public WindowCommands {
 public:
  explicit MainWindowCommands(MainWindow& window) : window_(window) {}

#define ZELO_OVERRIDE_WINDOW_COMMAND(name) void name() override;
  ZELO_WINDOW_COMMANDS(ZELO_OVERRIDE_WINDOW_COMMAND)
#undef ZELO_OVERRIDE_WINDOW_COMMAND

  void split_editor(const QString& direction) override;
  void focus_editor(const QString& position) override;
  void open_recent_item(const QString& path, const QString& item_type) override;

 private:
  controllers::UIController& ui();
  // A line of the chat with the tag "system".
  void chat_line(const QString& text);

  MainWindow& window_;
};

}  // namespace zelo::ui::window
