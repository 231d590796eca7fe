#include "text_contrast.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace zelo::test {
// File-local helpers, named apart from the other tests built in the same unit.
namespace text_contrast_detail {

double channel(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Distance of `p` from the straight line between `from` and `to` in RGB: the
// colours antialiasing mixes from a text colour and its background lie on it.
double off_the_blend(const QColor& p, const QColor& from, const QColor& to) {
  const double dx = to.red() - from.red(), dy = to.green() - from.green(), dz = to.blue() - from.blue();
  const double px = p.red() - from.red(), py = p.green() - from.green(), pz = p.blue() - from.blue();
  const double length = dx * dx + dy * dy + dz * dz;
  const double t = length > 0 ? std::clamp((px * dx + py * dy + pz * dz) / length, 0.0, 1.0) : 0.0;
  const double ex = px - t * dx, ey = py - t * dy, ez = pz - t * dz;
  return std::sqrt(ex * ex + ey * ey + ez * ez);
}

bool has_letter_or_digit(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

QString plain(const QString& text) {
  return (Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text).simplified();
}

// Where a widget draws its text, in its own coordinates; empty: no text to
// measure.
QRect text_area(QWidget* w, QString& text) {
  if (auto* label = qobject_cast<QLabel*>(w)) {
    if (label->pixmap(Qt::ReturnByValue).isNull() == false) return {};
    text = plain(label->text());
    return label->contentsRect().adjusted(1, 0, -1, 0);
  }
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    // The text beside the box, without the box.
    auto* button = static_cast<QAbstractButton*>(w);
    text = button->text();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    const QStyle::SubElement contents =
        qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
    return button->style()->subElementRect(contents, &option, button);
  }
  if (auto* tool = qobject_cast<QToolButton*>(w)) {
    text = tool->text();
    // A drop-down's arrow sits in its right padding.
    const int arrow = tool->menu() || tool->popupMode() == QToolButton::InstantPopup ? 18 : 2;
    return tool->rect().adjusted(3, 3, -arrow, -3);
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    text = button->text();
    return button->rect().adjusted(3, 3, -3, -3);
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (edit->echoMode() != QLineEdit::Normal) return {};
    return edit->rect().adjusted(4, 4, -4, -4);
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    if (combo->isEditable()) return {};  // its line edit is measured
    text = combo->currentText();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
  }
  return {};
}

// `text` without the symbols (emoji) before its first word: they are
// pictures, not text.
QString without_leading_symbols(const QString& text) {
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  while (!words.isEmpty() && !has_letter_or_digit(words.front())) words.removeFirst();
  return words.join(QLatin1Char(' '));
}

// Sets a label's or a button's text for one measurement and back after.
class TextForMeasuring {
 public:
  TextForMeasuring(QWidget* w, const QString& text) : w_(w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
      old_ = label->text();
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      old_ = button->text();
      button->setText(text);
    }
  }
  ~TextForMeasuring() {
    if (auto* label = qobject_cast<QLabel*>(w_)) label->setText(old_);
    else if (auto* button = qobject_cast<QAbstractButton*>(w_)) button->setText(old_);
  }

 private:
  QWidget* w_;
  QString old_;
};

}  // namespace text_contrast_detail

using namespace text_contrast_detail;

double relative_luminance(const QColor& colour) {
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<DrawnText> lowest_contrast_run(const QImage& source, const QRect& wanted, int gap, const QString& what) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const QRect area = wanted & image.rect();
  if (area.width() < 2 || area.height() < 2) return std::nullopt;
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb background_rgb = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      background_rgb = it.key();
    }
  }
  const QColor background(background_rgb);
  const auto is_ink = [&](int x, int y) { return contrast_ratio(QColor(image.pixel(x, y)), background) >= 1.15; };

  std::optional<DrawnText> lowest;
  int x = area.left();
  while (x <= area.right()) {
    const auto column_has_ink = [&](int column) {
      for (int y = area.top(); y <= area.bottom(); ++y)
        if (is_ink(column, y)) return true;
      return false;
    };
    if (!column_has_ink(x)) {
      ++x;
      continue;
    }
    // A run: columns with ink, through gaps narrower than `gap`.
    const int start = x;
    int end = x;
    int blank = 0;
    for (int c = x; c <= area.right(); ++c) {
      if (column_has_ink(c)) {
        end = c;
        blank = 0;
      } else if (++blank >= gap) {
        break;
      }
    }
    x = end + 1;
    if (end - start < 1) continue;
    QColor ink = background;
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int c = start; c <= end; ++c) {
        const QColor p(image.pixel(c, y));
        const double r = contrast_ratio(p, background);
        if (r > best) {
          best = r;
          ink = p;
        }
      }
    }
    // An emoji or an icon mixes colours that no blend of one ink with the
    // background gives: it is no text.
    int inked = 0, off = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int c = start; c <= end; ++c) {
        if (!is_ink(c, y)) continue;
        ++inked;
        if (off_the_blend(QColor(image.pixel(c, y)), background, ink) > 40) ++off;
      }
    }
    if (inked == 0 || off * 5 > inked) continue;
    if (!lowest || best < lowest->ratio) lowest = DrawnText{what, best, ink, background};
  }
  return lowest;
}

std::vector<DrawnText> widget_texts(QWidget* top) {
  std::vector<DrawnText> out;
  const QImage image = top->grab().toImage();
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(top) || w->width() < 2 || w->height() < 2) continue;
    QString text;
    const QRect own = text_area(w, text);
    if (own.isEmpty() || !has_letter_or_digit(text)) continue;
    const bool pictures = (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) &&
                          without_leading_symbols(text) != text.simplified();
    // Only what shows: the part no ancestor clips away (a row scrolled out
    // of its list is not measured).
    QRect shown(w->mapTo(top, own.topLeft()), own.size());
    for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
      shown &= QRect(p->mapTo(top, QPoint(0, 0)), p->size());
    if (shown.width() * shown.height() * 10 < own.width() * own.height() * 9) continue;
    const QString what = w->objectName() + QStringLiteral(" '") + text.left(40) + QLatin1Char('\'');
    if (pictures) {
      // Measured once more without the emoji in front of the words.
      const TextForMeasuring words(w, without_leading_symbols(text));
      if (auto found = lowest_contrast_run(top->grab().toImage(), shown, 6, what)) out.push_back(*found);
      continue;
    }
    if (auto found = lowest_contrast_run(image, shown, 6, what)) out.push_back(*found);
  }
  return out;
}

QString unreadable(const std::vector<DrawnText>& texts, double minimum) {
  QStringList lines;
  for (const DrawnText& t : texts) {
    if (t.ratio + 1e-9 >= minimum) continue;
    lines << QStringLiteral("%1: %2 (%3 on %4)")
                 .arg(t.what)
                 .arg(t.ratio, 0, 'f', 2)
                 .arg(t.text.name(), t.background.name());
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zelo::test
