/*
 * Forwards the default markup helpers to static extractors of WorkspaceSpecValidator, so a source
 * that does not override them reads markup as the validator does.
 */
#include "core/completion/validation_repair_sources.h"

#include "core/requirements/workspace_validator.h"

namespace zelo::completion {

using requirements::WorkspaceSpecValidator;

QString ValidationRepairSources::extract_first_nav_html(const QString& html) const {
  return WorkspaceSpecValidator::_extract_first_nav(html).trimmed();
}

QStringList ValidationRepairSources::allowed_active_nav_targets_for_prompt(const QString& file_path,
                                                                          const QString& nav_html) const {
  return WorkspaceSpecValidator::_get_allowed_active_nav_targets(file_path, nav_html);
}

std::pair<std::set<QString>, std::set<QString>> ValidationRepairSources::extract_html_class_and_id_names(
    const QString& html) const {
  requirements::SelectorSets sets = WorkspaceSpecValidator::_extract_html_selectors(html);
  // Classes come first: both halves have the same type, so a swap would still compile.
  return {std::move(sets.classes), std::move(sets.ids)};
}

}  // namespace zelo::completion
