#pragma once
// The window's side of the assistance features' editor port, over the
// editor's text view: the document's raw text plus the closing line break,
// the cursor in code points, replacements as one undo step each, the
// cursor's box on screen. The open file comes from the window.
//
// UI thread only. The view must outlive the port (the window owns both).
#include <QPointer>
#include <functional>

#include "core/assist/editor_port.h"

class QPlainTextEdit;

namespace zelo::ui::controllers {

class EditorTextPort final : public assist::EditorPort {
 public:
  // `active_file` gives the open file's path, empty when none.
  EditorTextPort(QPlainTextEdit* editor, std::function<QString()> active_file);

  QString document_text() const override;
  assist::EditorCursor cursor() const override;
  void replace_range(int64_t start, int64_t end, const QString& text) override;
  std::optional<QRect> cursor_box() const override;
  QString active_file_path() const override;

 private:
  QPointer<QPlainTextEdit> editor_;
  std::function<QString()> active_file_;
};

}  // namespace zelo::ui::controllers
