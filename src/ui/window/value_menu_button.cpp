/*
 * Offers a list of values in a tool button's menu and shortens the painted text when the row is
 * too narrow. text() always stays whole: shown_text works out the short form from the current
 * width, and paintEvent draws it. Changes of value, widths, caption or size all end in
 * update_caption, so the hover caption follows what is visible.
 */
#include "ui/window/value_menu_button.h"

#include <QAction>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>

namespace zelo::ui::window {

ValueMenuButton::ValueMenuButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setMenu(menu_);
  setProperty("menu_style", true);
  // A row may give it less than its preferred width (down to its minimum).
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ValueMenuButton::set_values(const QStringList& values) {
  values_ = values;
  menu_->clear();
  for (const QString& value : values) {
    QAction* action = menu_->addAction(value, this, [this, value] {
      // This must be read before set_value overwrites the text.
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
  update_caption();
}

void ValueMenuButton::set_widths(int design_width, int elide_width) {
  design_width_ = std::max(0, design_width);
  elide_width_ = std::max(0, elide_width);
  updateGeometry();
  update_caption();
}

void ValueMenuButton::set_caption(const QString& caption) {
  caption_ = caption;
  setProperty("tooltip_text", caption);
  update_caption();
}

// Asks the base class, because this class's own sizeHint would mix in the design width.
int ValueMenuButton::whole_text_width() const { return QToolButton::sizeHint().width(); }

QSize ValueMenuButton::sizeHint() const {
  QSize size = QToolButton::sizeHint();
  // With a design width of 120, a text needing 90 gives 120 and one needing 150 gives 150.
  size.setWidth(std::max(size.width(), design_width_));
  return size;
}

QSize ValueMenuButton::minimumSizeHint() const {
  QSize size = QToolButton::sizeHint();
  // With an elide width of 80, a text needing 150 may shrink to 80, while one needing 60 keeps 60.
  if (elide_width_ > 0) size.setWidth(std::min(size.width(), elide_width_));
  return size;
}

QString ValueMenuButton::shown_text() const {
  const QString whole = text();
  const int needed = whole_text_width();
  if (elide_width_ <= 0 || width() >= needed) return whole;
  // What the frame, padding and arrow take stays; the text gets the rest.
  const int chrome = needed - fontMetrics().horizontalAdvance(whole);
  // If the whole needs 150, of which the text is 120, the chrome is 30; at a width of 100 the text
  // gets 70.
  return fontMetrics().elidedText(whole, Qt::ElideMiddle, std::max(0, width() - chrome));
}

void ValueMenuButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.text = shown_text();
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void ValueMenuButton::resizeEvent(QResizeEvent* event) {
  QToolButton::resizeEvent(event);
  update_caption();
}

void ValueMenuButton::update_caption() {
  if (elide_width_ <= 0) return;
  const QString caption = shown_text() == text() ? caption_ : text();
  if (property("tooltip_text").toString() != caption) setProperty("tooltip_text", caption);
}

void ValueMenuButton::mark_current() {
  // Activating a checkable action flips its own mark first, so choosing the current value again
  // would uncheck it; setting each mark from the text puts that right.
  for (QAction* action : menu_->actions()) action->setChecked(action->data().toString() == text());
}

}  // namespace zelo::ui::window
