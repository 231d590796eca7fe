#pragma once
// The common selection colours of the workbench's text widgets: selection
// #555555 with white text, #444444 while the widget is not active. UI thread.
#include <QColor>

class QWidget;

namespace zelo::ui::panels {

// Sets the selection colours in the widget's palette; false without a
// widget.
bool apply_selection_colors(QWidget* widget, const QColor& select_background = QColor(0x55, 0x55, 0x55),
                            const QColor& select_foreground = QColor(0xff, 0xff, 0xff),
                            const QColor& inactive_select_background = QColor(0x44, 0x44, 0x44));

}  // namespace zelo::ui::panels
