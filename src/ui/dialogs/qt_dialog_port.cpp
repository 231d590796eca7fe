/*
 * Asks the user through modal Qt boxes and file choosers and turns each result into the port's own
 * answer types. Texts too long for a plain message box are sent to a scrolling list box in
 * message_box and ask_yes_no. A closed or escaped question gives the cautious answer: No, Cancel
 * or Later. The file choosers share last_folder_, which start_folder() reads before a chooser
 * opens and remember() updates after a choice.
 */
#include "ui/dialogs/qt_dialog_port.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>
#include <functional>
#include <vector>

#include "core/common/ui_scheduler.h"
#include "ui/dialogs/list_question_dialog.h"
#include "ui/dialogs/recovered_text_dialog.h"
#include <QPushButton>

namespace zelo::ui::dialogs {
namespace {

// Qt's static file choosers return an empty path when the user cancels; this turns that into "no
// choice".
std::optional<QString> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// The answer of a Save / Discard / Cancel box; anything else (closed) is Cancel.
SaveChoice save_choice_of(int exec_result) {
  switch (exec_result) {
    case QMessageBox::Save:
      return SaveChoice::Save;
    case QMessageBox::Discard:
      return SaveChoice::Discard;
    default:
      return SaveChoice::Cancel;
  }
}

// Whether `text` fits a plain message box on a small screen: a plain box
// grows with its text, and past about twenty lines its OK button goes
// below the screen's edge.
bool fits_plain_box(const QString& text) {
  constexpr qsizetype kLineChars = 70;
  constexpr qsizetype kMostLines = 20;
  qsizetype lines = 0;
  for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    // Each line counts once plus once per full 70 characters, as an estimate of wrapping: an empty
    // line is 1, a line of 100 characters is 2, one of 140 is 3. A total of 20 still fits, 21 does
    // not.
    lines += 1 + line.size() / kLineChars;
    if (lines > kMostLines) return false;
  }
  return true;
}

// A text too long for a plain box as a list box: its first paragraph above,
// the others in the list that scrolls.
ListQuestion as_list(const QString& title, const QString& text) {
  // Paragraphs are separated by a blank line. A single paragraph stays in the list with an empty
  // intro, since only the list scrolls and the text is known to be long.
  QStringList paragraphs = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
  const QString intro = paragraphs.size() > 1 ? paragraphs.takeFirst() : QString();
  return {title, intro, paragraphs, QString()};
}

}  // namespace

void QtDialogPort::message_box(QWidget* parent, BoxIcon icon, const QString& title, const QString& text) {
  if (!fits_plain_box(text)) {
    ListQuestionDialog box(as_list(title, text), parent, std::nullopt, icon, /*ok_only=*/true);
    box.exec();
    return;
  }
  const QMessageBox::Icon qt_icon = icon == BoxIcon::Critical  ? QMessageBox::Critical
                                    : icon == BoxIcon::Warning ? QMessageBox::Warning
                                                               : QMessageBox::Information;
  QMessageBox box(qt_icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

// No is the default button, so a stray Enter does not agree. Only an explicit Yes returns true.
bool QtDialogPort::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  if (!fits_plain_box(text)) return ask_yes_no_list(parent, as_list(title, text));
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool QtDialogPort::ask_yes_no_list(QWidget* parent, const ListQuestion& question) {
  ListQuestionDialog box(question, parent);
  return box.exec() == QDialog::Accepted;
}

SaveChoice QtDialogPort::ask_save_discard_cancel(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                  parent);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  return save_choice_of(box.exec());
}

// Works like the untimed question, but returns nullopt when the time runs out, so the caller can
// tell silence from a chosen Cancel. The countdown runs inside exec(), whose event loop lets the
// timers fire.
std::optional<SaveChoice> QtDialogPort::ask_save_discard_cancel_timed(QWidget* parent, const QString& title,
                                                                      const QString& text, common::UiScheduler& timers,
                                                                      int answer_after_ms) {
  // What exec() gives back when the box closed itself.
  constexpr int kNoAnswer = -2;
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                  parent);
  box.setObjectName(QStringLiteral("stop_unsaved_question"));
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  // A negative time counts as zero: the box then closes as soon as its first timer runs.
  int left_ms = std::max(0, answer_after_ms);
  // Seconds are rounded up, so 2500 ms reads as 3 and the last 500 ms as 1; the text does not show
  // 0 while time is left.
  const auto show_left = [&] {
    box.setInformativeText(QStringLiteral("The application was asked to stop. Without an answer within %1 s the "
                                          "text is kept (saved where the file on disk is unchanged, otherwise in a "
                                          "recovery copy) and the application closes.")
                               .arg((left_ms + 999) / 1000));
  };
  show_left();
  // Counts down in steps of a second on the window's clock.
  std::vector<common::UiScheduler::TimerId> timers_used;
  // Declared before `arm` and filled in after it, because the two call each other: arm() starts a
  // timer that runs tick(), and tick() arms the next one.
  std::function<void()> tick;
  // The last step is only what is left: 2500 ms runs as 1000, 1000 and 500. `step` is copied into
  // the timer's callback because it is gone once arm() returns.
  const auto arm = [&] {
    const int step = std::min(1000, left_ms);
    timers_used.push_back(timers.call_later(step, [&, step] {
      left_ms -= step;
      tick();
    }));
  };
  tick = [&] {
    if (left_ms <= 0) {
      box.done(kNoAnswer);
      return;
    }
    show_left();
    arm();
  };
  arm();
  const int result = box.exec();
  // The callbacks refer to the box and the locals of this function, so no timer may outlive it.
  // The user may have answered with one still pending.
  for (const auto id : timers_used) timers.cancel(id);
  if (result == kNoAnswer) return std::nullopt;
  return save_choice_of(result);
}

