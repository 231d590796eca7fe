#pragma once
// The files and folders that model replies created, as their text names
// them: the file_path of write calls, the targets of terminal commands
// (PowerShell and bash forms) and the older plain forms. Used by the restore
// to a message to find what came after it. Pure functions, any thread.
//
// A file named here may have existed before the reply overwrote it, so the
// restore removes one only when it is known to have been created: by a
// snapshot that did not hold it, or by the record of files the reply
// executor's writes created (CreatedFilesRecord).
#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "core/session/chat_message.h"

namespace zelo::session {

// The paths a terminal command writes (normalised, in order of discovery).
QStringList terminal_command_targets(const QString& command);
// The folders a terminal command makes: the operands of mkdir/md (options
// dropped, up to ";", "&&" or "|").
QStringList terminal_command_folders(const QString& command);

// The paths the assistant messages in [start, end) wrote or created.
std::set<QString> collect_created_files_between(const std::vector<ChatMessage>& messages, size_t start, size_t end);
// The folders their terminal commands made.
std::set<QString> collect_created_dirs_between(const std::vector<ChatMessage>& messages, size_t start, size_t end);

// The record of files the reply executor's writes created (a path that did
// not exist before the write). Filled by the executor; the null record
// knows of none, so nothing is removed on its word.
class CreatedFilesRecord {
 public:
  virtual ~CreatedFilesRecord() = default;
  // Whether a write created `path` (absolute) at or after `since` (epoch
  // seconds, the time of the message). Any thread.
  virtual bool created_since(const QString& path, double since) const = 0;
};

class NullCreatedFilesRecord final : public CreatedFilesRecord {
 public:
  bool created_since(const QString&, double) const override { return false; }
};

}  // namespace zelo::session
