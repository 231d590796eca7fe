#include "ui/window/button_metrics.h"

#include <QFontMetrics>
#include <algorithm>

namespace zelo::ui::window {

int button_target_width(const QFont& font, const QStringList& texts, int min_width, int horizontal_padding) {
  if (texts.isEmpty()) return min_width;
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
  return std::max(min_width, widest + horizontal_padding);
}

}  // namespace zelo::ui::window
