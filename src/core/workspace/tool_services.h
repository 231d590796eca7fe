#pragma once
// What the parallel tool executor needs from outside the workspace layer:
// the project's rooted file gateway and the guarded web fetch. The
// application binds the real ones; tests use fakes.
#include <optional>
#include <string>

#include "core/common/op_result.h"

namespace zelo::workspace {

// File access confined to the project root.
class ToolFileGateway {
 public:
  virtual ~ToolFileGateway() = default;
  // The file's content, or the reason it cannot be read.
  virtual common::OpResult read_file(const std::string& path) = 0;
  // ok when the content was written (atomically), else the reason.
  virtual common::OpResult write_file(const std::string& path, const std::string& content) = 0;
};

// The guarded fetch of public http(s) pages: the body as text, or an error.
class WebFetcher {
 public:
  virtual ~WebFetcher() = default;
  virtual common::OpResult safe_web_request(const std::string& url, std::optional<double> timeout_seconds) = 0;
};

}  // namespace zelo::workspace
