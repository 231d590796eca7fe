/*
 * Picks a widget's caption text and computes where it goes. The choice runs from the explicit
 * tooltip through an exact lookup in a shared table to the fallbacks that only buttons get, and
 * the first hit ends it. Placement is separate integer geometry and knows nothing of the text.
 */
#include "ui/window/tooltip_captions.h"

#include <algorithm>

#include "core/common/text_utils.h"

namespace zelo::ui::window {
namespace {

constexpr int kMargin = 8;

QString map_lookup(const QString& key) {
  for (const auto& [text, caption] : caption_map())
    if (text == key) return caption;
  return QString();
}

bool has_letter_or_digit(const QString& text) {
  // Code points are tested rather than UTF-16 units, since a symbol such as 🔄 takes two units that
  // mean nothing singly.
  const QVector<uint> points = text.toUcs4();
  return std::any_of(points.begin(), points.end(), [](uint c) { return QChar::isLetterOrNumber(c); });
}

}  // namespace

const std::vector<std::pair<QString, QString>>& caption_map() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::pair<QString, QString>> map = [] {
    const char* const pairs[][2] = {
        {"open folder", "Open folder"},
        {"+ add models...", "Add models"},
        {"settings", "Settings"},
        {"auto-apply", "Toggle auto-apply"},
        {"context length", "Set context length"},
        {"max tokens", "Set max tokens"},
        {"apply", "Apply"},
        {"save", "Save"},
        {"close", "Close"},
        {"fetch", "Fetch"},
        {"test", "Test"},
        {"run", "Run"},
        {"stop", "Stop"},
        {"restart", "Restart"},
        {"clear", "Clear"},
        {"import", "Import"},
        {"export", "Export"},
        {"↺", "Restore"},
        {"🔄", "Refresh"},
        {"▶", "Start"},
        {"⏹", "Stop"},
        {"🗑", "Clear"},
        {"📄", "New file"},
        {"📁", "New folder"},
        {"🕐", "Chat history"},
        {"↶", "Undo"},
        {"↷", "Redo"},
        {"↑", "Send"},
        {"x", "Close"},
        {"+", "New chat"},
        {"🔧", "Tools"},
    };
    std::vector<std::pair<QString, QString>> entries;
    for (const auto& pair : pairs) entries.emplace_back(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1]));
    return entries;
  }();
  return map;
}

std::optional<QString> choose_caption(CaptionTarget kind, const QString& tooltip_text, const QString& text) {
  if (kind == CaptionTarget::kOther) return std::nullopt;
  const QString explicit_text = tooltip_text.trimmed();
  if (!explicit_text.isEmpty()) return explicit_text;

  QString shown = text;
  // Removed before trimming, because a space in front of a trailing selector would otherwise
  // survive and defeat the exact lookup.
  shown.remove(QChar(0xFE0F));
  shown = shown.trimmed();
  const QString lowered = common::py_lower(shown);
  if (!shown.isEmpty()) {
    if (QString caption = map_lookup(lowered); !caption.isEmpty()) return caption;
    if (QString caption = map_lookup(shown); !caption.isEmpty()) return caption;
  }
  // Check boxes, option menus and labels are captioned by the map alone.
  if (kind != CaptionTarget::kButton) return std::nullopt;
  if (shown.isEmpty()) return QStringLiteral("Action");
  // Word keys are skipped here, or "Running" would match "run". Table order decides, not position
  // in the text: "↑ ↶" gives "Undo" because ↶ is listed before ↑.
  for (const auto& [key, caption] : caption_map()) {
    if (!has_letter_or_digit(key) && lowered.contains(key)) return caption;
  }
  if (!has_letter_or_digit(shown)) return QStringLiteral("Action");
  return shown;
}

QPoint place_caption(const QSize& caption, const QRect& widget, const QRect& screen) {
  const int anchor = widget.width() > 0 ? widget.x() + widget.width() / 2 : widget.x();
  int x = anchor - caption.width() / 2;
  int y = widget.y() - caption.height() - kMargin;
  // A widget at y 10 and 30 high, with a caption 20 high on a screen starting at 0, gives 10 - 20
  // - 8 = -18, so the caption moves to 10 + 30 + 8 = 48.
  if (y < screen.top()) y = widget.y() + widget.height() + kMargin;
  x = std::max(x, screen.left());
  y = std::max(y, screen.top());
  // The edge is x() + width() because QRect::right() is one less. On a screen 1920 wide from 0, a
  // 200 wide caption at 1800 moves to 1720; one wider than the screen stays at its left edge.
  if (x + caption.width() > screen.x() + screen.width())
    x = std::max(screen.left(), screen.x() + screen.width() - caption.width());
  if (y + caption.height() > screen.y() + screen.height())
    y = std::max(screen.top(), screen.y() + screen.height() - caption.height());
  return {x, y};
}

}  // namespace zelo::ui::window
