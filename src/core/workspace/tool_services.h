#pragma once
// What the parallel tool executor needs from outside the workspace layer:
// the project's rooted file gateway and the guarded web fetch. The
// application binds the real ones; tests use fakes.
#include <QString>
#include <optional>

#include "core/common/result.h"

namespace zelo::workspace {

// File access confined to the project root.
class ToolFileGateway {
 public:
  virtual ~ToolFileGateway() = default;
  // The file's content, or the reason it cannot be read.
  virtual common::Result<QString> read_file(const QString& path) = 0;
  // Nothing when the content was written (atomically), else the reason.
  virtual common::Result<void> write_file(const QString& path, const QString& content) = 0;
};

// The guarded fetch of public http(s) pages: the body as text, or the reason.
class WebFetcher {
 public:
  virtual ~WebFetcher() = default;
  virtual common::Result<QString> safe_web_request(const QString& url, std::optional<double> timeout_seconds) = 0;
};

}  // namespace zelo::workspace
