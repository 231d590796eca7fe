// The validation run, reading with fallbacks, and the inlining of PHP
// includes. The rules of each page live in workspace_spec_validator_pages.cpp.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/requirements/work_paths.h"
#include "core/requirements/workspace_validator.h"

namespace zelo::requirements {

using common::make_regex;
using common::py_lower;
using common::py_strip;
using common::RegexFlag;

namespace {

// Capture 1 is the path between the quotes. Only a plain quoted path closed by a semicolon
// matches, so include __DIR__ . '/nav.php'; is not recognised and stays in the page text.
const QRegularExpression& include_statement_re() {
  static const QRegularExpression re = make_regex(
      QStringLiteral(R"((?:include_once|include|require_once|require)\s*\(?\s*["']([^"']+)["']\s*\)?\s*;)"),
      RegexFlag::IgnoreCase);
  return re;
}

const QRegularExpression& page_markup_re() {
  static const QRegularExpression re =
      make_regex(QStringLiteral(R"(<!doctype html|<(?:html|head|body|header|footer|nav)\b)"), RegexFlag::IgnoreCase);
  return re;
}

bool ends_with_any(const QString& lowered, const QStringList& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](const QString& s) { return lowered.endsWith(s); });
}

// Turns an unset reader and any exception into "no value", so one unreadable file leads to a
// fallback or a finding and does not end the run.
std::optional<QString> guarded_read(const ReadFileFn& read_file, const QString& path) {
  if (!read_file) return std::nullopt;
  try {
    return read_file(path);
  } catch (const std::exception& e) {
    spdlog::warn("workspace validation: reading {} failed: {}", common::to_utf8(path), e.what());
  } catch (...) {
    spdlog::warn("workspace validation: reading {} failed", common::to_utf8(path));
  }
  return std::nullopt;
}

// Spelling used to compare paths: " Data\Menu.JSON " becomes "data/menu.json".
QString normalized_key(const QString& path) {
  QString v = py_strip(path);
  v.replace(u'\\', u'/');
  return py_lower(v);
}

}  // namespace

// Entries are lower case with their dot because they are matched against the end of a lower-cased
// path.
const QStringList& WorkspaceSpecValidator::_WEB_PAGE_EXTENSIONS() {
  static const QStringList v = {".html", ".htm", ".php", ".jsp", ".asp", ".aspx", ".jsx", ".tsx", ".vue", ".svelte"};
  return v;
}

// Compared with the whole lower-cased stem: "NavBar.php" matches, while "main-nav.php" does not
// and is judged by its content.
const QStringList& WorkspaceSpecValidator::_INLINE_FRAGMENT_BASENAMES() {
  static const QStringList v = {"bottombar", "footer", "head",     "header",   "include",  "includes",
                                "layout",    "layouts", "menu",    "nav",      "navbar",   "partial",
                                "partials",  "sidebar", "template", "templates", "topbar"};
  return v;
}

// Every finding built here is a blocking error, so blocking_issues keeps it; only the stage
// varies.
SpecValidationIssue WorkspaceSpecValidator::_issue(const QString& file_path, const QString& message,
                                                   const QString& suggestion, BlockingStage blocking_stage) {
  SpecValidationIssue issue;
  issue.severity = IssueSeverity::ERROR;
  issue.message = message;
  issue.file_path = file_path;
  issue.suggestion = suggestion;
  issue.blocking = true;
  issue.blocking_stage = blocking_stage;
  return issue;
}

// The path as given is tried first, and the fallbacks run only with a specification. An empty file
// counts as found, since the test is whether a text came back, not how long it is.
std::optional<QString> WorkspaceSpecValidator::_safe_read(const ReadFileFn& read_file, const QString& path,
                                                          const RequestSpec* spec) {
  if (auto text = guarded_read(read_file, path)) return text;
  if (spec == nullptr) return std::nullopt;
  QString target = normalized_key(path);
  qsizetype lead = 0;
  while (lead < target.size() && target.at(lead) == u'/') ++lead;
  target.remove(0, lead);
  const QString name = posix_basename(target);
  if (name.isEmpty()) return std::nullopt;
  for (const QString& entry : spec->required_files) {
    const QString key = normalized_key(entry);
    // An entry with the same key counts as the path already tried. Only the same file name in
    // another place is read: for "menu.json", a required "api/menu.json" qualifies.
    if (key == target || posix_basename(key) != name) continue;
    if (auto text = guarded_read(read_file, entry)) return text;
  }
  // Leading slashes are gone and the name is lower-cased by now, so "/Menu.json" is looked up as
  // "data/menu.json".
  if (!target.contains(u'/') && name.endsWith(QStringLiteral(".json"))) {
    if (auto text = guarded_read(read_file, QStringLiteral("data/") + name)) return text;
  }
  return std::nullopt;
}

