#pragma once
// The parallel tool executor's file access through the window's FileManager:
// every path is resolved inside the project root before it is read, and
// writes go through the manager's confined, atomic write.
#include <memory>

#include "core/workspace/tool_services.h"

namespace zelo::workspace {

class FileManager;

class FileManagerToolGateway : public ToolFileGateway {
 public:
  // The manager must outlive the gateway (the window owns both).
  explicit FileManagerToolGateway(FileManager& files) : files_(files) {}

  common::OpResult read_file(const std::string& path) override;
  common::OpResult write_file(const std::string& path, const std::string& content) override;

 private:
  FileManager& files_;
};

}  // namespace zelo::workspace
