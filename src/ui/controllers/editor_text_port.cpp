#include "ui/controllers/editor_text_port.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>

#include "core/common/text_utils.h"
#include "ui/controllers/ui_controller.h"

namespace zelo::ui::controllers {

EditorTextPort::EditorTextPort(QPlainTextEdit* editor, std::function<QString()> active_file)
    : editor_(editor), active_file_(std::move(active_file)) {}

QString EditorTextPort::document_text() const {
  if (!editor_) return QStringLiteral("\n");
  return editor_document_text(*editor_) + QLatin1Char('\n');
}

assist::EditorCursor EditorTextPort::cursor() const {
  assist::EditorCursor at;
  if (!editor_) return at;
  const QTextCursor cursor = editor_->textCursor();
  const QTextBlock block = cursor.block();
  at.line = block.blockNumber() + 1;
  at.column = static_cast<int>(common::utf16_index_to_cp(block.text(), cursor.positionInBlock()));
  // Every document position is one UTF-16 unit of the raw text (a block
  // separator included), so the offset is the code points before it there.
  at.offset = common::utf16_index_to_cp(editor_->document()->toRawText(), cursor.position());
  return at;
}

void EditorTextPort::replace_range(int64_t start, int64_t end, const QString& text) {
  if (!editor_) return;
  const QString raw = editor_->document()->toRawText();
  const int64_t length = common::cp_length(raw);
  if (start > end) std::swap(start, end);
  start = std::clamp<int64_t>(start, 0, length);
  end = std::clamp<int64_t>(end, 0, length);
  QTextCursor cursor(editor_->document());
  cursor.setPosition(static_cast<int>(common::cp_index_to_utf16(raw, start)));
  cursor.setPosition(static_cast<int>(common::cp_index_to_utf16(raw, end)), QTextCursor::KeepAnchor);
  // One edit block: the removal and the insertion undo together, and never
  // merge with the typing before them.
  cursor.beginEditBlock();
  cursor.insertText(text);
  cursor.endEditBlock();
  editor_->setTextCursor(cursor);
  editor_->ensureCursorVisible();
}

std::optional<QRect> EditorTextPort::cursor_box() const {
  if (!editor_ || !editor_->isVisible()) return std::nullopt;
  QWidget* viewport = editor_->viewport();
  const QRect box = editor_->cursorRect();
  if (!viewport->rect().intersects(box)) return std::nullopt;
  return QRect(viewport->mapToGlobal(box.topLeft()), box.size());
}

QString EditorTextPort::active_file_path() const { return active_file_ ? active_file_() : QString(); }

}  // namespace zelo::ui::controllers
