#pragma once
// The dialog port of the running application: Qt's message boxes and file
// dialogs. A chooser opens in the folder last chosen through this port (a
// chosen folder, or the folder of a chosen file) while it still exists,
// else in the user's home folder; never in the working folder, which is the
// application's own. UI thread only.
#include "ui/dialogs/dialog_port.h"

namespace zelo::ui::dialogs {

class QtDialogPort final : public DialogPort {
 public:
  void message_box(QWidget* parent, BoxIcon icon, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no_list(QWidget* parent, const ListQuestion& question) override;
  SaveChoice ask_save_discard_cancel(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<SaveChoice> ask_save_discard_cancel_timed(QWidget* parent, const QString& title, const QString& text,
                                                          common::UiScheduler& timers, int answer_after_ms) override;
  RecoveredTextChoice offer_recovered_text(QWidget* parent, const RecoveredTextOffer& offer) override;
  DiskChangeChoice ask_overwrite_reload_cancel(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_write_or_cancel(QWidget* parent, const QString& title, const QString& text,
                           const QString& write_label) override;
  std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& filter) override;
  std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& filter) override;
  std::optional<QString> choose_folder(QWidget* parent, const QString& title) override;
  std::optional<QString> choose_new_file(QWidget* parent, const QString& title, const QString& start_dir,
                                         const QString& filter, const QString& default_suffix) override;

  // Where the next chooser without a folder of its own opens.
  QString start_folder() const;

 private:
  // Remembers the folder of a chosen path; passes the choice on.
  std::optional<QString> remember(const QString& chosen, bool is_folder);

  QString last_folder_;
};

}  // namespace zelo::ui::dialogs
