/*
 * Builds the provider key dialogs as data and turns what a dialog hands back into an ordered list
 * of save steps. A form starts from a provider entry, the saved key and the stored record;
 * initial_values gives its starting state, and plan_form_save reads the edited values, cleaned,
 * through the record builders. Field names link the two directions: a name spelled differently in
 * a form and in its record builder reads as empty or unchecked, with no error. Nothing is stored
 * here; a step only describes what to store and the lines that report it.
 */
#include "core/engine/providers/provider_forms.h"

#include <cmath>

#include "core/common/text_utils.h"
#include "core/config/secret_store.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/http/secure_address.h"
#include "core/engine/providers/azure_provider.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/provider_key_text.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

namespace {

// Must stay equal to the default of ProviderForm::focus_field, which names the key field by the
// same text.
const QString kApiKey = QStringLiteral("api_key");
const char* const kDefaultBetaHeader = "prompt-caching-2024-07-31";
// Used both to fill an unset field and to replace an emptied one on Save, so clearing the field
// and saving stores the model the dialog would have suggested.
const char* const kDefaultKimiModel = "kimi-k2.5";
// Entries must be lower case: anthropic_record lowers the typed mode and then looks it up with a
// case-sensitive contains. The same holds for kKimiFlavours and kimi_record.
const QStringList kCacheModes = {"off", "system", "auto", "aggressive"};
const QStringList kKimiFlavours = {"openai_chat", "openai_responses", "compat_responses"};

// A stored value as a field shows it: the default when nothing, an empty
// text or a zero is stored.
QString stored_text(const ordered_json& record, const char* key, const QString& fallback) {
  const ordered_json& value = protocol::plain_get(record, key);
  if (value.is_null()) return fallback;
  // Only a numeric zero falls back here; the text "0" is not empty and is shown as it is.
  if (value.is_number() && value.get<double>() == 0.0) return fallback;
  if (value.is_boolean() && !value.get<bool>()) return fallback;
  const QString text = protocol::plain_text(value);
  return text.isEmpty() ? fallback : text;
}

bool stored_check(const ordered_json& record, const char* key, bool fallback) {
  const ordered_json& value = protocol::plain_get(record, key);
  // A stored false wins over a fallback of true, so a box the user cleared stays cleared when the
  // dialog opens again; only a null value takes the fallback.
  return value.is_null() ? fallback : protocol::plain_truthy(value);
}

// The saved key itself becomes the field's text. A dialog saved without changes therefore hands
// the same key back, and plan_form_save plans a key step for it again.
FormField secret_field(const QString& label, const QString& saved_key) {
  return {kApiKey, FormField::Kind::Secret, label, saved_key, false};
}

FormField text_field(const char* name, const QString& label, const QString& value) {
  return {QString::fromLatin1(name), FormField::Kind::Text, label, value, false};
}

FormField check_field(const char* name, const QString& label, bool value) {
  return {QString::fromLatin1(name), FormField::Kind::Check, label, QString(), value};
}

std::vector<FormButton> test_and_save() {
  return {{FormAction::Test, QStringLiteral("Test")}, {FormAction::Save, QStringLiteral("Save")}};
}

ProviderForm plain_form(const ProviderInfo& p, const QString& saved_key) {
  ProviderForm f;
  f.title = QStringLiteral("%1: API Key").arg(p.display_name);
  f.width = 520;
  f.height = 220;
  f.fields = {secret_field(QStringLiteral("Enter value for apiKey"), saved_key)};
  f.hint = QStringLiteral("API key for %1 (Press 'Enter' to confirm or 'Escape' to cancel)").arg(p.display_name);
  f.buttons = test_and_save();
  f.button_width = 80;
  f.enter_saves_everywhere = true;
  return f;
}

ProviderForm azure_form(const QString& saved_key, const ordered_json& record) {
  ProviderForm f;
  f.title = QStringLiteral("Azure: API Settings");
  f.width = 620;
  f.height = 340;
  // Both values go through stored_text, so an empty stored version is shown as the default
  // version, while an empty endpoint stays empty. The endpoint is masked for display after that.
  f.fields = {
      text_field("endpoint", QStringLiteral("Endpoint (e.g. https://my-resource.openai.azure.com)"),
                 address_for_display(stored_text(record, "endpoint", QString()))),
      text_field("api_version", QStringLiteral("API Version (e.g. 2024-02-15-preview)"),
                 stored_text(record, "api_version", QString::fromLatin1(AzureProvider::kDefaultApiVersion))),
      secret_field(QStringLiteral("API Key"), saved_key),
  };
  f.hint = QStringLiteral("Azure OpenAI uses deployments. Select models as: azure:<deployment>");
  f.buttons = test_and_save();
  f.enter_saves_everywhere = true;
  // Moves the first focus away from the key field, which is the default, because this dialog
  // begins with the endpoint.
  f.focus_field = QStringLiteral("endpoint");
  return f;
}

ProviderForm anthropic_form(const QString& saved_key, const ordered_json& record) {
  ProviderForm f;
  f.title = QStringLiteral("Anthropic: API + Advanced");
  f.width = 680;
  f.height = 460;
  f.scrolling = true;
  // Numbers are edited as text. The defaults shown here, 256 and 2, are repeated in
  // anthropic_record for unreadable input, and the beta header shares one constant; change a
  // default in both places, or an untouched dialog and a mistyped one would store different
  // values.
  f.fields = {
      secret_field(QStringLiteral("API Key"), saved_key),
      text_field("cache_mode", QStringLiteral("Cache Mode (off | system | auto | aggressive)"),
                 stored_text(record, "cache_mode", QStringLiteral("auto"))),
      text_field("cache_ttl", QStringLiteral("Cache TTL (optional, examples: 5m, 1h)"),
                 stored_text(record, "cache_ttl", QString())),
      text_field("cache_min_chars", QStringLiteral("Cache Min Chars"),
                 stored_text(record, "cache_min_chars", QStringLiteral("256"))),
      text_field("cache_max_user_messages", QStringLiteral("Cached User Blocks"),
                 stored_text(record, "cache_max_user_messages", QStringLiteral("2"))),
      text_field("beta_header", QStringLiteral("Prompt Caching Beta Header"),
                 stored_text(record, "beta_header", QString::fromLatin1(kDefaultBetaHeader))),
      check_field("enable_prompt_caching_beta_header", QStringLiteral("Enable prompt-caching beta header"),
                  stored_check(record, "enable_prompt_caching_beta_header", true)),
      check_field("cache_system", QStringLiteral("Cache system prompt"), stored_check(record, "cache_system", true)),
  };
  f.hint = QStringLiteral("Tip: API-level provider config is stored under provider_configs.anthropic");
  f.buttons = test_and_save();
  return f;
}

ProviderForm kimi_form(const QString& saved_key, const ordered_json& record) {
  ProviderForm f;
  f.title = QStringLiteral("Kimi: API + Advanced");
  f.width = 680;
  f.height = 420;
  f.scrolling = true;
  // The defaults for flavour and temperature are repeated in kimi_record, where they replace input
  // that cannot be used; keep the two in step.
  f.fields = {
      secret_field(QStringLiteral("API Key"), saved_key),
      text_field("base_url", QStringLiteral("Base URL"),
                 address_for_display(stored_text(record, "base_url", QString::fromLatin1(KimiProvider::kDefaultBaseUrl)))),
      text_field("default_model", QStringLiteral("Default Model"),
                 stored_text(record, "default_model", QString::fromLatin1(kDefaultKimiModel))),
      text_field("api_flavor", QStringLiteral("API Flavor (openai_chat | openai_responses | compat_responses)"),
                 stored_text(record, "api_flavor", QStringLiteral("openai_chat"))),
      text_field("default_temperature", QStringLiteral("Default Temperature"),
                 stored_text(record, "default_temperature", QStringLiteral("1.0"))),
      check_field("normalize_model_aliases", QStringLiteral("Normalize model aliases"),
                  stored_check(record, "normalize_model_aliases", false)),
  };
  f.hint = QStringLiteral("Keep the default Base URL unless you route Kimi through a proxy endpoint.");
  f.buttons = test_and_save();
  return f;
}

// Works on its own copy and removes all slashes at the end: "host//" becomes "host", and a text of
// slashes alone becomes empty, which callers then treat as no address.
QString without_trailing_slashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// Fills the line for each outcome of storing a key, so whoever runs the step only picks one. The
// failure line ends with a colon and a blank because the reason is appended to it. An empty
// add_models_as means that saving the key announces no models.
SaveStep key_step(const QString& display, const QString& key, std::optional<QString> add_models_as) {
  SaveStep step;
  step.kind = SaveStep::Kind::Key;
  step.key = key;
  step.saved_line = QStringLiteral("System: %1 API key saved.").arg(display);
  step.kept_line =
      QStringLiteral("System: %1 API key kept until the application closes: no system credential store is available.")
          .arg(display);
  step.failure_line = QStringLiteral("System: Failed to save %1 API key: ").arg(display);
  // Both placeholders are filled by one arg call, so a percent sequence inside the display name is
  // not taken for the second placeholder.
  step.unanswered_line = QStringLiteral("System: %1 API key: %2").arg(display, QString::fromUtf8(config::kSecretStoreNotAnsweredYet));
  step.add_models_as = std::move(add_models_as);
  return step;
}

// Leaves refusal unset; plan_form_save adds it afterwards for the records that carry an address.
SaveStep record_step(ordered_json record, const QString& saved_line, const QString& failure_line) {
  SaveStep step;
  step.kind = SaveStep::Kind::Record;
  step.record = std::move(record);
  step.saved_line = saved_line;
  step.failure_line = failure_line;
  return step;
}

// The refusal of an address a key would be sent to, named `what`; nothing
// for a usable or an empty one.
std::optional<QString> address_refusal(const QString& address, const QString& what) {
  if (address.isEmpty()) return std::nullopt;
  const http::AddressVerdict verdict = http::judge_secure_address(common::to_utf8(address));
  if (verdict == http::AddressVerdict::usable) return std::nullopt;
  // Reads as the end of a sentence: it is shown after the step's failure line, so `what` is a
  // lower-case phrase such as "the endpoint" and the reason must continue it.
  return what + QLatin1Char(' ') + http::address_refusal_reason(verdict);
}

}  // namespace

