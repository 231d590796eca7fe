#pragma once
// Turns the text of one user request into a RequestSpec: the project files it
// names (normalised project-relative paths), which of them are pages,
// stylesheets and scripts, and which web-project rules it asks for, each rule
// recognised from a family of Turkish and English phrases.
//
// Stateless: one instance serves any number of callers on any thread.
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/requirements/requested_work.h"

namespace zelo::requirements {

class RequestSpecCompiler {
 public:
  // Any text is accepted; no value counts as empty text. Never fails.
  RequestSpec compile(const QString& request_text) const;
  RequestSpec compile(const std::optional<QString>& request_text) const {
    return compile(request_text.value_or(QString()));
  }

  // The steps of compile, public for the callers that need one of them.
  static QStringList _extract_required_files(const QString& text);
  static QStringList _extract_directory_scoped_files(const QString& text);
  // Enters one path into `files`; `seen` holds the lower-cased entries.
  static void _append_unique_file(QStringList& files, QSet<QString>& seen, const QString& value);
  // A clean project-relative path, or empty text when the value is rejected
  // (empty, a web address, a drive path, or a path that leaves the project).
  static QString _sanitize_required_file_path(const QString& value);
  static QString _normalize_file_path(const QString& value);
  static bool _contains_any(const QString& text, const QStringList& phrases);
  static QString _normalize_text(const QString& text);
  static bool _is_likely_page_file(const QString& path);

  // Every file reference in the text, in order (the file-reference scan).
  static QStringList _find_file_references(const QString& text);
};

}  // namespace zelo::requirements
