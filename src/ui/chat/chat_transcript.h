#pragma once
// The chat transcript: the read-only view of the conversation in the chat
// column, and the writers every part of the system uses for it.
//
// Text is always inserted as plain text with the character format of its
// tag (user, ai, thought, system, error, warning; any other tag shows in
// the default look), so nothing a model writes can become markup or a link.
// The links are the "↺" restore button that update_chat puts before a
// user line given a message key (clicking it emits restore_requested(key))
// and the buttons of the bars add_button_bar writes (button_pressed(id)).
//
// The view follows new text only while it shows the end; a user who has
// scrolled up stays where they are. Writers only insert at the end, and a
// line longer than kMaxBlockChars is laid out in several blocks (joined
// again in transcript_text() and in copies), so a reply without line breaks
// never makes each write relayout the whole line.
//
// The view lays out only the blocks it shows (a plain-text layout: a block
// not yet seen counts as one line), so a write costs its own text whatever
// the transcript already holds, and a change of width costs the blocks on
// screen, not a chat of a hundred megabytes. UI thread only.
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <QTextCharFormat>
#include <QTextCursor>
#include <optional>
#include <utility>

class QMenu;

namespace zelo::ui::chat {

class ChatTranscript : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMaxBlockChars = 4000;

  explicit ChatTranscript(QWidget* parent = nullptr);

  // Writes one block on a line of its own (a line break first unless the
  // transcript ends with one or the text begins with one); a written
  // backslash-n shows as a line break; a user line with a message key gets
  // the restore button and a space before the text. Returns the 1-based
  // line on which the block starts; nothing when the write failed.
  std::optional<int> update_chat(const QString& text, const QString& tag,
                                 const std::optional<QString>& message_key = std::nullopt);
  // Appends streamed text where the transcript ends, thought sections
  // (between "<thought>" and "</thought>" within this one call) in the
  // thought style; adds no line break.
  void append_to_chat(const QString& text, const QString& tag = QStringLiteral("ai"));
  // Appends more of the line update_chat wrote last, as that call would
  // have shown it (a written backslash-n as a line break, no thought
  // style); a line written in pieces reads as one written whole.
  void continue_line(const QString& text, const QString& tag);
  // Deletes the second-to-last line with its line break: the final line
  // when the transcript ends with a line break, else the terminated line
  // before the unfinished one; nothing with fewer than two lines.
  void remove_last_line();
  // Writes a status line (tag system) that remove_thinking_line() takes
  // out again wherever it then stands, lines written after it staying. A
  // second one replaces the first.
  void show_thinking_line(const QString& text);
  // Removes the line of show_thinking_line with its line break; nothing
  // when it is gone (the transcript was cleared) or was removed already.
  void remove_thinking_line();
  // Whether the view shows the end (at least 99% of the text above the
  // bottom edge); true when nothing is scrolled.
  bool chat_is_at_bottom() const;
  // Empties the transcript (restore buttons included).
  void clear_transcript();

  // A bar of buttons on a line of its own, on `background`: each button a
  // link in its colour, set apart by blanks. Their ids, in order (unique in
  // the transcript's life). The view goes to the end when it showed the
  // end, or always with `scroll_to_end`.
  struct BarButton {
    QString label;
    QString colour;
  };
  QList<int> add_button_bar(const QList<BarButton>& buttons, const QString& background, bool scroll_to_end = false);
  // Gives button `id` a new label and colour; a disabled button is plain
  // text from then on. False when the button is gone (the transcript was
  // cleared).
  bool set_button(int id, const QString& label, const QString& colour, bool enabled = true);
  // The label of a button, and whether it still reacts; nothing when gone.
  std::optional<std::pair<QString, bool>> button_state(int id) const;

  // The whole text as written (long lines whole).
  QString transcript_text() const;
  // The keys of the restore buttons, top to bottom.
  QStringList restore_keys() const;
  // The context menu last opened (tests read its entries).
  QMenu* context_menu() const;

  static QTextCharFormat tag_format(const QString& tag);

 Q_SIGNALS:
  // A link of the transcript was clicked (restore: and button: links).
  void anchorClicked(const QUrl& link);
  void restore_requested(const QString& message_key);
  void button_pressed(int id);
  // clear_transcript() emptied the transcript, bars included.
  void cleared();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  static QTextCharFormat build_tag_format(const QString& tag);
  // Puts an empty document, built in this thread's own heap, in place of
  // the one shown (its settings kept) and drops the old one.
  void fresh_document();
  // Inserts text at the cursor (at the end) with `format`, splitting lines
  // longer than kMaxBlockChars into continuation blocks.
  void insert_text(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
  bool ends_with_line_break() const;
  // The link under a point of the viewport; empty over plain text.
  QString link_at(const QPoint& point) const;
  void follow_end(bool at_bottom);
  QString text_between(int start, int end) const;

  // The text range of button `id`, searched from the end.
  std::optional<std::pair<int, int>> button_range(int id) const;

  int next_button_id_ = 1;
  // The number of continuation blocks (all lie before the end).
  int continuation_blocks_ = 0;
  // The thinking line's text, selected, and the text it had when written.
  QTextCursor thinking_;
  QString thinking_text_;
  // Whether the view keeps to the end as the text grows.
  bool following_ = true;
  QPointer<QMenu> menu_;
  // The link under the press of the left button (clicked on release over it).
  QString pressed_anchor_;
};

}  // namespace zelo::ui::chat
