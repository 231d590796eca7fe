// The settings record: field table, validation order and messages, value
// conversion and the positive-integer helper.
#include "core/config/editor_settings.h"

#include <gtest/gtest.h>

#include <QFile>

#include "core/common/json_io.h"
#include "support/test_paths.h"

namespace zelo::config {
namespace {

// The expected defaults live in a data file, apart from the code, so changing a default in the
// record alone makes the comparison with it fail.
SettingValue golden_defaults() {
  QFile f(QStringLiteral(ZELO_TEST_DATA_DIR "/config/default_editor_settings.json"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return SettingValue::parse(f.readAll().toStdString());
}

// Walks the field table and the file side by side, so a field that is added, dropped, moved or
// given another type fails at its position. A new field therefore needs an entry in the data file
// at the same place.
TEST(EditorSettingsTest, FieldTableMatchesTheFileLayoutInOrderAndType) {
  const SettingValue golden = golden_defaults();
  const auto fields = editor_settings_fields();
  // Has to stop the test on a mismatch, because the loop below indexes the table by the file's
  // entries.
  ASSERT_EQ(fields.size(), golden.size());
  size_t i = 0;
  for (auto it = golden.begin(); it != golden.end(); ++it, ++i) {
    EXPECT_EQ(fields[i].name, it.key()) << "position " << i;
    // The default's JSON type is the field's kind (floats stay floats: 3.0).
    EXPECT_EQ(std::string(json_type_name(it.value())), field_kind_name(fields[i].kind)) << it.key();
  }
  // The loop compares names and types only; this compares the default values too, with nothing
  // redacted.
  EXPECT_EQ(settings_to_json(EditorSettings{}, false), golden);
}

TEST(EditorSettingsTest, DefaultsPassValidationAndMapsAreIndependent) {
  EditorSettings a, b;
  EXPECT_NO_THROW(validate_settings(a));
  a.provider_models["ollama"] = SettingValue::array({"x"});
  EXPECT_TRUE(b.provider_models.empty());
}

struct ValidationCase {
  const char *field;
  SettingValue value;
  const char *message;  // empty: passes
};

// Each row changes one field of a default record, which passes by itself, so the outcome belongs
// to that field alone. Ranges include both ends: for max_file_size_mb 1 and 500 pass while 0 and
// 501 fail. Text choices are compared exactly, so "High_Fidelity" is refused although
// "high_fidelity" passes.
TEST(EditorSettingsTest, ValidationTableAtTheEdges) {
  const ValidationCase cases[] = {
      ValidationCase{"max_file_size_mb", 0, "[SECURITY] max_file_size_mb must be 1-500, got 0"},
      ValidationCase{"max_file_size_mb", 1, ""},
      ValidationCase{"max_file_size_mb", 500, ""},
      ValidationCase{"max_file_size_mb", 501, "[SECURITY] max_file_size_mb must be 1-500, got 501"},
      ValidationCase{"project_context_max_content_analysis_mb", 101,
                     "[SECURITY] project_context_max_content_analysis_mb must "
                     "be 1-100, got 101"},
      ValidationCase{"max_memory_usage_percent", 49, "[SECURITY] max_memory_usage_percent must be 50-99, got 49"},
      ValidationCase{"max_memory_usage_percent", 50, ""},
      ValidationCase{"max_memory_usage_percent", 99, ""},
      ValidationCase{"max_memory_usage_percent", 100, "[SECURITY] max_memory_usage_percent must be 50-99, got 100"},
      ValidationCase{"max_response_size_mb", 0, "[SECURITY] max_response_size_mb must be 1-100, got 0"},
      ValidationCase{"network_timeout", 0, "[SECURITY] network_timeout must be 1-300, got 0"},
      ValidationCase{"network_timeout", 300, ""},
      ValidationCase{"network_timeout", -7, "[SECURITY] network_timeout must be 1-300, got -7"},
      ValidationCase{"ai_prompt_fidelity_mode", "high_fidelity", ""},
      ValidationCase{"ai_prompt_fidelity_mode", "High_Fidelity",
                     "[SECURITY] ai_prompt_fidelity_mode must be "
                     "balanced|high_fidelity, got High_Fidelity"},
      ValidationCase{"anthropic_cache_mode", "aggressive", ""},
      ValidationCase{"anthropic_cache_mode", "",
                     "[SECURITY] anthropic_cache_mode must be "
                     "off|system|auto|aggressive, got "},
      ValidationCase{"anthropic_cache_min_chars", 31, "[SECURITY] anthropic_cache_min_chars must be 32-50000, got 31"},
      ValidationCase{"anthropic_cache_min_chars", 32, ""},
      ValidationCase{"anthropic_cache_min_chars", 50000, ""},
      ValidationCase{"anthropic_cache_max_user_messages", 0, ""},
      ValidationCase{"anthropic_cache_max_user_messages", 21,
                     "[SECURITY] anthropic_cache_max_user_messages must be 0-20, got 21"},
      ValidationCase{"kimi_api_flavor", "compat_responses", ""},
      ValidationCase{"kimi_api_flavor", "OPENAI_CHAT",
                     "[SECURITY] kimi_api_flavor must be "
                     "openai_chat|openai_responses|compat_responses, got "
                     "OPENAI_CHAT"}};
  for (const auto &c : cases) {
    EditorSettings s;
    // Assigning does not check the range; that is left to validate_settings, which is why a bad
    // value can be stored here first. The lookup result is used unchecked, so each name in the
    // table must be a real field.
    find_setting_field(c.field)->assign(s, c.value);
    if (std::string(c.message).empty()) {
      EXPECT_NO_THROW(validate_settings(s)) << c.field << " " << c.value.dump();
      continue;
    }
    try {
      validate_settings(s);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "expected a validation error for " << c.field << " " << c.value.dump();
    } catch (const SettingsValidationError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The fields are set in the opposite order to the checks, so the message shows that the check
// order decides, not the order of assignment. Validation stops at the first bad field and does not
// collect the others.
TEST(EditorSettingsTest, TwoInvalidFieldsReportOnlyTheFirstInCheckOrder) {
  EditorSettings s;
  s.kimi_api_flavor = "nope";  // check 10
  s.network_timeout = 0;       // check 5
  try {
    validate_settings(s);
    FAIL();
  } catch (const SettingsValidationError &e) {
    EXPECT_EQ(std::string(e.what()), "[SECURITY] network_timeout must be 1-300, got 0");
  }
}

// The second argument is returned for whatever does not give a whole number above zero. Numbers
// lose their fraction first, so 3.9 gives 3 while -0.5 becomes 0 and falls back. Text may carry
// blanks and a plus sign but must be a whole number: " 7 " gives 7, "3.5" falls back. Values too
// large for the result, as number or as text, fall back instead of wrapping. The last row, 2^53 +
// 1, has no exact double, so it also shows that integers are not passed through floating point.
TEST(EditorSettingsTest, AsPositiveIntTable) {
  struct Case {
    SettingValue value;
    int64_t expected;
  };
  const Case cases[] = {
      {3.9, 3},
      {0, 42},
      {-5, 42},
      {"abc", 42},
      {nullptr, 42},
      {true, 1},
      {false, 42},
      {" 7 ", 7},
      {"+8", 8},
      {"-8", 42},
      {"3.5", 42},
      {"", 42},
      {-0.5, 42},
      {1e300, 42},
      {"99999999999999999999", 42},
      {SettingValue::array(), 42},
      {9007199254740993ULL, 9007199254740993LL},
  };
  for (const auto &c : cases) EXPECT_EQ(_as_positive_int(c.value, 42), c.expected) << c.value.dump();
  // The fallback is 0 when none is given.
  EXPECT_EQ(_as_positive_int(nullptr), 0);
}

// An empty result means that the value's type does not suit the field. Unlike _as_positive_int,
// the conversion does not read numbers out of text, so "12" is refused for an integer field.
// Fractions are cut towards zero: 13.7 gives 13 and -13.7 gives -13. Booleans convert to numbers,
// but numbers do not convert to booleans.
TEST(EditorSettingsTest, ConversionIntoFieldKinds) {
  struct Case {
    FieldKind kind;
    SettingValue in;
    std::optional<SettingValue> out;
  };
  const Case cases[] = {
      {FieldKind::int_, 13.7, 13},
      {FieldKind::int_, -13.7, -13},
      {FieldKind::int_, true, 1},
      {FieldKind::int_, "12", std::nullopt},
      {FieldKind::float_, 1, 1.0},
      {FieldKind::float_, false, 0.0},
      {FieldKind::bool_, 1, std::nullopt},
      {FieldKind::bool_, true, true},
      {FieldKind::text, 5, std::nullopt},
      {FieldKind::text, nullptr, std::nullopt},
      {FieldKind::map, SettingValue::array(), std::nullopt},
      {FieldKind::map, SettingValue::object(), SettingValue::object()},
  };
  for (const auto &c : cases) {
    const auto got = convert_for_field(c.kind, c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in.dump();
    if (got) {
      // Equality compares numbers by value, so 1 and 1.0 would pass as equal; the type needs its
      // own check.
      EXPECT_EQ(*got, *c.out) << c.in.dump();
      EXPECT_EQ(got->type(), c.out->type()) << c.in.dump();  // 1 -> 1.0 really is a float
    }
  }
  // A number that suits the field's type but does not fit in 64 signed bits throws instead of
  // giving an empty result, so callers must handle both outcomes. 18446744073709551615 is 2^64 -
  // 1, about twice the largest such value.
  EXPECT_THROW(convert_for_field(FieldKind::int_, 1e300), SettingConversionError);
  EXPECT_THROW(convert_for_field(FieldKind::int_, SettingValue(18446744073709551615ULL)), SettingConversionError);
}

// The notice names JSON types the Python way: an object is dict, an array list, a string str and
// null NoneType. The full text is compared, so rewording the notice means changing this test.
TEST(EditorSettingsTest, TypeNoticesUseThePythonTypeNames) {
  const SettingField *word_wrap = find_setting_field("word_wrap");
  EXPECT_EQ(type_mismatch_notice(*word_wrap, 1),
            "[SECURITY] Type mismatch for 'word_wrap': expected bool, got int. "
            "Skipping.");
  EXPECT_EQ(type_mismatch_notice(*find_setting_field("provider_models"), SettingValue::array()),
            "[SECURITY] Type mismatch for 'provider_models': expected dict, "
            "got list. Skipping.");
  EXPECT_EQ(type_mismatch_notice(*find_setting_field("font_size"), "12"),
            "[SECURITY] Type mismatch for 'font_size': expected int, got str. "
            "Skipping.");
  EXPECT_STREQ(json_type_name(nullptr), "NoneType");
  EXPECT_STREQ(json_type_name(2.5), "float");
}

TEST(EditorSettingsTest, RedactedJsonEmptiesOnlyTheSecretFields) {
  EditorSettings s;
  s.provider_api_keys["openai"] = "sk-secret";
  s.remote_api_token = "tok";
  const SettingValue redacted = settings_to_json(s, true);
  EXPECT_EQ(redacted["provider_api_keys"], SettingValue::object());
  EXPECT_EQ(redacted["remote_api_token"], "");
  // The guest token is not among the redacted fields and comes out with its value, here the
  // default.
  EXPECT_EQ(redacted["remote_guest_token"], DEFAULT_REMOTE_GUEST_TOKEN);
  // Redaction works on the output only: the record still holds the key, and an unredacted copy
  // shows it.
  EXPECT_EQ(settings_to_json(s, false)["provider_api_keys"]["openai"], "sk-secret");
}

// What a Reset or an Import passes on for the window to follow: the changed
// fields only, in field order, never a key or the token.
TEST(EditorSettingsTest, ChangedSettingsNameTheChangedFieldsInFieldOrderWithoutSecrets) {
  const EditorSettings before;
  EXPECT_EQ(changed_settings(before, before), SettingValue::object()) << "nothing changed";

  EditorSettings after;
  // word_wrap is set before font_size, yet font_size comes first in the expected result, because
  // the order is that of the field table.
  after.word_wrap = true;
  after.font_size = 16;
  after.provider_models["kimi"] = SettingValue::array({"kimi-model"});
  after.provider_api_keys["kimi"] = "sk-secret";
  after.remote_api_token = "tok";
  const SettingValue changed = changed_settings(before, after);
  // The changed key map and token are left out altogether, not emptied as in the redacted form, so
  // the receiver does not learn that they changed.
  const SettingValue expected = {{"font_size", 16}, {"word_wrap", true}, {"provider_models", after.provider_models}};
  EXPECT_EQ(changed, expected);
  // Searches the whole text, so a key that slipped in under another field or deeper in a map would
  // be found too.
  EXPECT_EQ(changed.dump().find("sk-secret"), std::string::npos);
  EXPECT_EQ(changed_settings(after, before)["word_wrap"], false) << "the value of the second record";
}

}  // namespace
}  // namespace zelo::config
