#pragma once
// Checks what the model wrote against the active RequestSpec: required files
// that are missing, a multi-page site with too few pages, the rules of each
// page, titles shared by several pages and navigation that differs between
// pages. PHP pages are examined with their included header, footer and
// navigation fragments inlined, so a rule met in a shared fragment counts for
// every page that includes it. Only the required files are read.
//
// The validator holds no state: the specification under check is passed to
// every operation that needs it, so one instance may serve several callers.
// The finding texts are fixed; the repair logic picks findings out by them.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/requirements/kept_files.h"
#include "core/requirements/requested_work.h"
#include "core/requirements/validation_issue.h"
#include "core/requirements/workspace_validation_report.h"

namespace zelo::requirements {

// Reads one project file by its project-relative path: the text, or no value
// when the file is absent or unreadable (FileManager::read_file satisfies it).
// A read that throws counts as no value.
using ReadFileFn = std::function<std::optional<QString>(const QString& path)>;

// Class names and ids, each set in code-unit order.
struct SelectorSets {
  std::set<QString> classes;
  std::set<QString> ids;
};

class WorkspaceSpecValidator {
 public:
  // With no specification or an inactive one the report is empty and nothing
  // is read.
  WorkspaceValidationReport validate(const RequestSpec* spec, const ReadFileFn& read_file) const;
  WorkspaceValidationReport validate(const RequestSpec& spec, const ReadFileFn& read_file) const {
    return validate(&spec, read_file);
  }

  // --- the run's steps ---------------------------------------------------
  // One read with the fallbacks: the same file name under another required
  // path of `spec`, then "data/{name}.json" for a bare JSON name.
  static std::optional<QString> _safe_read(const ReadFileFn& read_file, const QString& path,
                                           const RequestSpec* spec);
  // The page's content with its inlinable includes replaced by their own
  // effective content; `visited` is the chain being inlined (cycle guard).
  static QString _build_effective_page_content(const QString& path, const KeptFiles& file_contents,
                                               const QStringList& visited = {});
  static std::optional<QString> _resolve_include_path(const QString& source_path, const QString& include_target,
                                                      const KeptFiles& file_contents);
  static bool _should_inline_template_fragment(const QString& path, const QString& content);
  static std::vector<QString> _find_inline_fragment_paths(const QString& source_path, const QString& content,
                                                          const KeptFiles& file_contents);
  static SpecValidationIssue _issue(const QString& file_path, const QString& message,
                                    const QString& suggestion = QString(),
                                    BlockingStage blocking_stage = BlockingStage::TASK);

  // --- page rules --------------------------------------------------------
  // Findings of one page, computed on its effective content.
  static std::vector<SpecValidationIssue> _validate_html_file(const RequestSpec& spec, const QString& file_path,
                                                              const QString& content,
                                                              const KeptFiles& file_contents);
  static std::vector<SpecValidationIssue> _validate_shared_assets(const RequestSpec& spec, const QString& file_path,
                                                                  const QString& content,
                                                                  const KeptFiles& file_contents);
  static std::vector<SpecValidationIssue> _validate_multi_page_nav_links(const QString& file_path,
                                                                         const QString& content);
  static std::vector<SpecValidationIssue> _validate_nav_active_state(const QString& file_path,
                                                                     const QString& content);
  // Layout, reference and script-contract checks that report nothing; they
  // keep their place in the order of the page rules and for the write guards.
  static std::optional<SpecValidationIssue> _get_shared_layout_conflict_issue(const QString& file_path,
                                                                              const QString& raw_content,
                                                                              const KeptFiles& file_contents);
  static std::optional<SpecValidationIssue> _get_shared_layout_usage_issue(const RequestSpec& spec,
                                                                           const QString& file_path,
                                                                           const QString& raw_content,
                                                                           const KeptFiles& file_contents);
  static std::optional<SpecValidationIssue> _get_direct_json_access_issue(const RequestSpec& spec,
                                                                          const QString& file_path,
                                                                          const QString& raw_content,
                                                                          const KeptFiles& file_contents);
  static std::vector<SpecValidationIssue> _validate_local_file_references(const RequestSpec& spec,
                                                                          const QString& file_path,
                                                                          const QString& raw_content,
                                                                          const KeptFiles& file_contents);
  static std::vector<SpecValidationIssue> _validate_shared_js_contract(const QString& file_path,
                                                                       const QString& content,
                                                                       const std::set<QString>& all_html_classes,
                                                                       const std::set<QString>& all_html_ids);

  // --- extractors --------------------------------------------------------
  // Text of the first <title>, blanks folded; empty when there is none.
  static QString _extract_title(const QString& content);
  // The first nav element, tags included; empty when there is none.
  static QString _extract_first_nav(const QString& content);
  // File names (lower-cased) of the first nav's links, in order.
  static QStringList _extract_nav_signature(const QString& content);
  // Drops "post.html" from a signature that also holds "blog.html".
  static QStringList _normalize_nav_signature(const QStringList& signature);
  static QStringList _get_allowed_active_nav_targets(const QString& file_path, const QString& nav_html);
  static SelectorSets _extract_html_selectors(const QString& content);
  static QStringList _extract_local_stylesheets(const QString& content);
  static QStringList _extract_local_scripts(const QString& content);
  // Class names and ids that a script adds at run time.
  static SelectorSets _extract_js_dynamic_selectors(const QString& content);
  static bool _is_remote_url(const QString& value);
  // Remote addresses of a page that `spec` does not allow, sorted, unique.
  static QStringList _extract_external_resource_urls(const QString& content, const RequestSpec* spec);
  static bool _is_allowed_remote_resource_url(const QString& value, const RequestSpec* spec);

  // The ten extensions of web pages.
  static const QStringList& _WEB_PAGE_EXTENSIONS();
  // File names (without extension) that always count as layout fragments.
  static const QStringList& _INLINE_FRAGMENT_BASENAMES();
};

}  // namespace zelo::requirements