// Tries three readings of an include in turn: relative to the including file, as written, and by
// file name alone. Only a path held in `file_contents` is returned, so the caller can look the
// result up directly.
std::optional<QString> WorkspaceSpecValidator::_resolve_include_path(const QString& source_path,
                                                                     const QString& include_target,
                                                                     const KeptFiles& file_contents) {
  QString target = py_strip(include_target);
  target.replace(u'\\', u'/');
  if (target.isEmpty()) return std::nullopt;
  // A path built at run time cannot be followed.
  for (const char* marker : {"$", "{", "}", "?>", "<?"}) {
    if (target.contains(QLatin1String(marker))) return std::nullopt;
  }
  while (target.startsWith(QStringLiteral("./"))) target.remove(0, 2);
  const QString folder = posix_dirname(py_strip(source_path));
  // From "pages/about.php", "../inc/nav.php" joins to "pages/../inc/nav.php" and normalises to
  // "inc/nav.php". For a source without a folder the target is used as written.
  const QString candidate = folder.isEmpty() ? target : posix_normpath(posix_join(folder, target));
  if (file_contents.contains(candidate)) return candidate;
  if (file_contents.contains(target)) return target;
  // Last resort, ignoring folder and case: if several kept files share the name, the first in the
  // order of paths() wins.
  const QString name = py_lower(posix_basename(target));
  for (const QString& kept : file_contents.paths()) {
    if (py_lower(posix_basename(kept)) == name) return kept;
  }
  return std::nullopt;
}

// The name decides first, so "inc/header.php" counts even when it is empty. Any other file needs
// page markup in its content, which keeps includes that hold only code out of the page.
bool WorkspaceSpecValidator::_should_inline_template_fragment(const QString& path, const QString& content) {
  const QString stem = py_lower(file_stem(any_sep_basename(py_strip(path))));
  if (_INLINE_FRAGMENT_BASENAMES().contains(stem)) return true;
  if (content.isEmpty()) return false;
  return common::re_search(page_markup_re(), content, 0, u"a project page").hasMatch();
}

QString WorkspaceSpecValidator::_build_effective_page_content(const QString& path, const KeptFiles& file_contents,
                                                              const QStringList& visited) {
  const QString key = py_strip(path);
  const QString* content = file_contents.find(key);
  if (content == nullptr || content->isEmpty()) return QString();
  if (visited.contains(key)) return QString();  // an include cycle contributes nothing
  // Each level gets its own copy of the chain, so only ancestors count as visited: a fragment
  // included twice by one page is inlined twice, while a file that includes itself, directly or
  // through others, stops.
  QStringList chain = visited;
  chain.append(key);

  QString out;
  qsizetype last = 0;
  for (const auto& m : common::re_find_all(include_statement_re(), *content, u"a project page").matches) {
    const std::optional<QString> resolved = _resolve_include_path(key, m.captured(1), file_contents);
    // Skipping without moving `last` leaves the include statement in the output, because the next
    // copied piece starts before it.
    if (!resolved) continue;
    const QString* fragment = file_contents.find(*resolved);
    if (fragment == nullptr || !_should_inline_template_fragment(*resolved, *fragment)) continue;
    out.append(content->mid(last, m.capturedStart() - last));
    out.append(_build_effective_page_content(*resolved, file_contents, chain));
    last = m.capturedEnd();
  }
  out.append(content->mid(last));
  return out;
}

// Recognises and resolves includes just as the inlining does, but goes one level deep and lists
// each fragment once, in order of first use.
std::vector<QString> WorkspaceSpecValidator::_find_inline_fragment_paths(const QString& source_path,
                                                                         const QString& content,
                                                                         const KeptFiles& file_contents) {
  std::vector<QString> out;
  for (const auto& m : common::re_find_all(include_statement_re(), content, u"a project page").matches) {
    const std::optional<QString> resolved = _resolve_include_path(source_path, m.captured(1), file_contents);
    if (!resolved || std::find(out.begin(), out.end(), *resolved) != out.end()) continue;
    const QString* fragment = file_contents.find(*resolved);
    if (fragment != nullptr && _should_inline_template_fragment(*resolved, *fragment)) out.push_back(*resolved);
  }
  return out;
}

