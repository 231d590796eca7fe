/*
 * Builds the application's look in two layers, a palette and a style sheet, both chosen by
 * appearance mode. The palette and the token-filled part of the sheet draw on one colour table per
 * appearance, which keeps widgets drawn from the palette in step with those the sheet reaches. A
 * second sheet of fixed colours is appended for the parts that do not follow the appearance.
 * Start-up sets fonts, style and the dark look once; later switches recompute palette and sheet
 * from the mode and replace just those two, so no state is kept here between calls.
 */
#include "ui/window/app_style.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <spdlog/spdlog.h>
#include <utility>

#include "core/logging/qstring_format.h"

namespace zelo::ui::window {
namespace {

// The application's chrome, written once with @name@ tokens that each
// appearance fills in (see kDark and kLight below). Selectors use the
// object names the layout gives its widgets; "flat_style" and "menu_style"
// mark the flat buttons and the value drop-downs.
const char* const kChromeSheet = R"(
QMainWindow, QWidget#central { background: @window@; }
QWidget { color: @text@; }
QToolTip { background: @chrome@; color: @strong_text@; border: 1px solid @border@; padding: 3px; }

QFrame#toolbar { background: @chrome@; }

QPushButton[flat_style="true"] { background: transparent; color: @text@; border: none; border-radius: 4px; padding: 0 4px; }
QPushButton[flat_style="true"]:hover { background: @hover@; }
QPushButton[flat_style="true"]:pressed { background: @pressed@; }

QToolButton[menu_style="true"] { background: @chrome@; color: @text@; border: 1px solid @border@; border-radius: 4px;
                                 padding: 3px 16px 3px 6px; text-align: left; }
QToolButton[menu_style="true"]:hover { background: @hover@; }
QToolButton[menu_style="true"]::menu-indicator { subcontrol-origin: padding; subcontrol-position: right center; right: 5px; }
QToolButton[menu_style="true"]:disabled { background: @disabled_fill@; color: @disabled_text@; border-color: @disabled_border@; }

QMenu { background: @chrome@; color: @text@; border: 1px solid @border@; }
QMenu::item { padding: 4px 18px; }
QMenu::item:selected { background: @hover@; }

QCheckBox#auto_apply_cb { color: @text@; spacing: 6px; }

QLabel#temp_label { color: @strong_text@; }
QLabel#temp_label[fixed="true"] { color: @muted@; }
QSlider#temperature_slider::groove:horizontal { height: 4px; background: @groove@; border-radius: 2px; }
QSlider#temperature_slider::sub-page:horizontal { background: @groove@; border-radius: 2px; }
QSlider#temperature_slider::handle:horizontal { background: @handle@; width: 12px; margin: -5px 0; border-radius: 6px; }
QSlider#temperature_slider::handle:horizontal:hover { background: @handle_hover@; }
QSlider#temperature_slider::groove:horizontal:disabled, QSlider#temperature_slider::sub-page:horizontal:disabled {
    background: @disabled_border@; }
QSlider#temperature_slider::handle:horizontal:disabled { background: @groove@; }

QSplitter { background: @window@; }
QSplitter::handle { background: @chrome@; }
QFrame#main_container, QFrame#explorer_frame, QFrame#terminal_frame, QFrame#editor_frame,
QFrame#bottom_panel_host, QFrame#chat_frame, QFrame#editor_container { background: @window@; }
QFrame#bottom_panel_host { border-top: 1px solid @chrome@; }
QLabel#panel_header { color: @muted@; font-weight: bold; }
QLabel#panel_placeholder, QLabel#explorer_empty { color: @muted@; }
QLabel#editor_label { color: @text@; }
QLabel#chat_mode_button, QLabel#chat_model_label { color: @muted@; }
QLabel#image_preview_caption { color: @muted@; }
QFrame#question_strip { background: transparent; }
QPushButton#question_option { background: @chrome@; color: @strong_text@; border: 1px solid @border@; border-radius: 6px;
                              padding: 0 10px; text-align: left; }
