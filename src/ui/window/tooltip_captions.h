#pragma once
// The rules of the hover captions, free of widgets: which caption a widget
// gets and where the caption goes on the screen.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace zelo::ui::window {

// The kinds of widget the captions tell apart.
enum class CaptionTarget {
  kButton,    // push and tool buttons, menu buttons among them
  kCheckBox,  // check boxes
  kComboBox,  // option menus
  kLabel,     // labels
  kOther,     // sliders, fields, text views, frames, ...: never a caption
};

// The built-in captions by a widget's text: 31 (text, caption) pairs in
// lookup order, the words first, then the symbols (single characters,
// without the emoji presentation selector).
const std::vector<std::pair<QString, QString>>& caption_map();

// The caption of a widget of `kind` whose `tooltip_text` property and own
// text are given; nothing when it gets none.
// - `kOther` never gets one, whatever its `tooltip_text`.
// - A non-blank `tooltip_text`, trimmed, comes first.
// - Otherwise the text, with U+FE0F removed and trimmed, is looked up in the
//   map lower-cased, then as it is. Only buttons go further: the first
//   symbol of the map that occurs in the lower-cased text ("▶ Run app"
//   gives "Start"); else "Action" for a text without a letter or digit
//   (blank, "..."), else the text itself.
std::optional<QString> choose_caption(CaptionTarget kind, const QString& tooltip_text, const QString& text);

// Where a caption of `caption` size goes for a widget at `widget` (screen
// coordinates; a width of 0 anchors at its left edge) on `screen`: centred
// 8 pixels above the widget, below it when there is no room above, then
// moved into the screen.
QPoint place_caption(const QSize& caption, const QRect& widget, const QRect& screen);

}  // namespace zelo::ui::window
