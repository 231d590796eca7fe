#include "ui/chat/chat_transcript.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QTextBlock>
#include <QUrl>

#include "core/agent/transcript_text.h"
#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"
#include "ui/window/window_helpers.h"

namespace zelo::ui::chat {
namespace {

// Marks a block that continues the line of the block before it.
constexpr int kContinuationProperty = QTextFormat::UserProperty + 1;
// The id of the bar button a piece of text is (on its character format).
constexpr int kBarButtonProperty = QTextFormat::UserProperty + 2;
// The key of the chat entry whose line a block begins (on its block format).
constexpr int kEntryKeyProperty = QTextFormat::UserProperty + 3;

using window::ui_font;

bool is_continuation(const QTextBlock& block) {
  return block.isValid() && block.blockFormat().boolProperty(kContinuationProperty);
}

QTextBlock logical_line_start(QTextBlock block) {
  while (is_continuation(block) && block.previous().isValid()) block = block.previous();
  return block;
}

QString entry_key_of(const QTextBlock& block) {
  return block.isValid() ? block.blockFormat().stringProperty(kEntryKeyProperty) : QString();
}

bool is_other_break(QChar c) {
  return c == QLatin1Char('\r') || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Line breaks as the document itself would read them, all as "\n".
QString normalise_breaks(const QString& text) {
  if (std::none_of(text.begin(), text.end(), is_other_break)) return text;
  QString out = text;
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  for (QChar& c : out) {
    if (is_other_break(c)) c = QLatin1Char('\n');
  }
  return out;
}

}  // namespace

ChatTranscript::ChatTranscript(QWidget* parent) : QPlainTextEdit(parent) {
  fresh_document();
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  viewport()->setMouseTracking(true);
  connect(this, &ChatTranscript::anchorClicked, this, [this](const QUrl& url) {
    if (url.scheme() == QLatin1String("restore") && !url.path().isEmpty()) Q_EMIT restore_requested(url.path());
    if (url.scheme() == QLatin1String("button")) {
      bool ok = false;
      const int id = url.path().toInt(&ok);
      if (ok) Q_EMIT button_pressed(id);
    }
  });
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    following_ = chat_is_at_bottom();
    // The top of the window reached: the entries before it come in.
    if (value == bar->minimum() && bar->maximum() > bar->minimum()) request_earlier();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
    if (following_) bar->setValue(bar->maximum());
  });
}

QTextCharFormat ChatTranscript::tag_format(const QString& tag) {
  // Built once per tag: streamed replies ask for them at every batch.
  static thread_local QHash<QString, QTextCharFormat> cache;
  if (const auto it = cache.constFind(tag); it != cache.constEnd()) return *it;
  const QTextCharFormat built = build_tag_format(tag);
  if (cache.size() < 64) cache.insert(tag, built);
  return built;
}

QTextCharFormat ChatTranscript::build_tag_format(const QString& tag) {
  QTextCharFormat format;
  const auto colour = [&](const char* hex) { format.setForeground(QColor(QLatin1String(hex))); };
  if (tag == QLatin1String("user")) {
    colour("#569cd6");
    format.setFont(ui_font(11, true));
  } else if (tag == QLatin1String("ai")) {
    colour("#4ec9b0");
    format.setFont(ui_font(11));
  } else if (tag == QLatin1String("thought") || tag == QLatin1String("system")) {
    colour("#8e8e8e");
    format.setFont(ui_font(10, false, true));
  } else if (tag == QLatin1String("error")) {
    colour("#f44336");
    format.setFont(ui_font(11, true));
  } else if (tag == QLatin1String("warning")) {
    colour("#ffb74d");
    format.setFont(ui_font(11, true));
  } else {
    colour("#d4d4d4");
    format.setFont(ui_font(11));
  }
  return format;
}

bool ChatTranscript::chat_is_at_bottom() const {
  const QScrollBar* bar = verticalScrollBar();
  if (!bar) return true;
  const double total = static_cast<double>(bar->maximum()) + bar->pageStep();
  if (total <= 0) return true;
  return (static_cast<double>(bar->value()) + bar->pageStep()) / total >= 0.99;
}

