/*
 * Appends entries to a menu category's list: each method fills a fresh MenuItem, leaves the fields
 * it doesn't set at their defaults and moves it to the end, so call order is display order.
 */
#include "ui/window/menu_category.h"

namespace zelo::ui::window {

void MenuCategory::add_separator() {
  MenuItem item;
  item.separator = true;
  items.push_back(std::move(item));
}

void MenuCategory::add_command(const QString& label, std::function<void()> command, const QString& accelerator) {
  MenuItem item;
  item.name = label;
  item.command = std::move(command);
  item.accelerator = accelerator;
  items.push_back(std::move(item));
}

void MenuCategory::add_checkable(const QString& label, std::function<void()> command, bool checked,
                                 const QString& accelerator) {
  MenuItem item;
  item.name = label;
  item.command = std::move(command);
  item.accelerator = accelerator;
  item.checkable = true;
  item.checked = checked;
  items.push_back(std::move(item));
}

// The command stays empty: MenuBar::build_menu builds a pop-up from the submenu and connects no
// command for it.
void MenuCategory::add_submenu(const QString& label, std::shared_ptr<MenuCategory> submenu) {
  MenuItem item;
  item.name = label;
  item.submenu = std::move(submenu);
  items.push_back(std::move(item));
}

}  // namespace zelo::ui::window
