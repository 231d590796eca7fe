// The facade's forwarders reached by name: each name reaches its controller
// operation with its arguments in order (defaults filled in), and hands the
// operation's answer back unchanged; the guards of the controllers that may
// be missing; and a few names through the real facade.
#include "ui/controllers/controller_forwarders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <set>
#include <string>
#include <vector>

#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/workspace/file_manager.h"
#include "fake_window.h"
#include "support/temp_dir.h"
#include "ui/controllers/controller_facade.h"

namespace zelo::ui::controllers {
namespace {

using nlohmann::ordered_json;

// Builds a JSON array from its arguments, one element for each. An argument that is itself an
// array stays nested: json_list(json_list("read", "write"), true) gives [["read","write"],true],
// which a flat append would turn into three elements.
template <typename... T>
ordered_json json_list(const T&... values) {
  // Starting from array() matters when the pack is empty: the fold below then does nothing and
  // json_list() must still be [], since a default-constructed value would be null and would not
  // equal the empty list that record() builds.
  ordered_json out = ordered_json::array();
  (out.push_back(values), ...);
  return out;
}

// The arg_json overloads turn the C++ arguments a controller operation receives back into JSON, so
// a recorded call can be compared with a row of plain JSON values. An argument of a new type needs
// an overload here before record() can take it.
ordered_json arg_json(const QString& value) { return value.toStdString(); }
// An absent optional becomes null and not an empty string, so the rows can tell "no value was
// given" from "an empty value was given". For example session_create_new without arguments is
// expected to pass [null].
ordered_json arg_json(const std::optional<QString>& value) {
  return value ? ordered_json(value->toStdString()) : ordered_json(nullptr);
}
// A string list becomes one nested array and so counts as a single argument;
// settings_update_tools_status expects its list as the first of two elements.
ordered_json arg_json(const QStringList& value) {
  ordered_json out = ordered_json::array();
  for (const QString& item : value) out.push_back(item.toStdString());
  return out;
}
// JSON that a forwarder passes through as it is, such as a config object or a setting's value, is
// recorded with its own type kept: the 0.5 in the settings_set row stays a number.
ordered_json arg_json(const ordered_json& value) { return value; }
ordered_json arg_json(bool value) { return value; }
ordered_json arg_json(int value) { return value; }
// Needed beside the int overload: an int64_t converts equally well to bool and to int, so without
// an exact match the call would be ambiguous. The recorded value equals one made from an int,
// because JSON integers compare by value.
ordered_json arg_json(int64_t value) { return value; }

// What a recording operation answers: the call it recorded.
struct Recorded {
  ordered_json call;
};
// Gives the recording type a conversion to the forwarders' result type. It stands in the same
// namespace as Recorded, where argument-dependent lookup finds it from templates that were defined
// earlier, and it hands over the recorded call untouched so that the answer can be checked against
// the log.
ForwardResult to_forward_result(const Recorded& recorded) { return recorded.call; }

// Defines a member that accepts any number of arguments of any type that arg_json takes, and
// records them under its own name, which #operation turns into a string. Since the member has no
// default arguments of its own, each default that shows up in the log must have been filled in by
// the forwarder.
#define ZELO_RECORDS(operation)                        \
  template <typename... A>                             \
  Recorded operation(const A&... args) {               \
    return record(#operation, args...);                \
  }

// Stands in for any of the controllers: every operation the table may call
// records {controller, operation, args} and answers that record. It has the
// "Add Models" menu's generic discovery but none of the named ones.
class RecordingController {
 public:
  // The log is held by reference and shared: the controllers of one RecordingControllers append to
  // the same vector, so its size counts the calls across them. The vector must outlive the
  // controller.
  RecordingController(std::string name, std::vector<ordered_json>& log) : name_(std::move(name)), log_(log) {}

  // The UI controller.
  ZELO_RECORDS(toggle_word_wrap) ZELO_RECORDS(toggle_line_numbers) ZELO_RECORDS(show_command_palette) ZELO_RECORDS(show_open_view)
  ZELO_RECORDS(refresh_ui) ZELO_RECORDS(toggle_explorer) ZELO_RECORDS(toggle_search)
  ZELO_RECORDS(toggle_source_control) ZELO_RECORDS(toggle_run) ZELO_RECORDS(toggle_extensions)
  ZELO_RECORDS(toggle_chat) ZELO_RECORDS(toggle_problems) ZELO_RECORDS(toggle_output)
  ZELO_RECORDS(toggle_debug_console) ZELO_RECORDS(show_welcome) ZELO_RECORDS(show_documentation)
  ZELO_RECORDS(show_shortcuts) ZELO_RECORDS(show_about) ZELO_RECORDS(show_more_recent) ZELO_RECORDS(new_file)
  ZELO_RECORDS(open_file) ZELO_RECORDS(save_file) ZELO_RECORDS(save_file_as) ZELO_RECORDS(clear_editor)
  ZELO_RECORDS(open_folder) ZELO_RECORDS(undo) ZELO_RECORDS(redo) ZELO_RECORDS(cut) ZELO_RECORDS(copy)
  ZELO_RECORDS(paste)
  // The settings controller and its "Add Models" menu.
  ZELO_RECORDS(toggle_dark_theme) ZELO_RECORDS(toggle_light_theme) ZELO_RECORDS(open_settings_dialog)
  ZELO_RECORDS(open_prompt_dialog) ZELO_RECORDS(save_preferences) ZELO_RECORDS(load_preferences)
  ZELO_RECORDS(get_setting) ZELO_RECORDS(set_setting) ZELO_RECORDS(on_settings_changed_full)
  ZELO_RECORDS(set_dark_theme_only) ZELO_RECORDS(update_tools_status) ZELO_RECORDS(get_context_length_labels)
  ZELO_RECORDS(get_max_tokens_labels) ZELO_RECORDS(context_label_to_tokens) ZELO_RECORDS(context_tokens_to_label)
  ZELO_RECORDS(max_tokens_tokens_to_label) ZELO_RECORDS(apply_context_selector_for_model)
  ZELO_RECORDS(apply_max_tokens_selector_for_model) ZELO_RECORDS(on_context_length_change_combined)
  ZELO_RECORDS(on_max_tokens_change_combined) ZELO_RECORDS(update_context_length_display)
  ZELO_RECORDS(update_max_tokens_display) ZELO_RECORDS(add_models_provider) ZELO_RECORDS(append_provider_models)
  ZELO_RECORDS(open_ollama_pull_dialog) ZELO_RECORDS(open_provider_api_dialog) ZELO_RECORDS(test_provider_key)
  ZELO_RECORDS(discover_models_for_provider)
  // The terminal, file and chat controllers.
  ZELO_RECORDS(clear_terminal) ZELO_RECORDS(execute_terminal_command)
  ZELO_RECORDS(run_file_with_selected_interpreter) ZELO_RECORDS(toggle_terminal) ZELO_RECORDS(new_terminal)
  ZELO_RECORDS(split_terminal) ZELO_RECORDS(show_active_terminal) ZELO_RECORDS(on_terminal_command_executed)
  ZELO_RECORDS(on_terminal_command_approved) ZELO_RECORDS(create_file) ZELO_RECORDS(read_file)
  ZELO_RECORDS(delete_file) ZELO_RECORDS(send_message) ZELO_RECORDS(stop_generation)
  ZELO_RECORDS(add_problem_message)
  // The provider controller.
  ZELO_RECORDS(discover_all_providers) ZELO_RECORDS(check_provider_available) ZELO_RECORDS(list_provider_models)
  ZELO_RECORDS(set_provider_api_key) ZELO_RECORDS(get_provider_api_key) ZELO_RECORDS(clear_provider_api_key)
  ZELO_RECORDS(get_provider_config) ZELO_RECORDS(set_provider_config) ZELO_RECORDS(update_provider_config)
  ZELO_RECORDS(get_provider_status) ZELO_RECORDS(get_all_provider_status) ZELO_RECORDS(set_active_provider)
  ZELO_RECORDS(get_active_provider) ZELO_RECORDS(get_fallback_providers) ZELO_RECORDS(try_provider_with_fallback)
  // The session store.
  ZELO_RECORDS(create_new_session) ZELO_RECORDS(load_session) ZELO_RECORDS(save_session)
  ZELO_RECORDS(delete_session) ZELO_RECORDS(add_message_to_session) ZELO_RECORDS(get_session_messages)
  ZELO_RECORDS(clear_session_messages) ZELO_RECORDS(list_all_sessions) ZELO_RECORDS(search_sessions)
  ZELO_RECORDS(get_recent_sessions) ZELO_RECORDS(add_session_tag) ZELO_RECORDS(remove_session_tag)
  ZELO_RECORDS(get_sessions_by_tag) ZELO_RECORDS(export_session) ZELO_RECORDS(import_session)
  ZELO_RECORDS(cleanup_old_sessions) ZELO_RECORDS(get_session_stats) ZELO_RECORDS(get_current_session_data)
  ZELO_RECORDS(get_current_session_id) ZELO_RECORDS(rename_session)

 protected:
  // Converts the arguments, appends the call to the shared log and returns the same record as the
  // answer. It is protected, not private, because the operations RecordingMenu adds call it too.
  template <typename... A>
  Recorded record(const char* operation, const A&... args) {
    // Begins as an empty array so that an operation called without arguments records [] and
    // matches json_list(). The comma fold then appends from left to right, which keeps the
    // argument order that the tests check.
    ordered_json arguments = ordered_json::array();
    (arguments.push_back(arg_json(args)), ...);
    // Each inner pair starts with a string, so the braces make an object. The key order
    // controller, operation, args is part of the record: ordered_json keeps insertion order and
    // compares objects in that order, so the expected values in the tests have to list the keys
    // the same way.
    ordered_json call = {{"controller", name_}, {"operation", operation}, {"args", std::move(arguments)}};
    log_.push_back(call);
    // The braces initialise Recorded, whose only member takes a copy of the call; they do not wrap
    // the JSON in an array. The log keeps a copy of its own, so the tests can check the log and
    // the answer separately.
    return {call};
  }

 private:
  std::string name_;
  // A reference member makes the class non-assignable, and a copy of a controller would keep
  // writing to the same log.
  std::vector<ordered_json>& log_;
};

// The "Add Models" menu with its named discoveries.
class RecordingMenu : public RecordingController {
 public:
  using RecordingController::RecordingController;
  // These nine names are what sets this menu apart from the base class. The table is instantiated
  // with either class as the menu, so calls to these members must compile away or be replaced when
  // Menu is plain RecordingController.
  ZELO_RECORDS(discover_anthropic_models) ZELO_RECORDS(discover_deepseek_models) ZELO_RECORDS(discover_openai_models)
  ZELO_RECORDS(discover_kimi_models) ZELO_RECORDS(discover_xai_models) ZELO_RECORDS(discover_google_models)
  ZELO_RECORDS(discover_openrouter_models) ZELO_RECORDS(discover_ollama_models)
  ZELO_RECORDS(discover_azure_deployments)
};

#undef ZELO_RECORDS

// The set of controllers the table is run against, in place of the real facade. Menu selects the
// kind of "Add Models" menu: RecordingMenu has a member for each named discovery,
// RecordingController only the generic discover_models_for_provider.
template <typename Menu>
class RecordingControllers {
 public:
  // Declared before the controllers, so it is constructed before they bind to it and destroyed
  // after them. A copy of this object would have controllers that still write to the original's
  // log, so the tests make a fresh object for each row instead.
  std::vector<ordered_json> log;
  // Cleared by a test to make the matching accessor return null. The flags are read on each
  // access, so they can be changed after construction and before run().
  bool with_chat = true, with_file = true, with_menu = true;

  // The controllers returned by reference are there in every setup, so the forwarders have nothing
  // to check for them; the three returned by pointer below may be null and need a guard in the
  // table.
  RecordingController& ui() { return ui_; }
  RecordingController& terminal() { return terminal_; }
  RecordingController& settings() { return settings_; }
  RecordingController& provider() { return provider_; }
  RecordingController& session() { return session_; }
  RecordingController* chat() { return with_chat ? &chat_ : nullptr; }
  RecordingController* file() { return with_file ? &file_ : nullptr; }
  // Returns the concrete Menu type and not its base, because the table can only choose between
  // named and generic discovery if it sees the real type.
  Menu* add_models() { return with_menu ? &menu_ : nullptr; }

  // The forwarder `name` run with `args`; fails the test for an unknown name.
  ForwardResult run(const std::string& name, const ordered_json& args = ordered_json::array()) {
    // Walks the table and runs the first entry with the name. A second entry of the same name
    // would never be reached here, which is why the coverage test checks separately that the names
    // are unique.
    for (const auto& forwarder : controller_forwarders<RecordingControllers>()) {
      if (name == forwarder.name) return forwarder.call(*this, ForwardArgs(args));
    }
    // ADD_FAILURE records the failure and carries on; the fatal ASSERT macros cannot be used in a
    // function that returns a value. The null returned next is only a filler, and the test has
    // already failed even where null is the expected answer.
    ADD_FAILURE() << "no forwarder " << name;
    return nullptr;
  }

 private:
  // The strings given here are the names the rows use in their controller column, so renaming one
  // means changing the rows as well.
  RecordingController ui_{"ui", log}, terminal_{"terminal", log}, settings_{"settings", log},
      provider_{"provider", log}, session_{"session", log}, chat_{"chat", log}, file_{"file", log};
  // Has its own name although its forwarders start with settings_, so the rows prove that a call
  // went to the menu and not to the settings controller.
  Menu menu_{"add_models_menu", log};
};

// One call and its expected effect. The rows are written as aggregates, so the order of the
// members is the order of the columns in the table below.
struct ForwarderRow {
  const char* forwarder;
  ordered_json args;  // as the caller passes them
  // Must equal the name RecordingControllers gave the controller, for example "add_models_menu"
  // for the menu.
  const char* controller;
  const char* operation;
  // Differs from args where the forwarder fills in defaults: session_add_message called with
  // ["user","hi"] is expected to arrive as ["user","hi",0], while a third argument of 12 arrives
  // as 12.
  ordered_json expected;  // the arguments the operation gets
};

// Every forwarder of the table. A row without arguments for an operation
// that takes some shows its defaults.
const std::vector<ForwarderRow>& forwarder_rows() {
  // Built once, on the first call, and then shared by the two tests that read it. A forwarder may
  // have several rows, usually one for its defaults and one with the argument given, such as
  // get_recent with 10 and with 3. The label strings and ids are arbitrary here, since the
  // recording controllers interpret none of them.
  static const std::vector<ForwarderRow> table = {
      {"ui_toggle_word_wrap", json_list(), "ui", "toggle_word_wrap", json_list()},
      // The themes, the terminal toggles and the two dialogs reach the
      // controllers that carry them out.
      {"ui_toggle_dark_theme", json_list(), "settings", "toggle_dark_theme", json_list()},
      {"ui_toggle_light_theme", json_list(), "settings", "toggle_light_theme", json_list()},
      {"ui_toggle_line_numbers", json_list(), "ui", "toggle_line_numbers", json_list()},
      {"ui_show_command_palette", json_list(), "ui", "show_command_palette", json_list()},
      {"ui_show_open_view", json_list(), "ui", "show_open_view", json_list()},
      // The one name that differs from its operation's.
      {"ui_refresh", json_list(), "ui", "refresh_ui", json_list()},
      {"ui_toggle_explorer", json_list(), "ui", "toggle_explorer", json_list()},
      {"ui_toggle_search", json_list(), "ui", "toggle_search", json_list()},
      {"ui_toggle_source_control", json_list(), "ui", "toggle_source_control", json_list()},
      {"ui_toggle_run", json_list(), "ui", "toggle_run", json_list()},
      {"ui_toggle_extensions", json_list(), "ui", "toggle_extensions", json_list()},
      {"ui_toggle_chat", json_list(), "ui", "toggle_chat", json_list()},
      {"ui_toggle_terminal", json_list(), "terminal", "toggle_terminal", json_list()},
      {"ui_toggle_problems", json_list(), "ui", "toggle_problems", json_list()},
      {"ui_toggle_output", json_list(), "ui", "toggle_output", json_list()},
      {"ui_toggle_debug_console", json_list(), "ui", "toggle_debug_console", json_list()},
      {"ui_show_active_terminal", json_list(), "terminal", "show_active_terminal", json_list()},
      {"ui_show_welcome", json_list(), "ui", "show_welcome", json_list()},
      {"ui_show_documentation", json_list(), "ui", "show_documentation", json_list()},
      {"ui_show_shortcuts", json_list(), "ui", "show_shortcuts", json_list()},
      {"ui_show_about", json_list(), "ui", "show_about", json_list()},
      {"ui_show_more_recent", json_list(), "ui", "show_more_recent", json_list()},
      {"terminal_clear", json_list(), "terminal", "clear_terminal", json_list()},
      {"terminal_execute", json_list("ls -la"), "terminal", "execute_terminal_command", json_list("ls -la")},
      {"terminal_run_file", json_list(), "terminal", "run_file_with_selected_interpreter", json_list()},
      {"terminal_toggle", json_list(), "terminal", "toggle_terminal", json_list()},
      {"terminal_new", json_list(), "terminal", "new_terminal", json_list()},
      {"terminal_split", json_list(), "terminal", "split_terminal", json_list()},
      {"terminal_show_active", json_list(), "terminal", "show_active_terminal", json_list()},
      {"terminal_on_command_executed", json_list("npm test"), "terminal", "on_terminal_command_executed", json_list("npm test")},
      {"terminal_on_command_approved", json_list("npm test"), "terminal", "on_terminal_command_approved", json_list("npm test")},
      {"settings_save", json_list(), "settings", "save_preferences", json_list()},
      {"settings_load", json_list(), "settings", "load_preferences", json_list()},
      {"settings_get", json_list("theme"), "settings", "get_setting", json_list("theme", nullptr)},
      {"settings_get", json_list("theme", "dark"), "settings", "get_setting", json_list("theme", "dark")},
      {"settings_set", json_list("ai_temperature", 0.5), "settings", "set_setting", json_list("ai_temperature", 0.5)},
      {"file_create", json_list("a.txt", "hello"), "file", "create_file", json_list("a.txt", "hello")},
      {"file_read", json_list("a.txt"), "file", "read_file", json_list("a.txt")},
      {"file_delete", json_list("a.txt"), "file", "delete_file", json_list("a.txt")},
      {"chat_send_message", json_list("hi", ordered_json{{"is_continuation", true}}), "chat", "send_message",
       json_list("hi", ordered_json{{"is_continuation", true}})},
      {"chat_send_message", json_list("hi"), "chat", "send_message", json_list("hi", nullptr)},
      {"chat_stop", json_list(), "chat", "stop_generation", json_list()},
      {"chat_add_problem", json_list("boom"), "chat", "add_problem_message", json_list("boom", "ERROR")},
      {"chat_add_problem", json_list("slow", "WARNING"), "chat", "add_problem_message", json_list("slow", "WARNING")},
      {"ui_new_file", json_list(), "ui", "new_file", json_list()},
      {"ui_open_file", json_list(), "ui", "open_file", json_list()},
      {"ui_save_file", json_list(), "ui", "save_file", json_list()},
      {"ui_save_file_as", json_list(), "ui", "save_file_as", json_list()},
      {"ui_clear_editor", json_list(), "ui", "clear_editor", json_list()},
      {"ui_open_folder", json_list(), "ui", "open_folder", json_list()},
      {"ui_open_settings_dialog", json_list(), "settings", "open_settings_dialog", json_list()},
      {"ui_open_prompt_dialog", json_list(), "settings", "open_prompt_dialog", json_list()},
      {"ui_undo", json_list(), "ui", "undo", json_list()},
      {"ui_redo", json_list(), "ui", "redo", json_list()},
      {"ui_cut", json_list(), "ui", "cut", json_list()},
      {"ui_copy", json_list(), "ui", "copy", json_list()},
      {"ui_paste", json_list(), "ui", "paste", json_list()},
      {"settings_on_settings_changed", json_list(ordered_json{{"theme", "light"}}), "settings", "on_settings_changed_full",
       json_list(ordered_json{{"theme", "light"}})},
      {"settings_set_dark_theme_only", json_list(), "settings", "set_dark_theme_only", json_list()},
      {"settings_update_tools_status", json_list(json_list("read", "write"), true), "settings", "update_tools_status",
       json_list(json_list("read", "write"), true)},
      {"settings_add_models_provider", json_list("xai"), "add_models_menu", "add_models_provider", json_list("xai")},
      {"settings_append_provider_models", json_list("xai"), "add_models_menu", "append_provider_models",
       json_list("xai", false)},
      {"settings_append_provider_models", json_list("xai", true), "add_models_menu", "append_provider_models",
       json_list("xai", true)},
      {"settings_get_context_length_labels", json_list(), "settings", "get_context_length_labels", json_list()},
      {"settings_get_max_tokens_labels", json_list(), "settings", "get_max_tokens_labels", json_list()},
      {"settings_context_label_to_tokens", json_list("16k"), "settings", "context_label_to_tokens", json_list("16k")},
      {"settings_context_tokens_to_label", json_list(16384), "settings", "context_tokens_to_label", json_list(int64_t{16384})},
      {"settings_max_tokens_tokens_to_label", json_list(2048), "settings", "max_tokens_tokens_to_label",
       json_list(int64_t{2048})},
      {"settings_apply_context_selector_for_model", json_list("m"), "settings", "apply_context_selector_for_model",
       json_list("m")},
      {"settings_apply_max_tokens_selector_for_model", json_list("m"), "settings", "apply_max_tokens_selector_for_model",
       json_list("m")},
      {"settings_on_context_length_change_combined", json_list("8k"), "settings", "on_context_length_change_combined",
       json_list("8k")},
      {"settings_on_max_tokens_change_combined", json_list("2k"), "settings", "on_max_tokens_change_combined",
       json_list("2k")},
      {"settings_update_context_length_display", json_list(), "settings", "update_context_length_display", json_list()},
      {"settings_update_max_tokens_display", json_list(), "settings", "update_max_tokens_display", json_list()},
      // The short names reach the same operations as the long ones.
      {"settings_get_ctx_len_labels", json_list(), "settings", "get_context_length_labels", json_list()},
      {"settings_ctx_tokens_to_label", json_list(8192), "settings", "context_tokens_to_label", json_list(int64_t{8192})},
      {"settings_open_ollama_pull_dialog", json_list(), "add_models_menu", "open_ollama_pull_dialog", json_list()},
      {"settings_open_provider_api_dialog", json_list("Kimi"), "add_models_menu", "open_provider_api_dialog", json_list("Kimi")},
      {"settings_test_provider_key", json_list("azure"), "add_models_menu", "test_provider_key", json_list("azure")},
      {"settings_discover_anthropic_models", json_list(), "add_models_menu", "discover_anthropic_models", json_list()},
      {"settings_discover_deepseek_models", json_list(), "add_models_menu", "discover_deepseek_models", json_list()},
      {"settings_discover_openai_models", json_list(), "add_models_menu", "discover_openai_models", json_list()},
      {"settings_discover_kimi_models", json_list(), "add_models_menu", "discover_kimi_models", json_list()},
      {"settings_discover_xai_models", json_list(), "add_models_menu", "discover_xai_models", json_list()},
      {"settings_discover_google_models", json_list(), "add_models_menu", "discover_google_models", json_list()},
      {"settings_discover_openrouter_models", json_list(), "add_models_menu", "discover_openrouter_models", json_list()},
      {"settings_discover_ollama_models", json_list(), "add_models_menu", "discover_ollama_models", json_list()},
      {"settings_discover_azure_deployments", json_list(), "add_models_menu", "discover_azure_deployments", json_list()},
      {"provider_discover_all", json_list(), "provider", "discover_all_providers", json_list()},
      {"provider_check_available", json_list("kimi"), "provider", "check_provider_available", json_list("kimi")},
      {"provider_list_models", json_list("kimi"), "provider", "list_provider_models", json_list("kimi")},
      {"provider_set_api_key", json_list("kimi", "sk-1"), "provider", "set_provider_api_key", json_list("kimi", "sk-1")},
      {"provider_get_api_key", json_list("kimi"), "provider", "get_provider_api_key", json_list("kimi")},
      {"provider_clear_api_key", json_list("kimi"), "provider", "clear_provider_api_key", json_list("kimi")},
      {"provider_get_config", json_list("kimi"), "provider", "get_provider_config", json_list("kimi")},
      {"provider_set_config", json_list("kimi", ordered_json{{"a", 1}}), "provider", "set_provider_config", json_list("kimi", ordered_json{{"a", 1}})},
      {"provider_update_config", json_list("kimi", ordered_json{{"a", 2}}), "provider", "update_provider_config",
       json_list("kimi", ordered_json{{"a", 2}})},
      {"provider_get_status", json_list("kimi"), "provider", "get_provider_status", json_list("kimi")},
      {"provider_get_all_status", json_list(), "provider", "get_all_provider_status", json_list()},
      {"provider_set_active", json_list("kimi"), "provider", "set_active_provider", json_list("kimi")},
      {"provider_get_active", json_list(), "provider", "get_active_provider", json_list()},
      {"provider_get_fallback", json_list("kimi"), "provider", "get_fallback_providers", json_list("kimi")},
      {"provider_try_with_fallback", json_list("kimi", "k2"), "provider", "try_provider_with_fallback", json_list("kimi", "k2")},
      {"session_create_new", json_list(), "session", "create_new_session", json_list(nullptr)},
      {"session_create_new", json_list("Plan"), "session", "create_new_session", json_list("Plan")},
      {"session_load", json_list("20240101_120000"), "session", "load_session", json_list("20240101_120000")},
      {"session_save", json_list("s", ordered_json{{"title", "t"}}), "session", "save_session", json_list("s", ordered_json{{"title", "t"}})},
      {"session_delete", json_list("s"), "session", "delete_session", json_list("s")},
      {"session_add_message", json_list("user", "hi"), "session", "add_message_to_session", json_list("user", "hi", 0)},
      {"session_add_message", json_list("user", "hi", 12), "session", "add_message_to_session", json_list("user", "hi", 12)},
      {"session_get_messages", json_list(), "session", "get_session_messages", json_list(nullptr)},
      {"session_clear_messages", json_list("s"), "session", "clear_session_messages", json_list("s")},
      {"session_list_all", json_list(), "session", "list_all_sessions", json_list()},
      {"session_search", json_list("plan"), "session", "search_sessions", json_list("plan")},
      {"session_get_recent", json_list(), "session", "get_recent_sessions", json_list(10)},
      {"session_get_recent", json_list(3), "session", "get_recent_sessions", json_list(3)},
      {"session_add_tag", json_list("x"), "session", "add_session_tag", json_list("x", nullptr)},
      {"session_remove_tag", json_list("x", "s"), "session", "remove_session_tag", json_list("x", "s")},
      {"session_get_by_tag", json_list("x"), "session", "get_sessions_by_tag", json_list("x")},
      {"session_export", json_list("s", "/tmp/s.json"), "session", "export_session", json_list("s", "/tmp/s.json")},
      {"session_import", json_list("/tmp/s.json"), "session", "import_session", json_list("/tmp/s.json")},
      {"session_cleanup_old", json_list(), "session", "cleanup_old_sessions", json_list(30)},
      {"session_get_stats", json_list(), "session", "get_session_stats", json_list()},
      {"session_get_current_data", json_list(), "session", "get_current_session_data", json_list()},
      {"session_get_current_id", json_list(), "session", "get_current_session_id", json_list()},
      {"session_rename", json_list("New"), "session", "rename_session", json_list("New", nullptr)},
  };
  return table;
}

// Runs each row on its own and checks both directions: what arrived at the controller and what
// came back to the caller.
TEST(ControllerForwarders, EachNameReachesItsOperationWithItsArgumentsAndAnswersUnchanged) {
  for (const ForwarderRow& row : forwarder_rows()) {
    // The rows share the assertions below, so the trace is what tells which forwarder failed.
    SCOPED_TRACE(row.forwarder);
    // New for each row, so the log starts empty and the count below covers this one call.
    RecordingControllers<RecordingMenu> controllers;
    const ForwardResult result = controllers.run(row.forwarder, row.args);
    // Exactly one call: zero means the forwarder reached nothing, two means it called something
    // extra. It has to be the fatal form, because front() on an empty log is undefined.
    ASSERT_EQ(controllers.log.size(), 1u);
    const ordered_json expected = {{"controller", row.controller}, {"operation", row.operation}, {"args", row.expected}};
    EXPECT_EQ(controllers.log.front(), expected);
    // The log alone would not show a forwarder that makes the right call and drops its answer;
    // comparing the result as well catches that.
    EXPECT_EQ(result, expected);
  }
}

// Keeps the rows and the table in step. A forwarder added to the table without a row fails here,
// and so does a row whose name is no longer in the table.
TEST(ControllerForwarders, TheRowsAboveCoverEveryForwarderOfTheTable) {
  std::set<std::string> table, covered;
  for (const auto& forwarder : controller_forwarders<RecordingControllers<RecordingMenu>>()) {
    // insert().second is false when the name was already in the set, so a duplicate is reported by
    // name; the set comparison below could not show it.
    EXPECT_TRUE(table.insert(forwarder.name).second) << "twice: " << forwarder.name;
  }
  for (const ForwarderRow& row : forwarder_rows()) covered.insert(row.forwarder);
  // Several rows with one name collapse into a single entry in the set, so extra rows for defaults
  // do no harm.
  EXPECT_EQ(table, covered);
}

// Checks the answer a forwarder gives when its controller pointer is null. The kind of answer
// follows the operation: false for creating or deleting a file, an empty array for a model
// discovery, and null for the others listed.
TEST(ControllerForwarders, MissingControllersAnswerWithoutCallingAnything) {
  struct Case {
    const char* forwarder;
    ordered_json args;
    ordered_json answer;
  };
  const std::vector<Case> cases = {
      {"chat_send_message", json_list("hi"), nullptr},
      {"chat_stop", json_list(), nullptr},
      {"chat_add_problem", json_list("boom"), nullptr},
      {"file_create", json_list("a.txt", "x"), false},
      {"file_read", json_list("a.txt"), nullptr},
      {"file_delete", json_list("a.txt"), false},
      {"settings_add_models_provider", json_list("xai"), nullptr},
      {"settings_append_provider_models", json_list("xai"), nullptr},
      {"settings_open_ollama_pull_dialog", json_list(), nullptr},
      {"settings_open_provider_api_dialog", json_list("Kimi"), nullptr},
      {"settings_test_provider_key", json_list("kimi"), nullptr},
      {"settings_discover_xai_models", json_list(), ordered_json::array()},
      {"settings_discover_azure_deployments", json_list(), ordered_json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarder);
    RecordingControllers<RecordingMenu> controllers;
    // Takes away the three optional controllers together; the ones returned by reference stay and
    // would still log a call.
    controllers.with_chat = controllers.with_file = controllers.with_menu = false;
    EXPECT_EQ(controllers.run(c.forwarder, c.args), c.answer);
    // Shows that the call was not passed on to one of the remaining controllers, for instance to
    // settings in place of the menu.
    EXPECT_TRUE(controllers.log.empty());
  }
}

// Covers the fallback for a menu that lacks the named members. The forwarders are called without
// arguments, so the provider id in the recorded call can only come from the table.
TEST(ControllerForwarders, AMenuWithoutANamedDiscoveryAsksTheGenericOneWithTheProviderId) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"settings_discover_anthropic_models", "anthropic"}, {"settings_discover_deepseek_models", "deepseek"},
      {"settings_discover_openai_models", "openai"},       {"settings_discover_kimi_models", "kimi"},
      {"settings_discover_xai_models", "xai"},             {"settings_discover_google_models", "google"},
      {"settings_discover_openrouter_models", "openrouter"}, {"settings_discover_ollama_models", "ollama"},
      {"settings_discover_azure_deployments", "azure"},
  };
  for (const auto& [forwarder, id] : cases) {
    SCOPED_TRACE(forwarder);
    // With the base class as Menu the nine named discoveries do not exist, so this also proves
    // that the table compiles for such a menu.
    RecordingControllers<RecordingController> controllers;
    const ForwardResult result = controllers.run(forwarder);
    // The id is a value of its own and not always the middle of the forwarder's name plus
    // "_models": settings_discover_azure_deployments must pass "azure".
    const ordered_json expected = {
        {"controller", "add_models_menu"}, {"operation", "discover_models_for_provider"}, {"args", json_list(id)}};
    ASSERT_EQ(controllers.log.size(), 1u);
    EXPECT_EQ(controllers.log.front(), expected);
    EXPECT_EQ(result, expected);
  }
}

