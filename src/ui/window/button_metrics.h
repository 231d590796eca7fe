#pragma once
// The width a button needs to show the widest of its texts in a font, so
// that a button whose text changes ("🗑️" -> "Yes") keeps one width.
#include <QFont>
#include <QStringList>

class QPushButton;

namespace zelo::ui::window {

// The widest text plus `horizontal_padding`, at least `min_width`; with no
// texts, `min_width`.
int button_target_width(const QFont& font, const QStringList& texts, int min_width = 34, int horizontal_padding = 16);

// Sets the button's width to the target width of `text` and the reference
// texts in the button's font.
void fit_button_to_text(QPushButton* button, const QString& text, int min_width = 34, int horizontal_padding = 16,
                        const QStringList& reference_texts = {});

}  // namespace zelo::ui::window
