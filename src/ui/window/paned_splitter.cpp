/*
 * Passes the splitter's live widget state to the pure functions of sash_geometry and writes their
 * result back through setSizes. Each handle it creates offers a left press to the press handler
 * and remembers the answer, so the moves and the release that belong to a taken press never reach
 * Qt's own dragging.
 */
#include "ui/window/paned_splitter.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>

namespace zelo::ui::window {

PanedSplitter::PanedSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  setHandleWidth(4);
  setChildrenCollapsible(false);
  setOpaqueResize(true);
}

PanedGeometry PanedSplitter::paned_geometry() const {
  const bool horizontal = orientation() == Qt::Horizontal;
  PanedGeometry g;
  g.span = horizontal ? width() : height();
  g.requested_span = horizontal ? sizeHint().width() : sizeHint().height();
  // With no screen at all screen_span stays 0, and effective_span can then fall back only on the
  // size hint.
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    g.screen_span = horizontal ? screen->geometry().width() : screen->geometry().height();
  }
  g.handle_width = handleWidth() > 0 ? handleWidth() : 4;
  for (int i = 0; i < count(); ++i) {
    const QWidget* pane = widget(i);
    g.minimums.push_back(horizontal ? pane->minimumWidth() : pane->minimumHeight());
  }
  return g;
}

std::vector<int> PanedSplitter::sash_positions_now() const {
  const QList<int> s = sizes();
  return sash_positions(std::vector<int>(s.begin(), s.end()), handleWidth());
}

bool PanedSplitter::place_clamped_sash(int index, int position) {
  if (index < 0 || index >= count() - 1) return false;
  const PanedGeometry g = paned_geometry();
  const int clamped = clamp_sash_position(g, index, position);
  const QList<int> now = sizes();
  // The sizes must fill the span before the divider is placed, since only the two panes beside it
  // change afterwards. With span 204, handle 4 and sizes 0 and 0 the fit gives 100 and 100, and
  // divider 0 at 60 then gives 60 and 140.
  std::vector<int> fitted = fit_sizes_to_span(std::vector<int>(now.begin(), now.end()), g.handle_width,
                                               effective_span(g));
  fitted = sizes_with_sash_at(std::move(fitted), g.handle_width, index, clamped);
  setSizes(QList<int>(fitted.begin(), fitted.end()));
  return true;
}

void PanedSplitter::resizeEvent(QResizeEvent* event) {
  // The base class lays out the panes first, so the listener sees the new sizes.
  QSplitter::resizeEvent(event);
  if (resize_listener_) resize_listener_();
}

QSplitterHandle* PanedSplitter::createHandle() { return new PanedSplitterHandle(orientation(), this); }

PanedSplitterHandle::PanedSplitterHandle(Qt::Orientation orientation, PanedSplitter* parent)
    : QSplitterHandle(orientation, parent), paned_(parent) {}

void PanedSplitterHandle::mousePressEvent(QMouseEvent* event) {
  // Handle i stands before pane i, so it is divider i - 1.
  const int index = paned_->indexOf(this) - 1;
  // Handle 0 is the hidden one before the first pane; it gives index -1 and is not offered. The
  // flag is set anew on each press.
  taken_ = event->button() == Qt::LeftButton && index >= 0 && paned_->press_sash(index, event->globalPos());
  if (taken_) {
    event->accept();
    return;
  }
  QSplitterHandle::mousePressEvent(event);
}

void PanedSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
  if (taken_) {
    event->accept();
    return;
  }
  QSplitterHandle::mouseMoveEvent(event);
}

void PanedSplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (taken_) {
    taken_ = false;
    event->accept();
    return;
  }
  QSplitterHandle::mouseReleaseEvent(event);
}

}  // namespace zelo::ui::window
