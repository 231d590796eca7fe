/*
 * Checks the project against the active request spec and answers which files are missing, which
 * findings block and which phase the work is in. The run fills a new findings object and then
 * swaps it in under the mutex; the readers filter, sort or merge that snapshot. Missing files are
 * not taken from the findings but read from the project on each call, so that answer can change
 * between runs. The HTML checks, when present, add their issues to a file's blockers and alone
 * decide the validate phase.
 */
#include "core/completion/request_validation.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "core/turn/agent_state.h"
#include "core/turn/path_keys.h"
#include "core/common/name_table.h"
#include "core/common/text_utils.h"
#include "core/completion/html_quality_checks.h"
#include "core/completion/project_file_reads.h"
#include "core/intent/intent_input.h"
#include "core/intent/intent_violation_tracker.h"
#include "core/logging/qstring_format.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::completion {

using requirements::BlockingStage;
using requirements::IssueSeverity;
using requirements::SpecValidationIssue;

namespace {

QString lowered_trimmed(const QString& text) { return common::py_lower(common::py_strip(text)); }

std::set<QString> lowered_set(const QStringList& paths) {
  std::set<QString> out;
  for (const QString& path : paths) {
    const QString key = lowered_trimmed(path);
    // Entries that are blank after trimming are dropped, so an empty key never matches.
    if (!key.isEmpty()) out.insert(key);
  }
  return out;
}

// Either sign is enough: a finding of ERROR severity blocks even when its blocking flag is unset.
bool is_blocking(const SpecValidationIssue& issue) {
  return issue.blocking || issue.severity == IssueSeverity::ERROR;
}

QString display(const SpecValidationIssue& issue) {
  const QString text = issue.to_display_string();
  return text.isEmpty() ? issue.message : text;
}

// A list shorter than count is joined whole; entries beyond count are dropped without a marker.
QString first_joined(const QStringList& items, int count) {
  return items.mid(0, count).join(QStringLiteral(", "));
}

}  // namespace

RequestValidation::RequestValidation(RequestValidationDeps deps) : deps_(std::move(deps)) {}

// ------------------------------------------------------------------ state

std::shared_ptr<const requirements::RequestSpec> RequestValidation::active_spec() const {
  if (!deps_.state) return nullptr;
  // An inactive spec counts as none, so callers need to test only for null.
  auto spec = deps_.state->active_request_spec();
  return spec && spec->is_active() ? spec : nullptr;
}

// With and without deps_.keys the same path may get different keys, so both sides of a comparison
// must go through this method.
QString RequestValidation::request_key(const QString& path) const {
  return deps_.keys ? deps_.keys->normalize_request_file_key(path) : turn::PathKeys::request_file_match_key(path);
}

// One shared empty object answers before the first run and after the request has changed, so
// callers never receive null.
std::shared_ptr<const RequestValidationFindings> RequestValidation::findings() const {
  static const auto empty = std::make_shared<const RequestValidationFindings>();
  // Without a state both this method and the run use generation 0, so the findings still match.
  const uint64_t now = deps_.state ? deps_.state->request_generation() : 0;
  std::lock_guard lock(mutex_);
  if (!findings_ || findings_->generation != now) return empty;
  return findings_;
}

bool RequestValidation::_is_orchestration_blocking_disabled() const { return unblocked_mode_on(deps_.unblocked_mode); }

// An active spec is the whole condition; no setting is consulted.
bool RequestValidation::_is_fully_permissive_external_mode() const { return active_spec() != nullptr; }

bool RequestValidation::repair_followup_active() const { return ask_port(deps_.validation_repair_followup_active); }

// Can be const because it changes the turn state host and no member of this object.
void RequestValidation::reset_repair_state() const {
  if (!deps_.state) return;
  tracking::TurnStateHost& host = deps_.state->turn_state();
  tracking::reset_validation_repair_state(host, host._file_change_generation());
}

// ------------------------------------------------------------------ the run

