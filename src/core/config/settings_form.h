#pragma once
// The settings dialog's form as data: its nine pages in button order and,
// on each page, its rows from the top: the 62 controls that edit a
// settings field, and the headings, notes and separators between them.
// The dialog builds every page from this table, and Apply reads the
// controls in table order, which is also the order of the applied-settings
// map it stores and hands on.
//
// Number fields are line edits with step buttons: the buttons step within
// the row's bounds, but typed text is not held to them; at Apply the text
// is read here (a whole number cut toward zero, other text refused), and a
// value past the bounds is left to the settings record's own validation.
//
// Pure data and functions; no widgets.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common/result.h"
#include "core/config/settings_access.h"

namespace zelo::config {

enum class FormRowKind {
  check,            // a check box: true or false
  entry,            // a text entry: the text as typed
  choice,           // a read-only drop-down: one of its choices
  editable_choice,  // a drop-down that also takes typed text
  whole_number,     // step buttons by `step` within the bounds; read as a whole number
  decimal_number,   // the same, read as a decimal number
  slider,           // 0.0 to 1.0, stored unrounded
  heading,          // bold text across both columns
  note,             // grey text, wrapped
  separator,        // a horizontal line across both columns
  large_file_presets,  // the "Recommended Defaults" group of the performance page
};

// Whether rows of this kind edit a settings field.
bool edits_field(FormRowKind kind);

struct FormRow {
  FormRowKind kind = FormRowKind::note;
  // The settings field; empty for rows that edit none.
  std::string_view field;
  // The label (a check box's own text; a heading's or note's text).
  QString label;
  QStringList choices;
  double minimum = 0;
  double maximum = 0;
  double step = 1;
  // Width of drop-downs, entries and number fields in characters.
  int width_chars = 0;
  // Left indent of the label (or the check box) in pixels.
  int indent = 0;
  // Point size of a heading; a bold label for a control when set there.
  int bold_size = 0;
  QString tooltip;        // on the control
  QString label_tooltip;  // on its label
  // "python" or "javascript": a language-server status line goes below.
  QString lsp_language;
  // Disabled (and a check box unticked) while spell checking cannot run.
  bool needs_spellcheck = false;
};

struct FormPage {
  QString id;
  QString button_text;
  // The page button's fill while the page shows, under white text at least
  // 4.5:1 against it.
  QString colour;
  // Whether the page scrolls when the window is too low for it.
  bool scrollable = false;
  std::vector<FormRow> rows;
};

// The nine pages in button order.
const std::vector<FormPage>& settings_form_pages();
// The rows that edit a field, in page order and, within a page, from the
// top: the fields and order of the applied-settings map.
std::vector<const FormRow*> settings_form_controls();

// The themes the form's theme drop-down offers: the appearances the
// application can take ("dark", "light", "system"), so that it always shows
// the one in use (the menu bar's theme commands change it too).
const QStringList& available_themes();
// What the theme drop-down shows for a stored theme: the appearance the
// application takes for it (the text trimmed and lower-cased when it names
// one, else "dark").
QString theme_choice_for(const QString& stored);

// A number field's text read as a whole number: a whole number as written
// (blanks around allowed), or a decimal cut toward zero ("7.9" -> 7,
// "-2.5" -> -2). Anything else, an empty text included, is refused with a
// reason naming the text.
common::Result<int64_t> parse_whole_number_text(const QString& text);
// The same read as a finite decimal number.
common::Result<double> parse_decimal_number_text(const QString& text);

// A number field's text as the value stored for the row: a whole or a
// decimal number; the reason names the field when the text is refused.
common::Result<SettingValue> read_number_field(const FormRow& row, const QString& text);
// The text a number field starts with for a stored value.
QString number_field_text(const FormRow& row, const SettingValue& value);
// The text after one press of a step button (`direction` +1 or -1): the
// value moved by the row's step and held within its bounds; a text that is
// not a number steps from the nearer bound's side (the minimum).
QString step_number_field(const FormRow& row, const QString& text, int direction);

// A slider's position (0..kSliderSteps) as the value stored, and back.
inline constexpr int kSliderSteps = 10000;
double slider_value(int position);
int slider_position(double value);

// The label of a spell-check control while spell checking cannot run:
// "<label> [<word-frequency library> not installed]".
QString spellcheck_unavailable_label(const QString& label);

// The two large-file presets of the performance page.
struct LargeFilePreset {
  bool analyze_large_files = false;
  int64_t limit_mb = 2;
};
inline constexpr LargeFilePreset kFastLargeFilePreset{false, 2};
inline constexpr LargeFilePreset kBalancedLargeFilePreset{true, 4};

}  // namespace zelo::config
