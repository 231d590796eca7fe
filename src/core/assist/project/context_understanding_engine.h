#pragma once
// Turns the scanned structure of a project folder into a summary of the
// project: its technologies, architecture style, business domain, coding
// conventions, common patterns, maturity and an estimate of the team's
// size. Every judgement is a fixed rule over file and folder names, file
// contents and the names the scan found; the rule tables are data in the
// source.
//
// Contents are read from the project folder only (a path is always joined
// to it, never taken from the process's working folder), through the
// project reader (regular files inside the project), one file at a time:
// each file's text is tested against the content indicators and dropped.
//
// Failure: the scan's "Project path does not exist: ..." reaches the caller;
// unreadable files are skipped.
//
// Threads: the engine holds only its constant tables and the structure
// source; one caller at a time per engine.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/assist/project/project_structure_analyzer.h"
#include "core/services/slot_key.h"

namespace zelo::assist::project {

struct FileOrganization {
  bool has_tests = false;
  bool has_docs = false;
  bool has_src = false;
  bool has_config = false;
};

struct TestingPatterns {
  int test_files_count = 0;
  OrderedCounts<int> test_languages;
  double test_coverage_estimate = 0.0;
};

struct CodingConventions {
  // naming_conventions: the function style, "snake_case" or "camelCase".
  std::optional<QString> function_style;
  std::optional<FileOrganization> file_organization;
  // documentation_style is never filled.
  std::optional<TestingPatterns> testing_patterns;
};

struct ProjectContext {
  ProjectStructure project_structure;
  QStringList technology_stack;  // distinct names
  QString architecture_style = QStringLiteral("unknown");
  QString business_domain = QStringLiteral("general");
  CodingConventions coding_conventions;
  QStringList common_patterns;
  QString project_maturity = QStringLiteral("prototype");
  int team_size_estimate = 1;
};

class ContextUnderstandingEngine {
 public:
  using StructureSource = std::function<ProjectStructure(const QString& project_path)>;
  // Default: the process-wide structure analyser.
  explicit ContextUnderstandingEngine(StructureSource structure = {});

  // Scans the folder and derives its context.
  ProjectContext understand_project_context(const QString& project_path);
  // Derives the context of a scanned structure; contents are read below
  // the structure's project_path.
  ProjectContext understand_project_context(ProjectStructure structure) const;

  // The parts, for callers and tests that need one.
  QStringList technology_stack(const ProjectStructure& structure) const;
  static QString architecture_style(const ProjectStructure& structure);
  static QString business_domain(const ProjectStructure& structure);
  static CodingConventions coding_conventions(const ProjectStructure& structure);
  static QStringList common_patterns(const ProjectStructure& structure);
  static QString project_maturity(const ProjectStructure& structure);
  static int team_size_estimate(const ProjectStructure& structure);

  // Files at least this large are left out of the content text.
  static constexpr qint64 kContentFileLimit = 100000;
  // A dependency file is read up to this many bytes.
  static constexpr qint64 kDependencyFileLimit = 16 * 1024 * 1024;

 private:
  StructureSource structure_;
};

// The slot of the process-wide project context engine in the application services.
extern const services::SlotKey<ContextUnderstandingEngine> kContextUnderstandingEngineSlot;

// The process-wide engine (an AppServices slot).
std::shared_ptr<ContextUnderstandingEngine> get_context_understanding_engine();
ProjectContext understand_project_context(const QString& project_path);

}  // namespace zelo::assist::project
