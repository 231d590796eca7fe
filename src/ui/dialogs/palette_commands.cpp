/*
 * Lists the commands the palette offers and provides the small pure functions for searching and
 * moving through them. palette_commands() feeds a TableBuilder, which stamps each row with the
 * current category, turns the literals into QStrings and wraps the operation in a callable.
 * filter_commands() answers with positions in that table instead of copies, so its result belongs
 * to the very vector it was given. Nothing here keeps state between calls.
 */
#include "ui/dialogs/palette_commands.h"

#include "core/common/text_utils.h"
#include "ui/window/window_commands.h"

namespace zelo::ui::dialogs {
namespace {

using window::WindowCommands;
using Operation = void (WindowCommands::*)();

// One table line: name, description, shortcut, icon.
struct Row {
  // The pointers refer to string literals; TableBuilder::add() copies them into QStrings, reading
  // them as UTF-8 because the icons are not ASCII.
  const char* name;
  const char* description;
  // May be empty for a command without a shortcut, as for "Clear Terminal".
  const char* shortcut;
  const char* icon;
};

// Collects rows in the order of the calls. A category holds for all the rows added after it until
// the next one is set, so category() must come before the first add().
class TableBuilder {
 public:
  explicit TableBuilder(WindowCommands& commands) : commands_(commands) {}

  void category(const char* name) { category_ = QString::fromUtf8(name); }

  // Takes an operation without arguments and turns it into a callable for the other overload. The
  // capture binds to the WindowCommands object itself, not to the builder, so the row still works
  // after the builder is gone.
  void add(const Row& row, Operation op) {
    add(row, [&c = commands_, op] { (c.*op)(); });
  }

  // The one place where a row is made; its values must follow the field order of Command, with the
  // category between description and shortcut.
  void add(const Row& row, std::function<void()> command) {
    rows_.push_back(Command{QString::fromUtf8(row.name), QString::fromUtf8(row.description), category_,
                            std::move(command), QString::fromUtf8(row.shortcut), QString::fromUtf8(row.icon)});
  }

  // split_editor() takes a direction, so it does not fit Operation. The direction is stored in the
  // callable as a QString of its own.
  void split(const Row& row, const char* direction) {
    add(row, [&c = commands_, d = QString::fromLatin1(direction)] { c.split_editor(d); });
  }

  // Moves the rows out, so it is called once, as the last step.
  std::vector<Command> take() { return std::move(rows_); }

