#pragma once
// Prompt templates: the built-in set changed by the user's saved overrides.
//
// The manager renders a template by filling named placeholders, builds the
// runtime form of a prompt by appending the active tool-instruction prompts,
// and saves only the user's differences from the built-ins to
// prompt_overrides.json in the per-user folder. A legacy prompt_config.json
// in the application folder is read only while no per-user file exists, and
// moves into the per-user folder on the first successful load.
//
// Not thread-safe. The window and the chat engine share one manager: the
// engine renders from it on turn workers and every change of it (a reload)
// goes through the engine's prompt lock; the prompt dialog edits a copy.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/result.h"
#include "core/common/unreadable_file.h"
#include "core/config/host_platform.h"
#include "core/config/prompt_config.h"
#include "core/config/prompt_map.h"

namespace zelo::config {

// A placeholder is "{" + an ASCII identifier + "}"; nothing else counts.
inline constexpr const char* PROMPT_PLACEHOLDER_PATTERN = R"(\{([A-Za-z_][A-Za-z0-9_]*)\})";
inline constexpr const char* PROMPT_OVERRIDE_FILENAME = "prompt_overrides.json";
inline constexpr const char* LEGACY_PROMPT_CONFIG_FILENAME = "prompt_config.json";
inline constexpr const char* PROMPT_APP_DIRNAME = "Zelo AI Agent";

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<QString(const char* name)>;

// The per-user folder by the platform's rule: ZELOAIEDITOR_USER_DIR as it is
// when set and not empty; else on Windows APPDATA (or `home`), elsewhere
// XDG_CONFIG_HOME (or `home`/.config), with the folder "Zelo AI Agent" inside.
QString user_config_dir_for(HostPlatform platform, const EnvLookup& env, const QString& home);
// The same rule applied to this process's environment and home folder.
QString _get_user_config_dir(HostPlatform platform = current_host_platform());
// prompt_overrides.json in the per-user folder.
QString _get_default_prompt_override_file(HostPlatform platform = current_host_platform());

// Named values for rendering; a value without content renders as empty text.
using PromptValues = std::map<QString, std::optional<QString>>;
// (prompt id, live record) pairs in map order.
using PromptRefs = std::vector<std::pair<QString, PromptConfig*>>;

class PromptManager {
 public:
  // Prompt id -> the prompts whose content is appended at run time, in order.
  static inline const std::vector<std::pair<QString, QStringList>> RUNTIME_PROMPT_BUNDLES = {
      {"main_system", {"terminal_instructions", "search_replace", "file_creation"}},
      {"continuation_execution", {"terminal_instructions", "search_replace", "file_creation"}},
      {"continuation", {"terminal_instructions", "search_replace", "file_creation"}},
      {"context_system", {"terminal_instructions", "search_replace", "file_creation"}},
  };

  // Without a config file the per-user override file is used, and then the
  // legacy file defaults to prompt_config.json in the application folder.
  explicit PromptManager(std::optional<QString> config_file = std::nullopt, bool load_saved_config = true,
                         std::optional<QString> legacy_config_file = std::nullopt,
                         HostPlatform platform = current_host_platform());

  // Replaces the prompts with fresh copies of the built-in set.
  void load_default_prompts();

  PromptConfig* get_prompt(const QString& name);
  const PromptConfig* get_prompt(const QString& name) const;
  // The built-in record of that id, untouched by any override.
  std::optional<PromptConfig> get_default_prompt(const QString& name) const;

  // The prompt's trimmed content followed by the trimmed contents of the
  // active prompts of its bundle, joined by blank lines; nothing when the
  // prompt is unknown or inactive or every section is empty.
  std::optional<QString> build_runtime_prompt_content(const QString& name) const;
  // One pass: each placeholder whose name is among `values` is replaced by
  // its value; unknown placeholders and every other brace stay as written;
  // inserted values are not scanned again.
  static QString render_prompt_template(const QString& template_text, const PromptValues& values);
  std::optional<QString> render_runtime_prompt(const QString& name, const PromptValues& values) const;

  // The live map: changing a record through it changes the prompt.
  PromptMap& get_all_prompts() { return prompts; }
  PromptRefs get_prompts_by_category(const QString& category);
  bool update_prompt(const QString& name, const QString& content, std::optional<bool> is_active = std::nullopt);
  // Stores the record under its display name as id.
  void add_prompt(const PromptConfig& prompt);
  // Removes an existing editable prompt.
  bool delete_prompt(const QString& name);
  // Case-insensitive substring search over name, description, content, tags.
  PromptRefs search_prompts(const QString& query);
  PromptRefs get_active_prompts();

  // Built-ins, then the saved overrides again.
  PromptManager& reload();
  // Built-ins only; no file is touched.
  void reset_to_defaults();
  // Deletes the override file (and the legacy file when asked); a file
  // already gone counts as deleted. The first file still there after its
  // deletion failed, else nothing.
  std::optional<QString> clear_saved_config(bool remove_legacy = false);

  // The "prompts" member of the override file for the current prompt set.
  nlohmann::ordered_json _collect_prompt_overrides() const;
  // Writes the differences from the built-ins, or deletes the override file
  // when there are none. On failure the reason (also printed as a console
  // notice); the records in memory are left as they are.
  common::Result<void> save_config();
  // Applies the overrides of one file. A file that cannot be read or used
  // (bad JSON, a member of the wrong kind) is set aside as
  // "<name>.unreadable-<time>" before anything could write over or delete
  // it; the overrides applied before the fault stay applied.
  bool _load_config_from_path(const QString& path);
  void load_config();

  // The overrides file a load set aside (or could not move: saves are then
  // refused while it stays), and the text the window shows about it.
  const std::optional<common::UnreadableFile>& unreadable_file() const { return unreadable_; }
  std::optional<QString> unreadable_file_notice() const;

  HostPlatform platform() const { return platform_; }

  QString config_file;
  std::optional<QString> legacy_config_file;
  PromptMap prompts;
  QStringList categories;

 private:
  void recompute_categories();
  void set_aside(const QString& path, const QString& reason, bool partly_applied);

  HostPlatform platform_;
  std::optional<common::UnreadableFile> unreadable_;
  QString unreadable_used_instead_;
};

}  // namespace zelo::config
