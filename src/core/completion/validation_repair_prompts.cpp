/*
 * Builds the text of the repair prompts from a RepairSnapshot and nothing else: no file is read
 * and no state changed, so what the snapshot lacks is left out or replaced by a fixed line. The
 * main repair prompt and the single-file rewrite prompt share the request section and the
 * navigation hints; only the rewrite prompt can refuse, when its length exceeds the budget. The
 * two path-choosing functions settle which files the sections look at, and a chosen path without a
 * view in the snapshot adds no details. A snapshot therefore has to be filled with views for those
 * paths before a prompt is composed.
 */
#include "core/completion/validation_repair_prompts.h"

#include <algorithm>
#include <set>

#include "core/common/text_utils.h"
#include "core/completion/validation_repair_texts.h"
#include "core/requirements/followup_classification.h"
#include "core/requirements/followup_prompts.h"
#include "core/requirements/workspace_validation_report.h"

namespace zelo::completion {
namespace {

namespace text = repair_text;
using requirements::code_point_less;

// These caps bound how many entries a prompt section lists; what lies beyond a cap is dropped
// without a note in the prompt.
constexpr int kMaxListedBlockers = 12;
constexpr int kMaxRewriteBlockers = 10;
constexpr int kMaxMissingListed = 8;
constexpr int kMaxWorkingSetListed = 10;
constexpr int kMaxHintFiles = 4;
constexpr int kMaxHints = 8;
constexpr int kMaxStructuredListed = 8;
constexpr int kMaxStructuredFiles = 4;
constexpr int kMaxStructuredBlockers = 3;
constexpr int kMaxSelectorNames = 18;

QString s(QStringView view) { return view.toString(); }

QStringList first(const QStringList& list, int count) { return list.mid(0, count); }

bool is_html_name(const QString& path) {
  const QString lower = common::py_lower(common::py_strip(path));
  return lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".htm"));
}

// Accepts both separators, so "a/b\c.html" gives "c.html". With neither present both searches give
// -1 and the path is returned unchanged.
QString base_name(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return cut < 0 ? path : path.mid(cut + 1);
}

// The path is looked up as given, so it must have the form of the snapshot's keys. The pointer
// refers into the snapshot and must not outlive it.
const RepairFileView* view_of(const RepairSnapshot& snapshot, const QString& path) {
  const auto found = snapshot.files.find(path);
  return found == snapshot.files.end() ? nullptr : &found->second;
}

// "N. [file] message -> suggestion" for the first 12 findings, or the
// pending issues numbered the same way.
QString blocker_list(const RepairSnapshot& snapshot) {
  QStringList lines;
  // Pending issues are a fallback for when there are no findings at all; the two sources are never
  // mixed.
  if (!snapshot.blocking_findings.empty()) {
    for (const auto& finding : snapshot.blocking_findings) {
      if (lines.size() >= kMaxListedBlockers) break;
      QString line = QStringLiteral("%1. ").arg(lines.size() + 1);
      const QString file = common::py_strip(finding.file_path);
      if (!file.isEmpty()) line += QLatin1Char('[') + file + QStringLiteral("] ");
      line += finding.message;
      const QString suggestion = common::py_strip(finding.suggestion);
      if (!suggestion.isEmpty()) line += QStringLiteral(" -> ") + suggestion;
      lines << line;
    }
  } else {
    for (const QString& issue : snapshot.pending_issues) {
      if (lines.size() >= kMaxListedBlockers) break;
      if (common::py_strip(issue).isEmpty()) continue;
      // The number comes from the lines kept so far, so skipped blanks leave no gap: "a", "", "b"
      // become "1. a" and "2. b".
      lines << QStringLiteral("%1. ").arg(lines.size() + 1) + issue;
    }
  }
  // Reached without findings when every pending issue is blank, or when there are none.
  if (lines.isEmpty()) return s(text::kReportUnavailable);
  return lines.join(QLatin1Char('\n'));
}