QString address_for_display(const QString& address) {
  // The request is built only to derive from it the mask of the secrets the address holds; that
  // mask is then applied to the address as given.
  return http::secret_mask_of(http::HttpRequest::get(common::to_utf8(address))).apply(address);
}

QString FormValues::text(const QString& name) const {
  const auto it = texts.find(name);
  // Cleaning happens on reading, so `texts` may hold raw input. It applies to each text field, not
  // just the key: surrounding quotes and a leading "Bearer " are dropped from an endpoint or a
  // model name too.
  return it == texts.end() ? QString() : clean_key_text(it->second);
}

bool FormValues::checked(const QString& name) const {
  const auto it = checks.find(name);
  return it != checks.end() && it->second;
}

ProviderForm provider_key_form(const ProviderInfo& provider, const QString& saved_key, const ordered_json& stored) {
  // Each case replaces the whole form, so the id and display name shared by all of them are set
  // after the switch; set before it, they would be overwritten.
  ProviderForm form;
  switch (provider.entry) {
    case KeyEntry::Azure:
      form = azure_form(saved_key, stored);
      break;
    case KeyEntry::Anthropic:
      form = anthropic_form(saved_key, stored);
      break;
    case KeyEntry::Kimi:
      form = kimi_form(saved_key, stored);
      break;
    case KeyEntry::Plain:
    case KeyEntry::Pull:
      form = plain_form(provider, saved_key);
      break;
  }
  form.provider_id = provider.id;
  form.display_name = provider.display_name;
  return form;
}

