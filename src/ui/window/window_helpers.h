#pragma once
// Small helpers shared by the window's sources.
#include <QFont>
#include <QVariant>
#include <QWidget>

#include "core/agent/guarded_step.h"

namespace zelo::ui::window {

using agent::guarded;

// The interface font, Arial at a point size.
inline QFont ui_font(int point_size, bool bold = false, bool italic = false) {
  QFont font(QStringLiteral("Arial"), point_size);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

// The tooltip text of a widget: kept where the tooltip manager reads it and
// shown by Qt's own tool tips meanwhile.
inline void set_widget_tooltip_text(QWidget* widget, const QString& text) {
  widget->setProperty("tooltip_text", text);
  widget->setToolTip(text);
}

}  // namespace zelo::ui::window
