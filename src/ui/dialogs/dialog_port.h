#pragma once
// Every message box and file or folder chooser of the window goes through
// this port, so tests answer it instead of a person. The application uses
// QtDialogPort; dialogs take the application icon (Qt's default), which
// serves where another system would set a dialog icon by hand.
//
// UI thread only; each call returns when the user has answered.
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace zelo::common {
class UiScheduler;
}

namespace zelo::ui::dialogs {

enum class BoxIcon { Information, Warning, Critical };

// The answer to a question about unsaved text.
enum class SaveChoice { Save, Discard, Cancel };

// Text kept by an earlier stop of the application, offered at a start:
// shown beside the text of its file as it is on disk now.
struct RecoveredTextOffer {
  // The file's name and folder, or "Untitled".
  QString file_label;
  // The text of an untitled buffer (no file of its own).
  bool untitled = false;
  // When it was kept, as shown.
  QString saved_at;
  // Why it was not saved into the file.
  QString reason;
  // The text the file held before a write that a stop cut short, not text
  // the user typed.
  bool earlier_text = false;
  QString recovered_text;
  // The file on disk now; none when there is no file to show (then
  // `disk_note` says why).
  std::optional<QString> disk_text;
  QString disk_note;
};
// A yes/no question about a list of entries: `intro` above them, `question`
// below. Each entry is shown whole, wrapped where it is too long for a line,
// in a list that scrolls when the entries do not fit.
struct ListQuestion {
  QString title;
  QString intro;
  QStringList items;
  QString question;
};
// Open: into the editor as unsaved text (nothing written); Discard: the
// copy is removed; Later: the copy stays for the next start.
enum class RecoveredTextChoice { Open, Discard, Later };
// The answer to a save over a file that another program changed on disk.
enum class DiskChangeChoice { Overwrite, Reload, Cancel };

class DialogPort {
 public:
  virtual ~DialogPort() = default;
  // A modal box with one OK button.
  virtual void message_box(QWidget* parent, BoxIcon icon, const QString& title, const QString& text) = 0;
  // A yes/no box with the warning icon; true for yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // A yes/no box with the warning icon over a list of entries; it fits the
  // screen with Yes and No always in view, whatever the entries hold. No is
  // the default, and closing the box counts as No; true for yes.
  virtual bool ask_yes_no_list(QWidget* parent, const ListQuestion& question) = 0;
  // A Save / Discard / Cancel box with the warning icon; closing the box
  // counts as Cancel.
  virtual SaveChoice ask_save_discard_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // The same question for a close that a stop signal started, where nobody
  // may be there to answer (a logout, a service stop): without an answer
  // within `answer_after_ms` (on `timers`, the window's clock) the box
  // closes itself, counting down meanwhile; the result is then none.
  virtual std::optional<SaveChoice> ask_save_discard_cancel_timed(QWidget* parent, const QString& title,
                                                                  const QString& text, common::UiScheduler& timers,
                                                                  int answer_after_ms) = 0;
  // Offers text kept by an earlier stop; closing the box counts as Later.
  virtual RecoveredTextChoice offer_recovered_text(QWidget* parent, const RecoveredTextOffer& offer) = 0;
  // A box with the warning icon, a button that writes (`write_label`) and
  // Cancel, the default; closing the box counts as Cancel. True to write.
  virtual bool ask_write_or_cancel(QWidget* parent, const QString& title, const QString& text,
                                   const QString& write_label) {
    (void)write_label;
    return ask_yes_no(parent, title, text);
  }
  // An Overwrite / Reload / Cancel box with the warning icon; Cancel is the
  // default, and closing the box counts as Cancel.
  virtual DiskChangeChoice ask_overwrite_reload_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // Choosers: the chosen absolute path, or none when cancelled. `filter` is
  // in Qt's form ("Python files (*.py);;All files (*)").
  virtual std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
  virtual std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& filter) = 0;
  virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title) = 0;
  // A save chooser for a new file: starts in `start_dir` and adds
  // `default_suffix` (without the dot) to a name typed without one; it asks
  // before replacing an existing file.
  virtual std::optional<QString> choose_new_file(QWidget* parent, const QString& title, const QString& start_dir,
                                                 const QString& filter, const QString& default_suffix) {
    (void)start_dir;
    (void)default_suffix;
    return choose_save_file(parent, title, filter);
  }
};

}  // namespace zelo::ui::dialogs