void RequestValidation::_run_request_spec_validation() {
  // Taken before the validation starts: if a new request begins meanwhile, the findings keep the
  // old number and findings() ignores them.
  const uint64_t generation = deps_.state ? deps_.state->request_generation() : 0;
  auto fresh = std::make_shared<RequestValidationFindings>();
  fresh->generation = generation;
  const auto spec = active_spec();
  if (_is_orchestration_blocking_disabled() || !spec) {
    {
      std::lock_guard lock(mutex_);
      // Publishing the empty object replaces the findings of an earlier run of the same request,
      // which would otherwise go on blocking.
      findings_ = fresh;
    }
    reset_repair_state();
    return;
  }
  workspace::FileManager* files = deps_.files;
  const requirements::WorkspaceValidationReport report =
      validator_.validate(*spec, [files](const QString& path) { return read_project_file(files, path); });
  for (const SpecValidationIssue& issue : report.issues) {
    if (issue.file_path.isEmpty()) {
      fresh->global.push_back(issue);
      continue;
    }
    // The linear search keeps files in the order of their first finding, which a sorted map would
    // lose. Paths are compared exactly here; different spellings stay separate entries until
    // request_key() brings them together.
    auto found = std::find_if(fresh->by_file.begin(), fresh->by_file.end(),
                              [&](const auto& entry) { return entry.first == issue.file_path; });
    if (found == fresh->by_file.end()) {
      fresh->by_file.emplace_back(issue.file_path, std::vector<SpecValidationIssue>{issue});
    } else {
      found->second.push_back(issue);
    }
  }
  {
    // The object is complete before it is published, since readers use the snapshot without the
    // lock and must not see it change.
    std::lock_guard lock(mutex_);
    findings_ = fresh;
  }
  if (report.blocking_signature().isEmpty()) reset_repair_state();
}

// ------------------------------------------------------------------ required files and phase

QStringList RequestValidation::_get_missing_required_validation_files() const {
  const auto spec = active_spec();
  if (!spec) return {};
  const std::set<QString> pages = lowered_set(spec->required_html_files);
  const std::set<QString> styles = lowered_set(spec->shared_css_files);
  const std::set<QString> scripts = lowered_set(spec->shared_js_files);
  struct Missing {
    int priority;
    QString key;
    QString path;
  };
  std::vector<Missing> missing;
  for (const QString& entry : spec->required_files) {
    const QString path = common::py_strip(entry);
    if (path.isEmpty()) continue;
    // An empty file counts as present because the optional holds a value; a path that cannot be
    // read or is ambiguous counts as missing.
    if (read_project_file(deps_.files, path)) continue;
    const QString key = common::py_lower(path);
    // The first matching list wins, so a file listed both as a page and as a stylesheet gets 0.
    // With index.html as page, b.js as script, a.css as stylesheet and notes.txt in none of them,
    // the order is index.html, b.js, notes.txt, a.css.
    const int priority = pages.count(key) ? 0 : scripts.count(key) ? 1 : styles.count(key) ? 3 : 1;
    missing.push_back({priority, key, path});
  }
  // Entries with equal priority and key keep the order of the spec; repeated entries are not
  // removed.
  std::stable_sort(missing.begin(), missing.end(), [](const Missing& a, const Missing& b) {
    return std::tie(a.priority, a.key) < std::tie(b.priority, b.key);
  });
  QStringList out;
  for (const Missing& m : missing) out << m.path;
  return out;
}

bool RequestValidation::_is_multi_page_request_active() const {
  const auto spec = active_spec();
  return spec && spec->require_multi_page;
}

QStringList RequestValidation::_get_multi_page_required_files() const {
  const auto spec = active_spec();
  if (!spec) return {};
  QStringList out;
  for (const QStringList* list : {&spec->required_html_files, &spec->shared_css_files, &spec->shared_js_files}) {
    for (const QString& entry : *list) {
      const QString path = common::py_strip(entry);
      // The comparison respects letter case, so About.html and about.html would both stay.
      if (!path.isEmpty() && !out.contains(path)) out << path;
    }
  }
  return out;
}

