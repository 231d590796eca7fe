/*
 * Builds the widget once, in the constructor, from a question request: a button and perhaps a
 * description per option, then the time-out line. The two static helpers make the texts.
 * Afterwards only the question id is kept, and a click sends it out with the id of the pressed
 * option.
 */
#include "ui/chat/question_strip.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelo::ui::chat {
namespace {

// The format is fixed to plain text because a QLabel otherwise guesses, and would render an option
// text such as "<b>x</b>" as markup.
QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QString QuestionStrip::option_text(const tracking::UserOption& option) {
  return option.emoji.isEmpty() ? option.label : option.emoji + QLatin1Char(' ') + option.label;
}

// Integer division rounds down and negatives count as 0: 150 seconds give 2 minutes, 59 give 0.
QString QuestionStrip::timeout_text(int timeout_seconds) {
  return QStringLiteral("⏳ %1 dakika içinde yanıtlayın").arg(std::max(0, timeout_seconds) / 60);
}

QuestionStrip::QuestionStrip(const tracking::QuestionRequest& request, QWidget* parent)
    : QFrame(parent), question_id_(request.question_id) {
  setObjectName(QStringLiteral("question_strip"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 5, 10, 5);
  layout->setSpacing(0);
  for (const tracking::UserOption& option : request.options) {
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("question_option"));
    // A button reads "&" as a shortcut mark; the label is shown as written.
    QString text = option_text(option);
    button->setText(text.replace(QLatin1Char('&'), QLatin1String("&&")));
    button->setMinimumWidth(200);
    button->setFixedHeight(32);
    button->setFont(QFont(QStringLiteral("Arial"), 10));
    button->setCursor(Qt::PointingHandCursor);
    // The option id is copied into the lambda, as `option` refers into a request that may be gone
    // by the time of the click.
    connect(button, &QPushButton::clicked, this,
            [this, id = option.id] { Q_EMIT option_chosen(question_id_, id); });
    // The row has no parent until addLayout hands it to the strip's layout.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(5, 2, 5, 2);
    row->addWidget(button);
    layout->addLayout(row);
    if (!option.description.isEmpty()) {
      QLabel* description = plain_label(QStringLiteral("   ℹ️ %1").arg(option.description), this);
      description->setObjectName(QStringLiteral("question_description"));
      description->setFont(QFont(QStringLiteral("Arial"), 10));
      description->setContentsMargins(10, 0, 0, 0);
      layout->addWidget(description);
    }
  }
  QLabel* timeout = plain_label(timeout_text(request.timeout_seconds), this);
  timeout->setObjectName(QStringLiteral("question_timeout"));
  timeout->setFont(QFont(QStringLiteral("Arial"), 9));
  timeout->setContentsMargins(0, 5, 0, 5);
  layout->addWidget(timeout);
}

}  // namespace zelo::ui::chat
