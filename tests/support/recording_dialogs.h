#pragma once
// A dialog port that records every box and answers the questions and
// choosers from its fields, for widget tests. Header only: the widget
// library is linked by the widget tests themselves.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/common/ui_scheduler.h"

#include "ui/dialogs/dialog_port.h"

namespace zelo::test {

class RecordingDialogs final : public ui::dialogs::DialogPort {
 public:
  struct Box {
    ui::dialogs::BoxIcon icon;
    QString title;
    QString text;
  };
  struct Question {
    QString title;
    QString text;
  };
  void message_box(QWidget*, ui::dialogs::BoxIcon icon, const QString& title, const QString& text) override {
    boxes.push_back({icon, title, text});
    if (on_box) on_box(boxes.back());
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    asked(title, text);
    return yes_no_answer;
  }
  // Recorded whole in `list_questions`, and in `questions` with the text
  // as the box reads: the intro, the entries a line each, the question.
  bool ask_yes_no_list(QWidget*, const ui::dialogs::ListQuestion& question) override {
    list_questions.push_back(question);
    asked(question.title, question.intro + "\n\n" + question.items.join(QLatin1Char('\n')) + "\n\n" + question.question);
    return yes_no_answer;
  }
  ui::dialogs::SaveChoice ask_save_discard_cancel(QWidget*, const QString& title, const QString& text) override {
    asked(title, text);
    return save_choice;
  }
  // Answered from `timed_answer`; without one nobody answers: the box waits
  // for its deadline on the window's clock while `while_timed_question_open`
  // runs (a test moves its fake clock there, or sends a further signal),
  // and gives none when the deadline came, Cancel when it was closed before
  // (a closed box counts as Cancel). Without that hook the deadline counts
  // as come.
  std::optional<ui::dialogs::SaveChoice> ask_save_discard_cancel_timed(QWidget*, const QString& title,
                                                                       const QString& text,
                                                                       common::UiScheduler& timers,
                                                                       int answer_after_ms) override {
    asked(title, text);
    timed_question_ms.push_back(answer_after_ms);
    if (timed_answer) return *timed_answer;
    if (!while_timed_question_open) return std::nullopt;
    bool due = false;
    const auto id = timers.call_later(answer_after_ms, [&due] { due = true; });
    while_timed_question_open();
    timers.cancel(id);
    if (due) return std::nullopt;
    return ui::dialogs::SaveChoice::Cancel;
  }
  ui::dialogs::RecoveredTextChoice offer_recovered_text(QWidget*, const ui::dialogs::RecoveredTextOffer& offer) override {
    offers.push_back(offer);
    if (on_offer) on_offer();
    if (recovered_choices.empty()) return ui::dialogs::RecoveredTextChoice::Later;
    const ui::dialogs::RecoveredTextChoice choice = recovered_choices.front();
    recovered_choices.erase(recovered_choices.begin());
    return choice;
  }
  // Recorded in `questions` too; answered from `yes_no_answer` (false:
  // Cancel, the box's default).
  bool ask_write_or_cancel(QWidget*, const QString& title, const QString& text, const QString& write_label) override {
    write_labels.push_back(write_label);
    asked(title, text);
    return yes_no_answer;
  }
  ui::dialogs::DiskChangeChoice ask_overwrite_reload_cancel(QWidget*, const QString& title,
                                                            const QString& text) override {
    asked(title, text);
    return disk_change_choice;
  }
  std::optional<QString> choose_open_file(QWidget*, const QString& title, const QString& filter) override {
    open_file_requests.push_back({title, filter});
    return chosen;
  }
  std::optional<QString> choose_save_file(QWidget*, const QString&, const QString&) override { return chosen; }
  std::optional<QString> choose_folder(QWidget*, const QString&) override { return chosen; }
  std::optional<QString> choose_new_file(QWidget*, const QString& title, const QString& start_dir, const QString&,
                                         const QString& default_suffix) override {
    new_file_requests.push_back({title, start_dir + "|" + default_suffix});
    return chosen;
  }

  // Runs as each question is asked, before it is answered.
  std::function<void()> on_question;
  // Runs as each recovered-text offer shows, before it is answered.
  std::function<void()> on_offer;
  // The write buttons of the write-or-cancel questions, in turn.
  std::vector<QString> write_labels;
  // Runs as each box shows (what the window shows while the user reads it).
  std::function<void(const Box&)> on_box;
  std::vector<Box> boxes;
  std::vector<Question> questions;
  std::vector<ui::dialogs::ListQuestion> list_questions;
  std::vector<Question> new_file_requests;  // title, "start_dir|suffix"
  std::vector<Question> open_file_requests;  // title, filter
  bool yes_no_answer = false;
  // Cancel keeps everything as it was, as a "no" did before.
  ui::dialogs::SaveChoice save_choice = ui::dialogs::SaveChoice::Cancel;
  // A save over a change on disk writes nothing unless told otherwise.
  ui::dialogs::DiskChangeChoice disk_change_choice = ui::dialogs::DiskChangeChoice::Cancel;
  std::optional<QString> chosen;
  // The stop signal's question: who answers, and what happens while nobody
  // does.
  std::optional<ui::dialogs::SaveChoice> timed_answer;
  std::function<void()> while_timed_question_open;
  std::vector<int> timed_question_ms;
  // The recovered-text offers and their answers in turn (Later when none
  // is left).
  std::vector<ui::dialogs::RecoveredTextOffer> offers;
  std::vector<ui::dialogs::RecoveredTextChoice> recovered_choices;

 private:
  void asked(const QString& title, const QString& text) {
    questions.push_back({title, text});
    if (on_question) on_question();
  }
};

}  // namespace zelo::test
