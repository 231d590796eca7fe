/*
 * Turns the form description from config into stacked pages of Qt controls and reads the user's
 * edits back out of them. The constructor builds each page row by row; a row with a control is
 * bound to its widget in `controls_`, which the later reading and refreshing walks through.
 * `shown_` remembers what each control read back right after it was filled, and a control counts
 * as edited when its present reading differs from that. Collecting hands out a map of values and
 * stores nothing itself. Status lines for language servers and the Ollama address follow their
 * controls through signals.
 */
#include "ui/dialogs/settings_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include "core/common/text_utils.h"
#include "core/engine/ollama_client.h"
#include "ui/dialogs/spin_entry.h"

namespace zelo::ui::dialogs {
namespace {

using config::FormRow;
using K = config::FormRowKind;

// Notes and status lines on the page's #1e1e1e, each at least 4.5:1
// against it: grey for notes, amber for what overrides a field, teal and
// red for a server command found or not.
const QString kNote = QStringLiteral("#9d9d9d");
const QString kNotice = QStringLiteral("#d7ba7d");
const QString kFound = QStringLiteral("#4ec9b0");
const QString kMissing = QStringLiteral("#f48771");

// The length is passed along because a string_view need not end in a null character.
QString field_name(std::string_view field) {
  return QString::fromLatin1(field.data(), static_cast<int>(field.size()));
}

// Measures in the widget's own font: with a "0" 7 pixels wide, 10 characters give 7 * 10 + 12 = 82
// pixels.
int char_width(const QWidget* widget, int chars) {
  return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

// A widget with `indent` pixels of room on its left.
QWidget* indented(QWidget* widget, int indent, QWidget* parent) {
  // Callers must place the returned widget, not the one they passed in: with an indent the control
  // becomes a child of the holder. `controls_` still points to the control itself.
  if (indent <= 0) return widget;
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(indent, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(widget);
  return holder;
}

QLabel* text_label(const QString& text, QWidget* parent, int bold_size = 0) {
  auto* label = new QLabel(text, parent);
  if (bold_size > 0) {
    QFont font(QStringLiteral("Arial"), bold_size);
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

QLabel* grey_note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("settings_note"));
  label->setWordWrap(true);
  label->setMaximumWidth(430);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kNote));
  return label;
}

// A status line under the control of the row above, in its column: Arial 9,
// wrapped at 430 pixels, left and top aligned.
QLabel* status_line_below(QGridLayout* grid, int& line, const QString& name) {
  auto* label = new QLabel(grid->parentWidget());
  label->setObjectName(name);
  label->setFont(QFont(QStringLiteral("Arial"), 9));
  label->setWordWrap(true);
  label->setMaximumWidth(430);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* cell = new QWidget(grid->parentWidget());
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(10, 0, 10, 5);
  // The stretch of 100 against 1 gives the label nearly the whole width until it reaches its
  // maximum; the spacer takes what is left.
  layout->addWidget(label, 100);
  layout->addStretch(1);
  grid->addWidget(cell, line++, 1, 1, 2);
  return label;
}

// A check box's text shown as written ("&" is not a shortcut mark).
QString mnemonic_free(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// A value of another type, null included, reads as empty text, so a missing setting leaves its
// field blank.
std::string string_of(const config::SettingValue& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

SettingsPages::SettingsPages(QWidget* parent, Sources sources) : QStackedWidget(parent), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("settings_pages"));
  // `controls_` keeps pointers to the rows of these pages, so the table behind
  // settings_form_pages() must outlive this object. The first page added becomes the current one.
  for (const config::FormPage& page : config::settings_form_pages()) {
    QWidget* built = build_page(page);
    pages_[page.id] = built;
    addWidget(built);
  }
}

// Returns the widget that goes into the stack: the content itself, or the scroll area around it.
// Both are created without a parent and get one when they are added to the stack or set into the
// scroll area.
QWidget* SettingsPages::build_page(const config::FormPage& page) {
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("settings_page_") + page.id);
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  // Counts grid lines, not form rows: a row may also add a status line below itself, so add_row
  // advances this by reference. After the loop it is the first unused line.
  int line = 0;
  for (const FormRow& row : page.rows) add_row(grid, line, row);
  // Everything stays at the top left; the spare room goes below and right.
  grid->setRowStretch(line, 1);
  grid->setColumnStretch(2, 1);
  if (!page.scrollable) return content;

  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("settings_scroll_") + page.id);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so notes wrap to it; with the horizontal bar
  // off, anything wider could not be scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidget(content);
  return scroll;
}

