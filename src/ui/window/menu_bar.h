#pragma once
// The window's menu: a flat row at the top of the window, above the
// toolbar, with seven category buttons (File, Edit, View, Go, Run,
// Terminal, Help) that open pop-up menus, the window title centred in the
// row, and the window's key chords (WindowShortcuts).
//
// Built once from the menu tables and never rebuilt: Open Recent shows the
// recent entries as they were then, and each check entry keeps its own mark
// (set from the table, flipped each time it is chosen), whatever the real
// state of its panel or option, unless the window sets it (set_checked:
// Word Wrap follows the editor). Every entry runs an operation of the
// window's commands; a failing one is logged. UI thread only.
#include <QFrame>
#include <QString>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "ui/window/menu_category.h"

class QLabel;
class QMenu;
class QToolButton;

namespace zelo::config {
class RecentManager;
}

namespace zelo::ui::window {

class WindowCommands;
class WindowShortcuts;

class MenuBar final : public QFrame {
  Q_OBJECT
 public:
  static constexpr const char* kDefaultTitle = "Zelo AI Agent - v2.0 (Beta)";

  // `parent` is the frame the row is laid out in; the chords are bound on
  // its window. `recent` fills Open Recent (none: no entries). `title` is
  // the toolbar's title; empty shows the default title.
  MenuBar(QWidget* parent, WindowCommands& main_window, const config::RecentManager* recent = nullptr,
          const QString& title = QString());
  ~MenuBar() override;

  // Shows `text` as the row's title (empty for none).
  void set_title(const QString& text);
  QString title() const;
  // Does nothing: every entry stays enabled, and a check entry's mark
  // follows its own clicks.
  void update_menu_state(const QString& /*menu_name*/, const QString& /*item_name*/,
                         std::optional<bool> /*enabled*/ = std::nullopt,
                         std::optional<bool> /*checked*/ = std::nullopt) {}

  // Sets the mark of the check entry `item_name` of `menu_name` (when the
  // option it names changed some other way: a key, the palette, a
  // setting); false when there is no such entry.
  bool set_checked(const QString& menu_name, const QString& item_name, bool checked);

  const std::vector<MenuCategory>& categories() const { return categories_; }
  // The category's button and pop-up menu; null for an unknown name.
  QToolButton* category_button(const QString& name) const;
  QMenu* category_menu(const QString& name) const;
  QLabel* title_label() const { return title_label_; }
  WindowShortcuts& shortcuts() const { return *shortcuts_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QMenu* build_menu(const MenuCategory& category, QWidget* parent);
  void place_title();

  std::vector<MenuCategory> categories_;
  std::map<QString, QToolButton*> buttons_;
  std::map<QString, QMenu*> menus_;
  QWidget* buttons_row_ = nullptr;
  QLabel* title_label_ = nullptr;
  WindowShortcuts* shortcuts_ = nullptr;
};

}  // namespace zelo::ui::window
