/*
 * Decides, before a write reaches the disk, whether the new content must be refused, with an empty
 * string meaning that it may pass. The request-spec gate moves from the content alone to its
 * surroundings: code validator, PHP function checks against the support files, then links between
 * the pages of a multi-page request. The first finding ends the chain and becomes the reason. No
 * state is kept between calls: the project files and the active spec are read anew whenever a
 * check needs them. A std::exception in a check is logged and counts as a pass.
 */
#include "core/completion/write_preflight_gates.h"

#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/completion/write_preflight_validator_slot.h"
#include "core/common/text_utils.h"
#include "core/completion/project_file_reads.h"
#include "core/completion/write_gate_rules.h"
#include "core/logging/qstring_format.h"
#include "core/requirements/workspace_validator.h"

namespace zelo::completion {

WritePreflightGates::WritePreflightGates(WritePreflightGatesDeps deps) : deps_(std::move(deps)) {}

bool WritePreflightGates::unblocked() const { return unblocked_mode_on(deps_.unblocked_mode); }

QString WritePreflightGates::_should_block_partial_web_recovery(const QString& file_path,
                                                                const QString& content) const {
  if (unblocked()) return {};
  try {
    // The namespace prefix is needed: without it the name would resolve to this member and the
    // call would recurse without end.
    return completion::_should_block_partial_web_recovery(file_path, content);
  } catch (const std::exception& e) {
    spdlog::error("Partial web recovery check failed for {}: {}", file_path, e.what());
    return {};
  }
}

QStringList WritePreflightGates::_get_unknown_php_function_calls(const QString& file_path,
                                                                 const QString& content) const {
  // Normalises the path itself because callers may pass it raw: " Menu.PHP " still counts as PHP.
  if (!common::py_lower(common::py_strip(file_path)).endsWith(QLatin1String(".php"))) return {};
  std::set<QString> known;
  for (const char* support : {"functions.php", "header.php", "footer.php"}) {
    const std::optional<QString> text = read_project_file(deps_.files, QString::fromLatin1(support));
    // A support file that is missing or empty just adds no names to the known set.
    if (!text || text->isEmpty()) continue;
    const std::set<QString> defined = _extract_php_function_names(*text);
    known.insert(defined.begin(), defined.end());
  }
  return unknown_php_helper_calls(content, known);
}

QString WritePreflightGates::_get_request_spec_write_block_reason(const QString& file_path,
                                                                  const QString& content) const {
  if (unblocked()) return {};
  const QString path = common::py_strip(file_path);
  // Blank content passes here, before the validator could judge it.
  if (path.isEmpty() || common::py_strip(content).isEmpty()) return {};
  const QString lowered = common::py_lower(path);
  try {
    if (deps_.validator) {
      const auto issues = deps_.validator->get_write_preflight_validator().validate_code(content, path);
      for (const auto& issue : issues) {
        // Only errors refuse; lesser severities are skipped. The severity is compared trimmed and
        // in lower case, so " Error" counts too.
        if (common::py_lower(common::py_strip(issue.severity)) != QLatin1String("error")) continue;
        const QString message = common::py_strip(issue.message);
        // An error without a message needs this fixed text, since an empty reason would let the
        // write pass.
        return message.isEmpty() ? QStringLiteral("Generated content failed validation") : message;
      }
    }
    if (lowered.endsWith(QLatin1String(".php"))) {
      // Only the first name is reported, and duplicates come before unknown calls, so a file with
      // both problems is refused for the duplicate.
      if (const QStringList duplicates = _get_duplicate_php_function_names(content); !duplicates.isEmpty()) {
        return QStringLiteral("Duplicate PHP function definitions: ") + duplicates.front();
      }
      if (const QStringList unknown = _get_unknown_php_function_calls(path, content); !unknown.isEmpty()) {
        return QStringLiteral("Undefined PHP function call: ") + unknown.front();
      }
    }
  } catch (const std::exception& e) {
    // The checks above read only the content and the support files; a
    // failure there is ours, not the model's: the write goes on.
    spdlog::error("Write preflight check failed for '{}': {}", path, e.what());
    return {};
  }
  // Stands outside the try block because navigation_refusal catches its own failures and logs them
  // at debug level.
  return navigation_refusal(path, content);
}

QString WritePreflightGates::navigation_refusal(const QString& path, const QString& content) const {
  try {
    // Without a state there is no spec, and the page passes.
    const auto spec = deps_.state ? deps_.state->active_request_spec() : nullptr;
    if (!spec || !spec->is_active() || !spec->require_multi_page) return {};
    const QString lowered = common::py_lower(path);
    if (!has_web_page_extension(lowered)) return {};
    bool listed = false;
    // Only pages the spec names are judged. Both sides are lower-cased, so a listed " About.html"
    // matches the path "about.html".
    for (const QString& page : spec->required_html_files) {
      if (common::py_lower(common::py_strip(page)) == lowered) {
        listed = true;
        break;
      }
    }
    if (!listed) return {};
    // Models the project as it would look after this write: the new content takes the place of the
    // target, and the other required files come from disk. Those that cannot be read are left out.
    requirements::KeptFiles pages;
    for (const QString& entry : spec->required_files) {
      const QString required = common::py_strip(entry);
      if (required.isEmpty()) continue;
      if (common::py_lower(required) == lowered) {
        // Keyed by the spec's spelling, which may differ in case from the path being written.
        pages.insert(required, content);
        continue;
      }
      if (const std::optional<QString> text = read_project_file(deps_.files, required)) pages.insert(required, *text);
    }
    // The page was found in required_html_files, but the map is filled from required_files. A page
    // named only in the first list is added here under its own path.
    bool present = false;
    for (const QString& key : pages.paths()) {
      if (common::py_lower(key) == lowered) present = true;
    }
    if (!present) pages.insert(path, content);
    // The validator needs the key exactly as stored: for the path "about.php" and a required
    // "About.php", page_key becomes "About.php".
    QString page_key = path;
    for (const QString& key : pages.paths()) {
      if (common::py_lower(key) == lowered) page_key = key;
    }
    // Links are judged on the page with its includes inlined, so a menu kept in a shared header
    // counts for the page.
    const QString effective = requirements::WorkspaceSpecValidator::_build_effective_page_content(page_key, pages);
    const auto issues = requirements::WorkspaceSpecValidator::_validate_multi_page_nav_links(page_key, effective);
    if (issues.empty()) return {};
    return common::py_strip(issues.front().message);
  } catch (const std::exception& e) {
    spdlog::debug("Request spec write preflight skipped for '{}': {}", path, e.what());
    return {};
  }
}

}  // namespace zelo::completion
