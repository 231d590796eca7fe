/*
 * Builds a view of one project file from the file reader and the shared sources, then composes the
 * views of a few candidates into one prompt section. Each view is built afresh, so two calls can
 * differ when the file changed in between.
 */
#include "core/completion/repair_file_views.h"

#include <algorithm>

#include "core/completion/validation_repair_sources.h"
#include "core/requirements/followup_classification.h"
#include "core/requirements/workspace_validation_report.h"

namespace zelo::completion {
namespace {

// The repair section shows this many candidate files in detail.
constexpr int kStructuredFiles = 4;

template <class Set>
QStringList sorted_list(const Set& set) {
  QStringList list(set.begin(), set.end());
  // Sorting gives the same names the same order, whatever order the set iterates in.
  std::sort(list.begin(), list.end(), &requirements::code_point_less);
  return list;
}

bool is_html_key(const QString& key) {
  return key.endsWith(QLatin1String(".html")) || key.endsWith(QLatin1String(".htm"));
}

}  // namespace

RepairFileView RepairFileViews::view_of(const QString& path) const {
  RepairFileView view;
  if (read_file_) {
    std::optional<QString> content = read_file_(path);
    // A file that is not text is never shown to the model.
    if (content && !content->contains(QChar(0))) view.content = std::move(content);
  }
  if (!sources_) return view;
  // Asked even when the text could not be read, so an unreadable file still shows its blockers.
  view.blocker_strings = sources_->blocker_strings_for_file(path);
  if (view.content && !view.content->isEmpty()) {
    view.nav_html = sources_->extract_first_nav_html(*view.content);
    if (!view.nav_html.isEmpty())
      view.allowed_active_targets = sources_->allowed_active_nav_targets_for_prompt(path, view.nav_html);
    if (is_html_key(requirements::followup_file_key(path))) {
      const auto [classes, ids] = sources_->extract_html_class_and_id_names(*view.content);
      view.class_names = sorted_list(classes);
      view.id_names = sorted_list(ids);
    }
  }
  return view;
}

QString RepairFileViews::structured_repair_context(const QStringList& paths, const QStringList& working_set) const {
  RepairSnapshot snapshot;
  snapshot.working_set = working_set;
  // The cap cuts the candidate list before view_of() runs, so files beyond it are never read.
  for (const QString& path : structured_repair_candidates(paths, working_set).mid(0, kStructuredFiles))
    snapshot.files.emplace(path, view_of(path));
  return compose_structured_repair_context(snapshot, paths);
}

}  // namespace zelo::completion
