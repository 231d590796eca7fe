/*
 * Builds the menu bar's contents as plain data: build_menu_tables assembles the top-level
 * categories and calls the helpers above it for the nested menus. A command entry pairs a label
 * with a function that calls one operation on the window's commands when the entry is chosen; no
 * operation runs while the tables are built. Those functions hold a reference to the commands
 * object, so it must outlive the tables and the menus made from them. The recent list is read once
 * during the build, so later changes to it don't alter the returned tables.
 */
#include "ui/window/menu_tables.h"

#include "core/common/visible_text.h"
#include "core/config/recent_manager.h"
#include "ui/window/window_commands.h"

namespace zelo::ui::window {
namespace {

// With 14 recent items only the first 10 are listed, in the order the manager returns them; with
// 3, all 3 are.
constexpr int kRecentEntriesShown = 10;

using Operation = void (WindowCommands::*)();

// A table cell: the operation bound to the window's commands.
struct Binder {
  WindowCommands& commands;
  // The returned function copies the member pointer and refers to the WindowCommands object
  // itself, not to this Binder, so a temporary or local Binder may be gone by the time the entry
  // is chosen.
  std::function<void()> operator()(Operation op) const {
    return [&c = commands, op] { (c.*op)(); };
  }
};

std::shared_ptr<MenuCategory> appearance_menu(const Binder& run) {
  auto menu = std::make_shared<MenuCategory>(QStringLiteral("Appearance"));
  menu->add_command(QStringLiteral("Dark Theme"), run(&WindowCommands::toggle_dark_theme));
  menu->add_separator();
  menu->add_command(QStringLiteral("Toggle Theme"), run(&WindowCommands::toggle_light_theme), QStringLiteral("Alt+T"));
  return menu;
}

// Takes the commands object instead of a Binder because split_editor and focus_editor need an
// argument, which Operation can't carry.
std::shared_ptr<MenuCategory> editor_layout_menu(WindowCommands& c) {
  auto menu = std::make_shared<MenuCategory>(QStringLiteral("Editor Layout"));
  // A factory: split("left") returns the entry's function with the direction already copied into
  // its own QString. Once the menu is returned, the entry depends on neither this local lambda nor
  // the character pointer, only on the commands object.
  const auto split = [&c](const char* direction) {
    return [&c, d = QString::fromLatin1(direction)] { c.split_editor(d); };
  };
  const auto focus = [&c](const char* position) {
    return [&c, p = QString::fromLatin1(position)] { c.focus_editor(p); };
  };
  menu->add_command(QStringLiteral("Split Left"), split("left"), QStringLiteral("Ctrl+\\"));
  menu->add_command(QStringLiteral("Split Right"), split("right"), QStringLiteral("Ctrl+\\"));
  menu->add_command(QStringLiteral("Split Up"), split("up"), QStringLiteral("Ctrl+K Ctrl+\\"));
  menu->add_command(QStringLiteral("Split Down"), split("down"), QStringLiteral("Ctrl+K Ctrl+\\"));
  menu->add_separator();
  menu->add_command(QStringLiteral("Single"), Binder{c}(&WindowCommands::single_editor), QStringLiteral("Alt+1"));
  menu->add_command(QStringLiteral("Two - Left"), focus("left"), QStringLiteral("Alt+2"));
  menu->add_command(QStringLiteral("Two - Right"), focus("right"), QStringLiteral("Alt+3"));
  return menu;
}

std::shared_ptr<MenuCategory> panels_menu(const Binder& run) {
  // Check entries keep their accelerator texts in the table but show none;
  // the keys work through the chord table.
  auto menu = std::make_shared<MenuCategory>(QStringLiteral("Panels"));
  // The marks start set without asking the panels for their state. These entries sit in a submenu
  // of View, and MenuBar::set_checked searches only a category's direct entries, so it doesn't
  // reach them.
  menu->add_checkable(QStringLiteral("Explorer"), run(&WindowCommands::toggle_explorer), true,
                      QStringLiteral("Ctrl+Shift+E"));
  menu->add_checkable(QStringLiteral("Chat"), run(&WindowCommands::toggle_chat), true, QStringLiteral("Ctrl+Shift+J"));
  menu->add_separator();
  menu->add_checkable(QStringLiteral("Problems"), run(&WindowCommands::toggle_problems), true,
                      QStringLiteral("Ctrl+Shift+M"));
  menu->add_checkable(QStringLiteral("Output"), run(&WindowCommands::toggle_output), true,
                      QStringLiteral("Ctrl+Shift+U"));
  menu->add_checkable(QStringLiteral("Debug Console"), run(&WindowCommands::toggle_debug_console), true,
                      QStringLiteral("Ctrl+Shift+Y"));
  menu->add_checkable(QStringLiteral("Terminal"), run(&WindowCommands::toggle_terminal), true,
                      QStringLiteral("Ctrl+`"));
  return menu;
}

}  // namespace

// For a file the label is name, size, then last-opened text. The size is appended straight to the
// name, so any gap between them has to come from format_size, while the dash before the time is
// added here. Other types skip the size.
QString recent_entry_label(const config::RecentItem& item, const config::RecentManager& recent) {
  // The name comes from the recent list's file: a line break or a
  // direction mark in it must not hide or reorder what the entry shows.
  QString label = common::visible_text(item.name);
  if (item.type == QLatin1String("file")) label += config::RecentManager::format_size(item.size);
  return label + QStringLiteral(" - ") + common::visible_text(recent.format_last_opened(item.last_opened));
}

std::shared_ptr<MenuCategory> build_open_recent_menu(WindowCommands& commands, const config::RecentManager* recent) {
  auto menu = std::make_shared<MenuCategory>(QStringLiteral("Open Recent"));
  // A null manager gives an empty vector and so takes the same path as an empty list. Past the
  // check below, recent is therefore known to be non-null, which the dereference in the loop
  // relies on.
  const std::vector<config::RecentItem> items = recent ? recent->get_all_recent() : std::vector<config::RecentItem>{};
  if (items.empty()) {
    // Filled in by hand because add_command has no way to disable an entry. The early return
    // leaves this line alone in the menu, without the reopen, more and clear entries.
    MenuItem none;
    none.name = QStringLiteral("No recent items");
    none.enabled = false;
    menu->add_item(std::move(none));
    return menu;
  }
  const std::size_t shown = std::min<std::size_t>(items.size(), kRecentEntriesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const config::RecentItem& item = items[i];
    // Path and type are copied into the function because items is a local vector destroyed on
    // return; a captured reference to the item would dangle by the time of the click.
    menu->add_command(recent_entry_label(item, *recent),
                      [&commands, path = item.path, type = item.type] { commands.open_recent_item(path, type); });
  }
  const Binder run{commands};
  menu->add_separator();
  menu->add_command(QStringLiteral("Reopen Closed Editor"), run(&WindowCommands::reopen_closed_editor),
                    QStringLiteral("Ctrl+Shift+T"));
  menu->add_command(QStringLiteral("More..."), run(&WindowCommands::show_more_recent), QStringLiteral("Ctrl+R"));
  menu->add_separator();
  menu->add_command(QStringLiteral("Clear Recently Opened..."), run(&WindowCommands::clear_recent_items));
  return menu;
}

// Vector order is the left-to-right order of the buttons. MenuBar also keys its button and menu
// maps by category name, so names must be unique: a second category of the same name would still
// get a button, but lookups would return only the later one.
std::vector<MenuCategory> build_menu_tables(WindowCommands& commands, const config::RecentManager* recent) {
  const Binder run{commands};
  using W = WindowCommands;
  std::vector<MenuCategory> tables;

  MenuCategory file(QStringLiteral("File"));
  file.add_command(QStringLiteral("New File"), run(&W::new_file), QStringLiteral("Ctrl+N"));
  file.add_command(QStringLiteral("Open File"), run(&W::open_file), QStringLiteral("Ctrl+O"));
  file.add_command(QStringLiteral("Save"), run(&W::save_file), QStringLiteral("Ctrl+S"));
  file.add_command(QStringLiteral("Save As..."), run(&W::save_file_as), QStringLiteral("Ctrl+Shift+S"));
  file.add_separator();
  file.add_submenu(QStringLiteral("Open Recent"), build_open_recent_menu(commands, recent));
  file.add_separator();
  file.add_command(QStringLiteral("Open Folder"), run(&W::_open_folder), QStringLiteral("Ctrl+K Ctrl+O"));
  file.add_command(QStringLiteral("Close Folder"), run(&W::_close_folder), QStringLiteral("Ctrl+Shift+W"));
  file.add_separator();
  file.add_command(QStringLiteral("Exit"), run(&W::quit_app), QStringLiteral("Alt+F4"));
  tables.push_back(std::move(file));

  MenuCategory edit(QStringLiteral("Edit"));
  edit.add_command(QStringLiteral("Undo"), run(&W::undo), QStringLiteral("Ctrl+Z"));
  edit.add_command(QStringLiteral("Redo"), run(&W::redo), QStringLiteral("Ctrl+Y"));
  edit.add_separator();
  edit.add_command(QStringLiteral("Cut"), run(&W::cut), QStringLiteral("Ctrl+X"));
  edit.add_command(QStringLiteral("Copy"), run(&W::copy), QStringLiteral("Ctrl+C"));
  edit.add_command(QStringLiteral("Paste"), run(&W::paste), QStringLiteral("Ctrl+V"));
  edit.add_separator();
  edit.add_command(QStringLiteral("Find"), run(&W::find), QStringLiteral("Ctrl+F"));
  edit.add_command(QStringLiteral("Replace"), run(&W::replace), QStringLiteral("Ctrl+H"));
  edit.add_separator();
  // MenuBar::set_checked finds this entry by comparing the names Edit and Word Wrap exactly, so
  // changing either text here means changing it at callers that pass it.
  edit.add_checkable(QStringLiteral("Word Wrap"), run(&W::toggle_word_wrap), false, QStringLiteral("Alt+Z"));
  tables.push_back(std::move(edit));

  MenuCategory view(QStringLiteral("View"));
  view.add_command(QStringLiteral("Command Palette"), run(&W::show_command_palette), QStringLiteral("Ctrl+Shift+P"));
  view.add_command(QStringLiteral("Open View"), run(&W::show_open_view), QStringLiteral("Ctrl+P"));
  view.add_separator();
  // MenuBar titles the pop-up with the label given here, which replaces the name the submenu was
  // created with.
  view.add_submenu(QStringLiteral("Appearance"), appearance_menu(run));
  view.add_submenu(QStringLiteral("Editor Layout"), editor_layout_menu(commands));
  view.add_submenu(QStringLiteral("Panels"), panels_menu(run));
  tables.push_back(std::move(view));

  MenuCategory go(QStringLiteral("Go"));
  go.add_command(QStringLiteral("Back"), run(&W::go_back), QStringLiteral("Alt+Left"));
  go.add_command(QStringLiteral("Forward"), run(&W::go_forward), QStringLiteral("Alt+Right"));
  go.add_separator();
  go.add_command(QStringLiteral("Go to File..."), run(&W::go_to_file), QStringLiteral("Ctrl+P"));
  go.add_command(QStringLiteral("Go to Symbol in File..."), run(&W::go_to_symbol), QStringLiteral("Ctrl+Shift+O"));
  tables.push_back(std::move(go));

  MenuCategory run_menu(QStringLiteral("Run"));
  run_menu.add_command(QStringLiteral("Run Task"), run(&W::run_task), QStringLiteral("Ctrl+Shift+P"));
  run_menu.add_command(QStringLiteral("Run Build Task"), run(&W::run_build_task), QStringLiteral("Ctrl+Shift+B"));
  run_menu.add_separator();
  run_menu.add_command(QStringLiteral("Start Debugging"), run(&W::start_debugging), QStringLiteral("F5"));
  run_menu.add_command(QStringLiteral("Run Without Debugging"), run(&W::run_no_debug), QStringLiteral("Ctrl+F5"));
  run_menu.add_separator();
  run_menu.add_command(QStringLiteral("Stop Debugging"), run(&W::stop_debugging), QStringLiteral("Shift+F5"));
  run_menu.add_command(QStringLiteral("Restart Debugging"), run(&W::restart_debugging),
                       QStringLiteral("Ctrl+Shift+F5"));
  tables.push_back(std::move(run_menu));

  MenuCategory terminal(QStringLiteral("Terminal"));
  terminal.add_command(QStringLiteral("New Terminal"), run(&W::new_terminal), QStringLiteral("Ctrl+Shift+`"));
  terminal.add_command(QStringLiteral("Split Terminal"), run(&W::split_terminal), QStringLiteral("Ctrl+\\"));
  terminal.add_separator();
  terminal.add_command(QStringLiteral("Clear Terminal"), run(&W::clear_terminal));
  terminal.add_separator();
  // Qt flips a checkable action's mark before it emits triggered, so the mark has already changed
  // when show_active_terminal runs.
  terminal.add_checkable(QStringLiteral("Show Active Terminal"), run(&W::show_active_terminal), true);
  tables.push_back(std::move(terminal));

  MenuCategory help(QStringLiteral("Help"));
  help.add_command(QStringLiteral("Welcome"), run(&W::show_welcome));
  help.add_command(QStringLiteral("Documentation"), run(&W::show_documentation), QStringLiteral("F1"));
  help.add_command(QStringLiteral("Keyboard Shortcuts"), run(&W::show_shortcuts), QStringLiteral("Ctrl+K Ctrl+S"));
  help.add_separator();
  help.add_command(QStringLiteral("Check for Updates"), run(&W::check_updates));
  help.add_separator();
  help.add_command(QStringLiteral("Clear All Data"), run(&W::clear_all_data), QStringLiteral("Ctrl+Shift+Del"));
  help.add_separator();
  help.add_command(QStringLiteral("About"), run(&W::show_about));
  tables.push_back(std::move(help));
  return tables;
}

}  // namespace zelo::ui::window
