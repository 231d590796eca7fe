// The settings dialog's form table and the rules that read its number
// fields: the 62 controls against the settings record, and the texts a
// user may type.
#include "core/config/settings_form.h"

#include <gtest/gtest.h>

#include <set>

#include "core/common/numeric.h"
#include "core/config/appearance_mode.h"
#include "core/config/editor_settings.h"
#include "core/config/settings_manager.h"

namespace zelo::config {
namespace {

using K = FormRowKind;

// Copies the row's field name into a std::string, the form the tests below use for gtest traces,
// set entries and lookups. The row is dereferenced unchecked, so it must not be null.
std::string field_of(const FormRow* row) { return std::string(row->field); }

// The expected table is written out by hand instead of being built from the form, so a changed
// label, kind or position in the form fails here. Adding a control takes a new row at its place in
// the table and a higher count for its page further down.
TEST(SettingsForm, TheSixtyTwoControlsInPageOrderWithTheirLabelsAndKinds) {
  struct Expected {
    const char* field;
    const char* label;
    K kind;
  };
  // Page by page, from the top: the order of the applied-settings map.
  const Expected expected[] = {
      // ui
      {"theme", "Theme:", K::choice},
      {"font_family", "Font Family:", K::editable_choice},
      {"font_size", "Font Size:", K::whole_number},
      {"word_wrap", "Word Wrap", K::check},
      {"line_numbers", "Show Line Numbers", K::check},
      // ai
      {"ai_context_length", "Default Context Length:", K::whole_number},
      {"ai_max_tokens", "Default Max Tokens:", K::whole_number},
      {"ai_prompt_fidelity_mode", "Prompt Fidelity:", K::editable_choice},
      {"auto_apply", "Auto Apply AI Commands", K::check},
      {"realtime_updates", "Real-time Updates (chunks):", K::whole_number},
      {"anthropic_speed", "Anthropic Speed:", K::editable_choice},
      {"anthropic_cache_system", "Anthropic: cache system prompt", K::check},
      {"anthropic_cache_mode", "Anthropic Cache Mode:", K::editable_choice},
      {"anthropic_cache_ttl", "Anthropic Cache TTL (e.g. 5m):", K::entry},
      {"anthropic_cache_min_chars", "Anthropic Cache Min Chars:", K::whole_number},
      {"anthropic_cache_max_user_messages", "Anthropic Cached User Blocks:", K::whole_number},
      {"kimi_api_flavor", "Kimi API Flavor:", K::editable_choice},
      {"include_problems_in_ai_context", "Include Problems in AI context", K::check},
      {"interactive_options_enabled", "Enable Interactive Options", K::check},
      {"remote_auto_model_enabled", "Enable website-managed Auto Model", K::check},
      {"remote_auto_model_temperature", "Remote Auto Model Temperature:", K::decimal_number},
      {"remote_guest_mode_enabled", "Allow guest fallback for remote config", K::check},
      // run
      {"python_command", "Python Command:", K::entry},
      {"node_command", "Node.js Command:", K::entry},
      {"auto_run_on_save", "Auto Run on Save", K::check},
      // file
      {"auto_save", "Auto Save", K::check},
      {"auto_save_interval", "Auto Save Interval (seconds):", K::whole_number},
      {"tab_size", "Tab Size:", K::whole_number},
      {"insert_spaces", "Insert Spaces Instead of Tabs", K::check},
      // lsp
      {"lsp_enabled", "Enable Language Server Protocol", K::check},
      {"python_lsp", "Python LSP Server:", K::editable_choice},
      {"javascript_lsp", "JavaScript LSP Server:", K::editable_choice},
      {"spellcheck_enabled", "Enable Spell Check (comments & strings)", K::check},
      {"spellcheck_mode", "Spell Check Mode:", K::editable_choice},
      {"spellcheck_threshold", "Spell Check Sensitivity:", K::decimal_number},
      {"ruff_enabled", "Enable Ruff (lint)", K::check},
      {"pyright_enabled", "Enable Pyright (type check)", K::check},
      {"python_analysis_on_type", "Run analysis while typing", K::check},
      {"python_analysis_on_save", "Run analysis on save", K::check},
      // network
      {"ollama_host", "Ollama Host:", K::entry},
      {"ollama_port", "Ollama Port:", K::whole_number},
      {"network_timeout", "Network Timeout (seconds):", K::whole_number},
      // performance
      {"performance_mode", "Performance Mode:", K::editable_choice},
      {"enable_terminal_commands", "Enable Terminal Commands", K::check},
      {"terminal_command_approval_required", "Require approval for AI terminal commands", K::check},
      {"project_context_analyze_large_files", "Buyuk dosyalari AI proje baglami icin kismi tara (daha yavas)",
       K::check},
      {"project_context_max_content_analysis_mb", "Buyuk dosya analiz limiti (MB):", K::whole_number},
      // autonomy
      {"ai_autonomy_auto_fix", "AI can auto-fix errors", K::check},
      {"ai_autonomy_auto_fix_threshold", "Confidence Threshold:", K::slider},
      {"ai_autonomy_test_strategy", "AI chooses test types", K::check},
      {"ai_autonomy_review_depth", "AI decides review thoroughness", K::check},
      {"ai_autonomy_refactor_timing", "AI decides when to refactor", K::check},
      {"ai_autonomy_doc_generation", "AI decides docstring detail", K::check},
      {"ai_autonomy_import_management", "AI manages imports automatically", K::check},
      {"ai_autonomy_optimization", "AI chooses optimization level", K::check},
      {"ai_autonomy_security_level", "AI decides security check depth", K::check},
      {"ai_autonomy_context_selection", "AI selects relevant files", K::check},
      {"ai_autonomy_confidence_threshold", "Minimum confidence for auto-execute:", K::slider},
      {"ai_autonomy_full_control", "AI Full Control (no user confirmation)", K::check},
      // notifications
      {"show_notifications", "Show Notifications", K::check},
      {"sound_enabled", "Enable Sound", K::check},
      {"notification_level", "Notification Level:", K::editable_choice},
  };
  // The sizes must match before the loop, because it indexes both lists with the same i; the
  // ASSERT ends the test instead of reading past the shorter one.
  const auto controls = settings_form_controls();
  ASSERT_EQ(controls.size(), std::size(expected));
  // Rows are paired by position, so one control inserted or moved in the middle also makes the
  // rows after it fail. The first failing trace is the one that shows where the order broke.
  for (size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(expected[i].field);
    EXPECT_EQ(field_of(controls[i]), expected[i].field);
    EXPECT_EQ(controls[i]->label, QString::fromUtf8(expected[i].label));
    EXPECT_EQ(controls[i]->kind, expected[i].kind);
  }

  // The pages in button order, each with its share of the controls.
  const std::pair<const char*, size_t> pages[] = {{"ui", 5},      {"ai", 17},         {"run", 3},
                                                  {"file", 4},    {"lsp", 10},        {"network", 3},
                                                  {"performance", 5}, {"autonomy", 12}, {"notifications", 3}};
  // Guards the indexing in the loop below, as the size check on the controls does above.
  ASSERT_EQ(settings_form_pages().size(), std::size(pages));
  for (size_t i = 0; i < std::size(pages); ++i) {
    const FormPage& page = settings_form_pages()[i];
    EXPECT_EQ(page.id, QLatin1String(pages[i].first));
    // A page's rows may include some that edit no field, so only those accepted by edits_field are
    // counted. The shares 5 + 17 + 3 + 4 + 10 + 3 + 5 + 12 + 3 add up to 62, the length of the
    // expected table.
    EXPECT_EQ(static_cast<size_t>(std::count_if(page.rows.begin(), page.rows.end(),
                                                [](const FormRow& r) { return edits_field(r.kind); })),
              pages[i].second)
        << pages[i].first;
    // Checked in both directions: the two pages with the most controls (17 and 12) must scroll,
    // and the others, such as lsp with 10, must not.
    EXPECT_EQ(page.scrollable, page.id == "ai" || page.id == "autonomy") << pages[i].first;
  }
}

// Joins the form table to the settings record by field name, then checks that the kind of each
// control fits the kind of the field it edits.
TEST(SettingsForm, EveryControlEditsOneFieldOfTheRecordWithAValueOfItsType) {
  // A control giving the wrong kind of value would make every Apply fail
  // the record's type check.
  std::set<std::string> seen;
  for (const FormRow* row : settings_form_controls()) {
    const std::string field = field_of(row);
    SCOPED_TRACE(field);
    // insert() reports false in second when the name is already in the set, which means two
    // controls would write the same field.
    EXPECT_TRUE(seen.insert(field).second) << "edited twice";
    const SettingField* target = find_setting_field(field);
    // An ASSERT, since target is dereferenced in the switch; a control whose name is missing from
    // the record ends the test here.
    ASSERT_NE(target, nullptr);
    // API keys and tokens must not be reachable through an ordinary control of this form.
    EXPECT_FALSE(is_secret_field(field));
    switch (row->kind) {
      case K::check:
        EXPECT_EQ(target->kind, FieldKind::bool_);
        break;
      case K::entry:
      case K::choice:
      case K::editable_choice:
        EXPECT_EQ(target->kind, FieldKind::text);
        break;
      case K::whole_number:
        EXPECT_EQ(target->kind, FieldKind::int_);
        // The bounds must differ, so a number row whose minimum and maximum were left equal fails
        // too.
        EXPECT_LT(row->minimum, row->maximum);
        break;
      case K::decimal_number:
      case K::slider:
        EXPECT_EQ(target->kind, FieldKind::float_);
        EXPECT_LT(row->minimum, row->maximum);
        break;
      // A kind without a case above ends up here, so a new kind of control must be given its
      // matching field kind in this switch.
      default:
        ADD_FAILURE() << "not a control";
    }
  }
}

// Each text goes through both parsers, and nullopt in a column means that parser must refuse it.
// The columns can differ: 1e300 is a valid decimal but is refused as a whole number.
TEST(SettingsForm, NumberTextsAreReadAsTyped) {
  struct Case {
    const char* text;
    std::optional<int64_t> whole;
    std::optional<double> decimal;
  };
  const Case cases[] = {
      {"12", 12, 12.0},
      {" 30 ", 30, 30.0},  // blanks around are allowed
      {"7.9", 7, 7.9},     // cut toward zero, not rounded
      {"-2.5", -2, -2.5},  // toward zero on the negative side too
      {"400", 400, 400.0},
      {"1e3", 1000, 1000.0},
      {"0", 0, 0.0},
      {"", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"1e300", std::nullopt, 1e300},  // no whole-number field holds it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto whole = parse_whole_number_text(QString::fromUtf8(c.text));
    // Acceptance is compared first and stops the test on a mismatch, so the dereference below
    // happens only when a value is there.
    ASSERT_EQ(whole.has_value(), c.whole.has_value()) << whole.error().toStdString();
    if (c.whole) {
      EXPECT_EQ(*whole, *c.whole);
    }
    const auto decimal = parse_decimal_number_text(QString::fromUtf8(c.text));
    ASSERT_EQ(decimal.has_value(), c.decimal.has_value());
    if (c.decimal) {
      // Allows a difference of a few units in the last place, whereas the whole number above must
      // match exactly.
      EXPECT_DOUBLE_EQ(*decimal, *c.decimal);
    }
  }
}

// The row is taken from the real form table, so the expected message shows the field name that the
// dialog's own row carries.
TEST(SettingsForm, ARefusedTextNamesTheFieldAndTheText) {
  const FormRow* tab_size = nullptr;
  for (const FormRow* row : settings_form_controls()) {
    if (row->field == "tab_size") tab_size = row;
  }
  ASSERT_NE(tab_size, nullptr);
  const auto refused = read_number_field(*tab_size, QStringLiteral("four"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tab_size: \"four\" is not a number");
  // The same row accepts a fraction and cuts it: 7.9 is stored as 7, not 8.
  EXPECT_EQ(*read_number_field(*tab_size, QStringLiteral("7.9")), SettingValue(7));
}

// The step is taken from the typed value and the result is then held within the bounds. For 40
// with a step down, 39 is held to 8; holding first and stepping after would give 7. A text that is
// no number gives the minimum itself, so abc with a step up becomes 2, not 3.
TEST(SettingsForm, StepButtonsMoveWithinTheBoundsFromWhatIsTyped) {
  // No step is set on this row, so the default of FormRow applies; the case from 4 to 5 expects it
  // to be 1.
  FormRow whole;
  whole.kind = K::whole_number;
  whole.minimum = 2;
  whole.maximum = 8;
  FormRow decimal;
  decimal.kind = K::decimal_number;
  decimal.minimum = 0.0;
  decimal.maximum = 1.0;
  // With this step, results are expected with two decimals: 0.98 + 0.05 is 1.03, which is held at
  // the maximum and written as 1.00.
  decimal.step = 0.05;
  struct Case {
    const FormRow* row;
    const char* text;
    int direction;
    const char* want;
  };
  const Case cases[] = {
      {&whole, "4", +1, "5"},
      {&whole, "8", +1, "8"},     // held at the top
      {&whole, "40", -1, "8"},    // a typed value past the bound comes back inside
      {&whole, "7.9", +1, "8"},
      {&whole, "abc", +1, "2"},   // not a number: from the bottom
      {&decimal, "0.1", +1, "0.15"},
      {&decimal, "0.1", -1, "0.05"},
      {&decimal, "0.0", -1, "0.00"},
      {&decimal, "0.98", +1, "1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.direction > 0 ? " up" : " down"));
    EXPECT_EQ(step_number_field(*c.row, QString::fromUtf8(c.text), c.direction), QString::fromUtf8(c.want));
  }
}

// Writes each default value as the field's text and reads it back. If a value changed on the way,
// applying the dialog without touching that field would alter the setting.
TEST(SettingsForm, StoredValuesBecomeTheFieldsStartingTexts) {
  for (const FormRow* row : settings_form_controls()) {
    // Only the two typed number kinds have a starting text to read back; sliders work by position
    // and have their own test below.
    if (row->kind != K::whole_number && row->kind != K::decimal_number) continue;
    SCOPED_TRACE(field_of(row));
    // The lookup is dereferenced unchecked, which relies on each control naming a field of the
    // record, as the test of the controls' types requires.
    const SettingValue stored = find_setting_field(row->field)->get(EditorSettings{});
    const auto read_back = read_number_field(*row, number_field_text(*row, stored));
    ASSERT_TRUE(read_back) << read_back.error().toStdString();
    EXPECT_EQ(*read_back, stored);
  }
  FormRow decimal;
  decimal.kind = K::decimal_number;
  // A whole value in a decimal field keeps its point, and is written as 3.0 here, not with the two
  // decimals the step buttons produce.
  EXPECT_EQ(number_field_text(decimal, SettingValue(3.0)), "3.0");
}

TEST(SettingsForm, SlidersStoreTheUnroundedPosition) {
  // Compared as text so that stray digits in the last places of the double would show. Position
  // 7346 must give exactly 0.7346, not a value rounded to two decimals.
  EXPECT_EQ(common::py_float_repr(slider_value(7346)), "0.7346");
  EXPECT_EQ(slider_position(0.75), 7500);
  // An exact comparison on purpose: 0.7 becomes a position and must come back as the same double,
  // or opening and applying the dialog would shift the stored threshold.
  EXPECT_EQ(slider_value(slider_position(0.7)), 0.7);
  // Values outside the slider's range are held at its ends: 1.5 goes to the last step and -1 to
  // position 0.
  EXPECT_EQ(slider_position(1.5), kSliderSteps);
  EXPECT_EQ(slider_position(-1), 0);
}

// Both functions read the same stored text and must agree, or the drop-down would show a theme
// other than the one applied. Case and surrounding blanks are ignored, and an unknown or empty
// text means dark.
TEST(SettingsForm, ThemeChoiceAndAppearanceReadTheStoredText) {
  struct Case {
    const char* text;
    const char* choice;       // what the dialog's theme drop-down shows
    AppearanceMode applied;   // what applying the text switches to
  };
  const Case cases[] = {
      {"dark", "dark", AppearanceMode::dark},
      // The drop-down shows the appearance in use, whichever road set it.
      {" Light", "light", AppearanceMode::light},
      {"SYSTEM ", "system", AppearanceMode::system},
      {"blue", "dark", AppearanceMode::dark},
      {"", "dark", AppearanceMode::dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(theme_choice_for(QString::fromUtf8(c.text)), QLatin1String(c.choice));
    EXPECT_EQ(appearance_mode_from_text(QString::fromUtf8(c.text)), c.applied);
  }
}

TEST(SettingsForm, SpellcheckLabelNamesTheMissingLibrary) {
  // The expected text is built from the dependency constant, so a change of that name needs no
  // edit here; the wording around it is fixed by this test.
  EXPECT_EQ(spellcheck_unavailable_label(QStringLiteral("Enable Spell Check")),
            QStringLiteral("Enable Spell Check [%1 not installed]").arg(QLatin1String(kSpellcheckDependencyName)));
}

}  // namespace
}  // namespace zelo::config
