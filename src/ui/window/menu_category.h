#pragma once
// A named, ordered list of menu entries: one category of the menu bar or
// one submenu.
#include <QString>
#include <functional>
#include <vector>

#include "ui/window/menu_item.h"

namespace zelo::ui::window {

class MenuCategory {
 public:
  explicit MenuCategory(QString name) : name(std::move(name)) {}

  void add_item(MenuItem item) { items.push_back(std::move(item)); }
  void add_separator();
  void add_command(const QString& label, std::function<void()> command, const QString& accelerator = QString());
  void add_checkable(const QString& label, std::function<void()> command, bool checked = false,
                     const QString& accelerator = QString());
  // An entry opening `submenu`, which is shared with the entry.
  void add_submenu(const QString& label, std::shared_ptr<MenuCategory> submenu);

  QString name;
  std::vector<MenuItem> items;
};

}  // namespace zelo::ui::window
