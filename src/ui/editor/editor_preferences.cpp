/*
 * Turns stored settings into bounded values and applies them to a text view and its gutter.
 * from_settings makes the values, editor_font builds a font from them, and
 * apply_editor_preferences compares each with the widget's present state and sets what differs.
 */
#include "ui/editor/editor_preferences.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QTextOption>
#include <algorithm>

#include "core/config/editor_settings.h"

namespace zelo::ui::editor {

EditorPreferences EditorPreferences::from_settings(const config::EditorSettings& settings) {
  EditorPreferences p;
  const QString family = settings.font_family.trimmed();
  if (!family.isEmpty()) p.font_family = family;
  // Clamped as 64-bit before the cast, so a huge stored size ends at 72 instead of wrapping to
  // another int; 0 becomes 6.
  p.font_size = static_cast<int>(std::clamp<int64_t>(settings.font_size, kMinFontSize, kMaxFontSize));
  p.word_wrap = settings.word_wrap;
  p.line_numbers = settings.line_numbers;
  p.tab_size = static_cast<int>(std::clamp<int64_t>(settings.tab_size, kMinTabSize, kMaxTabSize));
  return p;
}

bool EditorPreferences::operator==(const EditorPreferences& other) const {
  return font_family == other.font_family && font_size == other.font_size && word_wrap == other.word_wrap &&
         line_numbers == other.line_numbers && tab_size == other.tab_size;
}

QFont editor_font(const QFont& base, const EditorPreferences& preferences) {
  QFont font = base;
  font.setFamily(preferences.font_family);
  font.setPointSize(preferences.font_size);
  // A family that is not installed falls back to a fixed-pitch face.
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

void apply_editor_preferences(QPlainTextEdit& editor, QWidget* gutter, const EditorPreferences& preferences) {
  const QFont font = editor_font(editor.font(), preferences);
  if (font != editor.font()) editor.setFont(font);
  // Measured after the font is set, since the space's width comes from it: four spaces of 7.2
  // pixels give 28.8.
  const qreal tab = preferences.tab_size * QFontMetricsF(editor.font()).horizontalAdvance(QLatin1Char(' '));
  if (!qFuzzyCompare(editor.tabStopDistance(), tab)) editor.setTabStopDistance(tab);
  if (wraps_words(editor) != preferences.word_wrap) set_word_wrap(editor, preferences.word_wrap);
  // Equal values mean the wrong state: hidden while numbers are wanted, or shown while they are
  // not.
  if (gutter && gutter->isHidden() == preferences.line_numbers) gutter->setVisible(preferences.line_numbers);
}

void set_word_wrap(QPlainTextEdit& editor, bool wrap) {
  // The first mode decides whether lines wrap, the second where they may break. wraps_words reads
  // the first alone.
  editor.setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  editor.setWordWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
}

bool wraps_words(const QPlainTextEdit& editor) { return editor.lineWrapMode() != QPlainTextEdit::NoWrap; }

}  // namespace zelo::ui::editor
