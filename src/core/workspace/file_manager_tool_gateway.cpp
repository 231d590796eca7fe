/*
 * Forwards both calls to the held FileManager and returns its results unchanged.
 */
#include "core/workspace/file_manager_tool_gateway.h"

#include "core/workspace/file_manager.h"

namespace zelo::workspace {

// The origin defaults to ReadOrigin::Agent, so reads need an open project.
common::Result<QString> FileManagerToolGateway::read_file(const QString& path) { return files_.read_file(path); }

common::Result<void> FileManagerToolGateway::write_file(const QString& path, const QString& content) {
  return files_.write_file(path, content);
}

}  // namespace zelo::workspace
