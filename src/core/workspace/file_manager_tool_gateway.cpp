#include "core/workspace/file_manager_tool_gateway.h"

#include "core/common/text_utils.h"
#include "core/workspace/file_manager.h"

namespace zelo::workspace {

common::OpResult FileManagerToolGateway::read_file(const std::string& path) {
  const QString requested = common::from_utf8(path);
  const auto resolved = files_.resolve_workspace_path(requested);
  if (!resolved) return common::OpResult::failure("[SECURITY] Path outside workspace or no project open: " + path);
  const FileReadResult read = files_.safe_read_file(*resolved);
  return {read.ok, common::to_utf8(read.text)};
}

common::OpResult FileManagerToolGateway::write_file(const std::string& path, const std::string& content) {
  if (files_.write_file(common::from_utf8(path), common::from_utf8(content))) return common::OpResult::success();
  return common::OpResult::failure("[SECURITY] Write refused or failed: " + path);
}

}  // namespace zelo::workspace
