/*
 * Turns a plain text edit into a chat entry box that grows with its text, shows its hint as real
 * document text and can be locked. Because the hint is document content, typing, pasting, line
 * breaks, left clicks and gaining focus remove it first, and losing focus with blank text puts it
 * back. Text changes and resizes lead to update_height, which fixes the height from the wrapped
 * line count. Enter only emits a signal; sending is up to whoever receives it.
 */
#include "ui/chat/chat_input.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTextBlock>

namespace zelo::ui::chat {
namespace {

const QColor kPlaceholderColour(0x66, 0x66, 0x66);
const QColor kTypedColour(0xf3, 0xf3, 0xf3);

QTextCharFormat coloured(const QColor& colour) {
  QTextCharFormat format;
  format.setForeground(colour);
  return format;
}

}  // namespace

ChatInput::ChatInput(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(true);
  setWordWrapMode(QTextOption::WrapAnywhere);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setProperty("locked", false);
  setCurrentCharFormat(coloured(kTypedColour));
  connect(this, &QPlainTextEdit::textChanged, this, [this] { update_height(); });
}

// Compares the whole document with the hint, ignoring one trailing line break, so a user who types
// exactly that wording counts as having typed nothing.
bool ChatInput::placeholder_showing() const {
  QString text = toPlainText();
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text == placeholder_text();
}

void ChatInput::set_text_colour(const QColor& colour) { setCurrentCharFormat(coloured(colour)); }

void ChatInput::show_placeholder() {
  document()->clear();
  QTextCursor cursor(document());
  cursor.insertText(placeholder_text(), coloured(kPlaceholderColour));
  // Takes the hint's insertion out of the undo history, so Ctrl+Z cannot remove the hint.
  document()->clearUndoRedoStacks();
  set_text_colour(kPlaceholderColour);
}

void ChatInput::clear_placeholder() {
  if (locked_ || !placeholder_showing()) return;
  document()->clear();
  document()->clearUndoRedoStacks();
  set_text_colour(kTypedColour);
}

void ChatInput::set_locked(bool locked) {
  locked_ = locked;
  setReadOnly(locked);
  setProperty("locked", locked);
  // Qt does not re-evaluate style sheet rules that select on a dynamic property when it changes;
  // unpolishing and polishing again applies them.
  style()->unpolish(this);
  style()->polish(this);
}

void ChatInput::set_input_text(const QString& text) {
  document()->clear();
  set_text_colour(kTypedColour);
  insertPlainText(text);
}

void ChatInput::insert_line_break() {
  if (locked_) return;
  clear_placeholder();
  textCursor().insertText(QStringLiteral("\n"), coloured(kTypedColour));
  update_height();
}

// Counts lines as wrapped on screen, not line breaks: three paragraphs of which the second wraps
// once give 1 + 2 + 1 = 4. An empty document counts as one line.
int ChatInput::display_line_count() const {
  int lines = 0;
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);  // lays the block out at the current width
    lines += std::max(1, block.lineCount());
  }
  return std::max(1, lines);
}

int ChatInput::height_for_display_lines(int lines) {
  // One line gives 0, raised to kBaseHeight; four give 3 * kLineHeight, kept within the two
  // limits.
  return std::clamp((lines - 1) * kLineHeight, kBaseHeight, kMaxHeight);
}

void ChatInput::update_height() {
  const int height = height_for_display_lines(display_line_count());
  // setFixedHeight causes a resize event, which calls this method again; the height comparison
  // ends that loop. The second test pins the height when it already matches by chance but is not
  // yet fixed.
  if (height != this->height() || minimumHeight() != maximumHeight()) setFixedHeight(height);
}

// Tells keys that edit the text from shortcuts and navigation, so that an arrow key or Ctrl+C
// leaves the hint in place. Delete and Backspace are named first because their text is not
// printable.
bool ChatInput::key_types(const QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) return true;
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