void SettingsPages::add_row(QGridLayout* grid, int& line, const FormRow& row) {
  QWidget* parent = grid->parentWidget();
  // Space around each cell: 10 at the sides, 5 above and below.
  const auto place = [grid, &line](QWidget* widget, int column, int span, int vertical = 5) {
    auto* cell = new QWidget(grid->parentWidget());
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(10, vertical, 10, vertical);
    layout->setSpacing(0);
    // Wrapped text takes the cell's width (up to its own maximum) so that
    // its height follows; everything else keeps its own size at the left.
    auto* label = qobject_cast<QLabel*>(widget);
    if (label && label->wordWrap()) {
      layout->addWidget(widget, 100);
      layout->addStretch(1);
    } else {
      layout->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // `line` is left as it is here, because a label and its control share one line in columns 0
    // and 1. The caller advances it once both are placed.
    grid->addWidget(cell, line, column, 1, span);
  };
  switch (row.kind) {
    case K::heading:
      place(text_label(row.label, parent, row.bold_size), 0, 2, row.bold_size > 10 ? 10 : 5);
      ++line;
      return;
    case K::note:
      place(grey_note(row.label, parent), 0, 3);
      ++line;
      return;
    case K::separator: {
      auto* rule = new QFrame(parent);
      rule->setObjectName(QStringLiteral("settings_separator"));
      rule->setFrameShape(QFrame::HLine);
      rule->setFixedHeight(1);
      auto* cell = new QWidget(parent);
      auto* layout = new QHBoxLayout(cell);
      layout->setContentsMargins(10, 10, 10, 10);
      layout->addWidget(rule);
      grid->addWidget(cell, line++, 0, 1, 3);
      return;
    }
    case K::large_file_presets:
      add_presets(grid, line, parent);
      return;
    default:
      break;
  }

  QWidget* control = make_control(row, parent);
  // make_control has already filled the control, so the reading taken next is the unedited state.
  // The row must be bound before the status lines below are added, since those look up controls by
  // field.
  controls_.push_back({&row, control});
  // Remembers the control's own reading, not the stored value. A control may show something
  // slightly different, as a slider does that knows only whole steps, and that difference must not
  // pass for an edit. A text that cannot be read leaves no entry.
  if (auto shown = read(controls_.back())) shown_[row.field] = std::move(*shown);
  if (!row.tooltip.isEmpty() && sources_.add_tooltip) sources_.add_tooltip(control, row.tooltip);
  // A check box carries its own text, so it spans the label and control columns and gets no
  // separate label.
  if (row.kind == K::check) {
    place(indented(control, row.indent, parent), 0, 2, row.needs_spellcheck ? 8 : 5);
    ++line;
    return;
  }
  QLabel* label = text_label(row.label, parent, row.bold_size);
  if (!row.label_tooltip.isEmpty() && sources_.add_tooltip) sources_.add_tooltip(label, row.label_tooltip);
  const int vertical = row.bold_size > 0 ? 10 : 5;
  place(indented(label, row.indent, parent), 0, 1, vertical);
  place(control, 1, 1, vertical);
  ++line;
  // The cast is unchecked: a row with an `lsp_language` must be of kind choice or editable_choice.
  if (!row.lsp_language.isEmpty()) add_lsp_status(grid, line, row.lsp_language, static_cast<QComboBox*>(control));
  // Hangs on the port row because the address needs both controls; the host row has to come
  // earlier in the form, or no address line is added.
  if (row.field == "ollama_port") add_ollama_address(grid, line);
}

// Creates the widget for the row's kind, names it "setting_" plus the field and fills it with the
// stored value. Kinds without a control give null.
QWidget* SettingsPages::make_control(const FormRow& row, QWidget* parent) {
  const QString name = QStringLiteral("setting_") + field_name(row.field);
  QWidget* control = nullptr;
  switch (row.kind) {
    case K::check: {
      auto* box = new QCheckBox(mnemonic_free(row.label), parent);
      if (row.needs_spellcheck && !sources_.spellcheck_available) {
        box->setText(mnemonic_free(config::spellcheck_unavailable_label(row.label)));
        box->setEnabled(false);
      }
      control = box;
      break;
    }
    case K::entry: {
      auto* edit = new QLineEdit(parent);
      edit->setFixedWidth(char_width(edit, row.width_chars));
      control = edit;
      break;
    }
    case K::choice:
    case K::editable_choice: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(row.kind == K::editable_choice);
      // Adding items to an empty combo box selects the first one, which stays selected if the
      // stored text matches no choice.
      combo->addItems(row.choices);
      combo->setFixedWidth(char_width(combo, row.width_chars) + 20);
      combo->setEnabled(!row.needs_spellcheck || sources_.spellcheck_available);
      control = combo;
      break;
    }
    case K::whole_number:
    case K::decimal_number: {
      auto* spin = new SpinEntry(row, parent);
      spin->setEnabled(!row.needs_spellcheck || sources_.spellcheck_available);
      control = spin;
      break;
    }
    case K::slider: {
      auto* slider = new QSlider(Qt::Horizontal, parent);
      // The slider works in whole steps from 0 to kSliderSteps; slider_position and slider_value
      // convert between a step and the setting's value.
      slider->setRange(0, config::kSliderSteps);
      slider->setFixedWidth(150);
      control = slider;
      break;
    }
    default:
      return nullptr;
  }
  control->setObjectName(name);
  show_stored({&row, control});
  return control;
}

