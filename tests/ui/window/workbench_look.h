#pragma once
// The look the entry point gives the application (style, font, palette,
// style sheet) for the life of one test fixture; the look the tests had
// before comes back afterwards, since the look is the application's and
// every test of the run shares it. UI thread only.
#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "ui/window/app_style.h"

namespace zelo::test::window {

class WorkbenchLook {
 public:
  WorkbenchLook()
      : style_name_(qApp->style()->objectName()),
        font_(QApplication::font()),
        palette_(QApplication::palette()),
        sheet_(qApp->styleSheet()) {
    ui::window::apply_workbench_style(*qApp);
  }
  ~WorkbenchLook() {
    if (QStyle* style = QStyleFactory::create(style_name_)) QApplication::setStyle(style);
    QApplication::setFont(font_);
    QApplication::setPalette(palette_);
    qApp->setStyleSheet(sheet_);
  }
  WorkbenchLook(const WorkbenchLook&) = delete;
  WorkbenchLook& operator=(const WorkbenchLook&) = delete;

 private:
  QString style_name_;
  QFont font_;
  QPalette palette_;
  QString sheet_;
};

}  // namespace zelo::test::window
