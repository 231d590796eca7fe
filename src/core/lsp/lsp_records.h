#pragma once
// Plain records of the language-server client and its server selection.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace zelo::lsp {

// One completion offered by a language server (or the keyword fallback).
struct LSPCompletion {
  QString label;
  int kind = 1;
  QString detail;
  QString documentation;
  QString insert_text;
  int priority = 5;
  bool operator==(const LSPCompletion&) const = default;
};

// A place in a document, 0-based.
struct LspPosition {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const LspPosition&) const = default;
};

struct LspRange {
  LspPosition start;
  LspPosition end;
  bool operator==(const LspRange&) const = default;
};

// One diagnostic; severity 1 is an error.
struct LSPDiagnostic {
  LspRange range;
  int severity = 1;
  QString message;
  QString source = QStringLiteral("lsp");
};

// The resolved server choice for one language.
struct LspServerConfig {
  QString selection;
  QString command;
  QStringList args;
  bool operator==(const LspServerConfig&) const = default;
};

// A server choice and whether its command can be found now.
struct LspServerStatus {
  QString selection;
  QString command;
  QStringList args;
  bool available = false;
  std::optional<QString> resolved_path;
};

// A named server preset of a language.
struct LspServerPreset {
  QString name;
  QString command;
  QStringList args;
};

}  // namespace zelo::lsp
