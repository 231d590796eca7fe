#pragma once
// The buttons of a question the model puts to the user: one 200x32 button
// per option (its emoji, a blank and its label, or the label alone), a grey
// "   ℹ️ {description}" line under an option that has a description, and the
// orange line "⏳ {minutes} dakika içinde yanıtlayın" (the time-out in whole
// minutes). Every text is shown as plain text. A press emits
// option_chosen(question id, option id). UI thread only.
#include <QFrame>
#include <QString>

#include "core/tracking/question_request.h"

namespace zelo::ui::chat {

class QuestionStrip : public QFrame {
  Q_OBJECT
 public:
  explicit QuestionStrip(const tracking::QuestionRequest& request, QWidget* parent = nullptr);

  const QString& question_id() const { return question_id_; }

  // "{emoji} {label}" or "{label}".
  static QString option_text(const tracking::UserOption& option);
  // "⏳ {seconds / 60} dakika içinde yanıtlayın".
  static QString timeout_text(int timeout_seconds);

 Q_SIGNALS:
  void option_chosen(const QString& question_id, const QString& option_id);

 private:
  QString question_id_;
};

}  // namespace zelo::ui::chat