QPushButton#question_option:hover { background: @hover@; }
QLabel#question_description { color: @muted@; }

QScrollBar:vertical { background: @window@; width: 16px; margin: 0; }
QScrollBar::handle:vertical { background: @scroll@; min-height: 24px; border-radius: 4px; margin: 2px 4px; }
QScrollBar::handle:vertical:hover { background: @scroll_hover@; }
QScrollBar:horizontal { background: @window@; height: 12px; margin: 0; }
QScrollBar::handle:horizontal { background: @scroll@; min-width: 24px; border-radius: 4px; margin: 3px 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)";

// What keeps its own colours in every appearance: the editor, the chat
// transcript and its input, the send button, the status bar (whose message
// colours are made for a dark bar) and the start-up splash (the terminal,
// explorer and menu bar style themselves).
const char* const kKeptSheet = R"(
QFrame#status_bar { background: #2b2b2b; }
QFrame#status_bar QLabel { color: #cccccc; }
QFrame#status_bar QPushButton[flat_style="true"] { color: #cccccc; }
QFrame#status_bar QPushButton[flat_style="true"]:hover { background: #333333; }
QPlainTextEdit#editor_text { background: #1e1e1e; color: #d4d4d4; border: none;
                             selection-background-color: #555555; selection-color: #ffffff; }

QPlainTextEdit#chat_history { background: #1e1e1e; color: #d4d4d4; border: none;
                            selection-background-color: #555555; selection-color: #ffffff; }
QFrame#chat_input_surface { background: #1f1f1f; border: 1px solid #3c3c3c; border-radius: 12px; }
QFrame#chat_input_surface QWidget { background: transparent; }
QPlainTextEdit#chat_entry { background: #1f1f1f; color: #f3f3f3; border: none; border-radius: 0;
                            selection-background-color: #555555; selection-color: #ffffff; }
QPushButton#chat_plus_btn { background: transparent; color: #9a9a9a; border: none; border-radius: 4px; padding: 0 0 2px 0; }
QPushButton#chat_plus_btn:hover { background: #333333; }
QFrame#chat_input_surface QLabel#chat_mode_button, QFrame#chat_input_surface QLabel#chat_model_label { color: #9a9a9a; }
QLabel#chat_mode_button[locked="true"] { color: #666666; }
QFrame#chat_input_surface[locked="true"] { background: #1a1a1a; border-color: #2f2f2f; }
QPlainTextEdit#chat_entry[locked="true"] { background: #1a1a1a; }
QPlainTextEdit#editor_text:!focus, QPlainTextEdit#chat_history:!focus, QPlainTextEdit#chat_entry:!focus {
    selection-background-color: #444444; }
QLabel#question_timeout { color: #ffb74d; }
QPushButton#send_btn { background: #10a37f; color: #ffffff; border: none; border-radius: 15px; }
QPushButton#send_btn:hover { background: #0e8a6b; }
QPushButton#send_btn:disabled { background: #2b5e50; color: #9a9a9a; }
QPlainTextEdit#chat_entry QScrollBar::handle:vertical { background: #555555; }
QPlainTextEdit#chat_entry QScrollBar::handle:vertical:hover { background: #666666; }

QWidget#startup_splash, QFrame#startup_splash_body { background: #151515; }
QLabel#startup_splash_logo { background: #22314f; border: 1px solid #3b82f6; border-radius: 8px; color: #f3f3f3; }
QLabel#startup_splash_title { color: #f3f3f3; }
QLabel#startup_splash_text { color: #9a9a9a; }
)";