void ChatTranscript::follow_end(bool at_bottom) {
  if (!at_bottom) return;
  following_ = true;
  trim_window();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool ChatTranscript::ends_with_line_break() const {
  const QTextBlock last = document()->lastBlock();
  // An empty document reads as ending with a line break; so does an empty
  // last line (continuation blocks are never empty).
  return last.length() <= 1;
}

void ChatTranscript::insert_text(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
  const QStringList lines = normalise_breaks(text).split(QLatin1Char('\n'));
  QTextBlockFormat continuation;
  continuation.setProperty(kContinuationProperty, true);
  // One change of the document (one layout pass) for the whole text.
  cursor.beginEditBlock();
  for (int i = 0; i < lines.size(); ++i) {
    if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
    const QString& line = lines.at(i);
    for (int from = 0; from < line.size();) {
      int room = kMaxBlockChars - (cursor.block().length() - 1);
      if (room <= 0) {
        cursor.insertBlock(continuation, format);
        ++continuation_blocks_;
        room = kMaxBlockChars;
      }
      int take = std::min<int>(room, line.size() - from);
      // Never between the two halves of a surrogate pair.
      if (from + take < line.size() && take > 1 && line.at(from + take - 1).isHighSurrogate()) --take;
      // Each block's share is copied from the line once (cutting the rest
      // of the line off anew at every block would copy a long line over
      // and over), and the copy is made on this thread: the document never
      // takes a buffer another thread made as its own text.
      cursor.insertText(QString(line.constData() + from, take), format);
      from += take;
    }
  }
  cursor.endEditBlock();
}

namespace {

// Every line reaches the transcript with the secrets the application holds
// masked, whoever wrote it: a tool call's command, path or question, a
// terminal or file-tracking line, a stored chat read back. (The model's
// reply comes masked already; the mask is idempotent.)
QString masked_line(const QString& text) {
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  return mask->empty() ? text : mask->apply(text);
}

}  // namespace

std::optional<int> ChatTranscript::write_line(QTextCursor& cursor, const QString& shown, const QString& tag,
                                              const std::optional<QString>& restore_key, const QString& entry_key) {
  // One change of the document for the whole line, button included.
  cursor.beginEditBlock();
  const bool starts_with_break = shown.startsWith(QLatin1Char('\n')) || shown.startsWith(QLatin1Char('\r'));
  // A line of its own: at the end unless the transcript ends with a line
  // break; above the window unless the line before is done.
  const bool after_text = cursor.atEnd() ? !ends_with_line_break() : cursor.block().length() > 1;
  // Characters of `shown` already written (a leading break put in above).
  int shown_from = 0;
  if (after_text && !starts_with_break) cursor.insertBlock(QTextBlockFormat(), tag_format(QString()));
  const int line = cursor.blockNumber() + 1 - continuation_blocks_;
  if (!entry_key.isEmpty()) {
    // The line's first block carries the entry's key (a text that begins
    // with a line break begins in the block after the one before it).
    if (starts_with_break && cursor.block().length() > 1) {
      cursor.insertBlock(QTextBlockFormat(), tag_format(QString()));
      shown_from = shown.startsWith(QLatin1String("\r\n")) ? 2 : 1;
    }
    QTextBlockFormat marked = cursor.blockFormat();
    marked.setProperty(kEntryKeyProperty, entry_key);
    cursor.setBlockFormat(marked);
    ++entries_written_;
    if (floor_from_next_entry_ && cursor.atEnd()) {
      floor_key_ = entry_key;
      floor_from_next_entry_ = false;
    }
  }
  if (tag == QLatin1String("user") && restore_key && !restore_key->isEmpty()) {
    QTextCharFormat anchor = tag_format(QStringLiteral("system"));
    anchor.setFont(ui_font(14));
    anchor.setAnchor(true);
    anchor.setAnchorHref(QStringLiteral("restore:") + *restore_key);
    anchor.setToolTip(QStringLiteral("Restore to this message"));
    cursor.insertText(QStringLiteral("↺"), anchor);
    cursor.insertText(QStringLiteral(" "), tag_format(tag));
  }
  insert_text(cursor, shown_from > 0 ? shown.mid(shown_from) : shown, tag_format(tag));
  cursor.endEditBlock();
  return line;
}

std::optional<int> ChatTranscript::update_chat(const QString& text, const QString& tag,
                                               const std::optional<QString>& message_key) {
  try {
    const bool at_bottom = following_ || chat_is_at_bottom();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const std::optional<int> line = write_line(cursor, agent::expand_written_line_breaks(masked_line(text)), tag,
                                               message_key, message_key.value_or(QString()));
    follow_end(at_bottom);
    return line;
  } catch (...) {
    return std::nullopt;
  }
}

void ChatTranscript::write_masked_line(const QString& text, const QString& tag,
                                       const std::optional<QString>& restore_key, const QString& entry_key,
                                       Place at) {
  const QString shown = agent::expand_written_line_breaks(text);
  if (at == Place::Earlier) {
    if (earlier_cursor_.isNull()) return;
    keeping_view([&] { write_line(earlier_cursor_, shown, tag, restore_key, entry_key); });
    return;
  }
  const bool at_bottom = following_ || chat_is_at_bottom();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  write_line(cursor, shown, tag, restore_key, entry_key);
  follow_end(at_bottom);
}

void ChatTranscript::continue_masked_line(const QString& text, const QString& tag, Place at) {
  const QString shown = agent::expand_written_line_breaks(text);
  if (at == Place::Earlier) {
    if (earlier_cursor_.isNull()) return;
    keeping_view([&] { insert_text(earlier_cursor_, shown, tag_format(tag)); });
    return;
  }
  const bool at_bottom = following_ || chat_is_at_bottom();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  insert_text(cursor, shown, tag_format(tag));
  follow_end(at_bottom);
}

void ChatTranscript::append_to_chat(const QString& text, const QString& tag) {
  const bool at_bottom = following_ || chat_is_at_bottom();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  const QTextCharFormat thought = tag_format(QStringLiteral("thought"));
  const QTextCharFormat normal = tag_format(tag);
  for (const agent::TextRun& run :
       agent::split_thought_sections(agent::expand_written_line_breaks(masked_line(text))))
    insert_text(cursor, run.text, run.thought ? thought : normal);
  follow_end(at_bottom);
}

void ChatTranscript::continue_line(const QString& text, const QString& tag) {
  continue_masked_line(masked_line(text), tag);
}

void ChatTranscript::keeping_view(const std::function<void()>& write) {
  QScrollBar* bar = verticalScrollBar();
  // The line at the top of the view, or the window's old first entry line
  // when the view begins above it (where the earlier lines go in).
  QTextBlock anchor = firstVisibleBlock();
  if (earlier_anchor_.isValid() && (!anchor.isValid() || anchor.blockNumber() < earlier_anchor_.blockNumber()))
    anchor = earlier_anchor_;
  const int offset = anchor.isValid() ? bar->value() - anchor.firstLineNumber() : 0;
  write();
  if (anchor.isValid()) bar->setValue(anchor.firstLineNumber() + offset);
}

void ChatTranscript::set_window_start(const std::optional<QString>& first_key) {
  earlier_key_ = first_key;
  floor_key_.reset();
  floor_from_next_entry_ = false;
  earlier_asked_ = false;
  earlier_cursor_ = QTextCursor();
  earlier_anchor_ = QTextBlock();
}

void ChatTranscript::request_earlier() {
  if (!earlier_key_ || earlier_asked_ || !earlier_cursor_.isNull()) return;
  earlier_asked_ = true;
  Q_EMIT earlier_wanted(*earlier_key_, floor_key_.value_or(QString()));
}

bool ChatTranscript::begin_earlier(const QString& before_key) {
  earlier_cursor_ = QTextCursor();
  // The window's first entry line: lines above it (a heading) stay above
  // what comes in.
  QTextBlock first = document()->begin();
  while (first.isValid() && entry_key_of(first).isEmpty()) first = first.next();
  if (!first.isValid() || entry_key_of(first) != before_key) {
    earlier_asked_ = false;
    return false;
  }
  QTextCursor cursor(document());
  if (first.previous().isValid()) {
    // An empty line between the one before and the entry's line, which
    // stays where it is on screen from now on.
    earlier_anchor_ = first;
    keeping_view([&] {
      cursor.setPosition(first.position() - 1);
      cursor.insertBlock(QTextBlockFormat(), tag_format(QString()));
    });
  } else {
    // The entry's line (the first) moves down with its mark; the new first
    // line is a plain one. (The first block stays the first: the view is
    // kept by hand.)
    QScrollBar* bar = verticalScrollBar();
    const int offset = bar->value();
    const QTextBlockFormat entry = first.blockFormat();
    cursor.setPosition(0);
    cursor.insertBlock(entry, tag_format(QString()));
    cursor.setPosition(0);
    cursor.setBlockFormat(QTextBlockFormat());
    earlier_anchor_ = document()->begin().next();
    bar->setValue(earlier_anchor_.firstLineNumber() + offset);
  }
  earlier_cursor_ = cursor;
  return true;
}

void ChatTranscript::end_earlier(const std::optional<QString>& first_key) {
  if (!earlier_cursor_.isNull() && earlier_cursor_.block().length() <= 1 && earlier_cursor_.block().next().isValid()) {
    // The empty line the writes ended on goes (the entry's line follows the
    // last written line as a line written after it would).
    QTextCursor cut = earlier_cursor_;
    const QTextBlock empty = cut.block();
    if (empty.previous().isValid()) {
      keeping_view([&] {
        cut.setPosition(empty.position() - 1);
        cut.setPosition(empty.position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
      });
    } else {
      // Nothing came in: the line put before the entry's goes again (the
      // entry's line merges into it, so it takes the entry's mark).
      earlier_anchor_ = QTextBlock();
      const QTextBlockFormat entry = empty.next().blockFormat();
      cut.setPosition(0);
      cut.deleteChar();
      cut.setBlockFormat(entry);
    }
  }
  earlier_cursor_ = QTextCursor();
  earlier_anchor_ = QTextBlock();
  earlier_key_ = first_key;
  earlier_asked_ = false;
  // Still at the top: the next entries come in too.
  QTimer::singleShot(0, this, [this] {
    const QScrollBar* bar = verticalScrollBar();
    if (bar->value() == bar->minimum()) request_earlier();
  });
}

void ChatTranscript::trim_window() {
  QTextDocument* doc = document();
  const int chars = doc->characterCount();
  if (chars <= kTrimAboveChars || !following_ || !earlier_cursor_.isNull()) return;
  if (trim_blocked_at_ == entries_written_) return;
  // The first entry line within the last kKeepChars: the window begins
  // there; what is above it goes.
  QTextBlock keep = doc->findBlock(chars - kKeepChars);
  while (keep.isValid() && entry_key_of(keep).isEmpty()) keep = keep.next();
  if (!keep.isValid()) {
    trim_blocked_at_ = entries_written_;
    return;
  }
  for (QTextBlock b = doc->begin(); b.isValid() && b != keep; b = b.next()) {
    if (is_continuation(b)) --continuation_blocks_;
  }
  QTextCursor cut(doc);
  cut.setPosition(0);
  cut.setPosition(keep.position(), QTextCursor::KeepAnchor);
  cut.removeSelectedText();
  earlier_key_ = entry_key_of(doc->begin());
  earlier_asked_ = false;
}

void ChatTranscript::remove_last_line() {
  QTextDocument* doc = document();
  const QTextBlock last_start = logical_line_start(doc->lastBlock());
  const QTextBlock previous_end = last_start.previous();
  if (!previous_end.isValid()) return;
  const QTextBlock previous_start = logical_line_start(previous_end);
  for (QTextBlock b = previous_start; b.isValid() && b != last_start; b = b.next()) {
    if (is_continuation(b)) --continuation_blocks_;
  }
  QTextCursor cursor(doc);
  cursor.setPosition(previous_start.position());
  cursor.setPosition(last_start.position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

void ChatTranscript::show_thinking_line(const QString& text) {
  remove_thinking_line();
  if (!update_chat(text, QStringLiteral("system"))) return;
  // The line ends with its break, so it is the block before the last one.
  QTextBlock block = document()->lastBlock();
  if (block.text().isEmpty() && block.previous().isValid()) block = block.previous();
  thinking_ = QTextCursor(block);
  thinking_.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  thinking_text_ = thinking_.selectedText();
}

void ChatTranscript::remove_thinking_line() {
  if (thinking_.isNull()) return;
  const QTextCursor line = thinking_;
  thinking_ = QTextCursor();
  // Writers only add at the end, so the selection still spans the line
  // unless the transcript was emptied since.
  if (!line.hasSelection() || line.selectedText() != thinking_text_) return;
  const QTextBlock block = document()->findBlock(line.selectionStart());
  if (!block.isValid() || block.position() != line.selectionStart()) return;
  QTextCursor cut(document());
  if (block.next().isValid()) {
    cut.setPosition(block.position());
    cut.setPosition(block.next().position(), QTextCursor::KeepAnchor);
  } else {
    // The last line: its break is the one before it.
    cut.setPosition(block.previous().isValid() ? block.position() - 1 : block.position());
    cut.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
  }
  cut.removeSelectedText();
}

void ChatTranscript::fresh_document() {
  QPointer<QTextDocument> old = document();
  auto* next = new QTextDocument(this);
  next->setDocumentLayout(new QPlainTextDocumentLayout(next));
  if (old) {
    next->setDefaultFont(old->defaultFont());
    next->setDefaultTextOption(old->defaultTextOption());
    next->setDocumentMargin(old->documentMargin());
    next->setUndoRedoEnabled(old->isUndoRedoEnabled());
    next->setMaximumBlockCount(old->maximumBlockCount());
  }
  setDocument(next);
  // Measured for the screen it is shown on, as the widget's own was.
  next->documentLayout()->setPaintDevice(viewport());
  if (old && old != next && old->parent()) delete old.data();
}

void ChatTranscript::clear_transcript() {
  thinking_ = QTextCursor();
  earlier_cursor_ = QTextCursor();
  earlier_anchor_ = QTextBlock();
  // The document stays: its layout keeps what it learnt of the widest line.
  // What it held is a window of the chat, so emptying it costs that window.
  clear();
  continuation_blocks_ = 0;
  following_ = true;
  earlier_key_.reset();
  floor_key_.reset();
  floor_from_next_entry_ = true;
  earlier_asked_ = false;
  trim_blocked_at_.reset();
  Q_EMIT cleared();
}

QList<int> ChatTranscript::add_button_bar(const QList<BarButton>& buttons, const QString& background,
                                          bool scroll_to_end) {
  const bool at_bottom = scroll_to_end || following_ || chat_is_at_bottom();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (!ends_with_line_break()) cursor.insertBlock(QTextBlockFormat(), tag_format(QString()));
  QTextCharFormat gap = tag_format(QString());
  gap.setBackground(QColor(background));
  QList<int> ids;
  cursor.beginEditBlock();
  cursor.insertText(QStringLiteral(" "), gap);
  for (const BarButton& button : buttons) {
    const int id = next_button_id_++;
    QTextCharFormat look = gap;
    look.setFont(ui_font(10, true));
    look.setForeground(QColor(button.colour));
    look.setAnchor(true);
    look.setAnchorHref(QStringLiteral("button:%1").arg(id));
    look.setProperty(kBarButtonProperty, id);
    cursor.insertText(button.label, look);
    cursor.insertText(QStringLiteral("  "), gap);
    ids << id;
  }
  cursor.endEditBlock();
  follow_end(at_bottom);
  return ids;
}

std::optional<std::pair<int, int>> ChatTranscript::button_range(int id) const {
  // Bars are written at the end and pressed soon after: search backwards.
  for (QTextBlock b = document()->lastBlock(); b.isValid(); b = b.previous()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().intProperty(kBarButtonProperty) == id)
        return std::pair{fragment.position(), fragment.position() + fragment.length()};
    }
  }
  return std::nullopt;
}

bool ChatTranscript::set_button(int id, const QString& label, const QString& colour, bool enabled) {
  const auto range = button_range(id);
  if (!range) return false;
  QTextCursor cursor(document());
  cursor.setPosition(range->first);
  cursor.setPosition(range->second, QTextCursor::KeepAnchor);
  QTextCharFormat look = cursor.charFormat();
  look.setForeground(QColor(colour));
  look.setAnchor(enabled);
  look.setAnchorHref(enabled ? QStringLiteral("button:%1").arg(id) : QString());
  cursor.insertText(label, look);
  return true;
}

std::optional<std::pair<QString, bool>> ChatTranscript::button_state(int id) const {
  const auto range = button_range(id);
  if (!range) return std::nullopt;
  QTextCursor cursor(document());
  cursor.setPosition(range->first);
  cursor.setPosition(range->second, QTextCursor::KeepAnchor);
  // The format of the button's own text (the cursor's is that before it).
  QTextCursor inside(document());
  inside.setPosition(range->first + 1);
  return std::pair{cursor.selectedText(), inside.charFormat().isAnchor()};
}

QString ChatTranscript::text_between(int start, int end) const {
  QString out;
  const QTextDocument* doc = document();
  for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
    if (b.position() > start && !is_continuation(b)) out += QLatin1Char('\n');
    const int from = std::max(start, b.position()) - b.position();
    const int to = std::min(end, b.position() + b.length() - 1) - b.position();
    if (to > from) out += b.text().mid(from, to - from);
  }
  return out;
}

QString ChatTranscript::transcript_text() const { return text_between(0, document()->characterCount() - 1); }

QStringList ChatTranscript::restore_keys() const {
  QStringList keys;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (format.isAnchor() && format.anchorHref().startsWith(QLatin1String("restore:")))
        keys << format.anchorHref().mid(8);
    }
  }
  return keys;
}

