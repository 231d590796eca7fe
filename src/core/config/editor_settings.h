#pragma once
// The persistent settings record: 99 typed fields in a fixed order.
//
// The field list below is the one place where a field is declared. It gives
// the struct members, the ordered descriptor table (which is also the key
// order of editor_settings.json) and the defaults. Field kinds:
//   text  -> QString
//   int   -> int64_t
//   bool  -> bool
//   float -> double
//   map   -> JSON object (nlohmann::ordered_json)
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/config/settings_access.h"

namespace zelo::config {

// Address of the maker's model-configuration service.
inline constexpr const char *DEFAULT_REMOTE_API_URL = "https://zelonet.example/api/model_config.php";
// Shared guest credential of that service; used when no account token is
// stored.
inline constexpr const char *DEFAULT_REMOTE_GUEST_TOKEN = "caller_lookmode_9";

// Defaults and migration targets of the capacity settings.
inline constexpr int64_t MODERN_GLOBAL_CONTEXT_LENGTH = 16000;
inline constexpr int64_t MODERN_GLOBAL_MAX_TOKENS = 4096;
inline constexpr int64_t MODERN_CONTEXT_WINDOW_MAX = 24000;
inline constexpr int64_t MODERN_CONTEXT_WINDOW_RESERVE = 3000;

using SettingMap = nlohmann::ordered_json;

// clang-format off
#define ZELO_EDITOR_SETTINGS_FIELDS(X)                                              \
  X(theme, text, "dark")                                                            \
  X(font_size, int, 12)                                                             \
  X(font_family, text, "Consolas")                                                  \
  X(word_wrap, bool, false)                                                         \
  X(line_numbers, bool, true)                                                       \
  X(ai_model, text, "qwen3.5:2b")                                                   \
  X(ai_temperature, float, 0.1)                                                     \
  X(ai_max_tokens, int, 4096)                                                       \
  X(ai_context_length, int, 16000)                                                  \
  X(ai_prompt_fidelity_mode, text, "balanced")                                      \
  X(auto_apply, bool, true)                                                         \
  X(realtime_updates, int, 3)                                                       \
  X(include_problems_in_ai_context, bool, false)                                    \
  X(interactive_options_enabled, bool, true)                                        \
  X(anthropic_speed, text, "standard")                                              \
  X(anthropic_cache_system, bool, true)                                             \
  X(anthropic_cache_mode, text, "auto")                                             \
  X(anthropic_cache_ttl, text, "")                                                  \
  X(anthropic_cache_min_chars, int, 256)                                            \
  X(anthropic_cache_max_user_messages, int, 2)                                      \
  X(kimi_api_flavor, text, "openai_chat")                                           \
  X(python_command, text, "python")                                                 \
  X(node_command, text, "node")                                                     \
  X(auto_run_on_save, bool, false)                                                  \
  X(auto_save, bool, true)                                                          \
  X(auto_save_interval, int, 30)                                                    \
  X(default_encoding, text, "utf-8")                                                \
  X(tab_size, int, 4)                                                               \
  X(insert_spaces, bool, true)                                                      \
  X(max_file_size_mb, int, 50)                                                      \
  X(project_context_analyze_large_files, bool, false)                               \
  X(project_context_max_content_analysis_mb, int, 2)                                \
  X(max_memory_usage_percent, int, 80)                                              \
  X(enable_atomic_write, bool, true)                                                \
  X(enable_backup, bool, true)                                                      \
  X(max_response_size_mb, int, 10)                                                  \
  X(network_timeout, int, 30)                                                       \
  X(enable_url_validation, bool, true)                                              \
  X(enable_path_escape_protection, bool, true)                                      \
  X(enable_dangerous_command_check, bool, true)                                     \
  X(ai_autonomy_auto_fix, bool, true)                                               \
  X(ai_autonomy_auto_fix_threshold, float, 0.75)                                    \
  X(ai_autonomy_test_strategy, bool, true)                                          \
  X(ai_autonomy_review_depth, bool, true)                                           \
  X(ai_autonomy_refactor_timing, bool, true)                                        \
  X(ai_autonomy_doc_generation, bool, true)                                         \
  X(ai_autonomy_import_management, bool, true)                                      \
  X(ai_autonomy_optimization, bool, true)                                           \
  X(ai_autonomy_security_level, bool, true)                                         \
  X(ai_autonomy_context_selection, bool, true)                                      \
  X(ai_autonomy_confidence_threshold, float, 0.7)                                   \
  X(ai_autonomy_full_control, bool, true)                                           \
  X(disable_orchestration_blocks, bool, false)                                      \
  X(disable_response_limit_checks, bool, false)                                     \
  X(warn_long_responses, bool, true)                                                \
  X(ai_terminal_result_max_chars, int, 60000)                                       \
  X(ai_context_max_tokens, int, 0)                                                  \
  X(ai_context_reserve_tokens, int, 0)                                              \
  X(ai_rate_limit_calls, int, 100)                                                  \
  X(ai_rate_limit_window, int, 60)                                                  \
  X(ai_max_retries, int, 3)                                                         \
  X(ai_retry_backoff_factor, float, 1.5)                                            \
  X(performance_check_interval, int, 5)                                             \
  X(cpu_threshold, int, 90)                                                         \
  X(memory_threshold, int, 80)                                                      \
  X(response_time_threshold, int, 2000)                                             \
  X(error_rate_threshold, int, 5)                                                   \
  X(max_performance_history, int, 1000)                                             \
  X(lsp_enabled, bool, true)                                                        \
  X(python_lsp, text, "pylsp")                                                      \
  X(javascript_lsp, text, "typescript-language-server")                             \
  X(spellcheck_enabled, bool, false)                                                \
  X(spellcheck_mode, text, "comments_strings")                                      \
  X(spellcheck_threshold, float, 3.0)                                               \
  X(ruff_enabled, bool, true)                                                       \
  X(pyright_enabled, bool, true)                                                    \
  X(python_analysis_on_type, bool, false)                                           \
  X(python_analysis_on_save, bool, true)                                            \
  X(enable_terminal_commands, bool, true)                                           \
  X(terminal_command_approval_required, bool, false)                                \
  X(performance_mode, text, "balanced")                                             \
  X(ollama_host, text, "localhost")                                                 \
  X(ollama_port, int, 11434)                                                        \
  X(show_notifications, bool, true)                                                 \
  X(sound_enabled, bool, true)                                                      \
  X(notification_level, text, "info")                                               \
  X(provider_api_keys, map, SettingMap::object())                                   \
  X(provider_models, map, SettingMap::object())                                     \
  X(provider_configs, map, SettingMap::object())                                    \
  X(model_context_lengths, map, SettingMap::object())                               \
  X(model_max_tokens, map, SettingMap::object())                                    \
  X(remote_api_url, text, DEFAULT_REMOTE_API_URL)                                   \
  X(remote_app_id, text, "zelo_ai_editor")                                          \
  X(remote_api_token, text, "")                                                     \
  X(remote_auto_model_enabled, bool, true)                                          \
  X(remote_auto_model_temperature, float, 0.1)                                      \
  X(remote_guest_mode_enabled, bool, true)                                          \
  X(remote_guest_token, text, DEFAULT_REMOTE_GUEST_TOKEN)                           \
  X(divider_positions, map, SettingMap::object())
// clang-format on

#define ZELO_SETTINGS_CPP_TYPE_text QString
#define ZELO_SETTINGS_CPP_TYPE_int int64_t
#define ZELO_SETTINGS_CPP_TYPE_bool bool
#define ZELO_SETTINGS_CPP_TYPE_float double
#define ZELO_SETTINGS_CPP_TYPE_map SettingMap

struct EditorSettings {
#define ZELO_SETTINGS_MEMBER(name, kind, def) ZELO_SETTINGS_CPP_TYPE_##kind name = def;
  ZELO_EDITOR_SETTINGS_FIELDS(ZELO_SETTINGS_MEMBER)
#undef ZELO_SETTINGS_MEMBER
};

enum class FieldKind { text, int_, bool_, float_, map };

// One field of the record, in field order.
struct SettingField {
  std::string_view name;
  FieldKind kind;
  SettingValue (*get)(const EditorSettings &);
  // Stores a value that already has the field's JSON type (see
  // convert_for_field).
  void (*assign)(EditorSettings &, const SettingValue &);
};

// All fields in file order.
std::span<const SettingField> editor_settings_fields();
// The field of that name, or null.
const SettingField *find_setting_field(std::string_view name);

// The names used in type notices: "str", "int", "bool", "float", "dict".
const char *field_kind_name(FieldKind kind);
// The type name of a JSON value: "str", "int", "float", "bool", "dict",
// "list", or "NoneType" for null.
const char *json_type_name(const SettingValue &value);

// Thrown when a number does not fit the field (too large, not finite).
class SettingConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value as the field stores it: numbers (and booleans as 1/0) convert
// into int and float fields, a float going into an int field is cut toward
// zero; every other kind needs a value of exactly its type. nullopt on a
// type mismatch; SettingConversionError when a number does not fit.
std::optional<SettingValue> convert_for_field(FieldKind kind, const SettingValue &value);

// Stores a changed value into the field, converted like convert_for_field;
// a value of another type (or a number that does not fit) throws
// SettingsValidationError ("[SECURITY] Type mismatch for '<key>': ...").
void assign_changed_value(EditorSettings &settings, const SettingField &field, const SettingValue &value);

// The type-mismatch text: "[SECURITY] Type mismatch for '<key>': expected
// <field type>, got <value type>. Skipping."
QString type_mismatch_notice(const SettingField &field, const SettingValue &value);

// The two fields whose values live in the protected store, never in the file.
bool is_secret_field(std::string_view name);

// Checks the record in the fixed order; throws SettingsValidationError with
// the text of the first failing check.
void validate_settings(const EditorSettings &settings);

// The record as a JSON object in field order. With redact_secrets the two
// secret fields (provider_api_keys, remote_api_token) are written empty.
SettingValue settings_to_json(const EditorSettings &settings, bool redact_secrets);

// The fields whose values differ between the two records, in field order,
// each with its value in `after`. The two secret fields are never named:
// what is passed on to follow a change carries no key and no token.
SettingValue changed_settings(const EditorSettings &before, const EditorSettings &after);

// The value as a whole number: integers as they are, floats cut toward zero,
// booleans as 1/0, texts that spell a whole number (blanks around allowed).
// nullopt when it cannot be converted.
std::optional<int64_t> to_whole_number(const SettingValue &value);

// to_whole_number(value) when that is greater than 0, else the fallback.
int64_t _as_positive_int(const SettingValue &value, int64_t fallback = 0);

}  // namespace zelo::config
