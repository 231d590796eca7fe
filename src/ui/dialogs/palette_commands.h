#pragma once
// The command palette's rows: 45 workbench commands in a fixed order, each
// bound to an operation of the window's commands, and the filter that
// narrows them as the user types. Pure apart from the bound operations.
#include <QString>
#include <functional>
#include <vector>

namespace zelo::ui::window {
class WindowCommands;
}

namespace zelo::ui::dialogs {

// One palette row. The name, description and category are searched; the
// name, shortcut, category and icon are shown. The shortcut is display text
// only: the palette binds no key for it.
struct Command {
  QString name;
  QString description;
  QString category;
  std::function<void()> command;
  QString shortcut;
  QString icon;
};

// The rows in table order (File, Edit, View, Go, Run, Terminal, Help); the
// operations keep `commands` by reference.
std::vector<Command> palette_commands(window::WindowCommands& commands);

// The positions of the rows that match `query`, in table order: all rows
// for an empty query, else those whose name, description or category holds
// the query as plain text, both sides lower-cased as Python lowers them.
// The query is not trimmed, so a trailing space narrows the match.
std::vector<int> filter_commands(const std::vector<Command>& rows, const QString& query);

// A shortcut as the palette shows it: the word "Backquote" stands for the
// backquote character ("Ctrl+Backquote" shows as "Ctrl+`").
QString palette_shortcut_text(const QString& shortcut);

// The selection after moving `step` rows (+1 down, -1 up) from `index`
// among `count` rows, wrapping at both ends; 0 when there are no rows.
int wrap_selection(int index, int step, int count);

}  // namespace zelo::ui::dialogs