namespace {

QString key_page_hint(const ProviderInfo& provider) {
  return provider.key_page.isEmpty() ? QString() : QStringLiteral("Get your key at %1").arg(provider.key_page);
}

}  // namespace

ProviderForm inline_key_form(const ProviderInfo& provider) {
  ProviderForm f;
  f.provider_id = provider.id;
  f.display_name = provider.display_name;
  f.title = QStringLiteral("%1: API Key").arg(provider.display_name);
  f.width = 400;
  f.height = 280;
  // Starts empty even when a key is saved, since this function is given no saved key.
  f.fields = {secret_field(QStringLiteral("Enter API Key for %1").arg(provider.display_name), QString())};
  f.hint = key_page_hint(provider);
  f.buttons = {{FormAction::SaveOnly, QStringLiteral("Save Only")},
               {FormAction::SaveAndDiscover, QStringLiteral("Save & Discover")}};
  f.button_width = 120;
  return f;
}

ProviderForm required_key_form(const ProviderInfo& provider) {
  ProviderForm f;
  f.provider_id = provider.id;
  f.display_name = provider.display_name;
  f.title = QStringLiteral("%1: API Key Required").arg(provider.display_name);
  f.width = 480;
  f.height = 260;
  f.heading = QStringLiteral("🔑 API Key Required for %1").arg(provider.display_name);
  f.intro = QStringLiteral("Please enter your API key to discover %1 models.").arg(provider.display_name);
  // The field needs no label of its own, because the heading and intro above it already say what
  // to enter.
  f.fields = {secret_field(QString(), QString())};
  f.hint = key_page_hint(provider);
  f.buttons = {{FormAction::Skip, QStringLiteral("Skip")},
               {FormAction::SaveAndDiscover, QStringLiteral("Save & Discover")}};
  f.button_width = 120;
  return f;
}

