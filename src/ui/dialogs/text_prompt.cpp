/*
 * Builds a fixed-size prompt and runs it in a nested event loop. ask() creates the prompt on the
 * stack, centres it and blocks in exec(). confirm(), reached from the button or Return, stores the
 * stripped text before accept() ends that loop, while Cancel goes through reject() and leaves the
 * answer unset.
 */
#include "ui/dialogs/text_prompt.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/common/text_utils.h"

namespace zelo::ui::dialogs {

namespace {

ThemedColors prompt_colors() {
  ThemedColors colors;
  colors.accent = QStringLiteral("#3498db");
  colors.text = QStringLiteral("#ffffff");
  return colors;
}

// The selectors match the object names given in the constructor, so renaming a widget there
// silently drops its styling.
const char* const kPromptStyle = R"(
QLabel#prompt_label { color: #d4d4d4; }
QLabel#prompt_error { color: #f87171; }
QLineEdit#prompt_entry { background: #2b2b2b; color: #ffffff; border: 1px solid #3c3c3c; border-radius: 4px;
                         padding: 4px 6px; selection-background-color: #3498db; }
QLineEdit#prompt_entry:focus { border: 1px solid #3498db; }
QPushButton#prompt_confirm { background: #10a37f; color: #ffffff; border: none; border-radius: 6px; }
QPushButton#prompt_confirm:hover { background: #0e8a6b; }
QPushButton#prompt_cancel { background: transparent; color: #cccccc; border: none; border-radius: 6px; }
QPushButton#prompt_cancel:hover { background: #333333; }
)";

}  // namespace

TextPrompt::TextPrompt(QWidget* parent, const TextPromptRequest& request)
    : ThemedToplevel(parent, request.title, 420, 180, prompt_colors(), {false, false}) {
  content_frame->setStyleSheet(QString::fromLatin1(kPromptStyle));
  auto* layout = new QVBoxLayout(content_frame);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(8);

  auto* label = new QLabel(request.prompt, content_frame);
  label->setObjectName(QStringLiteral("prompt_label"));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  entry = new QLineEdit(content_frame);
  entry->setObjectName(QStringLiteral("prompt_entry"));
  entry->setPlaceholderText(request.placeholder.isEmpty() ? request.prompt : request.placeholder);
  entry->setMinimumHeight(30);
  QPalette muted = entry->palette();
  muted.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
  entry->setPalette(muted);
  if (!request.initial_value.isEmpty()) {
    entry->setText(request.initial_value);
    // The preselected value is replaced by the first key typed.
    entry->setSelection(0, request.initial_value.size());
  }
  error_label = new QLabel(content_frame);
  error_label->setObjectName(QStringLiteral("prompt_error"));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_button = new QPushButton(QStringLiteral("Cancel"), content_frame);
  cancel_button->setObjectName(QStringLiteral("prompt_cancel"));
  confirm_button = new QPushButton(request.confirm_text, content_frame);
  confirm_button->setObjectName(QStringLiteral("prompt_confirm"));
  for (QPushButton* button : {cancel_button, confirm_button}) {
    button->setFixedSize(96, 32);
    // A QDialog presses an auto-default button on Return. With that off, Return in the entry
    // reaches confirm() through returnPressed alone and does not also click a button.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(button);
  }

  layout->addWidget(label);
  layout->addWidget(entry);
  layout->addWidget(error_label);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(confirm_button, &QPushButton::clicked, this, &TextPrompt::confirm);
  connect(entry, &QLineEdit::returnPressed, this, &TextPrompt::confirm);
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  entry->setFocus();
}

void TextPrompt::confirm() {
  const QString text = common::py_strip(entry->text());
  // Input of nothing but whitespace strips to empty and is refused here, so an accepted answer has
  // at least one character.
  if (text.isEmpty()) {
    error_label->setText(QStringLiteral("This field cannot be empty."));
    return;
  }
  answer_ = text;
  accept();
}

std::optional<QString> TextPrompt::ask(QWidget* parent, const TextPromptRequest& request) {
  // Using the top-level window of the parent makes the prompt belong to, and centre over, the
  // whole window even when a nested widget is passed. A null parent gives an unowned prompt
  // centred on the screen.
  TextPrompt prompt(parent ? parent->window() : nullptr, request);
  prompt.setWindowModality(Qt::ApplicationModal);
  prompt.center_on_parent();
  prompt.entry->setFocus();
  if (prompt.exec() != QDialog::Accepted) return std::nullopt;
  // The optional is copied into the return value before the prompt on the stack is destroyed.
  return prompt.answer();
}

}  // namespace zelo::ui::dialogs