// The token values of one appearance.
struct ChromeColours {
  // The tables below fill these fields by position, and all share one type, so a field moved or
  // inserted here shifts the later colours without a compile error. Change the order in both
  // tables at the same time.
  const char* window;
  const char* chrome;
  const char* text;
  // Besides tooltips and option buttons, workbench_palette uses this one for Text and ToolTipText,
  // while WindowText and ButtonText take the softer plain text colour.
  const char* strong_text;
  const char* muted;
  const char* border;
  const char* hover;
  const char* pressed;
  const char* disabled_fill;
  // workbench_palette repeats this value as a literal for its Disabled group (0x90 grey in dark,
  // 0x66 grey in light), so a new value has to be entered there too.
  const char* disabled_text;
  // Serves twice: as the border of disabled drop-downs and as the groove of a disabled temperature
  // slider.
  const char* disabled_border;
  // Also the handle colour of a disabled slider, which therefore has to stand out against
  // disabled_border, the groove colour in that state.
  const char* groove;
  const char* handle;
  const char* handle_hover;
  const char* scroll;
  const char* scroll_hover;
};

// Every text colour, muted and disabled ones included, is at least 4.5:1
// against the backgrounds it is drawn on (window, chrome, disabled fill).
constexpr ChromeColours kDark{"#1e1e1e", "#2b2b2b", "#cccccc", "#d4d4d4", "#9a9a9a", "#3c3c3c", "#333333", "#3a3a3a",
                              "#242424", "#909090", "#333333", "#4a4a4a", "#6a6a6a", "#7a7a7a", "#424242", "#555555"};
// Read by position like kDark: the sixth value, #c4c4c4, is the border and the last, #a8a8a8, the
// hovered scroll handle. Hovered handles get darker here (#7a7a7a to #5c5c5c) where the dark table
// makes them lighter (#6a6a6a to #7a7a7a), moving away from the background in both.
constexpr ChromeColours kLight{"#f3f3f3", "#e4e4e4", "#2b2b2b", "#1f1f1f", "#5c5c5c", "#c4c4c4", "#d6d6d6", "#cbcbcb",
                               "#ececec", "#666666", "#d9d9d9", "#b8b8b8", "#7a7a7a", "#5c5c5c", "#c1c1c1", "#a8a8a8"};

// Fills the template by plain text replacement, one pass over the sheet per token. With kDark,
// "background: @window@;" becomes "background: #1e1e1e;".
QString chrome_sheet(const ChromeColours& c) {
  QString sheet = QString::fromLatin1(kChromeSheet);
  // A token used in kChromeSheet without a row here would stay in the sheet as literal text, so a
  // new colour needs a field, a value in both tables and a row. The order of rows is free: the @
  // on both ends keeps "@text@" from matching inside "@strong_text@", and "@handle@" from matching
  // inside "@handle_hover@".
  const std::pair<const char*, const char*> tokens[] = {
      {"@window@", c.window},       {"@chrome@", c.chrome},
      {"@text@", c.text},           {"@strong_text@", c.strong_text},
      {"@muted@", c.muted},         {"@border@", c.border},
      {"@hover@", c.hover},         {"@pressed@", c.pressed},
      {"@disabled_fill@", c.disabled_fill}, {"@disabled_text@", c.disabled_text},
      {"@disabled_border@", c.disabled_border}, {"@groove@", c.groove},
      {"@handle_hover@", c.handle_hover}, {"@handle@", c.handle},
      {"@scroll_hover@", c.scroll_hover}, {"@scroll@", c.scroll},
  };
  for (const auto& [token, colour] : tokens) sheet.replace(QLatin1String(token), QLatin1String(colour));
  return sheet;
}

}  // namespace

