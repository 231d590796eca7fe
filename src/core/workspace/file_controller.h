#pragma once
// Named file operations on the open project (create, update, delete, read,
// search and replace, file facts, folder listing) on top of the file
// gateway. File names are checked against fixed rules, and every outcome is
// reported as a status line in the chat.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/workspace/chat_status_sink.h"
#include "core/workspace/file_manager.h"

namespace zelo::workspace {

// What get_file_info reports about a file.
struct FileFacts {
  QString filename;   // as passed
  QString full_path;
  int64_t size = 0;   // bytes
  double modified = 0.0;  // seconds since the epoch
  int64_t lines = 0;       // lines of the content, 0 when there is none
  int64_t characters = 0;  // code points of the content, 0 when there is none
};

// One file of a folder listing.
struct FileListing {
  QString filename;
  QString full_path;
  int64_t size = 0;
  double modified = 0.0;
  bool is_file = true;
};

class FileController {
 public:
  // Status lines are posted to the UI thread and written into `update_callback`
  // there; a sink that is gone by then drops them.
  FileController(FileManager& file_manager, std::weak_ptr<ChatStatusSink> update_callback);

  bool create_file(const QString& filename, const QString& content, const QString& source = QStringLiteral("user"));
  bool update_file(const QString& filename, const QString& content, const QString& source = QStringLiteral("user"));
  bool delete_file(const QString& filename, const QString& source = QStringLiteral("user"));
  std::optional<QString> read_file(const QString& filename);
  bool search_replace_in_file(const QString& filename, const QString& search_text, const QString& replace_text,
                              const QString& source = QStringLiteral("user"));
  std::optional<FileFacts> get_file_info(const QString& filename);
  // Files (not folders) directly in the folder, sorted by name without regard
  // to case; the folder defaults to the workspace root.
  std::vector<FileListing> list_files(const std::optional<QString>& directory = std::nullopt);

  bool _is_valid_filename(const QString& filename) const;

 private:
  std::optional<QString> _resolve_full_path(const QString& filename);
  // create and update hand over to each other once at most.
  bool _create_file(const QString& filename, const QString& content, const QString& source, bool may_redirect);
  bool _update_file(const QString& filename, const QString& content, const QString& source, bool may_redirect);
  // Writes through the gateway and posts `done` (tag "system"), or `failed`
  // (tag "error") with the gateway's reason in the log.
  bool _write_and_post(const QString& full_path, const QString& content, const QString& done, const QString& failed);
  // Posts "\n" + line + "\n" with the tag.
  void _post(const QString& line, const QString& tag);

  FileManager& file_manager;
  std::weak_ptr<ChatStatusSink> update_callback;
};

}  // namespace zelo::workspace
