/*
 * Describes the settings form as data and converts between the texts of its number rows and
 * setting values. Small builders fill one row each, build_pages arranges them into pages once, and
 * settings_form_controls picks out the rows that edit a field. Text typed into a number row
 * becomes a value through read_number_field, and a value becomes text through number_field_text;
 * stepping goes from text to text and keeps to the row's range. A row is tied to its setting by
 * the field name alone, so the two have to be renamed together.
 */
#include "core/config/settings_form.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/numeric.h"
#include "core/common/text_utils.h"
#include "core/config/appearance_mode.h"
#include "core/config/settings_manager.h"

namespace zelo::config {
namespace {

using K = FormRowKind;

// The rows of the form start here, headings and notes included; the other builders then set what
// is special to their kind. The label is read as UTF-8, which the emoji in the autonomy heading
// needs. Members not set here keep the defaults of FormRow.
FormRow control(K kind, std::string_view field, const char* label, int width = 0, int indent = 0) {
  FormRow r;
  r.kind = kind;
  r.field = field;
  r.label = QString::fromUtf8(label);
  r.width_chars = width;
  r.indent = indent;
  return r;
}

FormRow check(std::string_view field, const char* text, int indent = 0) {
  return control(K::check, field, text, 0, indent);
}

FormRow entry(std::string_view field, const char* label, int width) { return control(K::entry, field, label, width); }

// Editable unless told otherwise, so the listed values are then suggestions and other text can be
// entered. The theme row passes false and is limited to its list.
FormRow choice(std::string_view field, const char* label, int width, QStringList choices, bool editable = true) {
  FormRow r = control(editable ? K::editable_choice : K::choice, field, label, width);
  r.choices = std::move(choices);
  return r;
}

// The step of 1 suits whole numbers; decimal rows pass a finer one, such as 0.05, which also
// decides how many decimals step_number_field writes.
FormRow number(K kind, std::string_view field, const char* label, double minimum, double maximum, double step = 1) {
  FormRow r = control(kind, field, label, 18);
  r.minimum = minimum;
  r.maximum = maximum;
  r.step = step;
  return r;
}

FormRow whole(std::string_view field, const char* label, double minimum, double maximum) {
  return number(K::whole_number, field, label, minimum, maximum);
}

// Takes the range 0 to 1 from number, then sets the width back to 0 because number gives its rows
// 18. The step stays at 1 and has no part in the slider's positions, which slider_value and
// slider_position work out from kSliderSteps.
FormRow slider(std::string_view field, const char* label, int indent) {
  FormRow r = number(K::slider, field, label, 0.0, 1.0);
  r.width_chars = 0;
  r.indent = indent;
  return r;
}

// These rows carry an empty field name, in line with edits_field answering false for their kinds.
FormRow text_row(K kind, const char* text, int bold_size = 0) {
  FormRow r = control(kind, {}, text);
  r.bold_size = bold_size;
  return r;
}

FormRow heading(const char* text, int size = 10) { return text_row(K::heading, text, size); }
FormRow note(const char* text) { return text_row(K::note, text); }
FormRow separator() { return text_row(K::separator, ""); }

// Like the next two helpers, it takes a finished row and hands it back changed, so it can be
// wrapped around a builder call inside a page's list.
FormRow with_lsp_status(FormRow row, const char* language) {
  row.lsp_language = QString::fromLatin1(language);
  return row;
}

FormRow needing_spellcheck(FormRow row) {
  row.needs_spellcheck = true;
  return row;
}

FormRow with_tooltips(FormRow row, const char* tooltip, const char* label_tooltip = "") {
  row.tooltip = QString::fromUtf8(tooltip);
  row.label_tooltip = QString::fromUtf8(label_tooltip);
  return row;
}

// Pages and rows keep the order written here, and settings_form_controls returns the controls in
// that same order. The two numbers given to whole are the minimum and maximum: they bound what
// stepping can reach, while read_number_field does not apply them to typed text.
std::vector<FormPage> build_pages() {
  std::vector<FormPage> pages;
  pages.push_back({QStringLiteral("ui"), QStringLiteral("🎨 UI"), QStringLiteral("#2563eb"), false,
                   {
                       choice("theme", "Theme:", 20, available_themes(), /*editable=*/false),
                       choice("font_family", "Font Family:", 20,
                              {QStringLiteral("Consolas"), QStringLiteral("Courier New"), QStringLiteral("Monaco"),
                               QStringLiteral("Fira Code")}),
                       whole("font_size", "Font Size:", 8, 24),
                       check("word_wrap", "Word Wrap"),
                       check("line_numbers", "Show Line Numbers"),
                   }});
  pages.push_back(
      {QStringLiteral("ai"), QStringLiteral("🧠 AI"), QStringLiteral("#0b7d62"), true,
       {
           whole("ai_context_length", "Default Context Length:", 1024, 262144),
           whole("ai_max_tokens", "Default Max Tokens:", 256, 65536),
           choice("ai_prompt_fidelity_mode", "Prompt Fidelity:", 18,
                  {QStringLiteral("balanced"), QStringLiteral("high_fidelity")}),
           check("auto_apply", "Auto Apply AI Commands"),
           whole("realtime_updates", "Real-time Updates (chunks):", 1, 10),
           choice("anthropic_speed", "Anthropic Speed:", 18, {QStringLiteral("standard"), QStringLiteral("fast")}),
           check("anthropic_cache_system", "Anthropic: cache system prompt"),
           choice("anthropic_cache_mode", "Anthropic Cache Mode:", 18,
                  {QStringLiteral("off"), QStringLiteral("system"), QStringLiteral("auto"),
                   QStringLiteral("aggressive")}),
           entry("anthropic_cache_ttl", "Anthropic Cache TTL (e.g. 5m):", 22),
           whole("anthropic_cache_min_chars", "Anthropic Cache Min Chars:", 32, 50000),
           whole("anthropic_cache_max_user_messages", "Anthropic Cached User Blocks:", 0, 20),
           choice("kimi_api_flavor", "Kimi API Flavor:", 18,
                  {QStringLiteral("openai_chat"), QStringLiteral("openai_responses"),
                   QStringLiteral("compat_responses")}),
           check("include_problems_in_ai_context", "Include Problems in AI context"),
           check("interactive_options_enabled", "Enable Interactive Options"),
           separator(),
           check("remote_auto_model_enabled", "Enable website-managed Auto Model"),
           number(K::decimal_number, "remote_auto_model_temperature", "Remote Auto Model Temperature:", 0.0, 1.0,
                  0.05),
           check("remote_guest_mode_enabled", "Allow guest fallback for remote config"),
       }});
  pages.push_back({QStringLiteral("run"), QStringLiteral("🚀 Run"), QStringLiteral("#b45309"), false,
                   {
                       entry("python_command", "Python Command:", 30),
                       entry("node_command", "Node.js Command:", 30),
                       check("auto_run_on_save", "Auto Run on Save"),
                   }});
  pages.push_back({QStringLiteral("file"), QStringLiteral("📁 File"), QStringLiteral("#7c3aed"), false,
                   {
                       check("auto_save", "Auto Save"),
                       whole("auto_save_interval", "Auto Save Interval (seconds):", 10, 300),
                       whole("tab_size", "Tab Size:", 2, 8),
                       check("insert_spaces", "Insert Spaces Instead of Tabs"),
                   }});
  pages.push_back(
      {QStringLiteral("lsp"), QStringLiteral("🔍 LSP"), QStringLiteral("#0e7490"), false,
       {
           check("lsp_enabled", "Enable Language Server Protocol"),
           with_lsp_status(choice("python_lsp", "Python LSP Server:", 30,
                                  {QStringLiteral("pylsp"), QStringLiteral("pylsp-ms"),
                                   QStringLiteral("jedi-language-server")}),
                           "python"),
           with_lsp_status(choice("javascript_lsp", "JavaScript LSP Server:", 30,
                                  {QStringLiteral("typescript-language-server"),
                                   QStringLiteral("eslint-language-server")}),
                           "javascript"),
           needing_spellcheck(check("spellcheck_enabled", "Enable Spell Check (comments & strings)")),
           needing_spellcheck(choice("spellcheck_mode", "Spell Check Mode:", 30,
                                     {QStringLiteral("comments_strings"), QStringLiteral("all_text")})),
           needing_spellcheck(number(K::decimal_number, "spellcheck_threshold", "Spell Check Sensitivity:", 1.5, 5.0,
                                     0.1)),
           check("ruff_enabled", "Enable Ruff (lint)"),
           check("pyright_enabled", "Enable Pyright (type check)"),
           check("python_analysis_on_type", "Run analysis while typing"),
           check("python_analysis_on_save", "Run analysis on save"),
       }});
  pages.push_back({QStringLiteral("network"), QStringLiteral("🌐 Network"), QStringLiteral("#dc2626"), false,
                   {
                       entry("ollama_host", "Ollama Host:", 30),
                       whole("ollama_port", "Ollama Port:", 1000, 65535),
                       whole("network_timeout", "Network Timeout (seconds):", 5, 300),
                   }});
  // Built outside the list because its label size is set afterwards, and choice has no parameter
  // for it.
  FormRow mode = choice("performance_mode", "Performance Mode:", 20,
                        {QStringLiteral("Fast"), QStringLiteral("Balanced"), QStringLiteral("Full-Featured")});
  mode.bold_size = 10;
  pages.push_back(
      {QStringLiteral("performance"), QStringLiteral("⚡ Performance"), QStringLiteral("#c2410c"), false,
       {
           mode,
           separator(),
           heading("Terminal Controls:"),
           check("enable_terminal_commands", "Enable Terminal Commands"),
           check("terminal_command_approval_required", "Require approval for AI terminal commands", 28),
           note("Bu sekmede sadece runtime'da gercekten enforce edilen tool izinleri gosterilir."),
           separator(),
           heading("Project Context Analysis:"),
           with_tooltips(check("project_context_analyze_large_files",
                               "Buyuk dosyalari AI proje baglami icin kismi tara (daha yavas)"),
                         "Kapaliysa limit ustu dosyalar atlanir. Aciksa sadece ilk kisim okunur; AI baglami "
                         "zenginlesir ama tarama yavaslar."),
           with_tooltips(whole("project_context_max_content_analysis_mb", "Buyuk dosya analiz limiti (MB):", 1, 100),
                         "1-100 MB arasi. Bu deger sadece AI proje baglami icin okunacak ust siniri belirler.",
                         "Proje baglami kurulurken dosya basina okunacak azami kisim. Dusuk tutmak hiz kazandirir."),
           note("Kapaliysa limit ustu dosyalar atlanir. Aciksa sadece ilk parca analiz edilir; kalite ve hiz "
                "dengesi burada yonetilir."),
           text_row(K::large_file_presets, "Recommended Defaults"),
       }});
  // Collected in a vector of its own, since the loop below adds rows between this fixed start and
  // the fixed end.
  std::vector<FormRow> autonomy = {
      heading("🤖 AI Autonomy Settings", 12),
      heading("1. Auto-Fix"),
      check("ai_autonomy_auto_fix", "AI can auto-fix errors", 20),
      slider("ai_autonomy_auto_fix_threshold", "Confidence Threshold:", 20),
      separator(),
  };
  // One entry gives a numbered heading and its check box. The numbers are part of the titles and
  // run from 2 to 9, between "1. Auto-Fix" above and "10. Confidence Threshold" below, so an entry
  // put in between means renumbering those after it.
  const struct {
    std::string_view field;
    const char* title;
    const char* text;
  } features[] = {
      {"ai_autonomy_test_strategy", "2. Test Strategy Selection", "AI chooses test types"},
      {"ai_autonomy_review_depth", "3. Code Review Depth", "AI decides review thoroughness"},
      {"ai_autonomy_refactor_timing", "4. Refactoring Timing", "AI decides when to refactor"},
      {"ai_autonomy_doc_generation", "5. Documentation Level", "AI decides docstring detail"},
      {"ai_autonomy_import_management", "6. Import Management", "AI manages imports automatically"},
      {"ai_autonomy_optimization", "7. Optimization Level", "AI chooses optimization level"},
      {"ai_autonomy_security_level", "8. Security Audit Level", "AI decides security check depth"},
      {"ai_autonomy_context_selection", "9. Context Management", "AI selects relevant files"},
  };
  for (const auto& f : features) {
    autonomy.push_back(heading(f.title));
    autonomy.push_back(check(f.field, f.text, 20));
  }
  autonomy.push_back(separator());
  autonomy.push_back(heading("10. Confidence Threshold"));
  autonomy.push_back(slider("ai_autonomy_confidence_threshold", "Minimum confidence for auto-execute:", 20));
  autonomy.push_back(check("ai_autonomy_full_control", "AI Full Control (no user confirmation)", 20));
  pages.push_back({QStringLiteral("autonomy"), QStringLiteral("🤖 AI Autonomy"), QStringLiteral("#7c3aed"), true,
                   std::move(autonomy)});
  pages.push_back({QStringLiteral("notifications"), QStringLiteral("🔔 Notifications"), QStringLiteral("#047857"),
                   false,
                   {
                       check("show_notifications", "Show Notifications"),
                       check("sound_enabled", "Enable Sound"),
                       choice("notification_level", "Notification Level:", 20,
                              {QStringLiteral("error"), QStringLiteral("warning"), QStringLiteral("info"),
                               QStringLiteral("debug")}),
                   }});
  return pages;
}

// The number of decimals a step is written with (0.05 -> 2, 0.1 -> 1).
int step_decimals(double step) {
  int decimals = 0;
  // Tries 0, 1, 2 and more decimals until the scaled step is whole. For 0.05 the scaled values are
  // 0.05, 0.5 and 5, so it stops at 2. The tolerance of 1e-9 absorbs binary rounding, and the
  // limit of 6 ends the loop for a step that never becomes whole, such as a third.
  while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
    ++decimals;
  return decimals;
}

QString not_a_number(const QString& text) { return QStringLiteral("\"%1\" is not a number").arg(text); }

}  // namespace

bool edits_field(FormRowKind kind) {
  // Written without a default label, so that a compiler that checks switches over enums can point
  // out a new kind that is not sorted in here.
  switch (kind) {
    case K::check:
    case K::entry:
    case K::choice:
    case K::editable_choice:
    case K::whole_number:
    case K::decimal_number:
    case K::slider:
      return true;
    case K::heading:
    case K::note:
    case K::separator:
    case K::large_file_presets:
      return false;
  }
  return false;
}

const std::vector<FormPage>& settings_form_pages() {
  // Built on the first call and kept until the program ends; the language makes this first build
  // safe against calls from several threads.
  static const std::vector<FormPage> pages = build_pages();
  return pages;
}

// The pointers lead into the static pages, which are never changed after they are built, so
// callers may keep them but do not own them.
std::vector<const FormRow*> settings_form_controls() {
  std::vector<const FormRow*> controls;
  for (const FormPage& page : settings_form_pages()) {
    for (const FormRow& row : page.rows) {
      if (edits_field(row.kind)) controls.push_back(&row);
    }
  }
  return controls;
}

const QStringList& available_themes() {
  static const QStringList themes = [] {
    QStringList names;
    for (const AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light, AppearanceMode::system})
      names << common::name_of(mode);
    return names;
  }();
  return themes;
}

