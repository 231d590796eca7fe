#pragma once
// The parallel tool executor's file access through the window's FileManager:
// every path is resolved inside the project root before it is read, and
// writes go through the manager's confined, atomic write. Refusals carry the
// manager's own reason.
#include <memory>

#include "core/workspace/tool_services.h"

namespace zelo::workspace {

class FileManager;

class FileManagerToolGateway : public ToolFileGateway {
 public:
  // The manager must outlive the gateway (the window owns both).
  explicit FileManagerToolGateway(FileManager& files) : files_(files) {}

  common::Result<QString> read_file(const QString& path) override;
  common::Result<void> write_file(const QString& path, const QString& content) override;

 private:
  FileManager& files_;
};

}  // namespace zelo::workspace