// Writes the stored value into the control without touching `shown_`, so a caller that wants the
// control to count as unedited must read it back afterwards. With no `stored` source the value is
// null, which gives an unticked box, an empty entry or a slider placed for 0.0.
void SettingsPages::show_stored(const Bound& bound) {
  const FormRow& row = *bound.row;
  const config::SettingValue stored = sources_.stored ? sources_.stored(row.field) : config::SettingValue();
  switch (row.kind) {
    case K::check:
      // Unticked while spell checking cannot run (the settings guard keeps
      // the feature off).
      static_cast<QCheckBox*>(bound.widget)
          ->setChecked(stored.is_boolean() && stored.get<bool>() &&
                       (!row.needs_spellcheck || sources_.spellcheck_available));
      break;
    case K::entry:
      static_cast<QLineEdit*>(bound.widget)->setText(QString::fromStdString(string_of(stored)));
      break;
    case K::choice:
    case K::editable_choice: {
      auto* combo = static_cast<QComboBox*>(bound.widget);
      const QString text = QString::fromStdString(string_of(stored));
      // The theme's stored text is first turned into the matching choice, so what the combo box
      // shows can differ from what is stored.
      if (row.field == "theme") {
        combo->setCurrentText(config::theme_choice_for(text));
      } else if (combo->isEditable()) {
        // The stored text, also when it is none of the choices.
        combo->setEditText(text);
      } else {
        // A combo box that is not editable ignores a text missing from its list and keeps its
        // current item. Because `shown_` holds that item, the unknown stored value is not
        // overwritten unless the user picks another one.
        combo->setCurrentText(text);
      }
      break;
    }
    case K::whole_number:
    case K::decimal_number:
      static_cast<SpinEntry*>(bound.widget)->setText(config::number_field_text(row, stored));
      break;
    case K::slider:
      static_cast<QSlider*>(bound.widget)
          ->setValue(config::slider_position(stored.is_number() ? stored.get<double>() : 0.0));
      break;
    default:
      break;
  }
}