// Each list is in order of preference: the text face comes first and the emoji font supplies what
// that face lacks.
void install_font_substitutions() {
  QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Color Emoji")});
  QFont::insertSubstitutions(QStringLiteral("Consolas"),
                             {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Color Emoji")});
}

// The system mode returns early with Fusion's standard palette; the other two modes fill the same
// roles from their table, with a few literals where the table has no matching colour.
QPalette workbench_palette(config::AppearanceMode mode) {
  if (mode == config::AppearanceMode::system) {
    // A fresh style object is asked instead of the application, whose current palette may be the
    // dark one set at start-up. The factory hands ownership to the caller, hence the delete; the
    // palette is held by value and outlives the style.
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    const QPalette platform = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    return platform;
  }
  const bool dark = mode == config::AppearanceMode::dark;
  const ChromeColours& c = dark ? kDark : kLight;
  QPalette p;
  const QColor window(QLatin1String(c.window));
  const QColor text(QLatin1String(c.strong_text));
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, QColor(QLatin1String(c.text)));
  // In dark, input fields share the window colour #1e1e1e; in light they are white, to stand out
  // from the #f3f3f3 window.
  p.setColor(QPalette::Base, dark ? window : QColor(Qt::white));
  p.setColor(QPalette::AlternateBase, QColor(QLatin1String(c.chrome)));
  p.setColor(QPalette::ToolTipBase, QColor(QLatin1String(c.chrome)));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(QLatin1String(c.chrome)));
  p.setColor(QPalette::ButtonText, QColor(QLatin1String(c.text)));
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x10, 0xa3, 0x7f));
  // Highlight and HighlightedText form a pair: white on grey #555555 in dark, near-black on pale
  // blue #c7d7f0 in light. Changing one alone can make selected text unreadable.
  p.setColor(QPalette::Highlight, dark ? QColor(0x55, 0x55, 0x55) : QColor(0xc7, 0xd7, 0xf0));
  p.setColor(QPalette::HighlightedText, dark ? QColor(Qt::white) : QColor(0x1f, 0x1f, 0x1f));
  p.setColor(QPalette::PlaceholderText, dark ? QColor(0x8e, 0x8e, 0x8e) : QColor(0x6e, 0x6e, 0x6e));
  const QColor disabled = dark ? QColor(0x90, 0x90, 0x90) : QColor(0x66, 0x66, 0x66);
  // The setColor calls without a group wrote every group, Disabled included, so these two have to
  // come after them; placed earlier, they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return p;
}

// The fixed sheet is appended last, because between rules of equal specificity the later one wins.
// In system mode the chrome rules are left out altogether, so that the platform palette shows
// through.
QString workbench_style_sheet(config::AppearanceMode mode) {
  const QString kept = QString::fromLatin1(kKeptSheet);
  switch (mode) {
    case config::AppearanceMode::dark:
      return chrome_sheet(kDark) + kept;
    case config::AppearanceMode::light:
      return chrome_sheet(kLight) + kept;
    case config::AppearanceMode::system:
      return kept;
  }
  // Reached only by a value outside the cases above. The switch has no default, so compilers that
  // check enum switches can point out a newly added mode that has no case.
  return kept;
}

// Leaves style and fonts alone, so apply_workbench_style has to have run before for the full look.
void apply_appearance(QApplication& app, config::AppearanceMode mode) {
  // Setting a style sheet repolishes every widget of the application (a
  // fifth of a second with the workbench open), also when it is the one in
  // force: an unchanged look is left as it is.
  const QPalette palette = workbench_palette(mode);
  const QString sheet = workbench_style_sheet(mode);
  // Palette and sheet are compared separately, so one that already matches is not set again when
  // the other differs. The log line is written in either case.
  if (app.palette() != palette) app.setPalette(palette);
  if (app.styleSheet() != sheet) app.setStyleSheet(sheet);
  spdlog::info("[SYSTEM] Appearance: {}", common::name_of(mode));
}

// The order counts: substitutions are in place before the Arial font is set, and the style comes
// before the palette, because changing the style can reset the application's palette. setStyle
// takes ownership of the style object, so it is not deleted here.
void apply_workbench_style(QApplication& app) {
  install_font_substitutions();
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  app.setFont(QFont(QStringLiteral("Arial"), 10));
  app.setPalette(workbench_palette(config::AppearanceMode::dark));
  app.setStyleSheet(workbench_style_sheet(config::AppearanceMode::dark));
}

}  // namespace zelo::ui::window
