#pragma once
// The window's own drag of a paned window's divider.
//
// A left press on a divider (PanedSplitter's handle) begins the drag; while
// the button is held only a thin overlay strip (#2b2b2b) moves, clamped so
// that every pane keeps its minimum size (sash_bounds); the release moves
// the divider once and reports it; Escape cancels without moving anything.
// During a drag an application-wide event filter takes the motion, release
// and Escape events (they reach no other handler); outside a drag it is not
// installed, so the mouse and the keys act as usual everywhere. A paned
// window destroyed during a drag ends it at the next motion.
//
// UI thread only.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QFrame;
class QWidget;

namespace zelo::ui::window {

class PanedSplitter;

class SashDrag final : public QObject {
  Q_OBJECT
 public:
  // The overlay strip is a child of `overlay_parent` (the body's container).
  explicit SashDrag(QWidget* overlay_parent, QString color = QStringLiteral("#2b2b2b"));
  ~SashDrag() override;

  // After every completed drag: the paned window and the divider moved.
  void set_release_listener(std::function<void(PanedSplitter*, int)> listener) { on_release_ = std::move(listener); }
  // Lets `paned`'s dividers start drags here.
  void configure(PanedSplitter* paned);

  // A press on divider `index` of `paned` at a screen position.
  void begin(PanedSplitter* paned, int index, const QPoint& global_pos);
  // The pointer at a screen position: the overlay follows (clamped).
  void motion(const QPoint& global_pos);
  // Ends the drag: the divider moves to the clamped position of the release
  // (the pointer's position now when none is given).
  void release(const std::optional<QPoint>& global_pos);
  // Escape: nothing moves.
  void cancel();

  bool active() const { return drag_.has_value(); }
  // The strip (created on first use, hidden between drags).
  QFrame* overlay() const { return overlay_.data(); }
  // Where the divider would land for the pointer at a screen position
  // ((0, 0) without a drag); x for a horizontal paned window, y otherwise.
  QPoint clamped_position(const QPoint& global_pos) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Drag {
    QPointer<PanedSplitter> paned;
    int index = 0;
    int pointer_offset = 0;
  };
  void ensure_overlay();
  void show_overlay(const QPoint& position);
  void hide_overlay();
  void end_drag();

  QPointer<QWidget> overlay_parent_;
  QString color_;
  QPointer<QFrame> overlay_;
  std::optional<Drag> drag_;
  bool filter_installed_ = false;
  std::function<void(PanedSplitter*, int)> on_release_;
};

}  // namespace zelo::ui::window
