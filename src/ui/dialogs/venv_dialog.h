#pragma once
// "Create Virtual Environment": name (".venv"), location (with Browse...),
// the base interpreter (one radio button each for at most five), "Upgrade
// pip after creation" (on) and "Install common packages (requests, numpy,
// pandas)" (off), then Create and Cancel.
//
// Create hands the request to the window (callbacks), which runs it on a
// worker; Create stays disabled until `creation_finished` is called, so one
// dialog starts at most one creation. The dialog closes on Cancel, Escape or
// a successful creation. UI thread only.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/python/python_interpreter_info.h"
#include "ui/dialogs/themed_toplevel.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zelo::ui::dialogs {

class DialogPort;

struct VenvDialogCallbacks {
  std::function<void(const QString& text, const QString& tag)> chat_line;
  // Starts the creation; the window calls creation_finished when it ends.
  std::function<void(const python::VenvRequest& request)> create;
};

class VenvDialog final : public ThemedToplevel {
  Q_OBJECT
 public:
  inline static constexpr int kMaxBaseInterpreters = 5;

  // `bases`: the interpreters found (the first five are offered; none gives
  // `default_interpreter` alone).
  VenvDialog(QWidget* parent, const std::vector<python::PythonInterpreterInfo>& bases, const QString& location,
             const QString& default_interpreter, std::shared_ptr<DialogPort> dialogs, VenvDialogCallbacks callbacks);

  void set_callbacks(VenvDialogCallbacks callbacks) { callbacks_ = std::move(callbacks); }
  void press_create();
  void browse_location();
  // Create enabled again; on success the dialog closes.
  void creation_finished(bool success);

  QLineEdit* name_entry() const { return name_entry_; }
  QLineEdit* location_entry() const { return location_entry_; }
  const std::vector<QRadioButton*>& base_buttons() const { return base_buttons_; }
  QCheckBox* upgrade_pip_box() const { return upgrade_pip_; }
  QCheckBox* install_packages_box() const { return install_packages_; }
  QPushButton* create_button() const { return create_btn_; }

 private:
  void build(const std::vector<python::PythonInterpreterInfo>& bases, const QString& location,
             const QString& default_interpreter);

  std::shared_ptr<DialogPort> dialogs_;
  VenvDialogCallbacks callbacks_;
  QLineEdit* name_entry_ = nullptr;
  QLineEdit* location_entry_ = nullptr;
  std::vector<QRadioButton*> base_buttons_;
  std::vector<QString> base_paths_;
  QButtonGroup* base_group_ = nullptr;
  QCheckBox* upgrade_pip_ = nullptr;
  QCheckBox* install_packages_ = nullptr;
  QPushButton* create_btn_ = nullptr;
};

}  // namespace zelo::ui::dialogs
