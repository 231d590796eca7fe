/*
 * Builds the chat history window once, in the constructor, from a listing: either one card per
 * conversation or a single line telling why there are none. Card buttons call the supplied actions
 * with data captured when the card was made, so they need neither the listing nor an index later.
 * The buttons are also collected in two lists, through which set_busy turns them off and on
 * together. Nothing here refreshes the cards after a deletion.
 */
#include "ui/dialogs/chat_history_dialog.h"

#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace zelo::ui::dialogs {
namespace {

QFont arial(int point_size, bool bold = false) {
  QFont font(QStringLiteral("Arial"), point_size);
  font.setBold(bold);
  return font;
}

QPushButton* card_button(const QString& text, int width, const QString& colour, const QString& hover) {
  auto* button = new QPushButton(text);
  button->setFixedSize(width, 30);
  button->setFont(arial(10, true));
  button->setCursor(Qt::PointingHandCursor);
  // Off while a deletion reads: grey, so it does not look pressable.
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; }"
                                       "QPushButton:hover { background: %2; }"
                                       "QPushButton:disabled { background: #5d6d7e; color: #bdc3c7; }")
                            .arg(colour, hover));
  return button;
}

}  // namespace

// Messages without a timestamp are skipped until the first one that has it, and the count still
// covers them all. With three messages of which only the second is timed, the title shows the
// second's time and "3 messages". An empty thread falls through to the title without a time.
QString ChatHistoryDialog::card_title(int number, const session::ChatThread& thread, bool with_time) {
  const auto count = static_cast<qulonglong>(thread.messages.size());
  if (with_time) {
    for (const session::ChatMessage& message : thread.messages) {
      if (!message.timestamp) continue;
      // Timestamps are fractional seconds since the epoch while Qt wants whole milliseconds, so
      // 1.5 becomes 1500. The cast drops anything finer.
      const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*message.timestamp * 1000.0));
      return QStringLiteral("💬 Chat #%1 (%2) - %3 messages")
          .arg(number)
          .arg(when.toString(QStringLiteral("dd.MM HH:mm")))
          .arg(count);
    }
  }
  return QStringLiteral("💬 Chat #%1 - %2 messages").arg(number).arg(count);
}

ChatHistoryDialog::ChatHistoryDialog(QWidget* parent, const session::HistoryListing& listing, Actions actions)
    : ThemedToplevel(parent, QStringLiteral("Chat History"), 700, 500, ThemedColors{QStringLiteral("#3498db")}),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("chat_history_dialog"));
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(shortcut, &QShortcut::activated, this, &QDialog::close);

  auto* outer = new QVBoxLayout(content_frame);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("chat_history_body"));
  // The selector names this one frame, so the background is not inherited by the labels and
  // buttons inside it.
  frame->setStyleSheet(QStringLiteral("QFrame#chat_history_body { background: #2c3e50; }"));
  outer->addWidget(frame);
  auto* body = new QVBoxLayout(frame);
  body->setContentsMargins(10, 10, 10, 10);
  body->setSpacing(10);

  auto* scroll = new QScrollArea;
  // Lets the holder follow the width of the scroll area, which the word-wrapped labels need in
  // order to wrap.
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(350);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #2c3e50; }"));
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("chat_history_list"));
  holder->setStyleSheet(QStringLiteral("QWidget#chat_history_list { background: #2c3e50; }"));
  auto* list = new QVBoxLayout(holder);
  list->setContentsMargins(0, 0, 6, 0);
  list->setSpacing(10);
  scroll->setWidget(holder);
  body->addWidget(scroll, 1);

  using State = session::HistoryListing::State;
  // Each state other than Threads puts exactly one label in the list, so both button lists stay
  // empty and set_busy then changes only the note.
  switch (listing.state) {
    case State::Threads:
      if (listing.temporary)
        add_label(list, QStringLiteral("Temporary history (current session, no project)"), QStringLiteral("#bdc3c7"), 11);
      // Cards are numbered from 1 in listing order. A temporary listing passes false for
      // with_project, which drops both the time in the title and the Delete button.
      for (size_t i = 0; i < listing.threads.size(); ++i)
        add_card(list, static_cast<int>(i + 1), listing.threads[i], !listing.temporary);
      break;
    case State::NoThreads:
      add_label(list, QStringLiteral("No saved chats found."), QStringLiteral("#ecf0f1"), 12);
      break;
    case State::NoStoredChat:
      add_label(list, QStringLiteral("No saved chats found for this project."), QStringLiteral("#ecf0f1"), 12);
      break;
    case State::ReadFailed:
      add_label(list, QStringLiteral("Failed to read history: %1").arg(listing.error), QStringLiteral("#e74c3c"), 12);
      break;
    case State::NoProject:
      add_label(list, QStringLiteral("Open a project first."), QStringLiteral("#ecf0f1"), 12);
      break;
  }
  // Takes up the spare height below the last card, so a short list stays at the top instead of
  // spreading out.
  list->addStretch(1);

  busy_note_ = new QLabel;
  busy_note_->setObjectName(QStringLiteral("chat_history_busy"));
  busy_note_->setWordWrap(true);
  busy_note_->setFont(arial(11));
  busy_note_->setStyleSheet(QStringLiteral("color: #bdc3c7; background: transparent;"));
  // Hidden until set_busy gets a text, so it takes no room in the layout before that.
  busy_note_->hide();
  body->addWidget(busy_note_);

  close_button_ = new QPushButton(QStringLiteral("Close"));
  close_button_->setFixedSize(100, 30);
  close_button_->setFont(arial(12));
  close_button_->setStyleSheet(
      QStringLiteral("QPushButton { background: #e74c3c; color: white; border: none; border-radius: 6px; }"
                     "QPushButton:hover { background: #c0392b; }"));
  connect(close_button_, &QPushButton::clicked, this, &QDialog::close);
  body->addWidget(close_button_, 0, Qt::AlignHCenter);
}

