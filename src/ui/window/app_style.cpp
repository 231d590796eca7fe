#include "ui/window/app_style.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace zelo::ui::window {
namespace {

// Selectors use the object names the layout gives its widgets; "flat_style"
// and "menu_style" mark the flat buttons and the value drop-downs.
const char* const kStyleSheet = R"(
QMainWindow, QWidget#central { background: #1e1e1e; }
QWidget { color: #cccccc; }
QToolTip { background: #2b2b2b; color: #d4d4d4; border: 1px solid #3c3c3c; padding: 3px; }

QFrame#toolbar { background: #2b2b2b; }
QFrame#status_bar { background: #2b2b2b; }
QFrame#status_bar QLabel { color: #cccccc; }

QPushButton[flat_style="true"] { background: transparent; color: #cccccc; border: none; border-radius: 4px; padding: 0 4px; }
QPushButton[flat_style="true"]:hover { background: #333333; }
QPushButton[flat_style="true"]:pressed { background: #3a3a3a; }

QToolButton[menu_style="true"] { background: #2b2b2b; color: #cccccc; border: 1px solid #3c3c3c; border-radius: 4px;
                                 padding: 3px 16px 3px 6px; text-align: left; }
QToolButton[menu_style="true"]:hover { background: #333333; }
QToolButton[menu_style="true"]::menu-indicator { subcontrol-origin: padding; subcontrol-position: right center; right: 5px; }
QToolButton[menu_style="true"]:disabled { background: #242424; color: #6a6a6a; border-color: #333333; }

QMenu { background: #2b2b2b; color: #cccccc; border: 1px solid #3c3c3c; }
QMenu::item { padding: 4px 18px; }
QMenu::item:selected { background: #333333; }

QCheckBox#auto_apply_cb { color: #cccccc; spacing: 6px; }

QLabel#temp_label { color: #d4d4d4; }
QSlider#temperature_slider::groove:horizontal { height: 4px; background: #4a4a4a; border-radius: 2px; }
QSlider#temperature_slider::sub-page:horizontal { background: #4a4a4a; border-radius: 2px; }
QSlider#temperature_slider::handle:horizontal { background: #6a6a6a; width: 12px; margin: -5px 0; border-radius: 6px; }
QSlider#temperature_slider::handle:horizontal:hover { background: #7a7a7a; }
QSlider#temperature_slider::groove:horizontal:disabled, QSlider#temperature_slider::sub-page:horizontal:disabled {
    background: #333333; }
QSlider#temperature_slider::handle:horizontal:disabled { background: #4a4a4a; }

QSplitter { background: #1e1e1e; }
QSplitter::handle { background: #2b2b2b; }
QFrame#main_container, QFrame#explorer_frame, QFrame#terminal_frame, QFrame#editor_frame,
QFrame#bottom_panel_host, QFrame#chat_frame, QFrame#editor_container { background: #1e1e1e; }
QFrame#bottom_panel_host { border-top: 1px solid #2b2b2b; }
QLabel#panel_header { color: #9a9a9a; font-weight: bold; }
QLabel#panel_placeholder, QLabel#explorer_empty { color: #9a9a9a; }
QLabel#editor_label { color: #cccccc; }

QPlainTextEdit#editor_text { background: #1e1e1e; color: #d4d4d4; border: none;
                             selection-background-color: #555555; selection-color: #ffffff; }

QTextBrowser#chat_history { background: #1e1e1e; color: #d4d4d4; border: none;
                            selection-background-color: #555555; selection-color: #ffffff; }
QFrame#chat_input_surface { background: #1f1f1f; border: 1px solid #3c3c3c; border-radius: 12px; }
QFrame#chat_input_surface QWidget { background: transparent; }
QPlainTextEdit#chat_entry { background: #1f1f1f; color: #f3f3f3; border: none; border-radius: 0;
                            selection-background-color: #555555; selection-color: #ffffff; }
QPushButton#chat_plus_btn { background: transparent; color: #9a9a9a; border: none; border-radius: 4px; padding: 0 0 2px 0; }
QPushButton#chat_plus_btn:hover { background: #333333; }
QLabel#chat_mode_button, QLabel#chat_model_label { color: #9a9a9a; }
QLabel#chat_mode_button[locked="true"] { color: #666666; }
QFrame#chat_input_surface[locked="true"] { background: #1a1a1a; border-color: #2f2f2f; }
QPlainTextEdit#chat_entry[locked="true"] { background: #1a1a1a; }
QPlainTextEdit#editor_text:!focus, QTextBrowser#chat_history:!focus, QPlainTextEdit#chat_entry:!focus {
    selection-background-color: #444444; }
QFrame#question_strip { background: transparent; }
QPushButton#question_option { background: #2b2b2b; color: #d4d4d4; border: 1px solid #3c3c3c; border-radius: 6px;
                              padding: 0 10px; text-align: left; }
QPushButton#question_option:hover { background: #333333; }
QLabel#question_description { color: #9a9a9a; }
QLabel#question_timeout { color: #ffb74d; }
QLabel#image_preview_caption { color: #9a9a9a; }
QPushButton#send_btn { background: #10a37f; color: #ffffff; border: none; border-radius: 15px; }
QPushButton#send_btn:hover { background: #0e8a6b; }
QPushButton#send_btn:disabled { background: #2b5e50; color: #9a9a9a; }

QScrollBar:vertical { background: #1e1e1e; width: 16px; margin: 0; }
QScrollBar::handle:vertical { background: #424242; min-height: 24px; border-radius: 4px; margin: 2px 4px; }
QScrollBar::handle:vertical:hover { background: #555555; }
QScrollBar:horizontal { background: #1e1e1e; height: 12px; margin: 0; }
QScrollBar::handle:horizontal { background: #424242; min-width: 24px; border-radius: 4px; margin: 3px 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QPlainTextEdit#chat_entry QScrollBar::handle:vertical { background: #555555; }
QPlainTextEdit#chat_entry QScrollBar::handle:vertical:hover { background: #666666; }

QWidget#startup_splash, QFrame#startup_splash_body { background: #151515; }
QLabel#startup_splash_logo { background: #22314f; border: 1px solid #3b82f6; border-radius: 8px; color: #f3f3f3; }
QLabel#startup_splash_title { color: #f3f3f3; }
QLabel#startup_splash_text { color: #9a9a9a; }
)";

}  // namespace

void install_font_substitutions() {
  QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Color Emoji")});
  QFont::insertSubstitutions(QStringLiteral("Consolas"),
                             {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Color Emoji")});
}

void apply_workbench_style(QApplication& app) {
  install_font_substitutions();
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  const QColor window(0x1e, 0x1e, 0x1e);
  const QColor text(0xd4, 0xd4, 0xd4);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, QColor(0xcc, 0xcc, 0xcc));
  p.setColor(QPalette::Base, window);
  p.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::ToolTipBase, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::ButtonText, QColor(0xcc, 0xcc, 0xcc));
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x10, 0xa3, 0x7f));
  p.setColor(QPalette::Highlight, QColor(0x55, 0x55, 0x55));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, QColor(0x66, 0x66, 0x66));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x66, 0x66, 0x66));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x66, 0x66, 0x66));
  app.setPalette(p);
  app.setFont(QFont(QStringLiteral("Arial"), 10));
  app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}

}  // namespace zelo::ui::window
