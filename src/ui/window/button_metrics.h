#pragma once
// The width a button needs to show the widest of its texts in a font, so
// that a button whose text changes ("🗑️" -> "Yes") keeps one width.
#include <QFont>
#include <QStringList>

namespace zelo::ui::window {

// The widest text plus `horizontal_padding`, at least `min_width`; with no
// texts, `min_width`.
int button_target_width(const QFont& font, const QStringList& texts, int min_width = 34, int horizontal_padding = 16);

}  // namespace zelo::ui::window
