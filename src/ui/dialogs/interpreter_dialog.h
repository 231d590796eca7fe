#pragma once
// "Select Python Interpreter": one row per interpreter found (name, path,
// version and a Select button), then Find More..., Create Virtual
// Environment, OK and Cancel.
//
// The dialog only chooses; the window applies the choice (callbacks) and
// writes the chat lines. It does not block the window (no modality) and
// closes on Cancel, Escape, OK with a choice, or a file chosen through Find
// More. UI thread only.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/python/python_interpreter_info.h"
#include "ui/dialogs/themed_toplevel.h"

class QPushButton;

namespace zelo::ui::dialogs {

class DialogPort;

struct InterpreterDialogCallbacks {
  // Applies the chosen interpreter (OK, or a file from Find More).
  std::function<void(const python::PythonInterpreterInfo&)> apply;
  // A chat line with its tag.
  std::function<void(const QString& text, const QString& tag)> chat_line;
  // Opens the virtual environment dialog over `host`.
  std::function<void(QWidget* host)> create_virtual_environment;
};

class InterpreterSelectionDialog final : public ThemedToplevel {
  Q_OBJECT
 public:
  InterpreterSelectionDialog(QWidget* parent, std::vector<python::PythonInterpreterInfo> interpreters,
                             std::shared_ptr<DialogPort> dialogs, InterpreterDialogCallbacks callbacks);

  // The filter of Find More's chooser: names without a dot (python3) must
  // show, so "All files" is "*".
  static const QString kFindMoreFilter;

  // The actions behind the buttons.
  void select_row(int index);
  void accept_choice();
  void find_more();
  void open_venv_dialog();

  std::optional<int> selected_index() const { return selected_; }
  const std::vector<QPushButton*>& select_buttons() const { return select_buttons_; }

 private:
  void build();
  void paint_select_buttons();

  std::vector<python::PythonInterpreterInfo> interpreters_;
  std::shared_ptr<DialogPort> dialogs_;
  InterpreterDialogCallbacks callbacks_;
  std::vector<QPushButton*> select_buttons_;
  std::optional<int> selected_;
};

}  // namespace zelo::ui::dialogs