void SettingsPages::add_lsp_status(QGridLayout* grid, int& line, const QString& language, QComboBox* combo) {
  QLabel* label = status_line_below(grid, line, QStringLiteral("lsp_status_") + language);
  // Registered before the first refresh, which finds the label through this map.
  lsp_status_[language] = label;
  connect(combo, &QComboBox::currentTextChanged, this,
          [this, language](const QString& text) { refresh_lsp_status(language, text); });
  // The combo box was filled before the signal was connected, so the first status has to be asked
  // for here.
  refresh_lsp_status(language, combo->currentText());
}

// Runs on each change of the combo box's text, so in an editable one the status query is made for
// every character typed. Without a label or a query the line stays as it was.
void SettingsPages::refresh_lsp_status(const QString& language, const QString& text) {
  QLabel* label = lsp_status_label(language);
  if (!label || !sources_.lsp_status) return;
  const StatusLine line = lsp_status_line(sources_.lsp_status(language, text));
  label->setText(line.text);
  label->setStyleSheet(QStringLiteral("color: %1; background: #1e1e1e;").arg(line.colour));
}

void SettingsPages::add_ollama_address(QGridLayout* grid, int& line) {
  auto* host = qobject_cast<QLineEdit*>(control("ollama_host"));
  auto* port = qobject_cast<SpinEntry*>(control("ollama_port"));
  if (!host || !port) return;
  ollama_address_ = status_line_below(grid, line, QStringLiteral("ollama_address"));
  ollama_address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Read once while the page is built; a change of the variable shows only after the pages are
  // built again.
  ollama_environment_ = sources_.ollama_environment ? sources_.ollama_environment() : std::nullopt;
  if (ollama_environment_) {
    // The stored values stay as they are; they count again once the
    // variable is unset.
    host->setEnabled(false);
    port->setEnabled(false);
  } else {
    // textChanged also fires when the program sets the text, so the address follows a refresh from
    // the stored values as well as typing.
    connect(host, &QLineEdit::textChanged, this, [this] { refresh_ollama_address(); });
    connect(port->line_edit(), &QLineEdit::textChanged, this, [this] { refresh_ollama_address(); });
  }
  refresh_ollama_address();
}

void SettingsPages::refresh_ollama_address() {
  if (!ollama_address_) return;
  if (ollama_environment_) {
    ollama_address_->setText(
        QStringLiteral("Server address: %1 \u2014 set by OLLAMA_HOST, which takes precedence over these fields.")
            .arg(engine::OllamaClient::normalize_host(*ollama_environment_)));
    ollama_address_->setStyleSheet(QStringLiteral("color: %1;").arg(kNotice));
    return;
  }
  auto* host = qobject_cast<QLineEdit*>(control("ollama_host"));
  auto* port = qobject_cast<SpinEntry*>(control("ollama_port"));
  bool number = false;
  // Surrounding blanks are dropped. Text that is no whole number, or one too large for 64 bits,
  // counts as port 0: " 8080 " gives 8080, "80a" gives 0.
  const int64_t port_number = port ? port->text().trimmed().toLongLong(&number) : 0;
  ollama_address_->setText(QStringLiteral("Server address: %1")
                               .arg(engine::OllamaClient::base_url_for(host ? host->text() : QString(),
                                                                      number ? port_number : 0)));
  ollama_address_->setStyleSheet(QStringLiteral("color: %1;").arg(kNote));
}

