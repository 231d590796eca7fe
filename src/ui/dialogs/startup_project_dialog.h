#pragma once
// The chooser a user sees when the application starts without a project:
// create a project under the projects folder, open any folder, or reopen one
// of the recent project folders.
//
// The dialog creates nothing itself: each choice goes to a callback of the
// window, and the dialog closes when the callback reports success and
// otherwise stays (a failed create shows the callback's text in the
// feedback line). Its window is application-modal while shown; show() on an
// open dialog only raises it. Closing, by a choice, Escape or the window's
// close button, always calls on_close. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "core/common/result.h"

namespace zelo::config {
struct RecentItem;
}

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zelo::ui::dialogs {

class ThemedToplevel;

struct StartupProjectCallbacks {
  // "Just now", "3 hours ago" ... for a recent item's last_opened.
  std::function<QString(const QString&)> format_last_opened;
  // Creates and opens the project; the error text (possibly empty) when not.
  std::function<common::Result<void>(const QString& name)> on_create_project;
  // Lets the user choose a folder and opens it; true when one was opened.
  std::function<bool()> on_open_folder;
  // Opens a recent folder; true on success.
  std::function<bool(const QString& path)> on_open_recent;
  // Optional; called whenever the dialog closes.
  std::function<void()> on_close;
};

class StartupProjectDialog final : public QObject {
  Q_OBJECT
 public:
  // At most this many recent folders are shown.
  static constexpr int kMaxRecent = 8;

  StartupProjectDialog(QWidget* parent, QString default_project_name, QString projects_root,
                       std::vector<config::RecentItem> recent_projects, StartupProjectCallbacks callbacks);
  ~StartupProjectDialog() override;

  void show();
  void close();

  // The three choices (buttons, Return in the name entry).
  void create_project();
  void choose_folder();
  void open_recent(const QString& path);

  // The window while shown; null otherwise. Its widgets, for tests and the
  // window's checks.
  ThemedToplevel* window() const;
  QLineEdit* name_entry() const;
  QLabel* feedback_label() const;
  QFrame* create_card() const;
  QFrame* open_card() const;
  QList<QPushButton*> recent_open_buttons() const;

 private:
  void build_content();
  void fit_to_screen();
  QFrame* build_create_card(QWidget* parent);
  QFrame* build_open_card(QWidget* parent);
  QFrame* build_recent_card(QWidget* parent);
  // The 40 px button at the bottom of an action card.
  QPushButton* action_button(const QString& text, const char* role, const char* name, QWidget* card,
                             void (StartupProjectDialog::*action)());
  void equalize_card_heights();
  void set_feedback(const QString& text);

  QPointer<QWidget> parent_;
  QString default_project_name_;
  QString projects_root_;
  std::vector<config::RecentItem> recent_projects_;
  StartupProjectCallbacks callbacks_;

  QPointer<ThemedToplevel> window_;
  QPointer<QLineEdit> name_entry_;
  QPointer<QLabel> feedback_;
  QPointer<QFrame> create_card_;
  QPointer<QFrame> open_card_;
  QPointer<QFrame> recent_list_;
};

}  // namespace zelo::ui::dialogs
