/*
 * Checks TextPrompt both as a plain widget and through the blocking ask(). The first tests build a
 * prompt from a request, send keys or click, and read visibility, result() and answer(). An answer
 * exists only after a confirmed, non-blank text, and it comes back trimmed. The last test has to
 * queue its input before ask() is called, because ask() does not return until the prompt is
 * answered.
 */
#include "ui/dialogs/text_prompt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using zelo::ui::dialogs::TextPrompt;
using zelo::ui::dialogs::TextPromptRequest;

void key(QWidget* target, int code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// The last field, the placeholder, is empty, so the entry falls back to the second one, "New
// name".
const TextPromptRequest kRename{"Rename", "New name", "Rename", "main.py", ""};

TEST(TextPrompt, BuiltFromTheRequest) {
  TextPrompt prompt(nullptr, kRename);
  EXPECT_EQ(prompt.title(), "Rename");
  EXPECT_EQ(prompt.size(), QSize(420, 180));
  EXPECT_EQ(prompt.confirm_button->text(), "Rename");
  EXPECT_EQ(prompt.cancel_button->text(), "Cancel");
  EXPECT_EQ(prompt.confirm_button->size(), QSize(96, 32));
  EXPECT_EQ(prompt.entry->text(), "main.py");
  EXPECT_EQ(prompt.entry->selectedText(), "main.py");
  // The cursor stands at the end: "main.py" has seven characters.
  EXPECT_EQ(prompt.entry->cursorPosition(), 7);
  EXPECT_EQ(prompt.entry->placeholderText(), "New name");  // no placeholder: the prompt
  TextPrompt folder(nullptr, {"New Folder", "Folder name", "Create", "", "my-folder"});
  EXPECT_EQ(folder.entry->placeholderText(), "my-folder");
  EXPECT_TRUE(folder.entry->text().isEmpty());
}

TEST(TextPrompt, BlankAnswerKeepsThePromptOpen) {
  TextPrompt prompt(nullptr, kRename);
  prompt.show();
  prompt.entry->setText("   ");
  key(prompt.entry, Qt::Key_Return);
  EXPECT_TRUE(prompt.isVisible());
  EXPECT_EQ(prompt.error_label->text(), "This field cannot be empty.");
  EXPECT_FALSE(prompt.answer());
  prompt.entry->setText("  other.py \t");
  key(prompt.entry, Qt::Key_Enter);  // keypad Enter confirms too
  EXPECT_FALSE(prompt.isVisible());
  EXPECT_EQ(prompt.result(), QDialog::Accepted);
  EXPECT_EQ(prompt.answer(), "other.py");
}

TEST(TextPrompt, EscapeAndCancelAnswerNothing) {
  TextPrompt escaped(nullptr, kRename);
  escaped.show();
  key(&escaped, Qt::Key_Escape);
  EXPECT_FALSE(escaped.isVisible());
  EXPECT_FALSE(escaped.answer());
  TextPrompt cancelled(nullptr, kRename);
  cancelled.show();
  cancelled.cancel_button->click();
  EXPECT_FALSE(cancelled.isVisible());
  EXPECT_FALSE(cancelled.answer());
}

// ask() blocks in its own loop until the user answers.
TEST(TextPrompt, AskReturnsTheAnswerOrNothing) {
  const auto answer_with = [](int code, const QString& text) {
    // Queued now, run later: the zero timer fires once ask() spins its event loop, when the prompt
    // is the active modal widget.
    QTimer::singleShot(0, [code, text] {
      auto* prompt = qobject_cast<TextPrompt*>(QApplication::activeModalWidget());
      ASSERT_NE(prompt, nullptr);
      EXPECT_TRUE(prompt->isModal());
      prompt->entry->setText(text);
      // Escape is sent to the dialog and a confirming key to the entry, the same targets as in the
      // tests above.
      key(code == Qt::Key_Escape ? static_cast<QWidget*>(prompt) : prompt->entry, code);
    });
  };
  answer_with(Qt::Key_Return, " x.py ");
  EXPECT_EQ(TextPrompt::ask(nullptr, kRename), "x.py");
  // The text is typed before Escape, and the empty result shows that it is dropped.
  answer_with(Qt::Key_Escape, "ignored");
  EXPECT_FALSE(TextPrompt::ask(nullptr, kRename));
}

}  // namespace
