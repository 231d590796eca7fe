#pragma once
// A provider key dialog built from a ProviderForm: its labels and fields
// (key fields masked with "*"), check boxes, the grey hint and its buttons,
// over the window without blocking it. Enter saves (in every field, or in
// the key field only, as the form says); Escape closes without saving.
//
// A button hands the action and the fields' values to the owner's handler;
// every action but Test then closes the dialog, which deletes itself when
// closed. UI thread only.
#include <QString>
#include <functional>
#include <map>

#include "core/engine/providers/provider_forms.h"
#include "ui/dialogs/themed_toplevel.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zelo::ui::dialogs {

class ProviderFormDialog final : public ThemedToplevel {
  Q_OBJECT
 public:
  using ActionHandler =
      std::function<void(engine::providers::FormAction action, const engine::providers::FormValues& values)>;

  ProviderFormDialog(QWidget* parent, engine::providers::ProviderForm form, ActionHandler on_action);

  const engine::providers::ProviderForm& form() const { return form_; }
  // What the fields hold now (texts as typed; the owner cleans them).
  engine::providers::FormValues values() const;
  // A button's action, as if it was clicked.
  void trigger(engine::providers::FormAction action);

  QLineEdit* text_field(const QString& name) const;
  QCheckBox* check_box(const QString& name) const;
  QPushButton* button(engine::providers::FormAction action) const;

 private:
  void build_fields(QWidget* host);
  // The action Enter runs (Save, else Save & Discover).
  engine::providers::FormAction enter_action() const;

  engine::providers::ProviderForm form_;
  ActionHandler on_action_;
  std::map<QString, QLineEdit*> texts_;
  std::map<QString, QCheckBox*> checks_;
  std::map<engine::providers::FormAction, QPushButton*> buttons_;
};

}  // namespace zelo::ui::dialogs
