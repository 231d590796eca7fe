#pragma once
// The provider key dialogs as data: which fields each one shows, filled
// from the saved key and the provider's stored record, and what its Save
// stores, in which order, with which chat lines. The dialog widget renders
// any form; the operations run any save plan; both stay free of
// per-provider code.
//
// Every text a dialog hands back is cleaned (clean_key_text) before use.
// The provider records built here are the ones the chat engine reads:
//   azure     {endpoint, api_version}
//   anthropic {cache_mode, cache_system, cache_ttl, cache_min_chars,
//              cache_max_user_messages, enable_prompt_caching_beta_header,
//              beta_header}
//   kimi      {base_url, default_model, api_flavor, default_temperature,
//              normalize_model_aliases}
// Pure functions; any thread.
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/engine/providers/provider_catalog.h"

namespace zelo::engine::providers {

struct FormField {
  enum class Kind { Secret, Text, Check };
  QString name;  // "api_key" for the key; else the record's member
  Kind kind = Kind::Text;
  QString label;
  QString text;          // what a text field shows at first
  bool checked = false;  // what a check box shows at first
};

enum class FormAction { Test, Save, SaveOnly, SaveAndDiscover, Skip };

struct FormButton {
  FormAction action;
  QString text;
};

struct ProviderForm {
  QString provider_id;
  QString display_name;
  QString title;
  int width = 520;
  int height = 220;
  bool scrolling = false;
  QString accent = QStringLiteral("#8b5cf6");
  // Lines above the fields (bold first), for the dialogs that ask for a key
  // before a discovery.
  QString heading;
  QString intro;
  std::vector<FormField> fields;
  // The grey line under the fields.
  QString hint;
  std::vector<FormButton> buttons;
  int button_width = 90;
  int button_spacing = 8;
  // Enter saves in every field, or only in the key field.
  bool enter_saves_everywhere = false;
  QString focus_field = QStringLiteral("api_key");
};

// What a dialog hands back: the texts of its text fields and the states of
// its check boxes, by field name.
struct FormValues {
  std::map<QString, QString> texts;
  std::map<QString, bool> checks;
  // The cleaned text of a field (empty when absent).
  QString text(const QString& name) const;
  // The state of a check box (false when absent).
  bool checked(const QString& name) const;
};

// The key dialog of a hosted provider: the plain one, Azure's, Anthropic's
// or Kimi's, filled with the saved key and the stored record.
ProviderForm provider_key_form(const ProviderInfo& provider, const QString& saved_key,
                               const nlohmann::ordered_json& stored_record);
// The key dialogs that no menu entry opens (see AddModelsMenu): the short
// key dialog with "Save Only" and "Save & Discover"; the one that asks for
// a missing key before a discovery ("Skip", "Save & Discover"); and the
// plain one with Save alone. Their key fields start empty.
ProviderForm inline_key_form(const ProviderInfo& provider);
ProviderForm required_key_form(const ProviderInfo& provider);
ProviderForm named_key_form(const QString& provider_name);
// The values a form shows before the user changes anything.
FormValues initial_values(const ProviderForm& form);

// A stored address as a dialog shows it: a user name or password in it
// masked.
QString address_for_display(const QString& address);

// The records Save builds from a dialog's values (texts cleaned).
nlohmann::ordered_json azure_record(const FormValues& values);
nlohmann::ordered_json anthropic_record(const FormValues& values);
nlohmann::ordered_json kimi_record(const FormValues& values);

// One thing a Save stores, with the lines that report it.
struct SaveStep {
  enum class Kind { Key, Record };
  Kind kind = Kind::Key;
  QString key;                     // Key: the cleaned key (never empty)
  nlohmann::ordered_json record;   // Record
  QString saved_line;              // "System: Azure API key saved."
  // Key: the line instead of saved_line when the store keeps keys in memory
  // only (no system credential store): true, and one line, not two.
  QString kept_line;
  QString failure_line;            // "System: Failed to save Azure API key: " + reason
  // Key: the line when the keyring has not answered yet (a warning, not a
  // failure: the keyring may still store the key).
  QString unanswered_line;
  // Record: why the record is not stored (an address that breaks the
  // address rule); failure_line + this is shown instead.
  std::optional<QString> refusal;
  // Key: once the key is saved, the provider's models join the model menu,
  // named so in the line that says so.
  std::optional<QString> add_models_as;
};

struct SavePlan {
  QString provider_id;
  std::vector<SaveStep> steps;
};

// What the Save of `form` stores for these values, in order: Azure its
// record (when endpoint or version is given) then the key; Anthropic and
// Kimi the key then the record (always); the plain dialog the key. An empty
// key field saves no key (a key is removed only by Clear APIs). A record
// whose address a key may not be sent to (not https, unless plain http to
// this machine; a user name or password in it) is refused, never stored.
SavePlan plan_form_save(const ProviderForm& form, const FormValues& values);

// Number readings of the dialogs: Python's int() and float() of the text
// (blanks around it allowed); nothing when it is no number (a non-finite
// real counts as none: a record could not hold it).
std::optional<int64_t> whole_number_text(const QString& text);
std::optional<double> real_number_text(const QString& text);

}  // namespace zelo::engine::providers
