#pragma once
// A one-line label with shorter forms of its text: it paints the longest
// form that fits its width (the last one when none does), so a narrow row
// shows a shorter wording instead of a word cut in two. text() stays the
// whole text. Its preferred width is the whole text's, its least the
// shortest form's. UI thread only.
#include <QStringList>

#include "ui/dialogs/shown_text_label.h"

namespace zelo::ui::window {

class ShorteningLabel final : public dialogs::ShownTextLabel {
  Q_OBJECT
 public:
  explicit ShorteningLabel(const QString& text, QWidget* parent = nullptr);

  // `forms`, longest first; the first becomes the label's text.
  void set_forms(const QStringList& forms);
  // The form painted at the label's present width.
  QString shown_text() const override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  QSize size_for(const QString& text) const;

  QStringList forms_;
};

}  // namespace zelo::ui::window
