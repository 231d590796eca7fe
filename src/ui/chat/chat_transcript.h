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
// screen.
//
// It shows a window of the chat, not the whole chat: a stored chat is shown
// from its latest entries (agent::TranscriptRefill), and once the view
// reaches the top (or the user asks through the menu) earlier_wanted asks
// for the entries before the first one shown, which are written above it
// while the view stays on what it showed. When the text grows past
// kTrimAboveChars while the view follows the end, the lines above the first
// entry line within the last kKeepChars are let go, and can be brought back
// the same way. Each line that shows a chat entry carries the entry's key,
// so the window knows where the chat it shows begins. UI thread only.
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <QTextCharFormat>
#include <QTextBlock>
#include <QTextCursor>
#include <functional>
#include <optional>
#include <utility>

class QMenu;

namespace zelo::ui::chat {

class ChatTranscript : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMaxBlockChars = 4000;
  // Past this many characters, with the view at the end, the window lets go
  // of its oldest lines, keeping at least the last kKeepChars.
  static constexpr int kTrimAboveChars = 3 * 1024 * 1024;
  static constexpr int kKeepChars = 512 * 1024;

  // Where a line of a stored chat goes: after everything shown, or above
  // the window's first entry (begin_earlier .. end_earlier).
  enum class Place { End, Earlier };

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
  // Empties the transcript (restore buttons included). Entries written
  // before it are never brought back into the window.
  void clear_transcript();

  // Writers of text masked already (a stored chat's lines, made and masked
  // off the UI thread): as update_chat and continue_line, without masking
  // again. `entry_key` names the chat entry the line shows (empty: none).
  void write_masked_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key,
                         const QString& entry_key, Place at = Place::End);
  void continue_masked_line(const QString& text, const QString& tag, Place at = Place::End);
  // The window begins at this entry, earlier entries of the chat left out
  // (nothing: at the chat's first entry).
  void set_window_start(const std::optional<QString>& first_key);
  // Earlier lines will be written above the line of entry `before_key`;
  // false when it is not shown.
  bool begin_earlier(const QString& before_key);
  // They are written: the window begins at `first_key` now.
  void end_earlier(const std::optional<QString>& first_key);
  // The entry the window begins at while earlier ones are left out.
  std::optional<QString> window_start() const { return earlier_key_; }
  // Asks for the entries before the window (as reaching the top does);
  // nothing when the window shows the chat from its start.
  void request_earlier();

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
  // The entries of the chat before `before_key` are wanted (none before
  // `floor_key` when it is not empty).
  void earlier_wanted(const QString& before_key, const QString& floor_key);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  static QTextCharFormat build_tag_format(const QString& tag);
  // Puts an empty document in place of the one shown (its settings kept)
  // and drops the old one.
  void fresh_document();
  // The line itself: a line break first at the end unless the transcript
  // ends with one, the restore button, the text; marked with its entry.
  std::optional<int> write_line(QTextCursor& cursor, const QString& shown, const QString& tag,
                                const std::optional<QString>& restore_key, const QString& entry_key);
  // Runs `write` while the view stays on the lines it shows (text written
  // above them moves them down).
  void keeping_view(const std::function<void()>& write);
  // Lets go of the oldest lines once the text has grown past its bound.
  void trim_window();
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
  // The window: the entry it begins at while earlier ones are left out;
  // the first entry it may ever show (entries before a clear are not);
  // whether that is the next entry written.
  std::optional<QString> earlier_key_;
  std::optional<QString> floor_key_;
  bool floor_from_next_entry_ = true;
  // Where earlier lines are written while they are (null otherwise).
  QTextCursor earlier_cursor_;
  // The line the window began with when they started to come in.
  QTextBlock earlier_anchor_;
  bool earlier_asked_ = false;
  // Entry lines written so far, and their count when a trim last found no
  // entry line to keep from (none is looked for again until one is written).
  quint64 entries_written_ = 0;
  std::optional<quint64> trim_blocked_at_;
};

}  // namespace zelo::ui::chat