// Through the window's facade, on a fake window: the answers of real
// operations, an operation that returns nothing, an unknown name, and a
// missing file controller.
class FacadeForwardTest : public test::TempProjectTest {
 protected:
  // The base fixture is constructed first, so the temporary project already exists when its path
  // is handed to the window. The window is prepared here because each test then constructs its own
  // facade on it.
  FacadeForwardTest() {
    window.dir = project.path();
    window.offers_status = true;
  }
  // Belongs to the fixture, while the facades are local to the test bodies, so the window outlives
  // the facade that uses it. GoogleTest makes a new fixture for each test, so no recorded calls
  // carry over.
  FakeWindow window;
};

TEST_F(FacadeForwardTest, RealOperationsAnswerThroughTheTable) {
  ControllerFacade facade(window);
  // An unknown name gives nullopt, which is different from the JSON null of a known forwarder with
  // nothing to return. The next check depends on that difference.
  EXPECT_EQ(facade.forward("no_such_forwarder"), std::nullopt);

  // Nothing to return: null, and the controller's message is shown.
  EXPECT_EQ(facade.forward("ui_toggle_search"), ordered_json(nullptr));
  // The null answer does not prove that the operation ran, so its effect is looked up among the
  // calls the window recorded, as an entry of the form "status|message|kind".
  EXPECT_TRUE(window.calls.contains("status|Search panel toggle - Not yet implemented|info"));

  // The older limit lists and their conversions.
  const auto labels = facade.forward("settings_get_ctx_len_labels");
  // Both parts are needed before front(): the optional must hold a value and that value must be an
  // array. A fatal check stops the test before it reads from something else.
  ASSERT_TRUE(labels && labels->is_array());
  EXPECT_EQ(labels->front(), "4K");
  // A K is 1024 tokens: 16384 / 1024 = 16 gives "16K", and in the other direction 32 * 1024 =
  // 32768.
  EXPECT_EQ(facade.forward("settings_context_tokens_to_label", json_list(16384)), ordered_json("16K"));
  EXPECT_EQ(facade.forward("settings_context_label_to_tokens", json_list("32K")), ordered_json(32768));

  // Without a file manager there is no file controller.
  EXPECT_EQ(facade.forward("file_create", json_list("a.txt", "x")), ordered_json(false));
  EXPECT_EQ(facade.forward("file_read", json_list("a.txt")), ordered_json(nullptr));
  // Without an engine there is no chat controller.
  EXPECT_EQ(facade.forward("chat_stop"), ordered_json(nullptr));

  // The session store in the application folder: a new session is
  // current, and its record comes back as JSON.
  const auto id = facade.forward("session_create_new", json_list("Plan"));
  ASSERT_TRUE(id && id->is_string());
  EXPECT_EQ(facade.forward("session_get_current_id"), *id);
  // No session is named in the call; the message lands in the current one with a token count of 5,
  // which the checks on the list read back.
  EXPECT_EQ(facade.forward("session_add_message", json_list("user", "hi", 5)), ordered_json(true));
  const auto sessions = facade.forward("session_list_all");
  // The size also shows that the store started out empty, as it lives in this test's temporary
  // folder. The check is fatal because the lines below index the first element.
  ASSERT_TRUE(sessions && sessions->size() == 1);
  EXPECT_EQ((*sessions)[0]["title"], "Plan");
  // One message was added, with 5 tokens, so the stored record has to show a count of 1 and a
  // total of 5. The list is const, so operator[] requires the key to exist and does not add it.
  EXPECT_EQ((*sessions)[0]["message_count"], 1);
  EXPECT_EQ((*sessions)[0]["token_count"], 5);
  const auto stats = facade.forward("session_get_stats");
  ASSERT_TRUE(stats && stats->is_object());
  EXPECT_EQ((*stats)["total_sessions"], 1);
  // Ties the statistics to the same session id that was returned when the session was created.
  EXPECT_EQ((*stats)["current_session"], *id);
}

// The counterpart of the case without a file manager: the same forwarders with a real one,
// creating, reading and deleting a single file in that order.
TEST_F(FacadeForwardTest, TheFileForwardersReachTheProjectThroughTheFileController) {
  // Declared before the facade so that it is destroyed after it; the window holds only a pointer
  // to it.
  workspace::FileManager files(project.path());
  // Set before the facade is constructed, so the file manager is in place from the facade's first
  // look at the window.
  window.files = &files;
  ControllerFacade facade(window);
  EXPECT_EQ(facade.forward("file_create", json_list("notes.txt", "hello")), ordered_json(true));
  EXPECT_EQ(facade.forward("file_read", json_list("notes.txt")), ordered_json("hello"));
  EXPECT_EQ(facade.forward("file_delete", json_list("notes.txt")), ordered_json(true));
  // Looks at the disk directly, so the deletion is not proved by the forwarder's answer alone.
  EXPECT_FALSE(QFileInfo::exists(QDir(project.path()).filePath("notes.txt")));
  // A path out of the project is refused by the file service.
  EXPECT_EQ(facade.forward("file_create", json_list("../outside.txt", "x")), ordered_json(false));
}

}  // namespace
}  // namespace zelo::ui::controllers