// The sections both prompts open with after their first line.
QString request_section(const RepairSnapshot& snapshot) {
  if (snapshot.request_excerpt.isEmpty()) return {};
  return QStringLiteral("\n\n") + s(text::kOriginalRequestHeader) + QLatin1Char('\n') + snapshot.request_excerpt +
         QLatin1Char('\n');
}

}  // namespace

// Replaces %1 to %9 in a single pass. Inserted values are not scanned again, so a path that itself
// contains "%2" stays intact, which chained QString::arg calls would not ensure. A marker without
// a value stays as written: with two values, "%3" is copied through. Only one digit is read, so
// "%12" is the first value followed by "2".
QString fill_text(QStringView pattern, const QStringList& values) {
  QString out;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1].isDigit()) {
      const int index = pattern[i + 1].digitValue() - 1;
      if (index >= 0 && index < values.size()) {
        out += values[index];
        // Steps over the digit; the loop's own increment steps over the percent sign.
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Merges both lists into one sorted list without duplicates. Only `paths` are turned into file
// keys here; working-set entries go in as they are, so they must already be keys for the same file
// to merge. Callers cut the result from the front, so code-point order, not input order, decides
// which files are shown.
QStringList structured_repair_candidates(const QStringList& paths, const QStringList& working_set) {
  // The comparator is a function pointer, so it has to be passed to the constructor; a
  // default-constructed set would hold a null one.
  std::set<QString, decltype(&code_point_less)> unique(&code_point_less);
  for (const QString& path : paths) {
    const QString key = requirements::followup_file_key(path);
    if (!key.isEmpty()) unique.insert(key);
  }
  for (const QString& path : working_set) {
    if (!path.isEmpty()) unique.insert(path);
  }
  return QStringList(unique.begin(), unique.end());
}

// Keeps the order of blocker_files, so its earliest distinct paths win the four places: a, a, b
// gives a, b.
QStringList blocker_hint_files(const RepairSnapshot& snapshot) {
  QStringList files;
  for (const QString& path : snapshot.blocker_files) {
    if (files.size() >= kMaxHintFiles) break;
    if (!files.contains(path)) files << path;
  }
  return files;
}

// Gives hints only for blockers about the active navigation item, and only where the view holds
// both file content and navigation markup. Returns an empty string otherwise, so callers can
// append the result unconditionally.
QString compose_validation_blocker_guidance(const RepairSnapshot& snapshot) {
  QStringList hints;
  for (const QString& path : blocker_hint_files(snapshot)) {
    const RepairFileView* view = view_of(snapshot, path);
    if (!view || !view->content || view->content->isEmpty() || view->blocker_strings.isEmpty()) continue;
    for (const QString& blocker : view->blocker_strings) {
      const QString lower = common::py_lower(blocker);
      // The blocker is lower-cased but the search is case-sensitive, so both finding texts must be
      // kept in lower case to match.
      if (!lower.contains(text::kActiveNavItemFinding) && !lower.contains(text::kActiveNavTargetFinding)) continue;
      if (view->nav_html.isEmpty()) continue;
      // Without known targets the page's own file name is offered as the active one.
      const QString targets = view->allowed_active_targets.isEmpty()
                                  ? base_name(path)
                                  : view->allowed_active_targets.join(QStringLiteral(", "));
      hints << fill_text(text::kActiveNavHint, {path, targets});
    }
  }
  if (hints.isEmpty()) return {};
  QStringList kept;
  // A hint depends only on the path and its targets, so two matching blockers of one file produce
  // the same line twice; repeats are dropped here. The cut to eight comes first, so repeats count
  // towards it.
  for (const QString& hint : first(hints, kMaxHints)) {
    if (!kept.contains(hint)) kept << hint;
  }
  return QLatin1Char('\n') + s(text::kBlockerHintsHeader) + QLatin1Char('\n') + kept.join(QLatin1Char('\n')) +
         QLatin1Char('\n');
}

QString compose_structured_repair_context(const RepairSnapshot& snapshot, const QStringList& paths) {
  const QStringList candidates = structured_repair_candidates(paths, snapshot.working_set);
  if (candidates.isEmpty()) return {};
  // The empty first entry becomes a leading line break when the lines are joined, setting the
  // section apart from the text before it.
  QStringList lines{QString(), s(text::kStructuredHeader),
                    s(text::kStructuredWorkingSet) + first(candidates, kMaxStructuredListed).join(QStringLiteral(", "))};
  // Up to eight files are named above, but only the first four get detail lines.
  for (const QString& path : first(candidates, kMaxStructuredFiles)) {
    const RepairFileView* view = view_of(snapshot, path);
    if (!view) continue;
    if (!view->blocker_strings.isEmpty()) {
      lines << fill_text(text::kStructuredBlockers, {path}) +
                   first(view->blocker_strings, kMaxStructuredBlockers).join(QStringLiteral(" ; "));
    }
    // Class and id names are listed only for HTML files with content; for other files just the
    // blockers appear.
    if (view->content && !view->content->isEmpty() && is_html_name(path)) {
      if (!view->class_names.isEmpty())
        lines << fill_text(text::kStructuredClasses, {path}) +
                     first(view->class_names, kMaxSelectorNames).join(QStringLiteral(", "));
      if (!view->id_names.isEmpty())
        lines << fill_text(text::kStructuredIds, {path}) +
                     first(view->id_names, kMaxSelectorNames).join(QStringLiteral(", "));
    }
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Sections are appended in a fixed order. Those taken ready-made from the snapshot are added
// without separators, so each must bring its own line breaks, and an empty one leaves no trace. No
// length limit is applied here, unlike in the rewrite prompt.
QString compose_validation_repair_prompt(const RepairSnapshot& snapshot, const QString& extra_guidance) {
  QString out = requirements::FOLLOWUP_VALIDATION_BLOCKERS_REMAIN.toString() + QLatin1Char('\n');
  out += snapshot.progress_info;
  if (!snapshot.written_files.isEmpty())
    out += QStringLiteral("\n\n") + s(text::kFilesAlreadyWritten) + snapshot.written_files.join(QStringLiteral(", "));
  out += request_section(snapshot);
  out += snapshot.constraint_hints;
  out += snapshot.path_guidance;
  out += snapshot.blocked_write_section;
  out += snapshot.phase_section;
  if (!snapshot.working_set.isEmpty()) {
    out += QLatin1Char('\n') + s(text::kWorkingSetHeader) + QLatin1Char('\n') + s(text::kWorkingSetCluster) +
           first(snapshot.working_set, kMaxWorkingSetListed).join(QStringLiteral(", ")) + QLatin1Char('\n') +
           s(text::kWorkingSetNoDrift) + QLatin1Char('\n');
  }
  // Called without paths, so the candidates are the working set alone.
  out += compose_structured_repair_context(snapshot);
  out += s(text::kRepairFocusHeader) + QLatin1Char('\n') + s(text::kRepairFocusLine) + QLatin1Char('\n');
  out += blocker_list(snapshot) + QStringLiteral("\n\n");
  if (!snapshot.missing_required_files.isEmpty()) {
    // The list order matters: the first missing file is the one the prompt asks to create.
    const QString primary = snapshot.missing_required_files.front();
    out += QLatin1Char('\n') + s(text::kMissingFirstHeader) + QLatin1Char('\n') + s(text::kMissingFirstList) +
           first(snapshot.missing_required_files, kMaxMissingListed).join(QStringLiteral(", ")) + QLatin1Char('\n') +
           fill_text(text::kMissingFirstCreate, {primary}) + QLatin1Char('\n') + s(text::kMissingFirstNoCleanup) +
           QLatin1Char('\n') + s(text::kMissingFirstKeepShared) + QLatin1Char('\n');
  }
  out += compose_validation_blocker_guidance(snapshot);
  if (!snapshot.rewrite_target.isEmpty()) {
    const QString& target = snapshot.rewrite_target;
    out += QLatin1Char('\n') + s(text::kRewriteGuidanceHeader) + QLatin1Char('\n') +
           fill_text(text::kRewriteGuidanceCount, {target, QString::number(snapshot.rewrite_failure_count)}) +
           QLatin1Char('\n') + fill_text(text::kRewriteGuidanceWhole, {target}) + QLatin1Char('\n') +
           fill_text(text::kRewriteGuidanceStay, {target}) + QLatin1Char('\n');
  }
  const QString extra = common::py_strip(extra_guidance);
  // Blank guidance still adds a line break, so the rules header starts after a gap either way.
  out += extra.isEmpty() ? QStringLiteral("\n") : QLatin1Char('\n') + extra + QLatin1Char('\n');
  out += s(text::kRepairRulesHeader) + QLatin1Char('\n');
  for (QStringView rule : text::kRepairRules) out += rule.toString() + QLatin1Char('\n');
  return out;
}

// Answers nothing when the file's content would be shown but the whole prompt is over budget. The
// content is never shortened, because a model rewriting a file from a partial view could lose the
// part it did not see.
std::optional<QString> compose_validation_single_file_rewrite_prompt(const RepairSnapshot& snapshot,
                                                                     const QString& file_path,
                                                                     const QString& reason) {
  const QString path = common::py_strip(file_path);
  QString trigger = common::py_strip(reason);
  if (trigger.isEmpty()) trigger = s(text::kRewriteDefaultTrigger);
  // The path is trimmed but not lower-cased, so it must otherwise match the view's key; without a
  // view the prompt has neither content nor blockers.
  const RepairFileView* view = view_of(snapshot, path);

  QString head = requirements::FOLLOWUP_VALIDATION_REPAIR_REQUIRES.toString() +
                 QStringLiteral(" a single-file full rewrite.\n");
  head += snapshot.progress_info;
  head += request_section(snapshot);
  head += snapshot.constraint_hints;
  head += snapshot.path_guidance;
  head += snapshot.blocked_write_section;
  head += snapshot.phase_section;
  head += compose_validation_blocker_guidance(snapshot);

  QString content_section;
  // An empty or unreadable file gets no content section, which also exempts the prompt from the
  // budget check below.
  if (view && view->content && !view->content->isEmpty()) {
    content_section = QStringLiteral("\n\n") + fill_text(text::kCurrentContentHeader, {path}) +
                      QStringLiteral("\n```\n") + *view->content + QStringLiteral("\n```\n");
  }

  QString tail = QLatin1Char('\n') + s(text::kRewriteModeHeader) + QLatin1Char('\n');
  // In these lines %1 is the path and %2 the trigger; both are offered to each line, and a line
  // may use either or none.
  for (QStringView line : text::kRewriteModeLines) tail += fill_text(line, {path, trigger}) + QLatin1Char('\n');
  const QStringList blockers = view ? view->blocker_strings : QStringList();
  if (blockers.isEmpty()) {
    tail += s(text::kRewriteBlockersUnavailable) + QLatin1Char('\n');
  } else {
    for (const QString& blocker : first(blockers, kMaxRewriteBlockers)) tail += QStringLiteral("- ") + blocker + QLatin1Char('\n');
  }

  QString prompt = head + content_section + tail;
  // The length covers head, content and tail together. A budget of zero or less means no limit,
  // and an exact fit passes: with a budget of 1000, a length of 1000 is returned and 1001 is
  // refused.
  if (!content_section.isEmpty() && snapshot.prompt_budget > 0 && common::cp_length(prompt) > snapshot.prompt_budget)
    return std::nullopt;
  return prompt;
}

}  // namespace zelo::completion
