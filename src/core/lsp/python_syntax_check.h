#pragma once
// The syntax check of a Python file: the text is parsed (compiled to a tree,
// never run) by a Python interpreter in a child process.
#include <QString>
#include <chrono>
#include <vector>

#include "core/lsp/lsp_records.h"

namespace zelo::lsp {

// Empty when the text parses or the check cannot run (no interpreter, time
// limit passed); otherwise one error diagnostic at the parser's 0-based
// position, with source "python". `file_name` names the file in messages.
std::vector<LSPDiagnostic> check_python_syntax(const QString& file_name, const QString& text,
                                               const QString& interpreter = QStringLiteral("python3"),
                                               std::chrono::milliseconds time_limit = std::chrono::seconds(10));

}  // namespace zelo::lsp
