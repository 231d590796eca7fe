/*
 * Recolours a widget's text selection by editing a copy of its palette and setting that copy back.
 */
#include "ui/panels/widget_access.h"

#include <QPalette>
#include <QWidget>

namespace zelo::ui::panels {

bool apply_selection_colors(QWidget* widget, const QColor& select_background, const QColor& select_foreground,
                            const QColor& inactive_select_background) {
  if (!widget) return false;
  QPalette palette = widget->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    // The fill alone depends on the group; the text colour is shared, and the Disabled group is
    // left as found.
    palette.setColor(group, QPalette::Highlight,
                     group == QPalette::Active ? select_background : inactive_select_background);
    palette.setColor(group, QPalette::HighlightedText, select_foreground);
  }
  widget->setPalette(palette);
  return true;
}

}  // namespace zelo::ui::panels
