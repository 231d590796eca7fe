#pragma once
// The Chat History dialog: the conversations of the open project's stored
// chat (or, without a project, of the chat in memory) as cards with
// "📂 Load this chat" and, with a project, "🗑 Delete". UI thread only.
//
// The dialog holds no state of its own: the listing is the session manager's
// and the buttons call back into the window, whose chat owner decides each
// press. A conversation loaded closes the dialog (a refused one leaves it
// open); a deletion makes it busy (its buttons off, a note saying so) until
// the list is rebuilt or the deletion failed.
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "core/session/session_manager.h"
#include "ui/dialogs/themed_toplevel.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zelo::ui::dialogs {

class ChatHistoryDialog final : public ThemedToplevel {
  Q_OBJECT
 public:
  struct Actions {
    // True when the dialog's work is done (it closes).
    std::function<bool(const std::vector<session::ChatMessage>& messages)> load;
    // The conversation is named by the keys of its listed entries, never
    // by its place in a list that may have changed since.
    std::function<void(const QSet<QString>& keys)> remove;
  };
  ChatHistoryDialog(QWidget* parent, const session::HistoryListing& listing, Actions actions);

  // The card's title: "💬 Chat #{n} ({dd.MM HH:mm}) - {count} messages"
  // (the time of the first message that has one, local), without the time
  // when none has one or `with_time` is false.
  static QString card_title(int number, const session::ChatThread& thread, bool with_time);

  // While a deletion reads: the card buttons are off and `note` says why
  // (an empty note: back to normal).
  void set_busy(const QString& note);
  bool busy() const { return busy_; }

  // The buttons, for tests.
  const std::vector<QPushButton*>& load_buttons() const { return load_buttons_; }
  const std::vector<QPushButton*>& delete_buttons() const { return delete_buttons_; }
  QPushButton* close_button() const { return close_button_; }

 private:
  void add_card(QVBoxLayout* list, int number, const session::ChatThread& thread, bool with_project);
  void add_label(QVBoxLayout* list, const QString& text, const QString& colour, int point_size);

  Actions actions_;
  std::vector<QPushButton*> load_buttons_;
  std::vector<QPushButton*> delete_buttons_;
  QPushButton* close_button_ = nullptr;
  QLabel* busy_note_ = nullptr;
  bool busy_ = false;
};

}  // namespace zelo::ui::dialogs
