#pragma once
// The languages that have a language server, and which one a file belongs
// to.
//
// The server language comes from the file's extension (the text from the
// last "." of its name, lower-cased): .py Python; .js .jsx .ts .tsx
// JavaScript; .html .htm HTML; .css .scss .sass .less CSS; anything else,
// or no path, Python. The language id sent when a document is opened is
// finer (typescriptreact, scss, ...).
#include <QString>
#include <array>
#include <optional>

namespace zelo::lsp {

enum class LspLanguage { PYTHON, JAVASCRIPT, HTML, CSS };

// Every language, in the order the client reports them.
inline constexpr std::array<LspLanguage, 4> kLspLanguages = {LspLanguage::PYTHON, LspLanguage::JAVASCRIPT,
                                                             LspLanguage::HTML, LspLanguage::CSS};

// "python", "javascript", "html", "css".
QString lsp_language_name(LspLanguage language);
std::optional<LspLanguage> lsp_language_from_name(const QString& name);

// The extension of a path's file name from its last ".", lower-cased; empty
// when there is none (a leading dot starts a hidden name, not an extension).
QString file_extension(const QString& path);

LspLanguage detect_language_from_file(const QString& path);
// The language id of a newly opened document.
QString language_id_for(const QString& path);

}  // namespace zelo::lsp