// Goes from the stored text to a mode and back to its name. The name comes from the same name_of
// that fills available_themes, so it is spelled as in the theme row's list, which accepts no other
// text.
QString theme_choice_for(const QString& stored) { return common::name_of(appearance_mode_from_text(stored)); }

common::Result<double> parse_decimal_number_text(const QString& text) {
  bool ok = false;
  const double value = common::py_strip(text).toDouble(&ok);
  if (!ok || !std::isfinite(value)) return common::Err(not_a_number(text));
  return value;
}

common::Result<int64_t> parse_whole_number_text(const QString& text) {
  bool ok = false;
  // Tried first because it is exact: a double holds whole numbers without loss only up to 2^53, so
  // long ones would change their last digits on the way through it.
  const qlonglong whole = common::py_strip(text).toLongLong(&ok);
  if (ok) return static_cast<int64_t>(whole);
  const auto decimal = parse_decimal_number_text(text);
  if (!decimal) return common::Err(decimal.error());
  // Reached by text that is no plain integer. The fraction is cut toward zero: "12.7" gives 12,
  // "-3.9" gives -3 and "1e3" gives 1000. A number with too many digits for 64 bits, such as
  // 10000000000000000000, also comes this way and is refused below, before a cast whose result
  // would be undefined.
  const double cut = std::trunc(*decimal);
  // Beyond the range of a whole-number field: no value can be stored.
  if (cut < -9.2e18 || cut > 9.2e18) return common::Err(QStringLiteral("\"%1\" is too large").arg(text));
  return static_cast<int64_t>(cut);
}