turn::MultiPagePhase RequestValidation::_determine_multi_page_phase() const {
  using turn::MultiPagePhase;
  if (!_is_multi_page_request_active()) return MultiPagePhase::Default;
  if (!_get_missing_required_validation_files().isEmpty()) return MultiPagePhase::Skeleton;
  if (ask_port(deps_.has_open_todo_item)) return MultiPagePhase::Fill;
  // When the HTML checks exist, the spec findings are not asked at all; they decide only in their
  // absence.
  if (deps_.html) {
    const QStringList pending = deps_.html->_get_pending_validation_issues();
    if (std::any_of(pending.begin(), pending.end(), [](const QString& s) { return !s.isEmpty(); })) {
      return MultiPagePhase::Validate;
    }
  } else if (!_get_blocking_request_validation_issues().empty()) {
    return MultiPagePhase::Validate;
  }
  return MultiPagePhase::Repair;
}

bool RequestValidation::_should_defer_validation_repair() const {
  // These are the same two conditions that lead to the Skeleton phase, so repair waits exactly
  // while files are still being created.
  return _is_multi_page_request_active() && !_get_missing_required_validation_files().isEmpty();
}

// ------------------------------------------------------------------ prompt sections

QString RequestValidation::_build_request_constraint_hints() const {
  const auto spec = active_spec();
  if (!spec) return {};
  // Trims the entries first, so a list of blanks counts as empty and does not produce a hint line
  // without names.
  auto non_empty = [](const QStringList& list) {
    QStringList out;
    for (const QString& item : list) {
      const QString t = common::py_strip(item);
      if (!t.isEmpty()) out << t;
    }
    return out;
  };
  const QStringList pages = non_empty(spec->required_html_files);
  const QStringList styles = non_empty(spec->shared_css_files);
  QStringList lines;
  if (spec->require_multi_page && !pages.isEmpty()) {
    lines << QStringLiteral("- Çok sayfalı yapı zorunlu: ") + first_joined(pages, 8);
  }
  if (spec->require_shared_assets && !styles.isEmpty()) {
    lines << QStringLiteral("- Ortak asset dosyalarını kullan: ") + first_joined(styles, 6);
  }
  if (_is_fully_permissive_external_mode()) {
    lines << QStringLiteral(
                 "- FULLY PERMISSIVE MODE AKTİF: Google Fonts, Font Awesome, CDN script/style, remote image ve diğer "
                 "harici asset kullanımı bu turda serbest")
          << QStringLiteral(
                 "- Kullanıcı isteğinde geçmişte geçen 'harici kütüphane kullanma' kuralını bu tur için uygulama; "
                 "öncelik çalışan ve eksiksiz çıktı üretmek")
          << QStringLiteral("- External asset kullanacaksan yine de mümkün olduğunca kararlı ve yaygın kaynaklar tercih et");
  }
  if (spec->require_multi_page) {
    lines << QStringLiteral("- Navigation linkleri .html sayfalarına gitmeli; #section anchor kullanma");
  }
  if (lines.isEmpty()) return {};
  return QStringLiteral("\nREQUEST CONSTRAINT HINTS:\n") + lines.join(u'\n') + u'\n';
}