QMimeData* ChatTranscript::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  auto* data = new QMimeData;
  data->setText(text_between(cursor.selectionStart(), cursor.selectionEnd()));
  return data;
}

void ChatTranscript::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::ControlModifier) {
    if (event->key() == Qt::Key_C) {
      copy();
      return;
    }
    if (event->key() == Qt::Key_A) {
      selectAll();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ChatTranscript::mousePressEvent(QMouseEvent* event) {
  pressed_anchor_ = event->button() == Qt::LeftButton ? link_at(event->pos()) : QString();
  QPlainTextEdit::mousePressEvent(event);
}

void ChatTranscript::mouseMoveEvent(QMouseEvent* event) {
  viewport()->setCursor(link_at(event->pos()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
  QPlainTextEdit::mouseMoveEvent(event);
}

void ChatTranscript::mouseReleaseEvent(QMouseEvent* event) {
  const QString pressed = std::exchange(pressed_anchor_, QString());
  QPlainTextEdit::mouseReleaseEvent(event);
  // A click, not the end of a selection dragged from a link.
  if (event->button() == Qt::LeftButton && !pressed.isEmpty() && !textCursor().hasSelection() &&
      link_at(event->pos()) == pressed)
    Q_EMIT anchorClicked(QUrl(pressed));
}

QString ChatTranscript::link_at(const QPoint& point) const {
  // The view's own hit test gives the nearest place between two characters,
  // so the right half of a character would read as the next one: the
  // character under the point is the one whose box holds it.
  const int near = cursorForPosition(point).position();
  for (const int pos : {near, near - 1}) {
    if (pos < 0 || pos >= document()->characterCount() - 1) continue;
    QTextCursor at(document());
    at.setPosition(pos);
    QTextCursor after(document());
    after.setPosition(pos + 1);
    const QRect from = cursorRect(at);
    const QRect to = cursorRect(after);
    if (from.top() != to.top() || point.y() < from.top() || point.y() > from.bottom()) continue;
    if (point.x() < std::min(from.left(), to.left()) || point.x() >= std::max(from.left(), to.left())) continue;
    // A cursor's format is that of the character before it.
    const QTextCharFormat format = after.charFormat();
    if (format.isAnchor()) return format.anchorHref();
  }
  return QString();
}

void ChatTranscript::wheelEvent(QWheelEvent* event) {
  // At the top already, a turn of the wheel upwards asks for what is above.
  const QScrollBar* bar = verticalScrollBar();
  if (event->angleDelta().y() > 0 && bar->value() == bar->minimum()) request_earlier();
  QPlainTextEdit::wheelEvent(event);
}

void ChatTranscript::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(this);
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy_action = menu_->addAction(QStringLiteral("Copy"), this, [this] { copy(); });
  copy_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
  QAction* all = menu_->addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
  all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
  if (earlier_key_) menu_->addAction(QStringLiteral("Show Earlier Messages"), this, [this] { request_earlier(); });
  for (QAction* action : menu_->actions()) action->setShortcutVisibleInContextMenu(true);
  menu_->popup(event->globalPos());
  event->accept();
}

QMenu* ChatTranscript::context_menu() const { return menu_.data(); }

}  // namespace zelo::ui::chat
