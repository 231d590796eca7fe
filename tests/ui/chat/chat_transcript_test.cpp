// The transcript widget offscreen: line breaks, thought styling, the line
// removal of a streamed reply, restore buttons, scrolling, hostile text and
// lines too long to lay out whole.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>

#include "core/common/held_secrets.h"
#include "ui/chat/chat_transcript.h"

namespace zelo::ui::chat {
namespace {

// The colour of the character at `pos` of the transcript's text.
QString colour_at(const ChatTranscript& t, int pos) {
  QTextCursor c(t.document());
  c.setPosition(pos + 1);
  return c.charFormat().foreground().color().name();
}

TEST(ChatTranscript, LineBreakRules) {
  struct Row {
    const char* why;
    std::vector<std::pair<QString, bool>> writes;  // text, through update_chat (else append_to_chat)
    QString text;
  };
  const std::vector<Row> rows = {
      {"the first block of an empty transcript gets no break", {{"one", true}}, "one"},
      {"a block after an unterminated line starts a new line", {{"AI: partial", false}, {"next", true}}, "AI: partial\nnext"},
      {"a block after a line break gets none", {{"a\n", true}, {"b", true}}, "a\nb"},
      {"a block starting with a break gets no extra one", {{"a", true}, {"\nb", true}}, "a\nb"},
      {"a written backslash-n is a break in both writers", {{R"(x\ny)", true}, {R"(\nz)", false}}, "x\ny\nz"},
      {"carriage returns read as breaks", {{"a\r\nb\rc", true}}, "a\nb\nc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ChatTranscript t;
    for (const auto& [text, update] : row.writes) {
      if (update) t.update_chat(text, QStringLiteral("system"));
      else t.append_to_chat(text, QStringLiteral("ai"));
    }
    EXPECT_EQ(t.transcript_text(), row.text);
  }
  ChatTranscript t;
  EXPECT_EQ(t.update_chat("first", "system"), 1);
  EXPECT_EQ(t.update_chat("second\nthird", "system"), 2);
  EXPECT_EQ(t.update_chat("fourth", "system"), 4);
}

// Every line a tool road writes (a blocked or pending command, a path, a
// question, a line the terminal posts) shows the secrets the application
// holds masked, through each of the transcript's writers.
TEST(ChatTranscript, AHeldSecretIsShownMaskedWhoeverWritesTheLine) {
  const QString key = QStringLiteral("sk-kimi-SHOWN-0b7d43");
  const QString stars(key.size(), QLatin1Char('*'));
  common::HeldSecretShare held;
  held.publish({key});
  struct Row {
    const char* road;
    std::function<void(ChatTranscript&, const QString&)> write;
  };
  const Row rows[] = {
      {"a chat line", [](ChatTranscript& t, const QString& s) { t.update_chat(s, QStringLiteral("warning")); }},
      {"a reply piece", [](ChatTranscript& t, const QString& s) { t.append_to_chat(s, QStringLiteral("ai")); }},
      {"a continued line", [](ChatTranscript& t, const QString& s) { t.continue_line(s, QStringLiteral("system")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.road);
    ChatTranscript t;
    row.write(t, "⛔ TERMINAL blocked in 'chat' intent: echo " + key);
    EXPECT_EQ(t.transcript_text(), "⛔ TERMINAL blocked in 'chat' intent: echo " + stars);
  }
}

TEST(ChatTranscript, ThoughtsAreStyledAndMarkersNeverShown) {
  ChatTranscript t;
  t.append_to_chat("A<thought>B</thought>C", "ai");
  EXPECT_EQ(t.transcript_text(), QStringLiteral("ABC"));
  EXPECT_EQ(colour_at(t, 0), "#4ec9b0");
  EXPECT_EQ(colour_at(t, 1), "#8e8e8e");
  EXPECT_EQ(colour_at(t, 2), "#4ec9b0");
  // Across two calls: only the text after the opener in the first call.
  t.clear_transcript();
  t.append_to_chat("x<thought>y", "ai");
  t.append_to_chat("z</thought>w", "ai");
  EXPECT_EQ(t.transcript_text(), QStringLiteral("xyzw"));
  EXPECT_EQ(colour_at(t, 1), "#8e8e8e");
  EXPECT_EQ(colour_at(t, 2), "#4ec9b0");
  EXPECT_EQ(colour_at(t, 3), "#4ec9b0");
  // Unknown tags show in the default look.
  t.clear_transcript();
  t.update_chat("done", "success");
  EXPECT_EQ(colour_at(t, 0), "#d4d4d4");
}

TEST(ChatTranscript, RemoveLastLineTakesTheThinkingLine) {
  struct Row {
    const char* why;
    QString before;
    QString after;
  };
  const std::vector<Row> rows = {
      {"a terminated last line goes", "You: hi\nAI is thinking...\n", "You: hi\n"},
      {"with thinking text after it, the thinking line goes", "You: hi\nAI is thinking...\n(Thinking: hmm)",
       "You: hi\n(Thinking: hmm)"},
      {"one unterminated line stays", "only", "only"},
      {"empty stays empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ChatTranscript t;
    if (!row.before.isEmpty()) t.append_to_chat(row.before, "system");
    t.remove_last_line();
    EXPECT_EQ(t.transcript_text(), row.after);
  }
}

// The thinking line goes wherever it stands: lines written after it (a
// status line, thinking text with line breaks) stay.
TEST(ChatTranscript, TheThinkingLineGoesWhereverItStands) {
  const QString thinking = QStringLiteral("AI is thinking...\n");
  struct Row {
    const char* why;
    std::function<void(ChatTranscript&)> after_it;
    QString expected;
  };
  const std::vector<Row> rows = {
      {"nothing after it", [](ChatTranscript&) {}, "You: hi\n"},
      {"a status line after it", [](ChatTranscript& t) { t.update_chat("System: model chosen\n", "system"); },
       "You: hi\nSystem: model chosen\n"},
      {"thinking text of several lines",
       [](ChatTranscript& t) { t.append_to_chat("(Thinking: one\ntwo\nthree)", "thought"); },
       "You: hi\n(Thinking: one\ntwo\nthree)"},
      {"the transcript cleared and written again",
       [](ChatTranscript& t) {
         t.clear_transcript();
         t.update_chat("AI is thinking...", "system");
       },
       "AI is thinking..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ChatTranscript t;
    t.update_chat("You: hi\n", "user");
    t.show_thinking_line(thinking);
    row.after_it(t);
    t.remove_thinking_line();
    EXPECT_EQ(t.transcript_text(), row.expected);
    t.remove_thinking_line();  // once only
    EXPECT_EQ(t.transcript_text(), row.expected);
  }
  // A second one replaces the first.
  ChatTranscript t;
  t.show_thinking_line(thinking);
  t.update_chat("You: again\n", "user");
  t.show_thinking_line(thinking);
  EXPECT_EQ(t.transcript_text(), "You: again\nAI is thinking...\n");
  t.remove_thinking_line();
  EXPECT_EQ(t.transcript_text(), "You: again\n");
}

TEST(ChatTranscript, RestoreButtonsOnlyOnUserLinesWithAKey) {
  ChatTranscript t;
  t.update_chat("You: first", "user", QStringLiteral("key-0"));
  t.update_chat("You: no key", "user");
  t.update_chat("System: keyed but not a user line", "system", QStringLiteral("key-x"));
  t.update_chat("You: second", "user", QStringLiteral("key-1"));
  EXPECT_EQ(t.restore_keys(), (QStringList{"key-0", "key-1"}));
  EXPECT_TRUE(t.transcript_text().startsWith(QStringLiteral("↺ You: first\nYou: no key")));
  QStringList restored;
  QObject::connect(&t, &ChatTranscript::restore_requested, [&](const QString& key) { restored << key; });
  Q_EMIT t.anchorClicked(QUrl(QStringLiteral("restore:key-1")));
  Q_EMIT t.anchorClicked(QUrl(QStringLiteral("https://example.invalid/")));
  EXPECT_EQ(restored, QStringList{QStringLiteral("key-1")});
}

TEST(ChatTranscript, BarButtonsArePressedByIdAndChangeTheirLook) {
  ChatTranscript t;
  t.update_chat("AI: here is the code", "ai");
  const QList<int> ids = t.add_button_bar({{"Replace All", "#10a37f"}, {"Insert", "#3498db"}}, "#2d2d2d");
  ASSERT_EQ(ids.size(), 2);
  t.update_chat("System: after the bar", "system");
  EXPECT_EQ(t.transcript_text(), "AI: here is the code\n Replace All  Insert  \nSystem: after the bar");

  QList<int> pressed;
  QObject::connect(&t, &ChatTranscript::button_pressed, [&](int id) { pressed << id; });
  Q_EMIT t.anchorClicked(QUrl(QStringLiteral("button:%1").arg(ids[1])));
  EXPECT_EQ(pressed, QList<int>{ids[1]});

  // A new label keeps the button a link; a disabled one is text.
  EXPECT_TRUE(t.set_button(ids[0], "Undo All #1", "#d35400"));
  EXPECT_EQ(t.button_state(ids[0]), (std::pair<QString, bool>{"Undo All #1", true}));
  EXPECT_TRUE(t.set_button(ids[1], "Inserted!", "#3498db", false));
  EXPECT_EQ(t.button_state(ids[1]), (std::pair<QString, bool>{"Inserted!", false}));
  EXPECT_EQ(t.transcript_text(), "AI: here is the code\n Undo All #1  Inserted!  \nSystem: after the bar");
  EXPECT_TRUE(t.document()->toHtml().contains(QStringLiteral("button:%1").arg(ids[0])));
  EXPECT_FALSE(t.document()->toHtml().contains(QStringLiteral("button:%1").arg(ids[1])));
  EXPECT_TRUE(t.restore_keys().isEmpty());

  // Model text that looks like a button is text; a cleared transcript has
  // no buttons left.
  t.append_to_chat(QStringLiteral(R"(<a href="button:1">x</a>)"), "ai");
  EXPECT_FALSE(t.document()->toHtml().contains(QStringLiteral("href=\"button:1\">x")));
  t.clear_transcript();
  EXPECT_FALSE(t.set_button(ids[0], "gone", "#ffffff"));
  EXPECT_EQ(t.button_state(ids[0]), std::nullopt);
  EXPECT_NE(t.add_button_bar({{"Next", "#ffffff"}}, "#1e272e").front(), ids[0]) << "ids are never reused";
}

TEST(ChatTranscript, ModelTextIsNeverMarkupOrALink) {
  ChatTranscript t;
  const QString hostile = QStringLiteral(R"(<b>bold</b> <a href="restore:key-0">click</a> <img src="x">)");
  t.update_chat("AI: ", "ai");
  t.append_to_chat(hostile, "ai");
  EXPECT_EQ(t.transcript_text(), QStringLiteral("AI: ") + hostile);
  EXPECT_TRUE(t.restore_keys().isEmpty());
  EXPECT_FALSE(t.document()->toHtml().contains(QStringLiteral("href=\"restore")));
}

TEST(ChatTranscript, AScrolledUpViewStaysAndAViewAtTheEndFollows) {
  ChatTranscript t;
  t.resize(300, 200);
  t.show();
  for (int i = 0; i < 200; ++i) t.update_chat(QStringLiteral("line %1").arg(i), "system");
  QApplication::processEvents();
  QScrollBar* bar = t.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "at the end from the start";
  t.append_to_chat("\nmore", "ai");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(10);
  EXPECT_FALSE(t.chat_is_at_bottom());
  for (int i = 0; i < 50; ++i) t.update_chat(QStringLiteral("later %1").arg(i), "system");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 10) << "the user's place is kept";
}

TEST(ChatTranscript, AVeryLongLineIsLaidOutInPiecesButReadsWhole) {
  ChatTranscript t;
  QString line;
  for (int i = 0; line.size() < 3 * ChatTranscript::kMaxBlockChars + 10; ++i) line += QStringLiteral("word%1 ").arg(i);
  line += QStringLiteral("😀");  // a surrogate pair near the end
  t.update_chat("You: go", "user", QStringLiteral("k"));
  t.update_chat("AI: ", "ai");
  for (int i = 0; i < line.size(); i += 997) t.append_to_chat(line.mid(i, 997), "ai");
  t.update_chat("next line", "system");
  const QString expected = QStringLiteral("↺ You: go\nAI: ") + line + QStringLiteral("\nnext line");
  EXPECT_EQ(t.transcript_text(), expected);
  for (QTextBlock b = t.document()->begin(); b.isValid(); b = b.next())
    EXPECT_LE(b.length() - 1, ChatTranscript::kMaxBlockChars);
  EXPECT_GT(t.document()->blockCount(), 4);
  EXPECT_EQ(t.update_chat("counted", "system"), 4) << "line numbers count written lines";
  t.selectAll();
  t.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected + QStringLiteral("\ncounted"));
  // Removing the line before the last takes all its pieces.
  t.remove_last_line();
  t.remove_last_line();
  EXPECT_EQ(t.transcript_text(), QStringLiteral("↺ You: go\ncounted"));
}

// The middle of the character at `pos`, in viewport coordinates.
QPoint point_of(const ChatTranscript& t, int pos) {
  QTextCursor c(t.document());
  c.setPosition(pos);
  const QRect before = t.cursorRect(c);
  c.setPosition(pos + 1);
  const QRect after = t.cursorRect(c);
  return QPoint((before.left() + after.left()) / 2, before.center().y());
}

TEST(ChatTranscript, LinksAreClickedWithTheMouse) {
  ChatTranscript t;
  t.resize(500, 300);
  t.show();
  t.update_chat("You: first", "user", QStringLiteral("key-0"));
  const QList<int> ids = t.add_button_bar({{"Replace All", "#10a37f"}}, "#2d2d2d");
  t.update_chat("System: plain text", "system");
  QApplication::processEvents();
  QStringList restored;
  QList<int> pressed;
  QObject::connect(&t, &ChatTranscript::restore_requested, [&](const QString& key) { restored << key; });
  QObject::connect(&t, &ChatTranscript::button_pressed, [&](int id) { pressed << id; });

  const QString text = t.toPlainText();
  QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, point_of(t, text.indexOf(QStringLiteral("↺"))));
  EXPECT_EQ(restored, QStringList{QStringLiteral("key-0")});
  QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, point_of(t, text.indexOf(QStringLiteral("Replace")) + 2));
  EXPECT_EQ(pressed, QList<int>{ids[0]});
  // Plain text is no link; a selection dragged out of a link is no click.
  QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, point_of(t, text.indexOf(QStringLiteral("plain")) + 1));
  const QPoint from = point_of(t, text.indexOf(QStringLiteral("Replace")) + 1);
  QTest::mousePress(t.viewport(), Qt::LeftButton, {}, from);
  QMouseEvent drag(QEvent::MouseMove, from + QPoint(40, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t.viewport(), &drag);
  QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, from);
  EXPECT_EQ(restored.size(), 1);
  EXPECT_EQ(pressed.size(), 1);
}

TEST(ChatTranscript, OnlyTheLinesOnScreenAreLaidOut) {
  // A stored chat of many replies is written into a transcript that shows
  // its end: the replies far above the view are never laid out, not by the
  // writes and not when the width changes, so neither costs the whole chat.
  ChatTranscript t;
  t.resize(500, 300);
  t.show();
  QApplication::processEvents();
  QString reply;
  while (reply.size() < 900) reply += QStringLiteral("a reply of ordinary words ");
  for (int i = 0; i < 400; ++i) {
    t.update_chat(QStringLiteral("You: question %1").arg(i), "user", QStringLiteral("key-%1").arg(i));
    t.update_chat(QStringLiteral("AI: ") + reply, "ai");
  }
  QApplication::processEvents();
  const auto laid_out = [&](int block) { return t.document()->findBlockByNumber(block).layout()->lineCount() > 0; };
  const int middle = t.document()->blockCount() / 2;
  EXPECT_TRUE(laid_out(t.document()->blockCount() - 2)) << "the end is shown";
  EXPECT_FALSE(laid_out(middle));
  EXPECT_TRUE(t.chat_is_at_bottom());

  t.resize(420, 300);
  QApplication::processEvents();
  EXPECT_FALSE(laid_out(middle)) << "a new width lays out only what is shown";
  EXPECT_TRUE(t.chat_is_at_bottom()) << "and the view keeps to the end";
  EXPECT_EQ(t.restore_keys().size(), 400);
  EXPECT_TRUE(t.transcript_text().endsWith(QStringLiteral("AI: ") + reply));
}

TEST(ChatTranscript, ContextMenuOffersCopyAndSelectAll) {
  ChatTranscript t;
  t.update_chat("text", "system");
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QApplication::sendEvent(t.viewport(), &event);
  ASSERT_NE(t.context_menu(), nullptr);
  QStringList entries;
  for (QAction* a : t.context_menu()->actions()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Copy", "Select All"}));
  t.context_menu()->close();

  // While earlier entries of the chat are left out, the menu asks for them.
  QStringList wanted;
  QObject::connect(&t, &ChatTranscript::earlier_wanted, [&](const QString& before, const QString&) { wanted << before; });
  t.set_window_start(QStringLiteral("k7"));
  QApplication::sendEvent(t.viewport(), &event);
  ASSERT_EQ(t.context_menu()->actions().size(), 3);
  EXPECT_EQ(t.context_menu()->actions().last()->text(), QStringLiteral("Show Earlier Messages"));
  t.context_menu()->actions().last()->trigger();
  EXPECT_EQ(wanted, QStringList{QStringLiteral("k7")});
  t.context_menu()->close();
}

// The lines of entry i of a stored chat as a refill writes them (the user's
// with its restore button; a long reply in several pieces).
struct StoredLine {
  QString key;
  QString tag;
  QStringList pieces;
};

StoredLine stored_line(int i) {
  const QString key = QStringLiteral("k%1").arg(i);
  if (i % 2 == 0) return {key, QStringLiteral("user"), {QStringLiteral("You: question %1\n\n").arg(i)}};
  QString reply = QStringLiteral("AI: ");
  while (reply.size() < 300 * (i % 3 + 1)) reply += QStringLiteral("words of reply %1 ").arg(i);
  return {key, QStringLiteral("ai"), {reply.left(200), reply.mid(200) + QStringLiteral("\n\n")}};
}

void write_stored(ChatTranscript& t, const StoredLine& line, ChatTranscript::Place at) {
  const std::optional<QString> button = line.tag == QLatin1String("user") ? std::optional(line.key) : std::nullopt;
  t.write_masked_line(line.pieces.first(), line.tag, button, line.key, at);
  for (int i = 1; i < line.pieces.size(); ++i) t.continue_masked_line(line.pieces[i], line.tag, at);
}

// A window of a stored chat: once the view reaches the top it asks for the
// entries before its first one; they come in above it (below a line written
// before the chat) while the view stays on the lines it showed, and the
// transcript then reads exactly as if the whole chat had been written at
// once, restore buttons in order.
TEST(ChatTranscript, EarlierEntriesComeInAboveTheWindowWhileTheViewStays) {
  ChatTranscript whole;
  whole.update_chat("System: heading", "system");
  for (int i = 0; i < 60; ++i) write_stored(whole, stored_line(i), ChatTranscript::Place::End);

  ChatTranscript t;
  t.resize(500, 300);
  t.show();
  QStringList wanted;
  QObject::connect(&t, &ChatTranscript::earlier_wanted, [&](const QString& before, const QString& floor) {
    wanted << before + "|" + floor;
  });
  t.update_chat("System: heading", "system");
  t.set_window_start(QStringLiteral("k40"));
  for (int i = 40; i < 60; ++i) write_stored(t, stored_line(i), ChatTranscript::Place::End);
  QApplication::processEvents();
  QScrollBar* bar = t.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_TRUE(wanted.isEmpty()) << "at the end nothing is asked";

  for (int from : {20, 0}) {
    SCOPED_TRACE(from);
    bar->setValue(bar->minimum());
    QApplication::processEvents();
    ASSERT_EQ(wanted.size(), 1);
    EXPECT_EQ(wanted.takeFirst(), QStringLiteral("k%1|").arg(from + 20));
    bar->setValue(bar->minimum() + 1);
    bar->setValue(bar->minimum());
    EXPECT_TRUE(wanted.isEmpty()) << "asked once until they have come";
    // The window's first entry line stays where it was on screen.
    const QString first_entry = QStringLiteral("You: question %1").arg(from + 20);
    const auto line_top = [&] { return t.cursorRect(t.document()->find(first_entry)).top(); };
    const int top = line_top();
    ASSERT_TRUE(t.begin_earlier(QStringLiteral("k%1").arg(from + 20)));
    for (int i = from; i < from + 20; ++i) write_stored(t, stored_line(i), ChatTranscript::Place::Earlier);
    t.end_earlier(from > 0 ? std::optional(QStringLiteral("k%1").arg(from)) : std::nullopt);
    QApplication::processEvents();
    // (The view scrolls by lines: the line above it may differ in height.)
    EXPECT_LE(std::abs(line_top() - top), t.fontMetrics().height() / 2) << "the view stays on what it showed";
    EXPECT_GT(bar->value(), bar->minimum());
  }
  EXPECT_EQ(t.transcript_text().toStdString(), whole.transcript_text().toStdString());
  EXPECT_EQ(t.restore_keys().join(",").toStdString(), whole.restore_keys().join(",").toStdString());
  EXPECT_EQ(t.window_start(), std::nullopt);
  bar->setValue(bar->minimum());
  QApplication::processEvents();
  EXPECT_TRUE(wanted.isEmpty()) << "the chat's first entry is shown";
  EXPECT_FALSE(t.begin_earlier(QStringLiteral("k40"))) << "no longer the window's first entry";
  t.update_chat("System: after", "system");
  EXPECT_TRUE(t.transcript_text().endsWith(QStringLiteral("\nSystem: after")));
}

// Past its bound, a transcript that follows the end lets go of its oldest
// lines down to an entry's line; scrolling to the top then asks for the
// entries before it, never for those before the first entry written since
// the transcript was emptied.
TEST(ChatTranscript, PastItsBoundTheWindowLetsGoOfItsOldestLines) {
  ChatTranscript t;
  t.resize(500, 300);
  t.show();
  t.update_chat("System: a line of the old chat", "system");
  t.update_chat("You: old", "user", QStringLiteral("old"));
  t.clear_transcript();
  QStringList wanted;
  QObject::connect(&t, &ChatTranscript::earlier_wanted, [&](const QString& before, const QString& floor) {
    wanted << before + "|" + floor;
  });
  const QString reply = QStringLiteral("AI: ") + QString(20000, QLatin1Char('r')) + QStringLiteral("\n\n");
  int written = 0;
  while (t.document()->characterCount() + reply.size() <= ChatTranscript::kTrimAboveChars) {
    t.update_chat(QStringLiteral("You: q%1\n\n").arg(written), "user", QStringLiteral("n%1").arg(written));
    t.update_chat(reply, "ai");
    ++written;
  }
  EXPECT_EQ(t.window_start(), std::nullopt);
  t.update_chat(QStringLiteral("You: q%1\n\n").arg(written), "user", QStringLiteral("n%1").arg(written));
  t.update_chat(reply, "ai");
  ++written;
  EXPECT_LE(t.document()->characterCount(), ChatTranscript::kKeepChars + reply.size() + 100);
  ASSERT_TRUE(t.window_start());
  const QStringList keys = t.restore_keys();
  EXPECT_EQ(keys.first(), *t.window_start()) << "the window begins with an entry's line";
  EXPECT_EQ(keys.last(), QStringLiteral("n%1").arg(written - 1));
  EXPECT_TRUE(t.transcript_text().startsWith(QStringLiteral("↺ You: q")));
  QApplication::processEvents();
  t.verticalScrollBar()->setValue(0);
  ASSERT_EQ(wanted.size(), 1);
  EXPECT_EQ(wanted.first(), *t.window_start() + QStringLiteral("|n0"));
}

}  // namespace
}  // namespace zelo::ui::chat
