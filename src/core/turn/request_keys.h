#pragma once
// How the agent names project files when it compares them (request file
// keys) and the search pattern it suggests for discovery. PathKeys
// implements it (with the workspace and the request's alias memory);
// BasicRequestKeys gives the plain key and no pattern. Any thread.
#include <QString>
#include <QStringList>

namespace zelo::turn {

class RequestKeys {
 public:
  virtual ~RequestKeys() = default;
  // The form under which paths are compared: trimmed and lower-cased (on
  // Windows also slash-separated; a backslash is part of a Linux name). For
  // comparing only: never shown, logged, sent or opened.
  virtual QString normalize_request_file_key(const QString& path) const = 0;
  // A search pattern built from the task text and extra texts; empty when
  // there is nothing to build from.
  virtual QString build_discovery_keyword_pattern(const QString& task_text, const QStringList& extra_texts = {},
                                                  int max_terms = 10, bool prioritize_extra_texts = false) const = 0;
};

class BasicRequestKeys final : public RequestKeys {
 public:
  QString normalize_request_file_key(const QString& path) const override;
  QString build_discovery_keyword_pattern(const QString&, const QStringList&, int, bool) const override { return {}; }
};

}  // namespace zelo::turn
