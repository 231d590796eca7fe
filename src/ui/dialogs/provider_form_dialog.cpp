/*
 * Turns a ProviderForm description into a window: labels, text fields and check boxes in the order
 * given, then a row of buttons. The widgets are kept in maps by field name and by action, which
 * serve both the lookups and values(). A button click or Enter in a field goes to trigger, which
 * collects the current values, hands them to the action handler and closes the window for every
 * action except Test.
 */
#include "ui/dialogs/provider_form_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelo::ui::dialogs {

namespace {

using engine::providers::FormAction;
using engine::providers::FormField;
using engine::providers::FormValues;
using engine::providers::ProviderForm;

// Key fields show "*" for every character. A line edit takes its mask
// character from the style when it is made (and at a later style change, not
// at polish), so the rule matches every line edit rather than a property set
// after construction.
const char* const kFormStyle = R"(
QLabel#form_label { color: #d4d4d4; }
QLabel#form_heading { color: #ffffff; font-weight: bold; }
QLabel#form_intro { color: #d4d4d4; }
QLabel#form_hint { color: #9ca3af; }
QLineEdit { background: #2b2b2b; color: #ffffff; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 6px;
            selection-background-color: #8b5cf6; lineedit-password-character: 42; }
QLineEdit:focus { border: 1px solid #8b5cf6; }
QCheckBox { color: #d4d4d4; spacing: 8px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #6b7280; border-radius: 3px; background: #2b2b2b; }
QCheckBox::indicator:checked { background: #8b5cf6; border-color: #8b5cf6; }
QPushButton { background: #3a3a3a; color: #ffffff; border: none; border-radius: 6px; padding: 6px 0; }
QPushButton:hover { background: #4a4a4a; }
QPushButton#button_save, QPushButton#button_save_and_discover { background: #8b5cf6; }
QPushButton#button_save:hover, QPushButton#button_save_and_discover:hover { background: #7c4ddb; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
)";

// These names become part of the buttons' object names, and kFormStyle selects "button_save" and
// "button_save_and_discover" by them. Renaming one here without the style sheet loses the accent
// fill.
QString action_name(FormAction action) {
  switch (action) {
    case FormAction::Test:
      return QStringLiteral("test");
    case FormAction::Save:
      return QStringLiteral("save");
    case FormAction::SaveOnly:
      return QStringLiteral("save_only");
    case FormAction::SaveAndDiscover:
      return QStringLiteral("save_and_discover");
    case FormAction::Skip:
      return QStringLiteral("skip");
  }
  return QString();
}

// Only the accent comes from the form; the other colours keep the defaults of ThemedColors.
ThemedColors form_colors(const ProviderForm& form) {
  ThemedColors colors;
  colors.accent = form.accent;
  return colors;
}

}  // namespace

// The base class is initialised first and reads title, size and accent from `form` before it is
// moved into form_. The body must use form_, since the parameter has been moved from by then.
ProviderFormDialog::ProviderFormDialog(QWidget* parent, ProviderForm form, ActionHandler on_action)
    : ThemedToplevel(parent, form.title, form.width, form.height, form_colors(form), {false, false}),
      form_(std::move(form)),
      on_action_(std::move(on_action)) {
  // The window deletes itself once closed, so it has to be created with new, and pointers to it or
  // its widgets end with it.
  setAttribute(Qt::WA_DeleteOnClose);
  // In place before build_fields runs, so the line edits already take their mask character from it
  // when they are made.
  content_frame->setStyleSheet(QString::fromLatin1(kFormStyle));
  auto* layout = new QVBoxLayout(content_frame);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);

  // Without scrolling the fields go straight into the window's layout. With it they get a host
  // inside the scroll area, while the buttons stay outside and remain visible.
  QWidget* fields_host = content_frame;
  QVBoxLayout* fields_layout = layout;
  if (form_.scrolling) {
    auto* scroll = new QScrollArea(content_frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    fields_host = new QWidget(scroll);
    fields_layout = new QVBoxLayout(fields_host);
    fields_layout->setContentsMargins(0, 0, 8, 0);
    fields_layout->setSpacing(6);
    scroll->setWidget(fields_host);
    layout->addWidget(scroll, 1);
  }
  // build_fields finds its layout through the host, so the host must already have one.
  build_fields(fields_host);
  // Spare height goes below the last field: here inside the scrolled host, or, for a form without
  // scrolling, through the stretch added before the buttons.
  if (form_.scrolling) fields_layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(form_.button_spacing);
  buttons->addStretch(1);
  for (const engine::providers::FormButton& spec : form_.buttons) {
    auto* button = new QPushButton(spec.text, content_frame);
    button->setObjectName(QStringLiteral("button_") + action_name(spec.action));
    button->setFixedWidth(form_.button_width);
    // A button in a QDialog is an auto-default button unless told otherwise, and Enter in a text
    // field could press it. Enter is handled by build_fields alone, so this is switched off.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // The action is captured by value because `spec` is a reference that lasts for one round of
    // the loop.
    connect(button, &QPushButton::clicked, this, [this, action = spec.action] { trigger(action); });
    buttons_[spec.action] = button;
    buttons->addWidget(button);
  }
  if (!form_.scrolling) layout->addStretch(1);
  layout->addLayout(buttons);

  // A name that matches no text field, such as that of a check box, gives null, and the focus is
  // left to Qt.
  if (QLineEdit* focus = text_field(form_.focus_field)) focus->setFocus();
}

// The host's layout must be a QVBoxLayout, as the cast does not check it. Both hosts the
// constructor passes have one.
void ProviderFormDialog::build_fields(QWidget* host) {
  auto* layout = static_cast<QVBoxLayout*>(host->layout());
  const auto add_label = [&](const QString& text, const char* name) {
    // An empty text makes no label, so a missing heading, intro or hint leaves no gap.
    if (text.isEmpty()) return;
    auto* label = new QLabel(text, host);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    layout->addWidget(label);
  };
  add_label(form_.heading, "form_heading");
  add_label(form_.intro, "form_intro");
  const FormAction on_enter = enter_action();
  for (const FormField& field : form_.fields) {
    // A check box carries its own caption, so it gets no separate label and no Enter handling.
    if (field.kind == FormField::Kind::Check) {
      auto* box = new QCheckBox(field.label, host);
      box->setObjectName(QStringLiteral("field_") + field.name);
      box->setChecked(field.checked);
      checks_[field.name] = box;
      layout->addWidget(box);
      continue;
    }
    add_label(field.label, "form_label");
    auto* edit = new QLineEdit(host);
    edit->setObjectName(QStringLiteral("field_") + field.name);
    edit->setMinimumHeight(28);
    edit->setText(field.text);
    if (field.kind == FormField::Kind::Secret) {
      edit->setEchoMode(QLineEdit::Password);
      edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    }
    // Enter works in a Secret field in any form, and in the other text fields only when
    // enter_saves_everywhere is set.
    const bool enter_saves = form_.enter_saves_everywhere || field.kind == FormField::Kind::Secret;
    if (enter_saves) connect(edit, &QLineEdit::returnPressed, this, [this, on_enter] { trigger(on_enter); });
    texts_[field.name] = edit;
    layout->addWidget(edit);
  }
  add_label(form_.hint, "form_hint");
}

// Picks what Enter does: Save if the form has such a button, otherwise SaveAndDiscover. Buttons
// Test and SaveAndDiscover therefore give SaveAndDiscover, and so does a form with neither kind of
// save button.
FormAction ProviderFormDialog::enter_action() const {
  for (const engine::providers::FormButton& spec : form_.buttons) {
    if (spec.action == FormAction::Save) return FormAction::Save;
  }
  return FormAction::SaveAndDiscover;
}

FormValues ProviderFormDialog::values() const {
  FormValues values;
  // text() returns what was typed, also for a masked field, and without trimming.
  for (const auto& [name, edit] : texts_) values.texts[name] = edit->text();
  for (const auto& [name, box] : checks_) values.checks[name] = box->isChecked();
  return values;
}

// Takes the values before the handler runs, so it gets a snapshot of the form at the moment of the
// click. The handler returns nothing that could keep the window open: any action but Test closes
// it, even when no handler is set.
void ProviderFormDialog::trigger(FormAction action) {
  const FormValues now = values();
  if (on_action_) on_action_(action, now);
  if (action != FormAction::Test) close();
}

// Null for an unknown name and for a check box's name, since those are kept in checks_.
QLineEdit* ProviderFormDialog::text_field(const QString& name) const {
  const auto it = texts_.find(name);
  return it == texts_.end() ? nullptr : it->second;
}

QCheckBox* ProviderFormDialog::check_box(const QString& name) const {
  const auto it = checks_.find(name);
  return it == checks_.end() ? nullptr : it->second;
}

// Null when the form has no button for the action.
QPushButton* ProviderFormDialog::button(FormAction action) const {
  const auto it = buttons_.find(action);
  return it == buttons_.end() ? nullptr : it->second;
}

}  // namespace zelo::ui::dialogs