// The note alone decides the state: "Deleting..." disables the card buttons and shows the label,
// and an empty string undoes both. The Close button and Escape keep working meanwhile, so the
// dialog can go away while a deletion is still under way.
void ChatHistoryDialog::set_busy(const QString& note) {
  busy_ = !note.isEmpty();
  for (QPushButton* button : load_buttons_) button->setEnabled(!busy_);
  for (QPushButton* button : delete_buttons_) button->setEnabled(!busy_);
  busy_note_->setText(note);
  busy_note_->setVisible(busy_);
}

void ChatHistoryDialog::add_label(QVBoxLayout* list, const QString& text, const QString& colour, int point_size) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(arial(point_size));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  list->addWidget(label);
}

// Builds one card and appends it to the list. The widgets are created without a parent and get one
// when their layout is attached to the card or the card is added to the list, so Qt deletes them
// with the dialog. The button lists hold plain pointers that do not own.
void ChatHistoryDialog::add_card(QVBoxLayout* list, int number, const session::ChatThread& thread, bool with_project) {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("chat_history_card"));
  card->setStyleSheet(QStringLiteral("QFrame#chat_history_card { background: #34495e; border-radius: 8px; }"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);

  auto* title = new QLabel(card_title(number, thread, with_project));
  title->setFont(arial(12, true));
  title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  column->addWidget(title);

  // Only user and assistant messages are counted here, while the title counts every role. A thread
  // with 2 user, 2 assistant and 1 other message reads "5 messages" above "2 user messages" and "2
  // AI replies".
  size_t users = 0;
  size_t replies = 0;
  for (const session::ChatMessage& message : thread.messages) {
    if (message.role == session::ChatRole::User) ++users;
    if (message.role == session::ChatRole::Assistant) ++replies;
  }
  auto* details = new QLabel(QStringLiteral("   • %1 user messages\n   • %2 AI replies")
                                 .arg(static_cast<qulonglong>(users))
                                 .arg(static_cast<qulonglong>(replies)));
  details->setFont(arial(10));
  details->setStyleSheet(QStringLiteral("color: #ecf0f1; background: transparent;"));
  column->addWidget(details);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  QPushButton* load = card_button(QStringLiteral("📂 Load this chat"), 180, QStringLiteral("#3498db"), QStringLiteral("#2980b9"));
  // The handler needs its own copy, since the listing is only a reference passed to the
  // constructor and may be gone when the button is pressed.
  const std::vector<session::ChatMessage> messages = thread.messages;
  connect(load, &QPushButton::clicked, this, [this, messages] {
    // The action runs first and its answer decides: false keeps the dialog open for another
    // choice. Without a load action the button simply closes the dialog.
    if (!actions_.load || actions_.load(messages)) close();
  });
  buttons->addWidget(load);
  load_buttons_.push_back(load);
  if (with_project) {
    QPushButton* remove = card_button(QStringLiteral("🗑 Delete"), 120, QStringLiteral("#c0392b"), QStringLiteral("#962d22"));
    // The keys are computed now, from the messages this card shows, and kept in the handler. The
    // press neither closes the dialog nor disables anything itself; the busy state comes from a
    // separate set_busy call.
    connect(remove, &QPushButton::clicked, this, [this, keys = session::message_keys(thread.messages)] {
      if (actions_.remove) actions_.remove(keys);
    });
    buttons->addWidget(remove);
    delete_buttons_.push_back(remove);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  list->addWidget(card);
}

}  // namespace zelo::ui::dialogs
