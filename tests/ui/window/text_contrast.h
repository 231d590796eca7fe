#pragma once
// How readable drawn text is, measured in the pixels as a user sees them:
// the contrast ratio of the web's accessibility guidelines (relative
// luminance, (L1 + 0.05) / (L2 + 0.05)) between a text's colour and its
// background.
//
// In an area of an image the background is the colour most pixels have.
// The area is cut into runs of columns that hold other colours (a run ends
// at `gap` columns of background only), so a label's text, a button's
// caption or each part of a list row (name, shortcut, category) is a run of
// its own. A run's text colour is its pixel of highest contrast against the
// background: the core of a stroke, which antialiasing leaves at the text's
// own colour. UI thread only.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <optional>
#include <vector>

class QWidget;

namespace zelo::test {

double relative_luminance(const QColor& colour);
double contrast_ratio(const QColor& a, const QColor& b);

struct DrawnText {
  QString what;  // object name and text of the widget, or the caller's name
  double ratio = 0;
  QColor text;
  QColor background;
};

// The lowest-contrast run of `area` in `image`; nothing when the area
// holds only background.
std::optional<DrawnText> lowest_contrast_run(const QImage& image, const QRect& area, int gap, const QString& what);

// Every shown label, button, check box, line edit, combo box and tool
// button inside `top` whose text holds a letter or a digit, measured in one
// grab of `top` over the part of the widget its text is drawn in (a check
// box's text beside its box, a combo box's field without its arrow).
std::vector<DrawnText> widget_texts(QWidget* top);

// The texts of `texts` below `minimum`, one line each ("what: ratio (text
// on background)"); empty when every one reaches it.
QString unreadable(const std::vector<DrawnText>& texts, double minimum = 4.5);

}  // namespace zelo::test
