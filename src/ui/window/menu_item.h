#pragma once
// One entry of a menu table: a plain entry, a check entry, a submenu or a
// separator line. Tables are plain data; the menu bar turns them into
// pop-up menus once, when it is built.
#include <QString>
#include <functional>
#include <memory>

namespace zelo::ui::window {

class MenuCategory;

struct MenuItem {
  QString name;
  // What choosing the entry runs; empty runs nothing.
  std::function<void()> command;
  // Key text shown at the right of a plain entry; shown only, never bound.
  QString accelerator;
  // Makes the entry open this submenu.
  std::shared_ptr<MenuCategory> submenu;
  bool separator = false;
  bool enabled = true;
  bool checkable = false;
  // The check mark when the menus are built; the entry keeps its own mark
  // afterwards.
  bool checked = false;
};

}  // namespace zelo::ui::window
