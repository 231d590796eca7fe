/*
 * Holds a list of wordings that is never empty, so painting and the size hints can take its first
 * and last entry unchecked.
 */
#include "ui/window/shortening_label.h"

#include <algorithm>

namespace zelo::ui::window {

ShorteningLabel::ShorteningLabel(const QString& text, QWidget* parent) : ShownTextLabel(text, parent), forms_{text} {}

void ShorteningLabel::set_forms(const QStringList& forms) {
  forms_ = forms.isEmpty() ? QStringList{QString()} : forms;
  setText(forms_.front());
  updateGeometry();
  update();
}

QString ShorteningLabel::shown_text() const {
  const int room = text_room();
  for (const QString& form : forms_) {
    // The first fit wins, so order matters: with widths 120, 80 and 30 and room for 90, the second
    // form is returned.
    if (fontMetrics().horizontalAdvance(form) <= room) return form;
  }
  return forms_.back();
}

QSize ShorteningLabel::size_for(const QString& text) const {
  const QMargins margins = contentsMargins();
  // The call names QLabel because a plain sizeHint() would come back here and recurse without end.
  return {fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + 2 * std::max(0, indent()),
          QLabel::sizeHint().height()};
}

QSize ShorteningLabel::sizeHint() const { return size_for(forms_.front()); }

QSize ShorteningLabel::minimumSizeHint() const { return size_for(forms_.back()); }

}  // namespace zelo::ui::window