// The result of exec() is not enough here, because the dialog accepts for both Open and Discard;
// choice() tells them apart.
RecoveredTextChoice QtDialogPort::offer_recovered_text(QWidget* parent, const RecoveredTextOffer& offer) {
  RecoveredTextDialog dialog(offer, parent);
  dialog.exec();
  return dialog.choice();
}

// Buttons with a label of their own have no standard result value, so the clicked button is
// compared instead of what exec() returns. Enter and Escape both lead to Cancel.
bool QtDialogPort::ask_write_or_cancel(QWidget* parent, const QString& title, const QString& text,
                                      const QString& write_label) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("write_or_cancel_question"));
  QPushButton* write = box.addButton(write_label, QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == write;
}

// Cancel is both the default and the Escape button, so text is overwritten or reloaded only after
// one of those two buttons was clicked.
DiskChangeChoice QtDialogPort::ask_overwrite_reload_cancel(QWidget* parent, const QString& title,
                                                          const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  QPushButton* overwrite = box.addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
  QPushButton* reload = box.addButton(QStringLiteral("Reload"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == overwrite) return DiskChangeChoice::Overwrite;
  if (box.clickedButton() == reload) return DiskChangeChoice::Reload;
  return DiskChangeChoice::Cancel;
}

std::optional<QString> QtDialogPort::choose_open_file(QWidget* parent, const QString& title, const QString& filter) {
  return remember(QFileDialog::getOpenFileName(parent, title, start_folder(), filter), false);
}

std::optional<QString> QtDialogPort::choose_save_file(QWidget* parent, const QString& title, const QString& filter) {
  return remember(QFileDialog::getSaveFileName(parent, title, start_folder(), filter), false);
}

std::optional<QString> QtDialogPort::choose_folder(QWidget* parent, const QString& title) {
  return remember(QFileDialog::getExistingDirectory(parent, title, start_folder()), true);
}

// Uses a dialog object instead of getSaveFileName() because only the object takes a default
// suffix: "notes" with the suffix "json" becomes "notes.json". A given start_dir wins over the
// remembered folder, yet the chosen file's folder is remembered all the same.
std::optional<QString> QtDialogPort::choose_new_file(QWidget* parent, const QString& title, const QString& start_dir,
                                                     const QString& filter, const QString& default_suffix) {
  QFileDialog dialog(parent, title, start_dir.isEmpty() ? start_folder() : start_dir, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return remember(dialog.selectedFiles().constFirst(), false);
}

// Checked at each call, since the folder may have been deleted or renamed after it was remembered.
QString QtDialogPort::start_folder() const {
  if (!last_folder_.isEmpty() && QFileInfo(last_folder_).isDir()) return last_folder_;
  return QDir::homePath();
}

// A cancelled chooser leaves the remembered folder as it was. A chosen folder is stored itself, a
// file by its parent: "/a/b.txt" stores "/a".
std::optional<QString> QtDialogPort::remember(const QString& path, bool is_folder) {
  const std::optional<QString> choice = chosen(path);
  if (choice) last_folder_ = is_folder ? *choice : QFileInfo(*choice).absolutePath();
  return choice;
}

}  // namespace zelo::ui::dialogs
