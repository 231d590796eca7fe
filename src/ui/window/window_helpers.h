#pragma once
// Small helpers shared by the window's sources.
#include <QFont>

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

}  // namespace zelo::ui::window
