/*
 * Measures each candidate text in pixels and derives one width from the widest, which the button
 * helper then fixes on the button.
 */
#include "ui/window/button_metrics.h"

#include <QFontMetrics>
#include <QPushButton>

namespace zelo::ui::window {

int button_target_width(const QFont& font, const QStringList& texts, int min_width, int horizontal_padding) {
  if (texts.isEmpty()) return min_width;
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
  // Padding is added before the minimum applies: with 34 and 16, a 12-pixel text gives 34 and a
  // 30-pixel one 46.
  return std::max(min_width, widest + horizontal_padding);
}

void fit_button_to_text(QPushButton* button, const QString& text, int min_width, int horizontal_padding,
                        const QStringList& reference_texts) {
  if (!button) return;
  QStringList candidates = reference_texts;
  if (!candidates.contains(text)) candidates << text;
  button->setFixedWidth(button_target_width(button->font(), candidates, min_width, horizontal_padding));
}

}  // namespace zelo::ui::window