void ChatInput::keyPressEvent(QKeyEvent* event) {
  if (!locked_ && placeholder_showing() && key_types(event)) clear_placeholder();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (mods & Qt::ShiftModifier) insert_line_break();
    else Q_EMIT send_requested();
    return;
  }
  if (mods == Qt::ControlModifier) {
    switch (event->key()) {
      case Qt::Key_Z:
        if (!locked_) undo();
        return;
      case Qt::Key_Y:
        if (!locked_) redo();
        return;
      case Qt::Key_X:
        cut();
        return;
      case Qt::Key_C:
        copy();
        return;
      case Qt::Key_V:
        if (locked_) return;
        // The handler gets the first chance at the clipboard; the normal paste runs only when none
        // is set or it returns false.
        if (!paste_handler_ || !paste_handler_()) paste();
        return;
      case Qt::Key_A:
        selectAll();
        return;
      default:
        break;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ChatInput::focusInEvent(QFocusEvent* event) {
  if (!locked_) clear_placeholder();
  QPlainTextEdit::focusInEvent(event);
}

// Text of nothing but spaces or line breaks counts as empty and is replaced by the hint.
void ChatInput::focusOutEvent(QFocusEvent* event) {
  // The context menu takes the focus for a moment; the text stays as it is.
  if (!locked_ && event->reason() != Qt::PopupFocusReason && toPlainText().trimmed().isEmpty()) show_placeholder();
  QPlainTextEdit::focusOutEvent(event);
}

void ChatInput::mousePressEvent(QMouseEvent* event) {
  // Covers a click while the box already has focus, when no focus event comes to clear the hint.
  if (!locked_ && event->button() == Qt::LeftButton) clear_placeholder();
  QPlainTextEdit::mousePressEvent(event);
}

void ChatInput::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // A new width changes where lines wrap, and with it the height needed.
  update_height();
}

bool ChatInput::canInsertFromMimeData(const QMimeData* source) const {
  return !locked_ && source && source->hasText();
}

// Takes only the plain text of what is pasted or dropped, in the typed colour, so no foreign
// formatting gets in.
void ChatInput::insertFromMimeData(const QMimeData* source) {
  if (locked_ || !source || !source->hasText()) return;
  clear_placeholder();
  set_text_colour(kTypedColour);
  insertPlainText(source->text());
}

// Reads the clipboard directly, so the context menu's Paste does not go through paste_handler_ as
// Ctrl+V does.
void ChatInput::paste_text() {
  if (locked_) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  clear_placeholder();
  set_text_colour(kTypedColour);
  insertPlainText(text);
}

void ChatInput::open_context_menu(const QPoint& global_pos) {
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(this);
  // popup() returns at once, so the menu must outlive this call; it deletes itself when closed.
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  const auto add = [&](const QString& text, const char* keys, bool enabled, auto&& action) {
    QAction* a = menu_->addAction(text, this, action);
    a->setShortcut(QKeySequence(QLatin1String(keys)));
    a->setShortcutVisibleInContextMenu(true);
    a->setEnabled(enabled);
  };
  const bool editable = !locked_;
  // The enabled state is fixed when the menu opens, so the action checks the lock again when it is
  // chosen.
  add(QStringLiteral("Undo"), "Ctrl+Z", editable, [this] { if (!locked_) undo(); });
  add(QStringLiteral("Redo"), "Ctrl+Y", editable, [this] { if (!locked_) redo(); });
  menu_->addSeparator();
  add(QStringLiteral("Cut"), "Ctrl+X", editable, [this] { cut(); });
  add(QStringLiteral("Copy"), "Ctrl+C", true, [this] { copy(); });
  add(QStringLiteral("Paste"), "Ctrl+V", editable, [this] { paste_text(); });
  menu_->addSeparator();
  add(QStringLiteral("Select All"), "Ctrl+A", true, [this] { selectAll(); });
  menu_->popup(global_pos);
}

void ChatInput::contextMenuEvent(QContextMenuEvent* event) {
  open_context_menu(event->globalPos());
  event->accept();
}

QMenu* ChatInput::context_menu() const { return menu_.data(); }

}  // namespace zelo::ui::chat
