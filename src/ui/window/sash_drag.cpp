/*
 * Runs a divider drag as a small state machine around drag_, which is set from begin until
 * end_drag. A press reaches begin through the handler that configure installs; from then on the
 * application event filter feeds motion, release and cancel. Motion only moves the strip, and the
 * splitter's sizes change once, in release. Both ways out go through end_drag, which clears the
 * state, hides the strip and removes the filter together.
 */
#include "ui/window/sash_drag.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <spdlog/spdlog.h>

#include "ui/window/paned_splitter.h"

namespace zelo::ui::window {

SashDrag::SashDrag(QWidget* overlay_parent, QString color)
    : QObject(overlay_parent), overlay_parent_(overlay_parent), color_(std::move(color)) {}

SashDrag::~SashDrag() {
  // The application object may already be gone when the window is destroyed late, hence the test
  // of qApp.
  if (filter_installed_ && qApp) qApp->removeEventFilter(this);
}

void SashDrag::configure(PanedSplitter* paned) {
  // The handler is stored in the splitter and keeps a plain pointer to this object, so this object
  // has to live as long as presses can arrive. The splitter itself is held weakly.
  paned->set_sash_press_handler([this, guard = QPointer<PanedSplitter>(paned)](int index, const QPoint& global) {
    if (!guard) return false;
    begin(guard.data(), index, global);
    return true;
  });
}

void SashDrag::begin(PanedSplitter* paned, int index, const QPoint& global_pos) {
  if (!paned || index < 0 || index >= paned->count() - 1) return;
  const bool horizontal = paned->orientation() == Qt::Horizontal;
  const std::vector<int> positions = paned->sash_positions_now();
  const int now = static_cast<size_t>(index) < positions.size() ? positions[static_cast<size_t>(index)] : 0;
  const QPoint local = paned->mapFromGlobal(global_pos);
  // The offset keeps the divider from jumping to the pointer. With the divider at 200 and a press
  // at 202 it is 2, so a pointer moved to 250 asks for 248.
  drag_ = Drag{paned, index, (horizontal ? local.x() : local.y()) - now};
  if (!filter_installed_) {
    qApp->installEventFilter(this);
    filter_installed_ = true;
  }
  show_overlay(clamped_position(global_pos));
}

QPoint SashDrag::clamped_position(const QPoint& global_pos) const {
  if (!drag_ || !drag_->paned) return {0, 0};
  PanedSplitter* paned = drag_->paned.data();
  const bool horizontal = paned->orientation() == Qt::Horizontal;
  const QPoint origin = paned->mapToGlobal(QPoint(0, 0));
  const int along = (horizontal ? global_pos.x() - origin.x() : global_pos.y() - origin.y()) - drag_->pointer_offset;
  // The bounds are worked out afresh on each call, so a resize or a changed minimum size during
  // the drag counts at once.
  const int clamped = clamp_sash_position(paned->paned_geometry(), drag_->index, along);
  return horizontal ? QPoint(clamped, 0) : QPoint(0, clamped);
}

void SashDrag::motion(const QPoint& global_pos) {
  if (!drag_) return;
  if (!drag_->paned) {
    cancel();
    return;
  }
  show_overlay(clamped_position(global_pos));
}

void SashDrag::release(const std::optional<QPoint>& global_pos) {
  if (!drag_) return;
  const Drag drag = *drag_;
  // The position has to be computed before end_drag, because clamped_position gives (0, 0) once
  // drag_ is cleared. The copy above keeps the splitter and index for the placement, and the
  // listener already finds the drag inactive.
  const QPoint at = clamped_position(global_pos.value_or(QCursor::pos()));
  end_drag();
  if (!drag.paned) return;
  const bool horizontal = drag.paned->orientation() == Qt::Horizontal;
  try {
    drag.paned->place_clamped_sash(drag.index, horizontal ? at.x() : at.y());
  } catch (const std::exception& e) {
    spdlog::debug("Divider placement failed: {}", e.what());
  }
  if (on_release_) on_release_(drag.paned.data(), drag.index);
}

void SashDrag::cancel() {
  if (drag_) end_drag();
}

void SashDrag::end_drag() {
  drag_.reset();
  hide_overlay();
  if (filter_installed_) {
    qApp->removeEventFilter(this);
    filter_installed_ = false;
  }
}

void SashDrag::ensure_overlay() {
  if (overlay_ || !overlay_parent_) return;
  overlay_ = new QFrame(overlay_parent_);
  overlay_->setObjectName(QStringLiteral("sash_overlay"));
  overlay_->setFrameShape(QFrame::NoFrame);
  overlay_->setFocusPolicy(Qt::NoFocus);
  // The strip lies under the pointer during a drag; without this attribute it would become the
  // target of the mouse events itself.
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  overlay_->setStyleSheet(QStringLiteral("QFrame#sash_overlay { background: %1; border: none; }").arg(color_));
  overlay_->hide();
}

void SashDrag::show_overlay(const QPoint& position) {
  ensure_overlay();
  if (!overlay_ || !drag_ || !drag_->paned) return;
  PanedSplitter* paned = drag_->paned.data();
  // The strip's coordinates are those of overlay_parent_, and mapTo requires that widget to be an
  // ancestor of the splitter.
  const QPoint offset = paned->mapTo(overlay_parent_.data(), QPoint(0, 0));
  const int w = std::max(1, paned->handleWidth());
  if (paned->orientation() == Qt::Horizontal) {
    overlay_->setGeometry(offset.x() + position.x(), offset.y(), w, std::max(1, paned->height()));
  } else {
    overlay_->setGeometry(offset.x(), offset.y() + position.y(), std::max(1, paned->width()), w);
  }
  overlay_->show();
  // Raised on each show, so that sibling widgets created or raised since do not cover it.
  overlay_->raise();
}

void SashDrag::hide_overlay() {
  if (overlay_) overlay_->hide();
}

bool SashDrag::eventFilter(QObject* watched, QEvent* event) {
  // Taken where they reach a widget: the native window's own handling of
  // the event (its record of the pressed button) still runs.
  if (!drag_ || !watched->isWidgetType()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A move without the left button held is passed on and leaves both the strip and the drag as
      // they are.
      if (!(mouse->buttons() & Qt::LeftButton)) break;
      motion(mouse->globalPos());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      release(mouse->globalPos());
      return true;
    }
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) break;
      // Escape comes first as a ShortcutOverride; accepting it makes Qt deliver a KeyPress instead
      // of firing a shortcut. Only that KeyPress cancels, because cancelling earlier would remove
      // the filter and let the key through to the focused widget.
      if (event->type() == QEvent::KeyPress) cancel();
      event->accept();
      return true;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zelo::ui::window
