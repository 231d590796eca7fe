#pragma once
// The chat input box: a plain-text editor with a real grey placeholder
// ("Ask anything" in #666666, typed text #f3f3f3), a lock for the time a
// turn runs, Enter to send and Shift+Enter for a line break, a height that
// follows its display lines (20 px per line break, 40 to 200 px), and the
// text controls of the chat panel.
//
// The placeholder is real text, so callers test placeholder_showing()
// rather than emptiness; a typed text equal to the placeholder counts as the
// placeholder. While locked the box is read-only with a locked look (not
// disabled: its menu still offers Copy and Select All), and the focus and
// pointer handlers leave the placeholder alone.
//
// Keys: Return sends (send_requested) and inserts nothing; Shift+Return
// inserts a line break; Ctrl+Z/Y/X/C/A undo, redo, cut, copy and select all
// once per press (Ctrl+Y bound here, since the platform's redo is
// Ctrl+Shift+Z); Ctrl+V asks the paste handler first (an image on the
// clipboard attaches instead of pasting). Pasted or dropped data always
// enters as plain text. UI thread only.
#include <QPlainTextEdit>
#include <QPointer>
#include <functional>

class QMenu;

namespace zelo::ui::chat {

class ChatInput : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kBaseHeight = 40;
  static constexpr int kMaxHeight = 200;
  static constexpr int kLineHeight = 20;

  explicit ChatInput(QWidget* parent = nullptr);

  // --- placeholder ---
  bool placeholder_showing() const;
  // Replaces the text by the grey placeholder (the lock stays as it is).
  void show_placeholder();
  // Empties a showing placeholder and sets the typed-text colour; nothing
  // while locked.
  void clear_placeholder();

  // --- lock ---
  void set_locked(bool locked);
  bool locked() const { return locked_; }

  // --- text and height ---
  // Replaces the whole text in the typed-text colour.
  void set_input_text(const QString& text);
  // Inserts a line break at the cursor and updates the height.
  void insert_line_break();
  // Sets the height from the display lines: (lines - 1) * 20, within 40..200.
  void update_height();
  // The height update_height gives for a number of display lines.
  static int height_for_display_lines(int lines);
  int display_line_count() const;

  // Ctrl+V: called first; true when it handled the paste (an image was
  // attached), so no text is pasted.
  void set_paste_handler(std::function<bool()> handler) { paste_handler_ = std::move(handler); }
  // Pastes the clipboard's text (never an image): the menu's Paste.
  void paste_text();
  // The context menu last opened (tests read its entries).
  QMenu* context_menu() const;
  // Builds and pops up the context menu at a global position.
  void open_context_menu(const QPoint& global_pos);

  QString placeholder_text() const { return QStringLiteral("Ask anything"); }

 Q_SIGNALS:
  void send_requested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void set_text_colour(const QColor& colour);
  // Whether a key press clears a showing placeholder: a key that produces a
  // character, Delete or BackSpace.
  static bool key_types(const QKeyEvent* event);

  bool locked_ = false;
  std::function<bool()> paste_handler_;
  QPointer<QMenu> menu_;
};

}  // namespace zelo::ui::chat