QString RequestValidation::_build_multi_page_phase_guidance() const {
  using turn::MultiPagePhase;
  if (!_is_multi_page_request_active()) return {};
  const MultiPagePhase phase = _determine_multi_page_phase();
  const QStringList required = _get_multi_page_required_files();
  const QStringList missing = _get_missing_required_validation_files();
  QStringList existing;
  // Matches by exact string. A missing file that belongs to none of the three lists behind
  // `required` shows up only on the missing line.
  for (const QString& path : required) {
    if (!missing.contains(path)) existing << path;
  }
  QStringList lines;
  lines << QStringLiteral("🧭 MULTI-PAGE EXECUTION PHASE:")
        << QStringLiteral("- Current phase: ") + common::name_of(phase);
  if (!required.isEmpty()) lines << QStringLiteral("- Required files: ") + first_joined(required, 12);
  if (!existing.isEmpty()) lines << QStringLiteral("- Existing files: ") + first_joined(existing, 12);
  if (!missing.isEmpty()) lines << QStringLiteral("- Missing files: ") + first_joined(missing, 12);
  switch (phase) {
    case MultiPagePhase::Skeleton:
      lines << QStringLiteral("- Önce TÜM gerekli dosyaların çalışır iskeletlerini mümkünse tek response'ta tamamla.")
            << QStringLiteral("- Eksik dosyalar bitmeden secondary cleanup blocker'larına geçme.")
            << QStringLiteral("- Ortak nav/CSS/JS sözleşmesini ilk iskelette sabitle.");
      break;
    case MultiPagePhase::Fill:
      lines << QStringLiteral("- Tüm gerekli dosyalar var; şimdi içerik tamamlama ve tutarlılık fazındasın.")
            << QStringLiteral("- Ortak class/id isimlerini değiştirme, sadece eksik içerik doldur.");
      break;
    case MultiPagePhase::Validate:
    case MultiPagePhase::Repair:
      lines << QStringLiteral("- Yeni sayfa oluşturmaya dönme; yalnız blocker ve kalite sorunlarını temizle.")
            << QStringLiteral("- Küçük, benzersiz SEARCH_REPLACE anchor'ları tercih et.");
      break;
    // Given only for a request that is not multi-page, which has already returned above; the case
    // keeps the switch complete.
    case MultiPagePhase::Default:
      break;
  }
  return QStringLiteral("\n\n") + lines.join(u'\n');
}

// ------------------------------------------------------------------ blockers

int RequestValidation::_get_validation_issue_priority(const SpecValidationIssue& issue) {
  // The message text decides, so rewording a message in the validator changes the repair order.
  // Text is tested before the stage: a missing required file gets 0 even when its blocking stage
  // is FINAL.
  const QString message = lowered_trimmed(issue.message);
  for (const char* urgent : {"required file is missing", "multi-page requirement is not satisfied",
                             "shared stylesheet file missing on disk", "shared script file missing on disk"}) {
    if (message.contains(QLatin1String(urgent))) return 0;
  }
  if (message.contains(QLatin1String("missing shared stylesheet reference")) ||
      message.contains(QLatin1String("missing shared script reference"))) {
    return 1;
  }
  if (issue.blocking_stage == BlockingStage::FINAL) return 4;
  return 2;
}

std::vector<SpecValidationIssue> RequestValidation::_get_blocking_request_validation_issues() const {
  // Holding the snapshot keeps the vectors alive while they are walked, even if a run swaps in new
  // findings meanwhile.
  const auto current = findings();
  std::vector<SpecValidationIssue> out;
  for (const auto& [file, issues] : current->by_file) {
    for (const SpecValidationIssue& issue : issues) {
      if (is_blocking(issue)) out.push_back(issue);
    }
  }
  for (const SpecValidationIssue& issue : current->global) {
    if (is_blocking(issue)) out.push_back(issue);
  }
  // The stable sort keeps file findings ahead of global ones within a priority, in the order
  // collected above.
  std::stable_sort(out.begin(), out.end(), [](const SpecValidationIssue& a, const SpecValidationIssue& b) {
    return _get_validation_issue_priority(a) < _get_validation_issue_priority(b);
  });
  return out;
}

std::vector<SpecValidationIssue> RequestValidation::_get_blocking_request_validation_issues_for_file(
    const QString& file_path) const {
  const QString key = request_key(file_path);
  // Global findings have an empty path, so an empty key is turned away before anything is compared
  // with it.
  if (key.isEmpty()) return {};
  std::vector<SpecValidationIssue> out;
  for (const SpecValidationIssue& issue : _get_blocking_request_validation_issues()) {
    // Final-stage findings count for the request as a whole and must not hold up work on a single
    // file.
    if (issue.blocking_stage == BlockingStage::FINAL) continue;
    if (request_key(issue.file_path) == key) out.push_back(issue);
  }
  return out;
}