SettingsPages::StatusLine SettingsPages::lsp_status_line(const lsp::LspServerStatus& status) {
  const QString command = common::py_strip(status.command);
  const QString resolved = common::py_strip(status.resolved_path.value_or(QString()));
  // Tested first, so a command of nothing but blanks asks for input whatever the status says about
  // availability.
  if (command.isEmpty()) return {QStringLiteral("Enter an executable name or absolute path."), kNote};
  if (status.available) {
    // For example, "clangd" found at /usr/bin/clangd reads "Available on PATH: clangd ->
    // /usr/bin/clangd".
    return {QStringLiteral("Available on PATH: %1 -> %2").arg(command, resolved), kFound};
  }
  return {QStringLiteral("Not found on PATH: %1").arg(command), kMissing};
}

void SettingsPages::add_presets(QGridLayout* grid, int& line, QWidget* parent) {
  auto* group = new QGroupBox(QStringLiteral("Recommended Defaults"), parent);
  group->setObjectName(QStringLiteral("settings_presets"));
  auto* layout = new QGridLayout(group);
  layout->setContentsMargins(10, 10, 10, 8);
  layout->setHorizontalSpacing(10);
  const auto preset_row = [&](int at, const char* text, const char* button_text,
                              const config::LargeFilePreset& preset) {
    layout->addWidget(grey_note(QString::fromUtf8(text), group), at, 0);
    auto* button = new QPushButton(QString::fromUtf8(button_text), group);
    // The preset is captured by value, because the button outlives the reference passed to this
    // helper.
    connect(button, &QPushButton::clicked, this, [this, preset] { apply_large_context_preset(preset); });
    layout->addWidget(button, at, 1);
    return button;
  };
  // The limits named in these notes are fixed text, not taken from the presets, so a changed
  // preset constant needs its note changed too.
  fast_preset_ = preset_row(0, "Hiz odakli: buyuk dosya analizi kapali, limit 2 MB.", "Use Fast Default",
                            config::kFastLargeFilePreset);
  fast_preset_->setObjectName(QStringLiteral("use_fast_default"));
  balanced_preset_ = preset_row(1, "Kalite dengeli: buyuk dosya analizi acik, limit 4 MB.", "Use Balanced Default",
                                config::kBalancedLargeFilePreset);
  balanced_preset_->setObjectName(QStringLiteral("use_balanced_default"));
  layout->addWidget(
      grey_note(QStringLiteral("400MB+ buyuk artifact iceren projelerde once Fast, kalite eksigi gorursen Balanced dene."),
                group),
      2, 0, 1, 2);
  auto* cell = new QWidget(parent);
  auto* cell_layout = new QHBoxLayout(cell);
  cell_layout->setContentsMargins(10, 8, 10, 5);
  cell_layout->addWidget(group);
  grid->addWidget(cell, line++, 0, 1, 3);
}

// Only fills in the two controls. The values then count as edits wherever they differ from what
// was shown, and nothing is stored until they are collected and applied. A control that is not on
// the form is skipped.
void SettingsPages::apply_large_context_preset(const config::LargeFilePreset& preset) {
  if (auto* box = qobject_cast<QCheckBox*>(control("project_context_analyze_large_files")))
    box->setChecked(preset.analyze_large_files);
  if (auto* spin = qobject_cast<SpinEntry*>(control("project_context_max_content_analysis_mb")))
    spin->setText(QString::number(preset.limit_mb));
}

// For a scrollable page this is the scroll area, not the content inside it, since the stack can
// switch only to its direct children. An unknown id gives null.
QWidget* SettingsPages::page(const QString& id) const {
  const auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second;
}

void SettingsPages::show_page(const QString& id) {
  // An unknown id leaves the current page in place.
  if (QWidget* chosen = page(id)) setCurrentWidget(chosen);
}

QString SettingsPages::current_page() const {
  for (const auto& [id, widget] : pages_) {
    if (widget == currentWidget()) return id;
  }
  return QString();
}