// The row's kind decides the JSON type: an integer for whole_number, a float for the others. An
// error starts with the field name, as in: font_size: "abc" is not a number. The row's range is
// not checked, so "99" for font_size comes back as 99.
common::Result<SettingValue> read_number_field(const FormRow& row, const QString& text) {
  const QString field = QString::fromLatin1(row.field.data(), static_cast<int>(row.field.size()));
  if (row.kind == K::whole_number) {
    const auto whole = parse_whole_number_text(text);
    if (!whole) return common::Err(field + QStringLiteral(": ") + whole.error());
    return SettingValue(*whole);
  }
  const auto decimal = parse_decimal_number_text(text);
  if (!decimal) return common::Err(field + QStringLiteral(": ") + decimal.error());
  return SettingValue(*decimal);
}

// The way back from a stored value to the text of the row. What neither branch can write as a
// number falls through to the last line: a stored text is shown as it is, so that the user can see
// and correct it, and anything else leaves the row empty.
QString number_field_text(const FormRow& row, const SettingValue& value) {
  if (row.kind == K::whole_number) {
    if (const auto whole = to_whole_number(value)) return QString::number(*whole);
  } else if (value.is_number()) {
    return QString::fromStdString(common::py_float_repr(value.get<double>()));
  }
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QString step_number_field(const FormRow& row, const QString& text, int direction) {
  const auto current = parse_decimal_number_text(text);
  // `direction` is multiplied by the step, so 1 goes up and -1 goes down. Text that is no number
  // starts again at the minimum, without a step: "abc" in font_size becomes 8.
  double next = current ? *current + direction * row.step : row.minimum;
  // Also brings back a typed number outside the range: 99 in font_size, stepped down, is 98 and
  // then 24.
  next = std::clamp(next, row.minimum, row.maximum);
  // A typed fraction is dropped after the step: "12.7" stepped up in font_size is 13.7 and is
  // written as 13.
  if (row.kind == K::whole_number) return QString::number(static_cast<int64_t>(std::trunc(next)));
  // Writing only the step's decimals removes the binary rest that repeated adding would build up.
  // With a step of 0.05, "0.95" stepped up becomes "1.00".
  return QString::number(next, 'f', step_decimals(row.step));
}

// The cast keeps the division from being done in whole numbers, which would give 0 for each
// position below the last.
double slider_value(int position) { return static_cast<double>(position) / kSliderSteps; }

int slider_position(double value) {
  // NaN would pass through the clamp, and lround has no defined result for it. Infinity ends at 0
  // here too, not at the upper end.
  if (!std::isfinite(value)) return 0;
  // Rounded, not cut, so that a value made by slider_value returns to its own position. On a scale
  // of 100, for example, 0.29 times 100 is slightly less than 29 in binary, and a plain cast would
  // give 28.
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSliderSteps));
}

// The note is added behind the whole label, after its colon if it has one: "Spell Check Mode:"
// becomes "Spell Check Mode: [", then the dependency's name and " not installed]".
QString spellcheck_unavailable_label(const QString& label) {
  return label + QStringLiteral(" [") + QLatin1String(kSpellcheckDependencyName) + QStringLiteral(" not installed]");
}

}  // namespace zelo::config
