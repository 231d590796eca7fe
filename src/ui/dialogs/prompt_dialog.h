#pragma once
// The prompt dialog: browse, search, filter and edit the prompt templates of
// a PromptManager, switch them on or off, reset them all to the built-ins,
// and save the differences as the user's overrides.
//
// The dialog edits a copy of the manager it is given: the chat engine keeps
// rendering from its own records, and a turn never sees an edit before it
// is saved. Cancel (and Escape) drops the copy and writes nothing. Save
// writes the copy's overrides file and then runs the save callback (the
// window reloads every prompt user from it, the engine under its prompt
// lock); a failed save shows the reason and keeps the dialog and the edits,
// calling nothing. A confirmed reset of all prompts deletes the overrides
// and runs the callback too, so the engine leaves the old prompts at once.
//
// The selected prompt is held by id and looked up on every use: a reset or
// a reload (here or in another open dialog) replaces the records, and a
// pointer kept across that would point at a dead one.
//
// UI thread only.
#include <QString>
#include <functional>
#include <map>
#include <optional>

// moc reads the predefined macros of the compiler's GNU mode, where `linux`
// is a macro, and cannot parse the platform enum behind the prompt manager;
// it needs nothing from that header.
#ifndef Q_MOC_RUN
#include "core/config/prompt_manager.h"
#endif
#include "ui/dialogs/themed_toplevel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zelo::ui::dialogs {

class DialogPort;

class PromptDialog : public ThemedToplevel {
  Q_OBJECT
 public:
  using SaveCallback = std::function<void()>;
  static inline const QString kAllCategories = QStringLiteral("All Categories");

  // Builds the window over `parent` on a copy of `prompts` and shows it; the
  // caller does nothing more.
  PromptDialog(QWidget* parent, const config::PromptManager& prompts, DialogPort& dialogs,
               SaveCallback on_save_callback = {});

  void load_prompts();
  // The given prompts in order (all prompts when none are given).
  void display_prompts(std::optional<config::PromptRefs> prompts = std::nullopt);
  void select_prompt(const QString& id);
  void on_content_change();
  void toggle_active();
  void toggle_prompt_active(const QString& id, bool flag);
  void on_search();
  void on_category_filter(const QString& category);
  void reset_all_to_defaults();
  // Restores the selected prompt's content and flag from its built-in record.
  void reset_selected_prompt();
  void save_and_close();

  // The id shown in the editor, if that prompt still exists.
  std::optional<QString> selected_prompt_id() const;
  // The copy being edited.
  config::PromptManager& prompt_manager() { return *prompt_manager_; }
  // The display names of the rows shown, top to bottom.
  QStringList shown_prompt_names() const;

  // Display name -> the row's check box, for the rows shown.
  std::map<QString, QCheckBox*> prompt_checkboxes;

  QLineEdit* search_entry = nullptr;
  QComboBox* category_menu = nullptr;
  QScrollArea* list_area = nullptr;
  QLabel* editor_title = nullptr;
  QLabel* name_label = nullptr;
  QLabel* category_label = nullptr;
  QCheckBox* active_check = nullptr;
  QPlainTextEdit* content_text = nullptr;
  QPushButton* reset_button = nullptr;
  QPushButton* cancel_button = nullptr;
  QPushButton* save_button = nullptr;

 private:
  config::PromptConfig* selected();
  void fill_categories();
  QWidget* build_row(const QString& id, const config::PromptConfig& prompt);

  // The copy being edited; replaced by a new manager when it could not
  // reload its built-ins.
  std::unique_ptr<config::PromptManager> prompt_manager_;
  DialogPort& dialogs_;
  SaveCallback on_save_callback_;
  QString selected_id_;
  QWidget* rows_frame_ = nullptr;
  QVBoxLayout* rows_layout_ = nullptr;
  // Set while the editor is filled from a record, so that filling it is not
  // taken for the user's typing.
  bool filling_editor_ = false;
};

}  // namespace zelo::ui::dialogs
