/*
 * Fixed tables turn file paths and names into server languages and document language ids. Both
 * path lookups go through file_extension, so letter case does not matter, and an extension missing
 * from a table falls back instead of failing.
 */
#include "core/lsp/lsp_language.h"

#include <map>
#include <utility>

namespace zelo::lsp {

namespace {

constexpr std::pair<LspLanguage, const char*> kNames[] = {
    {LspLanguage::PYTHON, "python"},
    {LspLanguage::JAVASCRIPT, "javascript"},
    {LspLanguage::HTML, "html"},
    {LspLanguage::CSS, "css"},
};

}  // namespace

QString lsp_language_name(LspLanguage language) {
  for (const auto& [value, name] : kNames) {
    if (value == language) return QString::fromLatin1(name);
  }
  return {};
}

std::optional<LspLanguage> lsp_language_from_name(const QString& name) {
  // The match is exact and case-sensitive: "css" is found, "CSS" gives nullopt.
  for (const auto& [value, text] : kNames) {
    if (name == QLatin1String(text)) return value;
  }
  return std::nullopt;
}

QString file_extension(const QString& path) {
  // Cutting at both separators makes Windows paths work on every platform: "C:\src\App.TSX"
  // becomes "App.TSX", then ".tsx".
  const QString name = path.section('/', -1).section('\\', -1);
  const qsizetype dot = name.lastIndexOf('.');
  // Position 0 is excluded, so ".bashrc" has no extension, while "a.tar.gz" gives ".gz".
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

LspLanguage detect_language_from_file(const QString& path) {
  static const std::map<QString, LspLanguage> languages = {
      {".py", LspLanguage::PYTHON},   {".js", LspLanguage::JAVASCRIPT},  {".jsx", LspLanguage::JAVASCRIPT},
      {".ts", LspLanguage::JAVASCRIPT}, {".tsx", LspLanguage::JAVASCRIPT}, {".html", LspLanguage::HTML},
      {".htm", LspLanguage::HTML},    {".css", LspLanguage::CSS},        {".scss", LspLanguage::CSS},
      {".sass", LspLanguage::CSS},    {".less", LspLanguage::CSS}};
  const auto it = languages.find(file_extension(path));
  return it != languages.end() ? it->second : LspLanguage::PYTHON;
}

QString language_id_for(const QString& path) {
  static const std::map<QString, QString> ids = {
      {".py", "python"},           {".js", "javascript"}, {".jsx", "javascriptreact"}, {".ts", "typescript"},
      {".tsx", "typescriptreact"}, {".html", "html"},     {".htm", "html"},            {".css", "css"},
      {".scss", "scss"},           {".sass", "sass"},     {".less", "less"}};
  const auto it = ids.find(file_extension(path));
  // An extension without its own id takes the name of its server language, so "notes.txt" is
  // opened as "python".
  return it != ids.end() ? it->second : lsp_language_name(detect_language_from_file(path));
}

}  // namespace zelo::lsp
