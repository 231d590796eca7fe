#pragma once
// Small helpers shared by the window's sources.
#include <QApplication>
#include <QFont>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include "core/agent/guarded_step.h"

namespace zelo::ui::window {

using agent::guarded;

// Whether the UI thread is inside a dialog's own loop (or a menu's): a
// close run from there would pull the window from under that dialog, and
// a change of the editor would change what the dialog is asking about.
inline bool inside_modal_loop() {
  return QApplication::activeModalWidget() != nullptr || QThread::currentThread()->loopLevel() > 1;
}

// The interface font, Arial at a point size.
inline QFont ui_font(int point_size, bool bold = false, bool italic = false) {
  QFont font(QStringLiteral("Arial"), point_size);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

// The hover caption of a widget: the `tooltip_text` property, which the
// tooltip manager reads each time it shows the caption. Never also Qt's own
// tool tip, or two would show.
inline void set_widget_tooltip_text(QWidget* widget, const QString& text) {
  widget->setProperty("tooltip_text", text);
}

}  // namespace zelo::ui::window
