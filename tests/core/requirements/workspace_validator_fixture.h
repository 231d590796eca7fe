#pragma once
// A small in-memory project for the validator tests: path -> text, with the
// paths the validator asked for recorded in order.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/requirements/requested_work.h"
#include "core/requirements/workspace_validator.h"

namespace zelo::requirements::test {

inline QString u8(const char* text) { return QString::fromUtf8(text); }

struct FakeSite {
  std::map<QString, QString> files;
  QStringList reads;
  QString failing_path;  // a read of this path throws

  ReadFileFn reader() {
    return [this](const QString& path) -> std::optional<QString> {
      reads.append(path);
      if (!failing_path.isEmpty() && path == failing_path) throw std::runtime_error("disk error");
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

// A specification naming these files, classified as the compiler would.
RequestSpec spec_for(const QStringList& required);

inline QStringList display_strings(const WorkspaceValidationReport& report) { return report.blocking_messages(); }

// A complete page: title, description, viewport, header/main/footer, one h1
// and a nav linking the given pages (the `active` one marked).
QString page(const QString& title, const QStringList& nav_links, const QString& active = QString(),
             const QString& head_extra = QString());

}  // namespace zelo::requirements::test