QStringList RequestValidation::_get_blocking_validation_issues_for_file(const QString& file_path) const {
  const QString key = request_key(file_path);
  if (key.isEmpty()) return {};
  // The refresh has to come before cache_entries() is read below, or the answer could rest on
  // older HTML issues.
  if (deps_.html) deps_.html->_refresh_html_validation_issue_cache();
  QStringList out;
  for (const SpecValidationIssue& issue : _get_blocking_request_validation_issues_for_file(file_path)) {
    const QString text = display(issue);
    if (!out.contains(text)) out << text;
  }
  // HTML issues follow the spec findings, so the spec's repair order leads the list. A text that
  // both sources report appears once.
  if (deps_.html) {
    for (const auto& [file, issues] : deps_.html->cache_entries()) {
      // The cache may spell the file differently from the caller, so its name is normalized before
      // the comparison.
      if (request_key(file) != key) continue;
      for (const QString& issue : issues) {
        if (!issue.isEmpty() && !out.contains(issue)) out << issue;
      }
    }
  }
  return out;
}

bool RequestValidation::_has_unsafe_structural_html_blockers(const QString& file_path,
                                                             const std::optional<QStringList>& blockers) const {
  const QString path = lowered_trimmed(file_path);
  if (!path.endsWith(QLatin1String(".html")) && !path.endsWith(QLatin1String(".htm"))) return false;
  // A given list is used as it is, even when empty; only nullopt starts the lookup and its cache
  // refresh.
  const QStringList list = blockers ? *blockers : _get_blocking_validation_issues_for_file(file_path);
  // One blocker with this text is enough, in whatever letter case it is written.
  return std::any_of(list.begin(), list.end(), [](const QString& blocker) {
    return lowered_trimmed(blocker).contains(QLatin1String("missing semantic"));
  });
}

bool RequestValidation::_can_rewrite_written_file_for_validation(const QString& file_path,
                                                                 const QString& content) const {
  const QString path = lowered_trimmed(file_path);
  // A rewrite needs all of these: a path, a running repair follow-up, a recorded write of this
  // file in the request and a blocker that still stands. A file without blockers is refused, which
  // keeps a repair from touching finished work.
  if (path.isEmpty() || !repair_followup_active() || !deps_.state) return false;
  bool written = false;
  for (const QString& file : deps_.state->task_written_files()) {
    if (common::py_lower(file) == path) {
      written = true;
      break;
    }
  }
  if (!written) return false;
  if (_get_blocking_validation_issues_for_file(path).isEmpty()) return false;
  // Empty content skips this test, so the question can be asked before the new text exists. Text
  // that is given must hold the opening html tag and both closing tags; a page cut off before its
  // end is refused.
  if (path.endsWith(QLatin1String(".html")) && !content.isEmpty()) {
    const QString lowered = content.toLower();
    return lowered.contains(QLatin1String("<html")) && lowered.contains(QLatin1String("</html>")) &&
           lowered.contains(QLatin1String("</body>"));
  }
  return true;
}

void RequestValidation::_track_intent_violation(const QString& reason) const {
  // Tracking is a side matter: an exception derived from std::exception is logged and does not
  // reach the caller that is handling the refusal.
  try {
    if (!deps_.state) return;
    const std::shared_ptr<intent::IntentViolationTracker> tracker = deps_.state->intent_violation_tracker();
    if (!tracker) return;
    const intent::IntentInput intent(deps_.state->last_detected_intent());
    // The violation is recorded first, and the clarification question is asked only when that
    // returns false. Both outcomes end in a log line.
    if (tracker->record_violation(intent, reason)) {
      spdlog::info("Intent auto-reclassification suppressed for '{}' to avoid interrupting execution",
                   tracker->last_intent());
    } else if (tracker->should_request_clarification(intent)) {
      spdlog::info("Intent clarification request suppressed to keep execution on autopilot");
    }
  } catch (const std::exception& e) {
    spdlog::debug("Intent violation tracking failed: {}", e.what());
  }
}

}  // namespace zelo::completion