// Reads the required files first, because the page list, the inlining and the script check all
// draw on that one set. The page loop then gathers titles, navigation and selectors, which the
// comparisons after it need, so the passes cannot be reordered freely.
WorkspaceValidationReport WorkspaceSpecValidator::validate(const RequestSpec* spec,
                                                           const ReadFileFn& read_file) const {
  WorkspaceValidationReport report;
  if (spec == nullptr || !spec->is_active()) return report;
  auto& issues = report.issues;

  KeptFiles file_contents;
  for (const QString& path : spec->required_files) {
    if (auto text = _safe_read(read_file, path, spec)) {
      // Stored under the path from the specification even when a fallback supplied the text, so
      // later lookups by that path succeed.
      file_contents.insert(path, *text);
    } else {
      issues.push_back(_issue(path, QStringLiteral("Required file is missing"),
                              QStringLiteral("Create the file before finishing"), BlockingStage::FINAL));
    }
  }

  QStringList web_files;
  for (const QString& path : file_contents.paths()) {
    if (ends_with_any(py_lower(path), _WEB_PAGE_EXTENSIONS())) web_files.append(path);
  }
  QStringList page_targets;
  // A listed page becomes a target only if it was read and has a web page extension.
  for (const QString& path : spec->required_html_files) {
    if (web_files.contains(path)) page_targets.append(path);
  }
  // With no listed page available, every web page that was read is checked instead.
  if (page_targets.isEmpty()) page_targets = web_files;

  std::vector<QString> effective;
  effective.reserve(page_targets.size());
  for (const QString& page : page_targets) effective.push_back(_build_effective_page_content(page, file_contents));

  // The minimum is two pages, or the number listed if that is higher: four listed and three
  // available gives 3 < 4 and a finding; none listed and one available gives 1 < 2 and a finding.
  if (spec->require_multi_page &&
      page_targets.size() < std::max<qsizetype>(2, spec->required_html_files.size())) {
    issues.push_back(_issue(QString(),
                            QStringLiteral("Multi-page requirement is not satisfied; required HTML pages are missing"),
                            QStringLiteral("Create every required HTML page before finishing"),
                            BlockingStage::FINAL));
  }

  std::vector<std::pair<QString, QStringList>> titles;  // title -> pages, in first-use order
  std::vector<std::pair<QString, QStringList>> signatures;  // page -> navigation signature
  SelectorSets selectors;
  for (qsizetype i = 0; i < page_targets.size(); ++i) {
    const QString& page = page_targets.at(i);
    const QString& content = effective.at(i);
    // A page on which a search could not finish is not judged at all: a
    // finding drawn from half a search would send the repair after a fault
    // that may not exist (the user is told through the search's notice).
    const auto failures_before = common::regex_failures_on_this_thread();
    // All results of the page stay in locals until the failure counter is compared, so a skipped
    // page leaves nothing in the findings, titles, signatures or selectors. A new search on the
    // page belongs before that comparison, or its failure goes unnoticed.
    auto page_issues = _validate_html_file(*spec, page, content, file_contents);
    const QString title = _extract_title(content);
    const QStringList signature = _normalize_nav_signature(_extract_nav_signature(content));
    const SelectorSets page_selectors = _extract_html_selectors(content);
    if (common::regex_failures_on_this_thread() != failures_before) {
      spdlog::warn("[validation] Page {} was not checked: a search in it could not finish", page.toStdString());
      continue;
    }
    for (auto& issue : page_issues) issues.push_back(std::move(issue));
    // Titles are compared exactly, so "Home" and "home" differ; a page without a title takes no
    // part in the duplicate check.
    if (!title.isEmpty()) {
      auto it = std::find_if(titles.begin(), titles.end(), [&](const auto& t) { return t.first == title; });
      if (it == titles.end()) {
        titles.push_back({title, {page}});
      } else {
        it->second.append(page);
      }
    }
    // A page without navigation links is left out, so it is neither the reference nor reported as
    // inconsistent.
    if (!signature.isEmpty()) signatures.push_back({page, signature});
    // Selectors are pooled over the pages because each shared script is checked once against all
    // of them.
    selectors.classes.insert(page_selectors.classes.begin(), page_selectors.classes.end());
    selectors.ids.insert(page_selectors.ids.begin(), page_selectors.ids.end());
  }

  if (spec->require_unique_titles) {
    for (const auto& [title, pages] : titles) {
      if (pages.size() < 2) continue;
      QStringList sorted = pages;
      std::sort(sorted.begin(), sorted.end(), code_point_less);
      // Every page of the group gets the same text, its own path included. Passing both values in
      // one arg call keeps a "%2" inside a title from being taken for the second placeholder.
      const QString message = QStringLiteral("Duplicate <title> across pages: '%1' also used in %2")
                                  .arg(title, sorted.join(QStringLiteral(", ")));
      for (const QString& page : pages) {
        issues.push_back(_issue(page, message, QStringLiteral("Give every page a unique title"),
                                BlockingStage::FINAL));
      }
    }
  }

  if (spec->require_consistent_navigation && signatures.size() > 1) {
    // The page whose path sorts first becomes the reference, whatever order the specification
    // lists. If only a.html differs among a.html, b.html and c.html, the findings therefore go to
    // b.html and c.html.
    std::stable_sort(signatures.begin(), signatures.end(),
                     [](const auto& a, const auto& b) { return code_point_less(a.first, b.first); });
    const QStringList& reference = signatures.front().second;
    for (std::size_t i = 1; i < signatures.size(); ++i) {
      // The lists are compared element by element, so the same links in another order count as a
      // difference.
      if (signatures[i].second == reference) continue;
      issues.push_back(_issue(signatures[i].first, QStringLiteral("Navigation links are inconsistent with other pages"),
                              QStringLiteral("Keep the same navigation structure on every page"),
                              BlockingStage::FINAL));
    }
  }

  // Runs last because it needs the selectors of all the judged pages; a script whose text was not
  // read is passed over here.
  for (const QString& script : spec->shared_js_files) {
    if (const QString* text = file_contents.find(script)) {
      for (auto& issue : _validate_shared_js_contract(script, *text, selectors.classes, selectors.ids)) {
        issues.push_back(std::move(issue));
      }
    }
  }
  return report;
}

}  // namespace zelo::requirements
