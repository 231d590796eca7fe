#pragma once
// Walks a project folder and describes it: every file with its type,
// language, size, imports, functions, classes, lines of code and a
// complexity score; the folder layout and its naming habits; the main
// languages; architecture and framework patterns recognised from folder and
// file names; which files depend on which; and overall complexity figures.
//
// The walk never follows a link to a folder (no loops), lists files in the
// order the file system gives them (a folder's files before its
// subfolders), and reads only regular files inside the project, one at a
// time: a pipe, a device or a link out is listed but never opened, and no
// two files' contents are held together. Files larger than the content limit
// (a setting, 2 MiB by default) are listed unread unless large-file analysis
// is on, and then only their first limit's worth of characters is read.
// Python complexity comes from the syntax service's tree; a file that does
// not parse, or no interpreter, scores 0.0.
//
// Failure: a missing project folder throws std::runtime_error with
// "Project path does not exist: {path}"; everything else is handled file by
// file (left out, or partial results) with a log line.
//
// Threads: no state between analyses but the two settings values, which each
// analysis reads again; one caller at a time.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/analysis/python_syntax_service.h"
#include "core/services/slot_key.h"

namespace zelo::assist::project {

struct ProjectFile {
  QString file_path;  // relative to the project folder
  QString file_type = QStringLiteral("unknown");
  qint64 file_size = 0;
  QDateTime last_modified;
  QString language = QStringLiteral("unknown");
  QStringList dependencies;  // always empty
  QStringList imports;
  QStringList functions;
  QStringList classes;
  double complexity_score = 0.0;
  int lines_of_code = 0;
};

// A map with a fixed member order: entries stay in the order they were
// first added.
template <class V>
using OrderedCounts = std::vector<std::pair<QString, V>>;

// The value of `key`, added (value-initialised) at the end when missing.
template <class V>
V& ordered_slot(OrderedCounts<V>& counts, const QString& key) {
  for (auto& [k, v] : counts)
    if (k == key) return v;
  counts.emplace_back(key, V{});
  return counts.back().second;
}

struct DirectoryStructure {
  QStringList directories;  // relative, in walk order
  int depth = 0;
  int total_directories = 0;
  OrderedCounts<int> naming_patterns;  // "lowercase", "snake_case", "mixed_case"
  QStringList special_directories;
};

struct ComplexityMetrics {
  double total_complexity = 0.0;
  double average_complexity = 0.0;
  double complexity_per_loc = 0.0;
  int total_lines_of_code = 0;
  double average_lines_per_file = 0.0;
  int complex_files = 0;
};

struct ProjectStructure {
  QString project_path;
  int total_files = 0;
  OrderedCounts<int> file_types;
  DirectoryStructure directory_structure;
  std::vector<ProjectFile> files;
  QStringList main_languages;
  QStringList architecture_patterns;
  // One entry per file, in file order: the paths it depends on.
  std::vector<std::pair<QString, QStringList>> dependency_graph;
  // None when there are no files.
  std::optional<ComplexityMetrics> complexity_metrics;
};

struct StructureSettings {
  bool analyze_large_files = false;
  qint64 max_content_analysis_bytes = 2097152;
};

// The Python tree request (the syntax service's tree()).
using PythonTreeSource = std::function<analysis::PythonParseResult(const QString& source)>;
// Where the settings come from; it may throw, and then the values read so
// far stand.
using StructureSettingsSource = std::function<void(StructureSettings& settings)>;

class ProjectStructureAnalyzer {
 public:
  // Defaults: the process-wide syntax service and the settings module.
  explicit ProjectStructureAnalyzer(PythonTreeSource python_tree = {}, StructureSettingsSource settings = {});

  ProjectStructure analyze_project_structure(const QString& project_path);

  // The settings values of the last analysis (or of construction).
  const StructureSettings& settings() const { return settings_; }

  // The file type and language of a file name, by its extension.
  static std::pair<QString, QString> type_and_language(const QString& file_name);
  // The complexity score of a parsed Python tree.
  static double python_tree_complexity(const std::vector<analysis::PythonTreeNode>& tree);
  // The keyword count that stands for complexity outside Python.
  static double keyword_complexity(const QString& text);

 private:
  void read_settings();
  void analyze_content(const QString& canonical_root, const QString& absolute_path, ProjectFile& file);

  PythonTreeSource python_tree_;
  StructureSettingsSource settings_source_;
  StructureSettings settings_;
  // The name texts of the running analysis (emptied after it).
  QSet<QString> names_;
};

// The slot of the process-wide project structure analyzer in the application services.
extern const services::SlotKey<ProjectStructureAnalyzer> kProjectStructureAnalyzerSlot;

// The process-wide analyser (an AppServices slot).
std::shared_ptr<ProjectStructureAnalyzer> get_project_structure_analyzer();
ProjectStructure analyze_project_structure(const QString& project_path);

}  // namespace zelo::assist::project
