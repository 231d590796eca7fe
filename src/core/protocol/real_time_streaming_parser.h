#pragma once
// A heuristic watcher of a reply as it streams in: keeps a rolling buffer,
// notices stop phrases, and sniffs announced file creations ("style.css
// oluşturuyorum" style verbs followed by a file name), bare file-name mentions
// and the first tool-call opener, recording each as a StreamingCommand.
// Not thread-safe; one owner drives it.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/common/name_table.h"

namespace zelo::protocol {

// What a sniffed command does: CREATE a file, or INTERACTIVE, a question to
// the user. (EDIT and DELETE complete the set; the parser finds neither.)
enum class CommandType { CREATE, EDIT, DELETE, INTERACTIVE };
inline constexpr common::NameTable<CommandType, 4> kCommandTypeNames{{
    {CommandType::CREATE, "create"},
    {CommandType::EDIT, "edit"},
    {CommandType::DELETE, "delete"},
    {CommandType::INTERACTIVE, "interactive"},
}};
constexpr const auto& name_table(CommandType) { return kCommandTypeNames; }

struct StreamingCommand {
  CommandType command_type = CommandType::CREATE;
  QString file_path;     // the file name; "ask_user_option" for a question
  QString content;
  double confidence = 0.0;
  int chunk_position = 0;

  bool operator==(const StreamingCommand& o) const {
    return command_type == o.command_type && file_path == o.file_path && content == o.content &&
           confidence == o.confidence && chunk_position == o.chunk_position;
  }
};

class RealTimeStreamingParser {
 public:
  RealTimeStreamingParser();

  // The commands found because of this chunk, in the order found.
  std::vector<StreamingCommand> process_chunk(const QString& chunk, int chunk_position = 0);
  // Appends content to a pending command unless it plainly belongs to
  // another kind of file (CSS into a .js file, script into a .css file,
  // markup into either).
  bool update_command_content(const QString& file_path, const QString& content);
  QString get_command_content(const QString& file_path) const;
  // Moves a pending command to the completed list and returns it.
  std::optional<StreamingCommand> complete_command(const QString& file_path);
  // The pending commands, as a new list.
  std::vector<StreamingCommand> get_pending_commands() const;
  const std::vector<StreamingCommand>& get_completed_commands() const { return completed_commands; }
  // Empties the pending commands, the completed list and the buffer.
  void reset();

  bool _is_valid_filename(const QString& name, const QString& buffer = QString(), qsizetype position = -1) const;

  // State, open to the owner as plain fields.
  std::vector<StreamingCommand> active_commands;  // pending, in insertion order, one per file
  std::vector<StreamingCommand> pending_commands;  // kept for the owner; never filled here
  std::vector<StreamingCommand> completed_commands;
  QString buffer;
  bool should_stop = false;
  const QStringList stop_phrases;

 private:
  StreamingCommand* find_active(const QString& file_path);
  const StreamingCommand* find_active(const QString& file_path) const;
  bool is_completed(const QString& file_path) const;
  void sniff_tool_call(int chunk_position, std::vector<StreamingCommand>& found);
};

}  // namespace zelo::protocol
