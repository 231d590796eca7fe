/*
 * Keeps prompt templates in memory, starting from the built-in records and laying saved overrides
 * over them, and turns a prompt into its run-time text. Loading puts the built-ins in first and
 * then applies one override file, because the loader treats an id already in the map as a partial
 * change and an unknown id as a complete new record. Edits stay in memory until save_config
 * compares the map with a fresh built-in set and writes the differences. A file that fails to load
 * is recorded in unreadable_, which save_config checks before it replaces or deletes anything at
 * that path.
 */
#include "core/config/prompt_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <spdlog/spdlog.h>

#include "core/common/json_io.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/config/app_paths.h"
#include "core/config/builtin_prompts.h"
#include "core/config/console_notice.h"
#include "core/logging/qstring_format.h"

namespace zelo::config {
namespace {

using common::ordered_json;

// Joins with exactly one separator by cutting trailing ones off the base first: "/home/u//" and
// ".config" give "/home/u/.config". The loop stops at one character so that the root "/" survives
// and gives "/.config".
QString join_dir(QString base, const QString& name, HostPlatform platform) {
  const QString seps = platform == HostPlatform::windows ? QStringLiteral("/\\") : QStringLiteral("/");
  while (base.size() > 1 && seps.contains(base.back())) base.chop(1);
  const QChar sep = platform == HostPlatform::windows ? QChar('\\') : QChar('/');
  // Must come before the next line, since back() needs a string that is not empty.
  if (base.isEmpty()) return name;
  return seps.contains(base.back()) ? base + name : base + sep + name;
}

// Two spellings of one path, such as "a/../b.json" and "b.json", get the same key. The comparison
// works on the text of the absolute path, so symbolic links are not resolved and the file need not
// exist.
QString same_file_key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QStringList json_string_list(const ordered_json& value, const QString& where) {
  // A null counts as an empty list, so "tags": null in an override clears the tags of a built-in
  // prompt.
  if (value.is_null()) return {};
  if (!value.is_array()) throw std::runtime_error(where.toStdString() + ": tags must be a list");
  QStringList out;
  for (const auto& tag : value) {
    if (!tag.is_string()) throw std::runtime_error(where.toStdString() + ": tags must be texts");
    out.append(QString::fromStdString(tag.get<std::string>()));
  }
  return out;
}

QString json_text(const ordered_json& value, const QString& where, const char* member) {
  if (!value.is_string()) throw std::runtime_error(where.toStdString() + ": " + member + " must be a text");
  return QString::fromStdString(value.get<std::string>());
}

bool json_flag(const ordered_json& value, const QString& where, const char* member) {
  if (!value.is_boolean()) throw std::runtime_error(where.toStdString() + ": " + member + " must be true or false");
  return value.get<bool>();
}

ordered_json tags_json(const QStringList& tags) {
  ordered_json out = ordered_json::array();
  for (const QString& t : tags) out.push_back(t.toStdString());
  return out;
}

// A record defined only by the override file: every field by name; name,
// description, category and content are required and nothing else is known.
PromptConfig prompt_from_json(const QString& id, const ordered_json& item) {
  const QString where = QStringLiteral("prompt '%1'").arg(id);
  static const std::vector<std::string> known = {"name",    "description", "category", "content",
                                                 "is_active", "is_editable", "tags"};
  // Unknown members are looked for first, so a misspelt "contnt" is reported under that spelling
  // and not as a missing "content".
  for (auto it = item.begin(); it != item.end(); ++it) {
    if (std::find(known.begin(), known.end(), it.key()) == known.end())
      throw std::runtime_error(where.toStdString() + ": unknown member '" + it.key() + "'");
  }
  // The reads below use operator[] on a const object, which is undefined for an absent key, so
  // presence has to be settled here.
  for (const char* required : {"name", "description", "category", "content"}) {
    if (!item.contains(required))
      throw std::runtime_error(where.toStdString() + ": missing member '" + required + "'");
  }
  PromptConfig p;
  p.name = json_text(item["name"], where, "name");
  p.description = json_text(item["description"], where, "description");
  p.category = json_text(item["category"], where, "category");
  p.content = json_text(item["content"], where, "content");
  // The three optional members keep the defaults of PromptConfig when they are absent.
  if (item.contains("is_active")) p.is_active = json_flag(item["is_active"], where, "is_active");
  if (item.contains("is_editable")) p.is_editable = json_flag(item["is_editable"], where, "is_editable");
  if (item.contains("tags")) p.tags = json_string_list(item["tags"], where);
  return p;
}

}  // namespace

// Takes the platform, environment and home folder as arguments, so the path for one platform can
// be worked out on another. The explicit folder is returned without the application folder
// appended; the other branches get it from the last line.
QString user_config_dir_for(HostPlatform platform, const EnvLookup& env, const QString& home) {
  const QString explicit_dir = env("ZELOAIEDITOR_USER_DIR");
  if (!explicit_dir.isEmpty()) return explicit_dir;
  QString base;
  if (platform == HostPlatform::windows) {
    base = env("APPDATA");
    if (base.isEmpty()) base = home;
  } else {
    base = env("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = join_dir(home, QStringLiteral(".config"), platform);
  }
  return join_dir(base, QString::fromUtf8(PROMPT_APP_DIRNAME), platform);
}

QString _get_user_config_dir(HostPlatform platform) {
  // qEnvironmentVariable gives an empty string for an unset variable, which is what EnvLookup
  // promises.
  return user_config_dir_for(
      platform, [](const char* name) { return qEnvironmentVariable(name); }, QDir::homePath());
}

QString _get_default_prompt_override_file(HostPlatform platform) {
  return join_dir(_get_user_config_dir(platform), QString::fromUtf8(PROMPT_OVERRIDE_FILENAME), platform);
}

PromptManager::PromptManager(std::optional<QString> config_file_arg, bool load_saved_config,
                             std::optional<QString> legacy_config_file_arg, HostPlatform platform)
    : platform_(platform) {
  // An explicit config file without a legacy argument leaves legacy_config_file unset, so such a
  // manager reads and removes no file but its own.
  const bool default_path = !config_file_arg.has_value();
  config_file = default_path ? _get_default_prompt_override_file(platform) : *config_file_arg;
  if (legacy_config_file_arg.has_value()) {
    legacy_config_file = legacy_config_file_arg;
  } else if (default_path) {
    legacy_config_file = QDir(get_app_dir()).filePath(QString::fromUtf8(LEGACY_PROMPT_CONFIG_FILENAME));
  }
  // The built-ins have to be in place before load_config, which looks each id up in them. With
  // load_saved_config set, construction can also write to disk, because loading a legacy file
  // saves it to the new place.
  load_default_prompts();
  if (load_saved_config) load_config();
}

void PromptManager::load_default_prompts() {
  // Clearing the map invalidates every record pointer handed out earlier by get_prompt or the list
  // methods.
  prompts.clear();
  for (auto& [id, prompt] : builtin_prompt_set(platform_)) prompts.insert_or_assign(id, std::move(prompt));
  recompute_categories();
}

// Lists each category once, in the order of its first prompt: prompts in A, B, A give A, B.
void PromptManager::recompute_categories() {
  categories.clear();
  for (const auto& [id, prompt] : prompts)
    if (!categories.contains(prompt.category)) categories.append(prompt.category);
}

PromptConfig* PromptManager::get_prompt(const QString& name) { return prompts.find(name); }
const PromptConfig* PromptManager::get_prompt(const QString& name) const { return prompts.find(name); }

// Searches the built-in set and not the live map, so it still answers for a prompt that was edited
// or deleted.
std::optional<PromptConfig> PromptManager::get_default_prompt(const QString& name) const {
  for (auto& [id, prompt] : builtin_prompt_set(platform_))
    if (id == name) return prompt;
  return std::nullopt;
}

std::optional<QString> PromptManager::build_runtime_prompt_content(const QString& name) const {
  const PromptConfig* prompt = prompts.find(name);
  // An inactive prompt yields nothing, even when the prompts in its bundle are active.
  if (prompt == nullptr || !prompt->is_active) return std::nullopt;
  QStringList sections;
  const QString own = common::py_strip(prompt->content);
  // Empty own content does not end the build: the bundle parts alone can still form the text.
  if (!own.isEmpty()) sections.append(own);
  for (const auto& [bundle_id, parts] : RUNTIME_PROMPT_BUNDLES) {
    if (bundle_id != name) continue;
    for (const QString& part_id : parts) {
      const PromptConfig* part = prompts.find(part_id);
      // A part that was deleted or switched off is skipped without an error. With own text "A",
      // parts "B" and " C " active and the middle one inactive, the result is "A", "B" and "C"
      // separated by blank lines.
      if (part == nullptr || !part->is_active) continue;
      const QString text = common::py_strip(part->content);
      if (!text.isEmpty()) sections.append(text);
    }
  }
  if (sections.isEmpty()) return std::nullopt;
  return sections.join(QStringLiteral("\n\n"));
}

// Copies the text between replaced placeholders and the values in turn, with `last` marking the
// end of what is already written. For "{a} {b}" with only a = "{b}" given, the first match writes
// "{b}" and sets last to 3, the second is skipped, and the tail " {b}" completes "{b} {b}".
QString PromptManager::render_prompt_template(const QString& template_text, const PromptValues& values) {
  static const QRegularExpression placeholder = common::make_regex(QString::fromUtf8(PROMPT_PLACEHOLDER_PATTERN));
  QString out;
  out.reserve(template_text.size());
  qsizetype last = 0;
  auto it = placeholder.globalMatch(template_text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const auto value = values.find(m.captured(1));
    // Leaving `last` where it is makes the unknown placeholder part of the next copied stretch.
    if (value == values.end()) continue;
    out += QStringView(template_text).mid(last, m.capturedStart(0) - last);
    if (value->second.has_value()) out += *value->second;
    last = m.capturedEnd(0);
  }
  out += QStringView(template_text).mid(last);
  return out;
}

// Values are filled in after the bundle is joined, so placeholders in the appended parts are
// replaced as well.
std::optional<QString> PromptManager::render_runtime_prompt(const QString& name, const PromptValues& values) const {
  const auto content = build_runtime_prompt_content(name);
  if (!content.has_value()) return std::nullopt;
  return render_prompt_template(*content, values);
}

// The pointers lead into the live map, so adding or deleting a prompt, or reloading, makes the
// returned list unusable.
PromptRefs PromptManager::get_prompts_by_category(const QString& category) {
  PromptRefs out;
  for (auto& [id, prompt] : prompts)
    if (prompt.category == category) out.emplace_back(id, &prompt);
  return out;
}

// Changes the record in memory only; save_config makes it last. Without is_active the flag keeps
// its value.
bool PromptManager::update_prompt(const QString& name, const QString& content, std::optional<bool> is_active) {
  PromptConfig* prompt = prompts.find(name);
  if (prompt == nullptr) return false;
  prompt->content = content;
  if (is_active.has_value()) prompt->is_active = *is_active;
  return true;
}

void PromptManager::add_prompt(const PromptConfig& prompt) {
  // An id already present has its record replaced in place, keeping its position in the map.
  prompts.insert_or_assign(prompt.name, prompt);
  if (!categories.contains(prompt.category)) categories.append(prompt.category);
}

bool PromptManager::delete_prompt(const QString& name) {
  const PromptConfig* prompt = prompts.find(name);
  if (prompt == nullptr || !prompt->is_editable) return false;
  return prompts.erase(name);
}

PromptRefs PromptManager::search_prompts(const QString& query) {
  // An empty query matches every prompt, since every string contains the empty one.
  const QString needle = common::py_lower(query);
  PromptRefs out;
  for (auto& [id, prompt] : prompts) {
    bool hit = common::py_lower(prompt.name).contains(needle) ||
               common::py_lower(prompt.description).contains(needle) ||
               common::py_lower(prompt.content).contains(needle);
    // Tags are tried only when the three text fields gave no hit, and the loop ends at the first
    // matching tag.
    for (qsizetype i = 0; !hit && i < prompt.tags.size(); ++i) hit = common::py_lower(prompt.tags[i]).contains(needle);
    if (hit) out.emplace_back(id, &prompt);
  }
  return out;
}

PromptRefs PromptManager::get_active_prompts() {
  PromptRefs out;
  for (auto& [id, prompt] : prompts)
    if (prompt.is_active) out.emplace_back(id, &prompt);
  return out;
}

// Unsaved edits are lost, because the built-ins replace the whole map before the file is read
// again.
PromptManager& PromptManager::reload() {
  load_default_prompts();
  load_config();
  return *this;
}

void PromptManager::reset_to_defaults() { load_default_prompts(); }

std::optional<QString> PromptManager::clear_saved_config(bool remove_legacy) {
  std::optional<QString> kept;
  // Success is judged by whether the file is still there and not by the result of remove, which is
  // also false for a file that never existed. Only the first surviving file is kept in `kept`, but
  // a failure on the first does not stop the second attempt.
  const auto remove = [&kept](const QString& file) {
    if (file.isEmpty()) return;
    QFile::remove(file);
    if (!kept && QFileInfo::exists(file)) kept = file;
  };
  remove(config_file);
  if (remove_legacy && legacy_config_file) remove(*legacy_config_file);
  return kept;
}

// For a built-in id only the members that differ are collected, so switching one off gives just
// {"is_active": false}, and an untouched prompt gives no entry and keeps following the built-in
// text. Ids outside the built-in set are written out in full.
ordered_json PromptManager::_collect_prompt_overrides() const {
  PromptMap defaults;
  for (auto& [id, prompt] : builtin_prompt_set(platform_)) defaults.insert_or_assign(id, std::move(prompt));

  ordered_json overrides = ordered_json::object();
  for (const auto& [id, prompt] : prompts) {
    const std::string key = id.toStdString();
    if (const PromptConfig* base = defaults.find(id)) {
      ordered_json diff = ordered_json::object();
      // These three members are the ones _load_config_from_path applies to an existing id, so the
      // two lists must change together.
      if (prompt.content != base->content) diff["content"] = prompt.content.toStdString();
      if (prompt.is_active != base->is_active) diff["is_active"] = prompt.is_active;
      if (prompt.tags != base->tags) diff["tags"] = tags_json(prompt.tags);
      if (!diff.empty()) overrides[key] = std::move(diff);
    } else {
      // prompt_from_json rejects unknown members and requires the first four, so the names here
      // must match its list. The braces form a JSON object because each inner pair starts with a
      // string.
      overrides[key] = ordered_json{{"name", prompt.name.toStdString()},
                                    {"description", prompt.description.toStdString()},
                                    {"category", prompt.category.toStdString()},
                                    {"content", prompt.content.toStdString()},
                                    {"is_active", prompt.is_active},
                                    {"is_editable", prompt.is_editable},
                                    {"tags", tags_json(prompt.tags)}};
    }
  }
  return overrides;
}

common::Result<void> PromptManager::save_config() {
  static const QString notice = QStringLiteral("Prompt konfigürasyonu kaydedilemedi: ");
  // Every failure is printed as a console notice and handed back, so the
  // caller can keep the unsaved edits on screen instead of reloading over them.
  auto fail = [](const QString& reason) -> common::Result<void> {
    print_console_notice(notice + reason);
    return common::Err(reason);
  };
  // A file the load could not read is never deleted or written over: it is
  // set aside first, or the save does not happen.
  if (unreadable_ && unreadable_->path == config_file && !common::clear_for_write(*unreadable_)) {
    return fail(QStringLiteral("%1 could not be read and could not be set aside, so it is not written over")
                    .arg(config_file));
  }
  const ordered_json overrides = _collect_prompt_overrides();
  // Without differences no file is needed, and a leftover one would bring old overrides back at
  // the next load.
  if (overrides.empty()) {
    if (QFileInfo::exists(config_file) && !QFile::remove(config_file))
      return fail(QStringLiteral("cannot delete %1").arg(config_file));
    return common::Ok();
  }
  const QString folder = QFileInfo(config_file).absolutePath();
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot create folder %1").arg(folder));
  ordered_json category_list = ordered_json::array();
  for (const QString& c : categories) category_list.push_back(c.toStdString());
  // The loader does not read "categories" back; it derives them from the records.
  const ordered_json document{{"prompts", overrides}, {"categories", category_list}};
  const auto written = common::write_json_file(config_file, document, 2, /*ensure_ascii=*/false);
  if (!written) return fail(written.error());
  return common::Ok();
}

void PromptManager::set_aside(const QString& path, const QString& reason, bool partly_applied) {
  // A folder or a FIFO at the path holds nothing to keep.
  const QFileInfo info(path);
  // The link test comes first because isFile follows links, so a link to a missing target would
  // otherwise be passed over.
  if (!info.isSymLink() && !info.isFile()) return;
  // The path is stored with the result, and save_config compares it with config_file, so an
  // unreadable legacy file does not block saving to the per-user one.
  unreadable_ = common::set_aside_unreadable(path, reason);
  unreadable_used_instead_ = partly_applied
                                 ? QStringLiteral("the built-in prompts are used, with the changes read before the fault")
                                 : QStringLiteral("the built-in prompts are used");
  spdlog::warn("Prompt file {} unreadable ({}); {}", path, reason,
               unreadable_->kept_as ? QStringLiteral("set aside as ") + *unreadable_->kept_as
                                    : QStringLiteral("it could not be set aside"));
}

std::optional<QString> PromptManager::unreadable_file_notice() const {
  if (!unreadable_) return std::nullopt;
  return common::unreadable_file_notice(*unreadable_, unreadable_used_instead_);
}

bool PromptManager::_load_config_from_path(const QString& path) {
  const auto document = common::read_json_object_file(path, common::JsonBom::Skip);
  if (!document) {
    print_console_notice(QStringLiteral("Prompt configuration could not be loaded: ") + document.error());
    // Nothing was applied yet, so the notice speaks of the built-in prompts alone.
    set_aside(path, document.error(), false);
    return false;
  }
  // Tells the catch block whether some entries are already in the map. If the second of three
  // entries is bad, the first stays applied, the third is not reached, and the file is set aside
  // as partly applied.
  bool applied_any = false;
  try {
    // A file without "prompts" counts as one without overrides and loads successfully.
    const ordered_json overrides = document->value("prompts", ordered_json::object());
    if (!overrides.is_object()) throw std::runtime_error("'prompts' is not an object");
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
      const QString id = QString::fromStdString(it.key());
      const ordered_json& item = it.value();
      if (!item.is_object()) throw std::runtime_error("prompt '" + it.key() + "' is not an object");
      if (PromptConfig* existing = prompts.find(id)) {
        const QString where = QStringLiteral("prompt '%1'").arg(id);
        // Validate every member before applying any, so one entry applies whole or not at all.
        PromptConfig changed = *existing;
        // Other members of an entry for an existing id are ignored, while a new record with an
        // unknown member is refused.
        if (item.contains("content")) changed.content = json_text(item["content"], where, "content");
        if (item.contains("is_active")) changed.is_active = json_flag(item["is_active"], where, "is_active");
        if (item.contains("tags")) changed.tags = json_string_list(item["tags"], where);
        *existing = std::move(changed);
      } else {
        // The record is fully parsed before the map is touched, so a throw here adds nothing.
        prompts.insert_or_assign(id, prompt_from_json(id, item));
      }
      applied_any = true;
    }
    // Runs after the overrides because new records can bring categories that the built-ins lack.
    recompute_categories();
    return true;
  } catch (const std::exception& e) {
    print_console_notice(QStringLiteral("Prompt configuration could not be loaded: ") +
                         QString::fromStdString(e.what()));
    set_aside(path, QString::fromStdString(e.what()), applied_any);
    return false;
  }
}

// Only the first file that exists is tried. A per-user file that is present but fails to load
// therefore does not lead on to the legacy file in the same call.
void PromptManager::load_config() {
  std::vector<QString> candidates{config_file};
  if (legacy_config_file.has_value() && !legacy_config_file->isEmpty() &&
      same_file_key(*legacy_config_file) != same_file_key(config_file))
    candidates.push_back(*legacy_config_file);

  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!QFileInfo::exists(candidates[i])) continue;
    const bool is_legacy = i > 0;
    // The order protects the user's data: the legacy file is removed only after its overrides were
    // applied and saved. If saving fails it stays and can be read again at the next load.
    if (_load_config_from_path(candidates[i]) && is_legacy && save_config()) {
      if (!QFile::remove(candidates[i]))
        spdlog::warn("Legacy prompt file could not be removed: {}", candidates[i]);
    }
    return;
  }
}

}  // namespace zelo::config
