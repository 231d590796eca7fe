#pragma once
// A small modal prompt for one line of text (a file, folder or new name).
//
// 420 x 180, not resizable: the prompt text, an entry, an error line and the
// confirm and Cancel buttons. Return or keypad Enter confirms; Escape,
// Cancel and closing the window answer nothing. Confirming takes the trimmed
// text: an empty one shows "This field cannot be empty." and keeps the
// prompt open. UI thread only.
#include <QString>
#include <optional>

#include "ui/dialogs/themed_toplevel.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zelo::ui::dialogs {

struct TextPromptRequest {
  QString title;
  QString prompt;
  QString confirm_text;
  QString initial_value;  // inserted whole, selected, cursor at its end
  QString placeholder;    // the prompt text when empty
};

class TextPrompt final : public ThemedToplevel {
  Q_OBJECT
 public:
  TextPrompt(QWidget* parent, const TextPromptRequest& request);

  // Runs the prompt application-modal over `parent`; the text, or none.
  static std::optional<QString> ask(QWidget* parent, const TextPromptRequest& request);

  // The confirm button's action (also Return in the entry).
  void confirm();
  // The answer once confirmed; none after a cancel.
  const std::optional<QString>& answer() const { return answer_; }

  QLineEdit* entry = nullptr;
  QLabel* error_label = nullptr;
  QPushButton* confirm_button = nullptr;
  QPushButton* cancel_button = nullptr;

 private:
  std::optional<QString> answer_;
};

}  // namespace zelo::ui::dialogs