// Searches the rows bound so far, so while the pages are being built it finds only controls
// already added. If two rows had the same field, the first would be returned.
QWidget* SettingsPages::control(std::string_view field) const {
  for (const Bound& bound : controls_) {
    if (bound.row->field == field) return bound.widget;
  }
  return nullptr;
}

std::vector<std::string_view> SettingsPages::fields() const {
  std::vector<std::string_view> out;
  for (const Bound& bound : controls_) out.push_back(bound.row->field);
  return out;
}

QLabel* SettingsPages::lsp_status_label(const QString& language) const {
  const auto it = lsp_status_.find(language);
  return it == lsp_status_.end() ? nullptr : it->second;
}

// The unchecked casts rely on make_control having chosen the widget by the same row kind; a new
// kind has to be added there, in show_stored and here alike. Among the kinds with a control, only
// the number fields can fail, when their text is refused.
common::Result<config::SettingValue> SettingsPages::read(const Bound& bound) const {
  switch (bound.row->kind) {
    case K::check:
      return config::SettingValue(static_cast<QCheckBox*>(bound.widget)->isChecked());
    case K::entry:
      return config::SettingValue(static_cast<QLineEdit*>(bound.widget)->text().toStdString());
    case K::choice:
    case K::editable_choice:
      return config::SettingValue(static_cast<QComboBox*>(bound.widget)->currentText().toStdString());
    case K::whole_number:
    case K::decimal_number:
      return config::read_number_field(*bound.row, static_cast<SpinEntry*>(bound.widget)->text());
    case K::slider:
      return config::SettingValue(config::slider_value(static_cast<QSlider*>(bound.widget)->value()));
    default:
      return common::Err(QStringLiteral("%1: not a control").arg(field_name(bound.row->field)));
  }
}

// Reads every bound control, disabled and unedited ones included. The first unreadable one ends
// the collection with its error, so the caller never gets a partial map.
common::Result<config::SettingValue> SettingsPages::collect_updates() const {
  config::SettingValue updates = config::SettingValue::object();
  for (const Bound& bound : controls_) {
    auto value = read(bound);
    if (!value) return common::Err(value.error());
    updates[std::string(bound.row->field)] = std::move(*value);
  }
  return updates;
}

bool SettingsPages::differs_from_shown(const Bound& bound, const config::SettingValue& value) const {
  const auto shown = shown_.find(bound.row->field);
  // A field without an entry had no readable value when it was shown, so whatever can be read from
  // it now counts as a change.
  return shown == shown_.end() || value != shown->second;
}

// Leaves out what the user did not touch, so newer stored values survive. If a field showed 12 and
// the setting became 14 elsewhere, the control still reads 12, equals `shown_` and is not in the
// map. Typing 13 and then 12 again is no change either. One unreadable field fails the whole call.
common::Result<config::SettingValue> SettingsPages::collect_changes() const {
  config::SettingValue changes = config::SettingValue::object();
  for (const Bound& bound : controls_) {
    auto value = read(bound);
    if (!value) return common::Err(value.error());
    // The comparison comes first because the move empties `value`.
    if (differs_from_shown(bound, *value)) changes[std::string(bound.row->field)] = std::move(*value);
  }
  return changes;
}

// With `keep_edits` only untouched controls take the stored values; without it the edits are
// discarded too.
void SettingsPages::follow_stored(bool keep_edits) {
  for (const Bound& bound : controls_) {
    if (keep_edits) {
      // A text that is no number is the user's too.
      const auto value = read(bound);
      // The old `shown_` entry stays as well, so a skipped control still counts as edited in the
      // next collection.
      if (!value || differs_from_shown(bound, *value)) continue;
    }
    show_stored(bound);
    if (auto shown = read(bound)) {
      shown_[bound.row->field] = std::move(*shown);
    } else {
      // Keeping the old entry would compare later input with a reading the control no longer
      // shows.
      shown_.erase(bound.row->field);
    }
  }
}

}  // namespace zelo::ui::dialogs
