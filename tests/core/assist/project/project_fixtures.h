/*
 * Hands the tests analyzers with known inputs and looks up files in their results. The two sources
 * are plain callbacks: one parses code on demand, the other fills in the settings it is given.
 */
#pragma once
// The project engines over one real Python interpreter shared by the
// suite, and fixed settings instead of the settings file.
#include <QDir>

#include "core/analysis/python_syntax_service.h"
#include "core/assist/project/project_structure_analyzer.h"

namespace zelo::assist::project::test {

// The service is built on the first call and kept until the program ends, so real_tree() can use
// it without owning it.
inline analysis::PythonSyntaxService& python() {
  static analysis::PythonSyntaxService service;
  return service;
}

inline PythonTreeSource real_tree() {
  return [](const QString& code) { return python().tree(code); };
}

inline StructureSettingsSource fixed_settings(bool large_files = false, qint64 limit = 2097152) {
  return [=](StructureSettings& s) {
    s.analyze_large_files = large_files;
    s.max_content_analysis_bytes = limit;
  };
}

inline ProjectStructureAnalyzer analyzer(bool large_files = false) {
  return ProjectStructureAnalyzer(real_tree(), fixed_settings(large_files));
}

// The pointer leads into s.files, so the structure must outlive it.
inline const ProjectFile* find_file(const ProjectStructure& s, const QString& path) {
  for (const auto& f : s.files)
    if (f.file_path == path) return &f;
  return nullptr;
}

inline QStringList file_paths(const ProjectStructure& s) {
  QStringList out;
  for (const auto& f : s.files) out << f.file_path;
  return out;
}

}  // namespace zelo::assist::project::test
