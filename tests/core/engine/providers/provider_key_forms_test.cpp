// What the key dialogs make of what the user typed: key cleaning, the
// records Save builds, what the fields show at first, and the order in which
// Save stores things; the masking and one-line forms of provider errors.
#include <gtest/gtest.h>

#include "core/engine/providers/provider_catalog.h"
#include "core/engine/providers/provider_forms.h"
#include "core/engine/providers/provider_key_text.h"
#include "support/qt_text.h"

namespace zelo::engine::providers {
namespace {

using nlohmann::ordered_json;

TEST(ProviderKeyTextTest, CleaningWhatWasPasted) {
  struct Row {
    const char* typed;
    const char* key;
  };
  const Row rows[] = {
      {"  \"Bearer sk-x\" ", "sk-x"},  // quotes and a bearer prefix around a pasted key
      {"'BEARER sk'", "sk"},           // single quotes, prefix in capitals
      {"\"\"", ""},                    // only a pair of quotes: nothing to save
      {"\"sk'", "\"sk'"},              // quotes that do not match stay
      {"\"'sk'\"", "'sk'"},            // one pair only
      {"bearer\tsk", "bearer\tsk"},    // the prefix is "bearer" and a blank
      {"Bearer  sk-y  ", "sk-y"},      // trimmed again after the prefix
      {"sk-plain", "sk-plain"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clean_key_text(QString::fromUtf8(row.typed)), QString::fromUtf8(row.key)) << row.typed;
  }
}

TEST(ProviderKeyTextTest, ErrorsAreMaskedAndFitOneLine) {
  EXPECT_EQ(mask_secret("401: invalid key sk-abc (sk-abc)", "sk-abc"), "401: invalid key ****** (******)");
  EXPECT_EQ(mask_secret("no key here", ""), "no key here");

  const QString page = "OpenAI API error (502): <html>\n<head><title>502 Bad Gateway</title></head>\n"
                       "<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>\n";
  EXPECT_EQ(one_line_error(page), "OpenAI API error (502): 502 Bad Gateway 502 Bad Gateway nginx");
  EXPECT_EQ(one_line_error("a\n  b\r\n\tc"), "a b c");
  const QString long_text(1000, QLatin1Char('x'));
  const QString cut = one_line_error(long_text);
  EXPECT_EQ(cut.size(), 301);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
  // Angle brackets of a text that is no page stay.
  EXPECT_EQ(one_line_error("expected <id> in body"), "expected <id> in body");
}

FormValues values_of(std::initializer_list<std::pair<const char*, const char*>> texts,
                     std::initializer_list<std::pair<const char*, bool>> checks = {}) {
  FormValues v;
  for (const auto& [name, text] : texts) v.texts[QString::fromLatin1(name)] = QString::fromUtf8(text);
  for (const auto& [name, on] : checks) v.checks[QString::fromLatin1(name)] = on;
  return v;
}

TEST(ProviderFormsTest, AnthropicRecordFromTheFields) {
  struct Row {
    const char* why;
    FormValues values;
    ordered_json expected;  // the members that row is about
  };
  const std::vector<Row> rows = {
      {"minimum raised to 32, blocks to 0",
       values_of({{"cache_min_chars", "10"}, {"cache_max_user_messages", "-5"}}),
       {{"cache_min_chars", 32}, {"cache_max_user_messages", 0}}},
      {"numbers that are no numbers give 256 and 2",
       values_of({{"cache_min_chars", "x"}, {"cache_max_user_messages", "2.5"}}),
       {{"cache_min_chars", 256}, {"cache_max_user_messages", 2}}},
      {"empty numbers give 256 and 2", values_of({{"cache_min_chars", " "}, {"cache_max_user_messages", ""}}),
       {{"cache_min_chars", 256}, {"cache_max_user_messages", 2}}},
      {"mode trimmed and lower-cased", values_of({{"cache_mode", " AUTO"}}), {{"cache_mode", "auto"}}},
      {"an unknown mode is auto", values_of({{"cache_mode", "sometimes"}}), {{"cache_mode", "auto"}}},
      {"a known mode stays", values_of({{"cache_mode", "Aggressive"}}), {{"cache_mode", "aggressive"}}},
      {"TTL lower-cased", values_of({{"cache_ttl", "5M"}}), {{"cache_ttl", "5m"}}},
      {"an empty beta header is the default", values_of({{"beta_header", "  "}}),
       {{"beta_header", "prompt-caching-2024-07-31"}}},
      {"check boxes as they are",
       values_of({}, {{"cache_system", false}, {"enable_prompt_caching_beta_header", true}}),
       {{"cache_system", false}, {"enable_prompt_caching_beta_header", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ordered_json record = anthropic_record(row.values);
    for (const auto& [key, value] : row.expected.items()) EXPECT_EQ(record[key], value) << key;
  }
  // The member order the settings file shows.
  std::vector<std::string> keys;
  const ordered_json defaults = anthropic_record({});
  for (const auto& [key, value] : defaults.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cache_mode", "cache_system", "cache_ttl", "cache_min_chars",
                                            "cache_max_user_messages", "enable_prompt_caching_beta_header",
                                            "beta_header"}));
}

TEST(ProviderFormsTest, KimiAndAzureRecordsFromTheFields) {
  struct Row {
    const char* why;
    FormValues values;
    ordered_json expected;
  };
  const std::vector<Row> rows = {
      {"flavour in capitals", values_of({{"api_flavor", "OPENAI_RESPONSES"}}), {{"api_flavor", "openai_responses"}}},
      {"unknown flavour", values_of({{"api_flavor", "grpc"}}), {{"api_flavor", "openai_chat"}}},
      {"temperature no number", values_of({{"default_temperature", "abc"}}), {{"default_temperature", 1.0}}},
      {"temperature out of range is kept", values_of({{"default_temperature", "1.7"}}), {{"default_temperature", 1.7}}},
      {"a non-finite temperature cannot be stored", values_of({{"default_temperature", "inf"}}),
       {{"default_temperature", 1.0}}},
      {"trailing slashes of the base address", values_of({{"base_url", "https://h/v1//"}}), {{"base_url", "https://h/v1"}}},
      {"an empty base address is the public one", values_of({{"base_url", ""}}), {{"base_url", "https://api.moonshot.ai"}}},
      {"an empty default model", values_of({{"default_model", " "}}), {{"default_model", "kimi-k2.5"}}},
      {"a quoted model is cleaned", values_of({{"default_model", "'kimi-k2-thinking'"}}),
       {{"default_model", "kimi-k2-thinking"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ordered_json record = kimi_record(row.values);
    for (const auto& [key, value] : row.expected.items()) EXPECT_EQ(record[key], value) << key;
  }
  EXPECT_EQ(azure_record(values_of({{"endpoint", " https://r.openai.azure.com/// "}, {"api_version", "v1"}})),
            (ordered_json{{"endpoint", "https://r.openai.azure.com"}, {"api_version", "v1"}}));
}

TEST(ProviderFormsTest, FieldsShowTheSavedKeyAndTheStoredRecord) {
  const ProviderInfo& anthropic = *find_provider("anthropic");
  // Nothing stored: the defaults.
  FormValues shown = initial_values(provider_key_form(anthropic, "", ordered_json::object()));
  EXPECT_EQ(shown.texts["api_key"], "");
  EXPECT_EQ(shown.texts["cache_mode"], "auto");
  EXPECT_EQ(shown.texts["cache_min_chars"], "256");
  EXPECT_EQ(shown.texts["cache_max_user_messages"], "2");
  EXPECT_TRUE(shown.checks["cache_system"]);
  EXPECT_TRUE(shown.checks["enable_prompt_caching_beta_header"]);
  // A stored zero shows the default; stored values otherwise; the saved key.
  shown = initial_values(provider_key_form(
      anthropic, "sk-ant",
      {{"cache_mode", "off"}, {"cache_min_chars", 900}, {"cache_max_user_messages", 0}, {"cache_system", false}}));
  EXPECT_EQ(shown.texts["api_key"], "sk-ant");
  EXPECT_EQ(shown.texts["cache_mode"], "off");
  EXPECT_EQ(shown.texts["cache_min_chars"], "900");
  EXPECT_EQ(shown.texts["cache_max_user_messages"], "2");
  EXPECT_FALSE(shown.checks["cache_system"]);

  const ProviderForm kimi = provider_key_form(*find_provider("Kimi"), "", {{"default_temperature", 0.6}});
  EXPECT_EQ(kimi.title, "Kimi: API + Advanced");
  EXPECT_EQ(initial_values(kimi).texts["default_temperature"], "0.6");
  EXPECT_EQ(initial_values(kimi).texts["base_url"], "https://api.moonshot.ai");
  const ProviderForm azure = provider_key_form(*find_provider("azure"), "", ordered_json::object());
  EXPECT_EQ(azure.title, "Azure: API Settings");
  EXPECT_EQ(azure.focus_field, "endpoint");
  EXPECT_EQ(initial_values(azure).texts["api_version"], "2024-02-15-preview");
  const ProviderForm plain = provider_key_form(*find_provider("DeepSeek"), "sk-d", ordered_json::object());
  EXPECT_EQ(plain.title, "DeepSeek: API Key");
  ASSERT_EQ(plain.fields.size(), 1u);
  EXPECT_EQ(plain.fields[0].kind, FormField::Kind::Secret);
  EXPECT_EQ(plain.fields[0].label, "Enter value for apiKey");
  EXPECT_EQ(plain.hint, "API key for DeepSeek (Press 'Enter' to confirm or 'Escape' to cancel)");
}

// The kinds and lines of a plan, one text per step.
QStringList steps_of(const SavePlan& plan) {
  QStringList out;
  for (const SaveStep& step : plan.steps) {
    out << (step.kind == SaveStep::Kind::Key ? QStringLiteral("key:") + step.key + QStringLiteral(" adds:") +
                                                   step.add_models_as.value_or(QStringLiteral("-"))
                                             : QStringLiteral("record:") + QString::fromStdString(step.record.dump()));
  }
  return out;
}

TEST(ProviderFormsTest, WhatSaveStoresAndInWhichOrder) {
  const auto plan = [](const char* provider, FormValues values) {
    const ProviderForm form = provider_key_form(*find_provider(provider), "", ordered_json::object());
    FormValues all = initial_values(form);
    for (auto& [name, text] : values.texts) all.texts[name] = text;
    return plan_form_save(form, all);
  };
  // The plain dialog: the cleaned key, then the models join the menu under
  // the display name; an empty field saves nothing.
  EXPECT_EQ(steps_of(plan("openai", values_of({{"api_key", " \"Bearer sk-1\""}}))),
            QStringList{"key:sk-1 adds:OpenAI"});
  EXPECT_TRUE(plan("openai", values_of({{"api_key", "\"\""}})).steps.empty());
  // Azure with only a key: the record (empty endpoint, the prefilled
  // version) first, then the key, whose models join as "azure".
  EXPECT_EQ(steps_of(plan("azure", values_of({{"api_key", "az-1"}}))),
            (QStringList{"record:{\"endpoint\":\"\",\"api_version\":\"2024-02-15-preview\"}", "key:az-1 adds:azure"}));
  // Azure with endpoint and version emptied: nothing but a key.
  EXPECT_EQ(steps_of(plan("azure", values_of({{"api_version", ""}, {"api_key", "az-2"}}))),
            QStringList{"key:az-2 adds:azure"});
  // Anthropic and Kimi: the key first, the record always, no models.
  const QStringList anthropic = steps_of(plan("anthropic", values_of({{"api_key", "sk-a"}})));
  ASSERT_EQ(anthropic.size(), 2);
  EXPECT_EQ(anthropic[0], "key:sk-a adds:-");
  EXPECT_TRUE(anthropic[1].startsWith("record:{\"cache_mode\":\"auto\""));
  const QStringList kimi = steps_of(plan("kimi", values_of({{"api_key", ""}})));
  ASSERT_EQ(kimi.size(), 1);
  EXPECT_TRUE(kimi[0].startsWith("record:{\"base_url\""));
}

}  // namespace
}  // namespace zelo::engine::providers
