#include "ui/window/app_style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace zelo::ui::window {

void apply_dark_blue_theme(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const QColor window(0x24, 0x24, 0x24);
  const QColor base(0x1d, 0x1e, 0x1f);
  const QColor text(0xdc, 0xe4, 0xee);
  const QColor blue(0x1f, 0x6a, 0xa5);  // the blue accent of buttons and selections
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x3b, 0x8e, 0xd0));
  p.setColor(QPalette::Highlight, blue);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  app.setPalette(p);
}

}  // namespace zelo::ui::window
