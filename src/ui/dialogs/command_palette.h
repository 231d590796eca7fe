#pragma once
// The command palette: a small application-modal window in which the user
// types a few letters to find one of the workbench's commands and runs it
// with Enter.
//
// The palette shows itself when built: 600 x 400, centred on the screen,
// the focus in its search field, all rows shown and the first selected.
// Typing filters (filter_commands); Up and Down move the selection and wrap
// around; Enter on a row destroys the palette and runs the row's operation
// on the next turn of the UI loop, through the scheduler, so the operation
// finds the palette gone (the "Command Palette" row can build a fresh one);
// with no rows Enter does nothing. Escape closes the palette, and so does
// the keyboard focus leaving it for another widget or application; the
// search field's own context menu does not. The list takes no focus and
// ignores the mouse. The palette deletes itself when closed.
//
// What an operation throws is logged, never passed on. UI thread only.
#include <QStringList>
#include <memory>
#include <vector>

#include "ui/dialogs/palette_commands.h"
#include "ui/dialogs/themed_toplevel.h"

class QLineEdit;
class QListWidget;

namespace zelo::common {
class UiScheduler;
}

namespace zelo::ui::dialogs {

class CommandPalette final : public ThemedToplevel {
  Q_OBJECT
 public:
  CommandPalette(QWidget* parent, window::WindowCommands& commands, std::shared_ptr<common::UiScheduler> scheduler);
  ~CommandPalette() override;

  // Raises and activates the palette and puts the focus in its search field.
  void present();

  // Where a window of `size` is centred on `screen` (half the screen's size
  // minus half the window's, from the screen's corner).
  static QPoint screen_centre(const QSize& size, const QRect& screen);

  const std::vector<Command>& commands() const { return commands_; }
  // The names of the rows shown, in order.
  QStringList filtered_commands() const;
  int selected_index() const { return selected_index_; }
  QLineEdit* search_field() const { return search_; }
  QListWidget* list() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void apply_filter(const QString& text);
  void move_selection(int step);
  void run_selected();
  void render();
  void on_focus_changed(QWidget* now);
  // After Enter or Escape: the window the palette came from takes the keys
  // again.
  void return_focus_to_host();

  std::vector<Command> commands_;
  std::shared_ptr<common::UiScheduler> scheduler_;
  std::vector<int> filtered_;
  int selected_index_ = 0;
  // Set once the palette is on its way out: focus changes no longer matter.
  bool closing_ = false;
  bool had_focus_ = false;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace zelo::ui::dialogs
