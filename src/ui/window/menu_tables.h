#pragma once
// The menu bar's tables: File, Edit, View, Go, Run, Terminal and Help with
// their submenus, each entry bound to an operation of the window's commands.
// Accelerator texts are shown only; the keys that work are the window's
// chord table (window_shortcuts.h).
#include <QString>
#include <memory>
#include <vector>

#include "ui/window/menu_category.h"

namespace zelo::config {
class RecentManager;
struct RecentItem;
}  // namespace zelo::config

namespace zelo::ui::window {

class WindowCommands;

// The seven categories in bar order. `recent` fills File > Open Recent as it
// is now (none: the empty submenu); the tables keep `commands` by reference.
std::vector<MenuCategory> build_menu_tables(WindowCommands& commands, const config::RecentManager* recent);

// File > Open Recent: the first 10 entries (newest first), then Reopen
// Closed Editor, More... and Clear Recently Opened...; only the disabled
// "No recent items" when there are none.
std::shared_ptr<MenuCategory> build_open_recent_menu(WindowCommands& commands, const config::RecentManager* recent);

// "<name>[ (<size>)] - <age>": the size only for a file that is not empty.
QString recent_entry_label(const config::RecentItem& item, const config::RecentManager& recent);

}  // namespace zelo::ui::window
