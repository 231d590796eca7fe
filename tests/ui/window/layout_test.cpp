// The widget tree right after construction: each field's text, size and
// state, the chat grid, the clear slots, the temperature and limit menus,
// and the editor's key-release handlers.
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextBrowser>
#include <QTextCursor>

#include "support/file_gateway_fakes.h"
#include "ui/controllers/ui_controller.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/editor/line_numbers.h"
#include "ui/panels/todo_list_widget.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/temperature_slider.h"
#include "ui/window/value_menu_button.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

QString text_of(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  return QString();
}

struct FieldRow {
  const char* field;
  std::function<QWidget*(ui::window::MainWindow&)> get;
  QString text = QString();  // expected text; null: not checked
  int width = -1;       // expected minimum (or fixed) width; -1: not checked
  int height = -1;      // expected height; -1: not checked
  bool hidden = false;  // created hidden
  QString tooltip = QString();  // expected tooltip text; empty: not checked
  // `width` is the design width a toolbar control takes where its row has
  // room (wider only when its whole text needs more), not a minimum: on a
  // narrow row it gives way down to its whole text.
  bool design_width = false;
};

TEST_F(WindowTest, EachFieldHasItsTextSizeAndStateAfterConstruction) {
  using W = ui::window::MainWindow;
  auto& w = make_window();  // right after construction, before any timer ran
  // Each row: why it is there is its expectation (texts are the design's own).
  const std::vector<FieldRow> rows = {
      {"toolbar", [](W& w) { return w.toolbar; }, {}, -1, 40},
      {"status_bar", [](W& w) { return w.status_bar; }, {}, -1, 25},
      {"add_models_btn", [](W& w) { return w.add_models_btn; }, "Add Models", 130, -1, false, {}, true},
      {"model_menu (until the list arrives)", [](W& w) { return w.model_menu; }, "Loading...", 160, -1, false,
       "Select model", true},
      {"auto_apply_cb", [](W& w) { return w.auto_apply_cb; }, "Auto-Apply", -1, -1, false, "Toggle auto-apply"},
      {"ctx_len_menu", [](W& w) { return w.ctx_len_menu; }, "Context Length: 4k", 140, -1, false, "Set context length",
       true},
      {"max_tokens_menu", [](W& w) { return w.max_tokens_menu; }, "Max tokens: 1k", 100, -1, false, "Set max tokens",
       true},
      {"temp_label", [](W& w) { return w.temp_label; }, "Temp 0.10"},
      {"temperature_slider", [](W& w) { return w.temperature_slider; }, {}, 95, -1, false, "Set AI temperature"},
      {"profile_btn", [](W& w) { return w.profile_btn; }, "Profile", 100, -1, false, {}, true},
      {"settings_btn", [](W& w) { return w.settings_btn; }, "Settings", 100, -1, false, {}, true},
      {"prompts_btn", [](W& w) { return w.prompts_btn; }, "Prompts", 100, -1, false, {}, true},
      {"chat_history_btn", [](W& w) { return w.chat_history_btn; }, "Chat History", 100, -1, false, {}, true},
      {"toolbar_label (never shown)", [](W& w) { return w.toolbar_label; }, "Zelo AI Agent - v2.0 (Beta)", -1, -1, true},
      {"editor_header", [](W& w) { return w.editor_header; }, {}, -1, 30},
      {"editor_label", [](W& w) { return w.editor_label; }, "EDITOR"},
      {"editor_save_btn", [](W& w) { return w.editor_save_btn; }, "Save", 70, 28, true},
      {"editor_undo_btn", [](W& w) { return w.editor_undo_btn; }, "Geri", 50, 28, true},
      {"editor_redo_btn", [](W& w) { return w.editor_redo_btn; }, "İleri", 50, 28, true},
      {"editor_clear_btn", [](W& w) { return w.editor_clear_btn; }, "🗑️", -1, 28},
      {"line_numbers", [](W& w) { return w.line_numbers; }, {}, 40},
      {"chat_header", [](W& w) { return w.chat_header; }, {}, -1, 30},
      {"new_chat_btn", [](W& w) { return w.new_chat_btn; }, "New Chat", 70, 28},
      {"stop_chat_btn", [](W& w) { return w.stop_chat_btn; }, "⏹️ Stop", 70, 28, true},
      {"clear_chat_btn", [](W& w) { return w.clear_chat_btn; }, "🗑️", -1, 28},
      {"image_preview_frame", [](W& w) { return w.image_preview_frame; }, {}, -1, 0},
      {"image_preview_label", [](W& w) { return w.image_preview_label; }, {}},
      {"remove_image_btn", [](W& w) { return w.remove_image_btn; }, "✕", 25, 25, true},
      {"chat_entry", [](W& w) { return w.chat_entry; }, {}, -1, 40},
      {"chat_plus_btn", [](W& w) { return w.chat_plus_btn; }, "+", 22, 22},
      {"chat_mode_button", [](W& w) { return w.chat_mode_button; }, "Auto Mode"},
      {"chat_model_label", [](W& w) { return w.chat_model_label; }, "Loading..."},
      {"send_btn", [](W& w) { return w.send_btn; }, "↑", 30, 30},
      {"status interpreter", [](W& w) { return w.status_items.at("interpreter"); }, "Select Python Interpreter", 140, 20},
      {"status language", [](W& w) { return w.status_items.at("language"); }, "Python"},
      {"status line_ending (LF with no file open)", [](W& w) { return w.status_items.at("line_ending"); }, "LF"},
      {"status encoding", [](W& w) { return w.status_items.at("encoding"); }, "UTF-8"},
      {"status spaces", [](W& w) { return w.status_items.at("spaces"); }, "Spaces: 4"},
      {"status position", [](W& w) { return w.status_items.at("position"); }, "Ln 1, Col 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    QWidget* widget = row.get(w);
    ASSERT_NE(widget, nullptr);
    if (!row.text.isNull()) {
      EXPECT_EQ(text_of(widget), row.text);
    }
    if (row.width >= 0 && row.design_width) {
      // The minimum size hint of these controls is their whole text.
      EXPECT_EQ(widget->sizeHint().width(), std::max(row.width, widget->minimumSizeHint().width()));
      EXPECT_LE(widget->minimumSizeHint().width(), widget->sizeHint().width());
    } else if (row.width >= 0) {
      EXPECT_EQ(widget->minimumWidth(), row.width);
    }
    if (row.height >= 0) {
      EXPECT_EQ(widget->height(), row.height);
    }
    EXPECT_EQ(widget->isHidden(), row.hidden);
    if (!row.tooltip.isEmpty()) {
      EXPECT_EQ(widget->property("tooltip_text").toString(), row.tooltip);
    }
  }

  // Text widgets and fonts.
  EXPECT_TRUE(w.chat_history->toPlainText().startsWith(QStringLiteral("[SYSTEM]")));
  EXPECT_TRUE(w.chat_history->isReadOnly());
  EXPECT_EQ(w.chat_history->font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(w.chat_history->font().pointSize(), 11);
  EXPECT_EQ(w.editor_text->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(w.editor_text->font().family(), QStringLiteral("Consolas"));
  EXPECT_EQ(w.editor_text->font().pointSize(), 12);
  EXPECT_TRUE(w.editor_text->toPlainText().isEmpty());
  EXPECT_EQ(w.temperature_slider->minimum(), 0);
  EXPECT_EQ(w.temperature_slider->maximum(), 20);
  EXPECT_EQ(w.temperature_slider->value(), 2);
  EXPECT_TRUE(w.auto_apply_cb->isChecked());
  EXPECT_EQ(w.ctx_len_menu->values().size(), 9);
  EXPECT_EQ(w.ctx_len_menu->values().first(), QStringLiteral("Context Length: 1k"));
  EXPECT_EQ(w.max_tokens_menu->values().last(), QStringLiteral("Max tokens: 256k"));

  // The body: three paned windows, handle 4, panes never collapse, minimums.
  for (auto* pane : {w.main_paned, w.left_panel, w.center_panel}) {
    EXPECT_EQ(pane->handleWidth(), 4);
    EXPECT_FALSE(pane->childrenCollapsible());
  }
  EXPECT_EQ(w.left_panel->minimumWidth(), 250);
  EXPECT_EQ(w.explorer_frame->minimumHeight(), 150);
  EXPECT_EQ(w.terminal_frame->minimumHeight(), 150);
  EXPECT_EQ(w.center_panel->minimumWidth(), 400);
  EXPECT_EQ(w.editor_frame->minimumHeight(), 200);
  EXPECT_EQ(w.bottom_panel_host->minimumHeight(), 120);
  EXPECT_EQ(w.bottom_panel_host->requested_height(), 260);
  EXPECT_EQ(w.chat_frame->minimumWidth(), 250);

  // The model label reads "Loading..." until the model list arrives; the
  // start-up check then resolves "Auto Model" (no service: the local model).
  advance_to(500);
  EXPECT_TRUE(run_until([&] { return w.chat_model_label->text() == QStringLiteral("(qwen3.5:2b)"); }))
      << w.chat_model_label->text().toStdString();
  EXPECT_EQ(w.model_menu->text(), QStringLiteral("Auto Model"));
}

TEST_F(WindowTest, PlaceholderIsGreyAndTheTodoWidgetTopsTheChatGrid) {
  auto& w = make_window();
  advance_to(700);
  EXPECT_TRUE(w._is_chat_placeholder_showing());
  EXPECT_EQ(w.chat_entry->toPlainText(), QStringLiteral("Ask anything"));
  QTextCursor cursor(w.chat_entry->document());
  cursor.setPosition(1);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(QStringLiteral("#666666")));

  // Row 0 holds the collapsed todo widget (35 px and 10 px below it); the
  // transcript fills the rest.
  ASSERT_NE(w.chat_middle_grid->itemAtPosition(0, 0), nullptr);
  ASSERT_NE(w.chat_todo_widget(), nullptr);
  EXPECT_EQ(w.chat_todo_widget()->height(), 35);
  EXPECT_EQ(w.chat_history->y(), 45);
  EXPECT_EQ(w.chat_history->y() + w.chat_history->height(), w.chat_middle_frame->height());
}

TEST_F(WindowTest, ClearSlotsKeepTheirWidthWhenTheButtonSaysYes) {
  auto& w = make_window();
  advance_to(700);
  for (auto [slot, button] : {std::pair{w.chat_clear_btn_slot, w.clear_chat_btn},
                              std::pair{w.editor_clear_btn_slot, w.editor_clear_btn}}) {
    const int before = slot->width();
    EXPECT_GE(before, 34);
    button->setText(QStringLiteral("Yes"));
    w.chat_frame->layout()->activate();
    w.editor_frame->layout()->activate();
    EXPECT_EQ(slot->width(), before);
    EXPECT_EQ(button->width(), before);
  }
}

TEST_F(WindowTest, StoredTemperatureZeroShowsZeroAndLimitMenusShowAnyText) {
  gateway::ScopedSettings settings({{"ai_temperature", 0}});
  auto& w = make_window();
  EXPECT_EQ(w.temp_label->text(), QStringLiteral("Temp 0.00"));
  EXPECT_EQ(w.temperature_slider->value(), 0);

  // A text that is not among the values shows as it is.
  w.max_tokens_menu->set_value(QStringLiteral("Max tokens: 512"));
  EXPECT_EQ(w.max_tokens_menu->text(), QStringLiteral("Max tokens: 512"));
  EXPECT_FALSE(w.max_tokens_menu->values().contains(QStringLiteral("Max tokens: 512")));
}

// Records the order of the editor's key-release handlers.
class RecordingWindow final : public ui::window::MainWindow {
 public:
  using MainWindow::MainWindow;
  void _on_editor_change() override {
    calls << QStringLiteral("change");
    MainWindow::_on_editor_change();
  }
  void _update_cursor_position() override {
    calls << QStringLiteral("cursor");
    MainWindow::_update_cursor_position();
  }
  QStringList calls;
};

TEST_F(WindowTest, KeyReleaseRunsTheChangeHandlerThenTheCursorLabel) {
  RecordingWindow w(options);
  advance_to(700);
  w.editor_text->setPlainText(QStringLiteral("a\nbcd"));
  QTextCursor end(w.editor_text->document());
  end.movePosition(QTextCursor::End);
  w.editor_text->setTextCursor(end);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
  QCoreApplication::sendEvent(w.editor_text, &release);
  EXPECT_EQ(w.calls, (QStringList{QStringLiteral("change"), QStringLiteral("cursor")}));
  EXPECT_EQ(text_of(w.status_items.at(QStringLiteral("position"))), QStringLiteral("Ln 2, Col 4"));
}

// A key release runs the change handler only when the text changed since the
// last one (the document's change signal tells, the text is never read): the
// colours of a long file, laid on in idle passes after the load and again
// for another language, are no edit, nor is a caret key or a second release;
// a typed key is one, and so is an undo by the header's button.
TEST_F(WindowTest, AKeyReleaseIsAnEditOnlyWhenTheTextChanged) {
  RecordingWindow w(options);
  advance_to(700);
  QString text;
  for (int i = 0; i < 1500; ++i) text += QStringLiteral("def f%1(x):\n    return x * %1  # note\n").arg(i);
  ASSERT_TRUE(w.open_chosen_file(home.write(QStringLiteral("app.py"), text.toUtf8())));
  const auto release = [&](Qt::Key key) {
    QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w.editor_text, &event);
  };
  const auto colour_all = [&] {
    while (w.highlighter->colouring_pending()) QCoreApplication::processEvents();
  };
  const auto edits = [&] { return static_cast<int>(w.calls.count(QStringLiteral("change"))); };
  ASSERT_TRUE(w.highlighter->colouring_pending()) << "long enough to be coloured in idle passes";
  colour_all();
  release(Qt::Key_Right);
  EXPECT_EQ(edits(), 0) << "the colours and a caret key";
  w.highlighter->highlight(QStringLiteral("app.js"));
  colour_all();
  release(Qt::Key_Down);
  EXPECT_EQ(edits(), 0) << "the colours of another language";

  QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
  QCoreApplication::sendEvent(w.editor_text, &press);
  release(Qt::Key_Q);
  EXPECT_EQ(edits(), 1) << "a typed key";
  release(Qt::Key_Q);
  EXPECT_EQ(edits(), 1) << "a second release changed nothing";
  w._editor_undo();
  EXPECT_EQ(ui::controllers::editor_document_text(*w.editor_text), text);
  release(Qt::Key_Control);
  EXPECT_EQ(edits(), 2) << "the undo changed the text";
}

}  // namespace
}  // namespace zelo::test::window
