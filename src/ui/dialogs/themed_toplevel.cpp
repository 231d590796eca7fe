/*
 * Sets up the frame, theme and placement shared by the dialogs. The constructor leaves an empty
 * content frame for a subclass or caller to fill, and show_modal() then positions the window
 * before making it visible.
 */
#include "ui/dialogs/themed_toplevel.h"

#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "core/config/app_paths.h"

namespace zelo::ui::dialogs {

ThemedToplevel::ThemedToplevel(QWidget* parent, const QString& title, int width, int height, ThemedColors colors,
                               std::pair<bool, bool> resizable)
    : QDialog(parent), colors_(std::move(colors)) {
  setObjectName(QStringLiteral("themed_toplevel"));
  this->title(title);
  // Both rules select by object name, so the background does not cascade into widgets placed
  // inside the frame.
  setStyleSheet(QStringLiteral("QDialog#themed_toplevel { background: %1; } QFrame#content_frame { background: %1; }")
                    .arg(colors_.background));
  setMinimumSize(std::min(width, 360), std::min(height, 220));
  resize(width, height);
  // Fixing an axis overrides the minimum set above: a 420 x 180 request first gets a minimum of
  // 360 x 180, then is locked at 420 x 180.
  if (!resizable.first) setFixedWidth(width);
  if (!resizable.second) setFixedHeight(height);
  const QString icon = config::get_resource_path(QStringLiteral("assets/icon.png"));
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  content_frame = new QFrame(this);
  content_frame->setObjectName(QStringLiteral("content_frame"));
  content_frame->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(content_frame);
}

void ThemedToplevel::title(const QString& text) {
  title_ = text;
  setWindowTitle(text);
}

void ThemedToplevel::center_on_parent(QWidget* target) {
  if (!target) target = parentWidget();
  if (target) target = target->window();
  const int w = width();
  const int h = height();
  int x = 0;
  int y = 0;
  if (target) {
    const QRect frame = target->frameGeometry();
    // A target at x 100 and 1000 wide puts a 420 wide dialog at 100 + 290 = 390. If the target is
    // only 300 wide, the offset of -60 becomes 0 and the left edges line up.
    x = frame.x() + std::max((frame.width() - w) / 2, 0);
    y = frame.y() + std::max((frame.height() - h) / 2, 0);
  } else {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, w, h);
    x = area.x() + (area.width() - w) / 2;
    y = area.y() + (area.height() - h) / 2;
  }
  move(x, y);
}

void ThemedToplevel::show_modal(QWidget* host) {
  center_on_parent(host);
  show();
  raise();
  activateWindow();
}

}  // namespace zelo::ui::dialogs