ProviderForm named_key_form(const QString& provider_name) {
  ProviderForm f;
  const ProviderInfo* provider = find_provider(provider_name);
  // A name the catalogue does not know still gets an id, the name stripped and lowered: " Acme "
  // gives "acme". The title and hint keep the name as passed.
  f.provider_id = provider ? provider->id : common::py_lower(common::py_strip(provider_name));
  f.display_name = provider_name;
  f.title = QStringLiteral("%1: API Key").arg(provider_name);
  f.width = 520;
  f.height = 240;
  f.fields = {secret_field(QStringLiteral("Enter value for apiKey"), QString())};
  f.hint = QStringLiteral("API key for %1").arg(provider_name);
  f.buttons = {{FormAction::Save, QStringLiteral("Save")}};
  f.button_width = 80;
  f.enter_saves_everywhere = true;
  return f;
}

FormValues initial_values(const ProviderForm& form) {
  FormValues values;
  for (const FormField& field : form.fields) {
    if (field.kind == FormField::Kind::Check) {
      values.checks[field.name] = field.checked;
    } else {
      // Secret fields land here with the text fields, so the key is found in `texts` under its
      // field name.
      values.texts[field.name] = field.text;
    }
  }
  return values;
}

std::optional<int64_t> whole_number_text(const QString& text) {
  const QString value = common::py_strip(text);
  if (value.isEmpty()) return std::nullopt;
  bool ok = false;
  // Base 10 is fixed, so "010" reads as 10 and "0x10" is refused. A value beyond 64 bits clears
  // `ok` as well and yields nothing rather than a clipped number.
  const qlonglong number = value.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(number);
}