 private:
  // Not owned. The finished rows refer to the same object, so it has to outlive them as well.
  WindowCommands& commands_;
  QString category_;
  std::vector<Command> rows_;
};

}  // namespace

// The order of the calls is the order of the rows. A new row goes under the category call it
// belongs to, and it shifts the positions of the rows after it.
std::vector<Command> palette_commands(WindowCommands& commands) {
  TableBuilder t(commands);
  using W = WindowCommands;

  t.category("File");
  t.add({"New File", "Create a new file", "Ctrl+N", "📄"}, &W::new_file);
  t.add({"Open File", "Open an existing file", "Ctrl+O", "📂"}, &W::open_file);
  t.add({"Save", "Save the active file", "Ctrl+S", "💾"}, &W::save_file);
  t.add({"Save As...", "Save the active file with a new name", "Ctrl+Shift+S", "💾"}, &W::save_file_as);
  t.add({"Open Folder", "Open a folder in the editor", "Ctrl+K Ctrl+O", "📁"}, &W::_open_folder);

  t.category("Edit");
  t.add({"Undo", "Undo the last action", "Ctrl+Z", "↩️"}, &W::undo);
  t.add({"Redo", "Redo the last undone action", "Ctrl+Y", "↪️"}, &W::redo);
  t.add({"Cut", "Cut the selection", "Ctrl+X", "✂️"}, &W::cut);
  t.add({"Copy", "Copy the selection", "Ctrl+C", "📋"}, &W::copy);
  t.add({"Paste", "Paste the clipboard content", "Ctrl+V", "📋"}, &W::paste);
  t.add({"Find", "Find in current file", "Ctrl+F", "🔍"}, &W::find);
  t.add({"Replace", "Replace in current file", "Ctrl+H", "🔄"}, &W::replace);
  t.add({"Toggle Word Wrap", "Toggle word wrap in the editor", "Alt+Z", "📝"}, &W::toggle_word_wrap);

  t.category("View");
  t.add({"Command Palette", "Show and run commands", "Ctrl+Shift+P", "⌨️"}, &W::show_command_palette);
  t.add({"Open View", "Open a view", "Ctrl+P", "👁️"}, &W::show_open_view);
  t.add({"Toggle Explorer", "Toggle file explorer", "Ctrl+Shift+E", "📁"}, &W::toggle_explorer);
  t.add({"Toggle Search", "Toggle search panel", "Ctrl+Shift+F", "🔍"}, &W::toggle_search);
  t.add({"Toggle Source Control", "Toggle source control", "Ctrl+Shift+G", "🔀"}, &W::toggle_source_control);
  t.add({"Toggle Run", "Toggle run panel", "Ctrl+Shift+D", "▶️"}, &W::toggle_run);
  t.add({"Toggle Extensions", "Toggle extensions panel", "Ctrl+Shift+X", "🧩"}, &W::toggle_extensions);
  t.add({"Toggle Chat", "Toggle chat panel", "Ctrl+Shift+J", "💬"}, &W::toggle_chat);
  t.add({"Toggle Problems", "Toggle problems panel", "Ctrl+Shift+M", "⚠️"}, &W::toggle_problems);
  t.add({"Toggle Output", "Toggle output panel", "Ctrl+Shift+U", "📤"}, &W::toggle_output);
  t.add({"Toggle Debug Console", "Toggle debug console", "Ctrl+Shift+Y", "🐛"}, &W::toggle_debug_console);
  // The key is spelled as a word here; palette_shortcut_text() turns it into the character for
  // display.
  t.add({"Toggle Terminal", "Toggle integrated terminal", "Ctrl+Backquote", "🖥️"}, &W::toggle_terminal);
  // These four rows share one operation and differ in the direction word passed to it.
  t.split({"Split Editor Left", "Split editor to the left", "Ctrl+\\", "↔️"}, "left");
  t.split({"Split Editor Right", "Split editor to the right", "Ctrl+\\", "↔️"}, "right");
  t.split({"Split Editor Up", "Split editor up", "Ctrl+K Ctrl+\\", "↕️"}, "up");
  t.split({"Split Editor Down", "Split editor down", "Ctrl+K Ctrl+\\", "↕️"}, "down");
  t.add({"Single Editor", "Focus on single editor", "Alt+1", "📄"}, &W::single_editor);

  t.category("Go");
  t.add({"Go to File...", "Go to a file", "Ctrl+P", "📂"}, &W::go_to_file);
  t.add({"Go to Symbol in File...", "Go to symbol in file", "Ctrl+Shift+O", "🔤"}, &W::go_to_symbol);
  t.add({"Back", "Go back", "Alt+Left", "◀️"}, &W::go_back);
  t.add({"Forward", "Go forward", "Alt+Right", "▶️"}, &W::go_forward);

  t.category("Run");
  t.add({"Start Debugging", "Start debugging", "F5", "🐛"}, &W::start_debugging);
  t.add({"Run Without Debugging", "Run without debugging", "Ctrl+F5", "▶️"}, &W::run_no_debug);
  t.add({"Stop Debugging", "Stop debugging", "Shift+F5", "⏹️"}, &W::stop_debugging);
  t.add({"Restart Debugging", "Restart debugging", "Ctrl+Shift+F5", "🔄"}, &W::restart_debugging);

  t.category("Terminal");
  t.add({"New Terminal", "Create new terminal", "Ctrl+Shift+Backquote", "🖥️"}, &W::new_terminal);
  t.add({"Split Terminal", "Split terminal", "Ctrl+\\", "↔️"}, &W::split_terminal);
  t.add({"Clear Terminal", "Clear terminal", "", "🗑️"}, &W::clear_terminal);

  t.category("Help");
  t.add({"Documentation", "Show documentation", "F1", "📖"}, &W::show_documentation);
  t.add({"Keyboard Shortcuts", "Show keyboard shortcuts", "Ctrl+K Ctrl+S", "⌨️"}, &W::show_shortcuts);
  t.add({"Check for Updates", "Check for updates", "", "🔄"}, &W::check_updates);
  t.add({"About", "About Zelo AI Agent", "", "ℹ️"}, &W::show_about);
  return t.take();
}

// Looks for the query inside the name, the description and the category. For "run", the row "Start
// Debugging" matches through its category and "Command Palette" through its description, "Show and
// run commands".
std::vector<int> filter_commands(const std::vector<Command>& rows, const QString& query) {
  std::vector<int> shown;
  shown.reserve(rows.size());
  // Lowered once before the loop, while the row texts are lowered again on each call.
  const QString needle = common::py_lower(query);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const Command& row = rows[static_cast<size_t>(i)];
    // An empty query is settled first, so each row is listed without lowering its texts.
    if (needle.isEmpty() || common::py_lower(row.name).contains(needle) ||
        common::py_lower(row.description).contains(needle) || common::py_lower(row.category).contains(needle))
      shown.push_back(i);
  }
  return shown;
}

// Works on a copy and replaces each occurrence: "Ctrl+Shift+Backquote" becomes "Ctrl+Shift+`", and
// a text without the word comes back unchanged.
QString palette_shortcut_text(const QString& shortcut) {
  QString shown = shortcut;
  return shown.replace(QStringLiteral("Backquote"), QStringLiteral("`"));
}

int wrap_selection(int index, int step, int count) {
  // Avoids a division by zero. The 0 returned here is not a valid row, so a caller with an empty
  // list must not index with it. With 45 rows, a step of -1 from row 0 gives (-1 + 45) % 45 = 44,
  // and +1 from row 44 gives 0.
  if (count <= 0) return 0;
  // The remainder of a negative index is negative in C++; add count first.
  return ((index + step) % count + count) % count;
}

}  // namespace zelo::ui::dialogs
