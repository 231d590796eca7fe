#pragma once
// What the settings say about the editor's look, and how the editor takes
// it: the font family and size, word wrap, the line-number gutter and the
// width of a tab. The window applies them at start and whenever the
// settings dialog stored a change (Apply, Reset, Import); the Word Wrap and
// line-number commands change the editor and the stored `word_wrap` or
// `line_numbers` together, so the menu's mark, the dialog and the editor
// never disagree.
//
// A family this machine lacks is still asked for by name: the font
// system then picks a fixed-pitch face, never a proportional one. Sizes
// and tab widths a typed value put out of range are held to what an
// editor can show. UI thread only.
#include <QString>

class QFont;
class QPlainTextEdit;
class QWidget;

namespace zelo::config {
struct EditorSettings;
}

namespace zelo::ui::editor {

struct EditorPreferences {
  QString font_family = QStringLiteral("Consolas");
  int font_size = 12;
  bool word_wrap = false;
  bool line_numbers = true;
  int tab_size = 4;

  static constexpr int kMinFontSize = 6;
  static constexpr int kMaxFontSize = 72;
  static constexpr int kMinTabSize = 1;
  static constexpr int kMaxTabSize = 16;

  // The stored values, held to the bounds above (a blank family is the
  // default one).
  static EditorPreferences from_settings(const config::EditorSettings& settings);
  bool operator==(const EditorPreferences& other) const;
};

// `base` with the family and size of `preferences`, fixed pitch.
QFont editor_font(const QFont& base, const EditorPreferences& preferences);

// Sets the font (only when it differs, as a new font lays the whole text
// out again), the tab width in spaces of that font, the wrap mode and the
// gutter's visibility (`gutter` may be null).
void apply_editor_preferences(QPlainTextEdit& editor, QWidget* gutter, const EditorPreferences& preferences);

// Wrapping at the view's width, between words; or one line per line.
void set_word_wrap(QPlainTextEdit& editor, bool wrap);
bool wraps_words(const QPlainTextEdit& editor);

}  // namespace zelo::ui::editor
