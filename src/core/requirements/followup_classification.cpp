/*
 * Compares a prompt with the fixed openings and works out which files a follow-up may touch. Each
 * path passes through followup_file_key first, so comparisons ignore case and outer blanks, and a
 * blank path drops out instead of matching something. The functions share no state and call each
 * other only for keys, so a caller carries a working set or scope from one step to the next.
 */
#include "core/requirements/followup_classification.h"

#include "core/common/text_utils.h"
#include "core/requirements/followup_prompts.h"

namespace zelo::requirements {

using common::py_lower;
using common::py_strip;

namespace {

template <std::size_t N>
bool begins_with_any(const QString& text, const std::array<QStringView, N>& openings) {
  for (QStringView opening : openings) {
    if (text.startsWith(opening)) return true;
  }
  return false;
}

void add_keys(std::set<QString>& into, const QStringList& paths) {
  for (const QString& path : paths) {
    const QString key = followup_file_key(path);
    if (!key.isEmpty()) into.insert(key);
  }
}

// Unlike add_keys this keeps order and duplicates, so its length is not a count of distinct files.
QStringList keys_in_order(const QStringList& paths) {
  QStringList out;
  for (const QString& path : paths) {
    const QString key = followup_file_key(path);
    if (!key.isEmpty()) out.append(key);
  }
  return out;
}

// Without a separator lastIndexOf gives -1, so mid(0) returns the whole path. On Windows the later
// separator wins: "a/b\c.js" gives "c.js", while elsewhere the backslash belongs to the name and
// the result is "b\c.js".
QString base_name(const QString& path, config::HostPlatform platform) {
  qsizetype cut = path.lastIndexOf(u'/');
  if (platform == config::HostPlatform::windows) cut = std::max<qsizetype>(cut, path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

}  // namespace

FollowupPromptClassification classify_followup_prompt(const std::optional<QString>& prompt) {
  const QString text = prompt.value_or(QString());
  FollowupPromptClassification out;
  bool exact = false;
  // Equality is tested apart from the openings because "File read. Continue." followed by more
  // words must not count as a follow-up.
  for (QStringView whole : SYSTEM_FOLLOWUP_EXACT_PROMPTS) exact = exact || text == whole;
  out.is_system_followup = exact || begins_with_any(text, SYSTEM_FOLLOWUP_PREFIXES);
  if (begins_with_any(text, VALIDATION_REPAIR_PREFIXES)) out.followup_type = FollowupType::VALIDATION_REPAIR;
  return out;
}

QString followup_file_key(const QString& path) { return py_lower(py_strip(path)); }

RequestSpecSharedFiles get_request_spec_shared_files(const RequestSpec* spec) {
  if (spec == nullptr || !spec->is_active()) return {};
  return {keys_in_order(spec->required_html_files), keys_in_order(spec->shared_css_files),
          keys_in_order(spec->shared_js_files)};
}

std::set<QString> get_repair_working_set_files(const RepairWorkingSetArgs& args) {
  std::set<QString> out;
  const QString target = followup_file_key(args.primary_target);
  if (!target.isEmpty()) out.insert(target);
  add_keys(out, args.blocker_files);
  add_keys(out, args.missing_required_files);
  // The target's own kind is left out: "app.js" brings in the pages and stylesheets but not the
  // other scripts. A target of another kind, such as "api.php", adds no shared files here.
  const bool js_target = target.endsWith(QStringLiteral(".js"));
  if (js_target) {
    add_keys(out, args.html_files);
    add_keys(out, args.css_files);
  } else if (target.endsWith(QStringLiteral(".css"))) {
    add_keys(out, args.html_files);
    add_keys(out, args.js_files);
  } else if (target.endsWith(QStringLiteral(".html")) || target.endsWith(QStringLiteral(".htm"))) {
    add_keys(out, args.css_files);
    add_keys(out, args.js_files);
  }
  // A placeholder continuation adds the pages whatever the target is, so a page target gets the
  // other pages too.
  if (args.is_placeholder_continuation) {
    add_keys(out, args.html_files);
    if (js_target) add_keys(out, args.css_files);
  }
  return out;
}

std::set<QString> get_followup_allowed_target_files(const FollowupAllowedTargetArgs& args) {
  if (!args.is_system_followup) return {};
  const QString target = followup_file_key(args.primary_target);
  // This check comes before the repair branch, so a blank target gives an empty result even when a
  // working set was passed.
  if (target.isEmpty()) return {};
  if (py_lower(py_strip(args.orchestration_mode_label)) == QStringLiteral("repair")) {
    std::set<QString> working_set;
    add_keys(working_set, args.repair_working_set);
    // A working set holding only blank paths yields no keys and falls back to the single target.
    if (!working_set.empty()) return working_set;
  }
  return {target};
}

bool is_followup_file_in_allowed_scope(const QString& file_path, const QStringList& allowed_files,
                                       config::HostPlatform platform) {
  const QString key = followup_file_key(file_path);
  if (key.isEmpty()) return false;
  const QStringList allowed = keys_in_order(allowed_files);
  if (allowed.contains(key)) return true;
  // Count distinct keys: the same file listed twice is still one file.
  const std::set<QString> distinct(allowed.begin(), allowed.end());
  // With several allowed files a bare name could mean more than one of them, so only the full key
  // counts. With "src/app.js" as the only entry, "app.js" is accepted. An empty list ends here
  // with false.
  if (distinct.size() != 1) return false;
  return base_name(key, platform) == base_name(*distinct.begin(), platform);
}

bool is_followup_file_in_allowed_scope(const QString& file_path, const std::set<QString>& allowed_files,
                                       config::HostPlatform platform) {
  return is_followup_file_in_allowed_scope(file_path, QStringList(allowed_files.begin(), allowed_files.end()),
                                           platform);
}

PlaceholderFollowupMode determine_placeholder_followup_mode(const PlaceholderFollowupArgs& args) {
  constexpr auto fill = PlaceholderFollowupMode::FILL, repair = PlaceholderFollowupMode::REPAIR;
  // Tested first: without unfilled placeholders the answer is fill, even if validation issues are
  // pending.
  if (!args.has_unfilled_placeholders) return fill;
  const bool reason_given = !py_strip(args.last_blocked_write_reason).isEmpty() ||
                            !py_strip(args.last_blocked_search_replace_reason).isEmpty() ||
                            !py_strip(args.last_validation_read_block_reason).isEmpty();
  if (args.has_pending_validation_issues || reason_given) return repair;
  // The name follows the first ": ", so "app.js: JS_PLACEHOLDER_1" gives "JS_PLACEHOLDER_1"; text
  // without that separator is taken whole.
  const qsizetype colon = args.next_placeholder.indexOf(QStringLiteral(": "));
  const QString name = colon >= 0 ? args.next_placeholder.mid(colon + 2) : args.next_placeholder;
  // A placeholder block reason leads to repair only for script placeholders; for other names it is
  // ignored and the mode stays fill.
  if (name.contains(QStringLiteral("JS_PLACEHOLDER")) && !py_strip(args.last_placeholder_block_reason).isEmpty()) {
    return repair;
  }
  return fill;
}

}  // namespace zelo::requirements
