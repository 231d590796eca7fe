#include "ui/window/value_menu_button.h"

#include <QAction>
#include <QMenu>

namespace zelo::ui::window {

ValueMenuButton::ValueMenuButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setMenu(menu_);
  setProperty("menu_style", true);
}

void ValueMenuButton::set_values(const QStringList& values) {
  values_ = values;
  menu_->clear();
  for (const QString& value : values) {
    QAction* action = menu_->addAction(value, this, [this, value] {
      previous_value_ = text();
      set_value(value);
      Q_EMIT value_chosen(value);
    });
    action->setData(value);
    action->setCheckable(true);
  }
  mark_current();
}

void ValueMenuButton::set_value(const QString& text) {
  setText(text);
  mark_current();
}

void ValueMenuButton::mark_current() {
  for (QAction* action : menu_->actions()) action->setChecked(action->data().toString() == text());
}

}  // namespace zelo::ui::window