std::optional<double> real_number_text(const QString& text) {
  const QString value = common::py_strip(text);
  if (value.isEmpty()) return std::nullopt;
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

ordered_json azure_record(const FormValues& values) {
  // No defaults are filled in: a field left empty is stored as an empty text. Each inner list
  // starts with a text, which makes nlohmann build an object instead of an array of pairs.
  return ordered_json{{"endpoint", common::to_utf8(without_trailing_slashes(values.text("endpoint")))},
                      {"api_version", common::to_utf8(values.text("api_version"))}};
}

ordered_json anthropic_record(const FormValues& values) {
  QString mode = common::py_lower(values.text("cache_mode"));
  if (!kCacheModes.contains(mode)) mode = QStringLiteral("auto");
  QString beta = values.text("beta_header");
  if (beta.isEmpty()) beta = QString::fromLatin1(kDefaultBetaHeader);
  // The default replaces unreadable text first and the lower bound applies after it: "abc" or an
  // empty field gives 256, "10" gives 32, and "500" stays 500. Likewise for user blocks below, "x"
  // gives 2 and "-3" gives 0.
  const int64_t min_chars = std::max<int64_t>(32, whole_number_text(values.text("cache_min_chars")).value_or(256));
  const int64_t user_blocks =
      std::max<int64_t>(0, whole_number_text(values.text("cache_max_user_messages")).value_or(2));
  return ordered_json{
      {"cache_mode", common::to_utf8(mode)},
      {"cache_system", values.checked("cache_system")},
      {"cache_ttl", common::to_utf8(common::py_lower(values.text("cache_ttl")))},
      {"cache_min_chars", min_chars},
      {"cache_max_user_messages", user_blocks},
      {"enable_prompt_caching_beta_header", values.checked("enable_prompt_caching_beta_header")},
      {"beta_header", common::to_utf8(beta)},
  };
}

ordered_json kimi_record(const FormValues& values) {
  QString base = without_trailing_slashes(values.text("base_url"));
  // Tested after the slashes are removed, so a field holding only "/" also gets the default
  // address.
  if (base.isEmpty()) base = QString::fromLatin1(KimiProvider::kDefaultBaseUrl);
  QString model = values.text("default_model");
  if (model.isEmpty()) model = QString::fromLatin1(kDefaultKimiModel);
  QString flavour = common::py_lower(values.text("api_flavor"));
  // An unknown flavour is replaced silently rather than reported; " OpenAI_Responses " is cleaned
  // and lowered first and so is accepted.
  if (!kKimiFlavours.contains(flavour)) flavour = QStringLiteral("openai_chat");
  return ordered_json{
      {"base_url", common::to_utf8(base)},
      {"default_model", common::to_utf8(model)},
      {"api_flavor", common::to_utf8(flavour)},
      {"default_temperature", real_number_text(values.text("default_temperature")).value_or(1.0)},
      {"normalize_model_aliases", values.checked("normalize_model_aliases")},
  };
}

SavePlan plan_form_save(const ProviderForm& form, const FormValues& values) {
  SavePlan plan;
  plan.provider_id = form.provider_id;
  const QString key = values.text(kApiKey);
  const QString& display = form.display_name;
  const ProviderInfo* provider = find_provider(form.provider_id);
  // An id that find_provider does not know, as named_key_form can produce, is saved like a plain
  // provider: the key alone.
  const KeyEntry entry = provider ? provider->entry : KeyEntry::Plain;
  switch (entry) {
    case KeyEntry::Azure:
      // With both fields empty no record step is planned, so saving just a key does not overwrite
      // stored settings with empty texts.
      if (!values.text("endpoint").isEmpty() || !values.text("api_version").isEmpty()) {
        plan.steps.push_back(record_step(azure_record(values), QStringLiteral("System: Azure settings saved."),
                                         QStringLiteral("System: Failed to save Azure settings: ")));
        // Must run before the key step is pushed, while back() is still the record. It judges the
        // same slash-trimmed text that azure_record stores; an empty endpoint, with only a version
        // given, is not refused.
        plan.steps.back().refusal =
            address_refusal(without_trailing_slashes(values.text("endpoint")), QStringLiteral("the endpoint"));
      }
      // The models are announced under the fixed name "azure", whereas the plain case below uses
      // the display name.
      if (!key.isEmpty()) plan.steps.push_back(key_step(display, key, QStringLiteral("azure")));
      break;
    case KeyEntry::Anthropic:
      if (!key.isEmpty()) plan.steps.push_back(key_step(display, key, std::nullopt));
      plan.steps.push_back(record_step(anthropic_record(values),
                                       QStringLiteral("System: Anthropic advanced settings saved."),
                                       QStringLiteral("System: Failed to save Anthropic settings: ")));
      break;
    case KeyEntry::Kimi:
      if (!key.isEmpty()) plan.steps.push_back(key_step(display, key, std::nullopt));
      plan.steps.push_back(record_step(kimi_record(values), QStringLiteral("System: Kimi advanced settings saved."),
                                       QStringLiteral("System: Failed to save Kimi settings: ")));
      // The address is read back from the finished record, so the check covers exactly what would
      // be stored, including the default put in for an empty field.
      plan.steps.back().refusal = address_refusal(
          QString::fromStdString(plan.steps.back().record.value("base_url", std::string())), QStringLiteral("the Base URL"));
      break;
    case KeyEntry::Plain:
    case KeyEntry::Pull:
      if (!key.isEmpty()) plan.steps.push_back(key_step(display, key, display));
      break;
  }
  return plan;
}

}  // namespace zelo::engine::providers
