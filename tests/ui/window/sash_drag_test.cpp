// The divider drag: a press on a divider, motion (only the overlay moves,
// clamped), release (the divider moves once) or Escape (nothing moves).
// Events are sent as the application would deliver them, through its
// event filters.
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "ui/window/paned_splitter.h"
#include "ui/window/sash_drag.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

using ui::window::PanedSplitter;
using ui::window::SashDrag;

// Builds the event by hand and delivers it with sendEvent, which runs the application's event
// filters before it returns, so the caller can check the result on the next line. The position is
// given globally and mapped into the target, so the same pointer position can be sent to a handle
// or to a pane. `held` is the button state after the event: the left button for a press or a drag,
// none for a release.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons held) {
  const QPoint local = target->mapFromGlobal(global);
  // Qt reports no causing button for a move; the buttons still down travel in `held`.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// The key goes to whichever widget the caller names, since a drag has to notice Escape wherever
// the focus is.
void press_escape(QWidget* target) {
  QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// A pane that counts the mouse moves it receives.
class CountingPane final : public QFrame {
 public:
  using QFrame::QFrame;
  int moves = 0;
  int presses = 0;

 protected:
  // Neither override calls the base class, which would ignore the event and pass it on to the
  // parent, so an event counted here stops here.
  void mouseMoveEvent(QMouseEvent*) override { ++moves; }
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Three columns of minimum widths 250, 400 and 250 on a 1000-pixel row.
class SashDragTest : public ::testing::Test {
 protected:
  // Builds the row so that its numbers are exact: without margins the splitter gets the
  // container's full 1000 pixels, and the sizes 250 + 450 + 292 plus two 4-pixel dividers fill it.
  // The dividers therefore start at 250 and 250 + 4 + 450 = 704.
  SashDragTest() {
    container.resize(1000, 300);
    auto* layout = new QHBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    paned = new PanedSplitter(Qt::Horizontal, &container);
    layout->addWidget(paned);
    for (int minimum : {250, 400, 250}) {
      auto* pane = new CountingPane(paned);
      pane->setMinimumWidth(minimum);
      paned->addWidget(pane);
      panes.push_back(pane);
    }
    container.show();
    // The splitter must have its final width before setSizes, which spreads the sizes over the
    // width the splitter has at that moment.
    layout->activate();
    paned->setSizes({250, 450, 292});
    drag = new SashDrag(&container);
    drag->configure(paned);
    drag->set_release_listener([this](PanedSplitter*, int index) { released.push_back(index); });
  }

  // Dividers count from 0, but QSplitter's handle(0) is the hidden one before the first pane, so
  // divider n is handle n + 1. The position is read anew on each call and follows a divider that
  // has moved.
  QPoint handle_centre(int divider) const {
    QWidget* handle = paned->handle(divider + 1);
    return handle->mapToGlobal(handle->rect().center());
  }
  // Takes x in the splitter's own coordinates, the same ones the divider positions use; values
  // beyond the row are allowed and stand for a pointer far outside it.
  QPoint at_x(int x) const { return paned->mapToGlobal(QPoint(x, 100)); }
  // The index is not checked: only 0 and 1 exist with three panes.
  int position(int divider) const { return paned->sash_positions_now()[static_cast<size_t>(divider)]; }

  QWidget container;
  PanedSplitter* paned = nullptr;
  std::vector<CountingPane*> panes;
  SashDrag* drag = nullptr;
  // Collects the divider index from each call of the release listener, so its length tells how
  // often a release moved a divider and an empty list means no drag was completed.
  std::vector<int> released;
};

TEST_F(SashDragTest, DraggingPastEitherEndStopsAtTheClampedPositions) {
  // The limits below hold only at this width: at most 1000 - 250 - 4 = 746 for divider 1, at least
  // 250 + 4 + 400 = 654.
  ASSERT_EQ(paned->width(), 1000);
  QWidget* handle = paned->handle(2);
  // Pressed in the middle of the 4-pixel divider: the pointer offset keeps
  // the divider under the pointer where it was taken.
  send_mouse(handle, QEvent::MouseButtonPress, handle_centre(1), Qt::LeftButton);
  ASSERT_TRUE(drag->active());
  ASSERT_NE(drag->overlay(), nullptr);
  EXPECT_TRUE(drag->overlay()->isVisible());

  send_mouse(handle, QEvent::MouseMove, at_x(5000), Qt::LeftButton);
  EXPECT_EQ(drag->overlay()->geometry(), QRect(746, 0, 4, 300)) << "the overlay stops at 746";
  EXPECT_EQ(position(1), 704) << "the divider itself waits for the release";
  send_mouse(handle, QEvent::MouseButtonRelease, at_x(5000), Qt::NoButton);
  EXPECT_EQ(position(1), 746);
  EXPECT_FALSE(drag->active());
  EXPECT_FALSE(drag->overlay()->isVisible());
  EXPECT_EQ(released, std::vector<int>{1}) << "moved once";

  // The divider now stands at 746, so the press point is computed again; the old one would miss
  // the handle.
  send_mouse(handle, QEvent::MouseButtonPress, handle_centre(1), Qt::LeftButton);
  send_mouse(handle, QEvent::MouseMove, at_x(-5000), Qt::LeftButton);
  EXPECT_EQ(drag->overlay()->x(), 654);
  send_mouse(handle, QEvent::MouseButtonRelease, at_x(-5000), Qt::NoButton);
  EXPECT_EQ(position(1), 654) << "250 + 400 + 4";
}

// The drag goes to x 290, which is within the first divider's range of 250 to 342, so an unchanged
// position can only come from the cancel and not from clamping.
TEST_F(SashDragTest, EscapeCancelsWithoutMovingAndASecondEscapeDoesNothing) {
  const int before = position(0);
  send_mouse(paned->handle(1), QEvent::MouseButtonPress, handle_centre(0), Qt::LeftButton);
  send_mouse(paned->handle(1), QEvent::MouseMove, at_x(290), Qt::LeftButton);
  // Sent to a pane rather than to the handle that was pressed: the drag has to see the key through
  // the application's filter.
  press_escape(panes[1]);
  EXPECT_FALSE(drag->active());
  EXPECT_FALSE(drag->overlay()->isVisible());
  // The user still lets go of the button after Escape, and that late release must not move the
  // divider or call the listener.
  send_mouse(paned->handle(1), QEvent::MouseButtonRelease, at_x(290), Qt::NoButton);
  press_escape(panes[1]);
  EXPECT_EQ(position(0), before);
  EXPECT_TRUE(released.empty());
}

TEST_F(SashDragTest, PanesKeepTheirMouseOutsideADragAndLoseItDuringOne) {
  send_mouse(panes[1], QEvent::MouseButtonPress, panes[1]->mapToGlobal(QPoint(10, 10)), Qt::LeftButton);
  EXPECT_FALSE(drag->active()) << "a press on a pane starts no drag";
  EXPECT_EQ(panes[1]->presses, 1);
  // The left button is passed as held because Qt does not hand a buttonless move to a widget
  // without mouse tracking; the count would then stay 0 for the wrong reason.
  send_mouse(panes[1], QEvent::MouseMove, panes[1]->mapToGlobal(QPoint(20, 10)), Qt::LeftButton);
  EXPECT_EQ(panes[1]->moves, 1) << "motion without a drag acts as usual";

  send_mouse(paned->handle(1), QEvent::MouseButtonPress, handle_centre(0), Qt::LeftButton);
  send_mouse(panes[1], QEvent::MouseMove, panes[1]->mapToGlobal(QPoint(30, 10)), Qt::LeftButton);
  EXPECT_EQ(panes[1]->moves, 1) << "the drag takes the motion";
  // The release also arrives at the pane, not at the handle, and still has to finish the drag.
  send_mouse(panes[1], QEvent::MouseButtonRelease, at_x(280), Qt::NoButton);
  EXPECT_EQ(released, std::vector<int>{0});
  send_mouse(panes[1], QEvent::MouseMove, panes[1]->mapToGlobal(QPoint(40, 10)), Qt::LeftButton);
  EXPECT_EQ(panes[1]->moves, 2) << "the filter is gone with the drag";
}

TEST_F(SashDragTest, TheWholeDeliveryRoadOfTheWindowSystemWorksAndLeavesNoGrabBehind) {
  // Through the platform's input queue, as a real mouse would come.
  QWidget* handle = paned->handle(2);
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, handle->rect().center());
  ASSERT_TRUE(drag->active());
  // The container and the splitter share their origin, so 720 is also the splitter's x. The
  // expected position, 720 less the handle's centre, lies between 654 and 746, so clamping cannot
  // hide a wrong offset.
  QTest::mouseRelease(&container, Qt::LeftButton, Qt::NoModifier, QPoint(720, 100));
  EXPECT_FALSE(drag->active());
  EXPECT_EQ(position(1), 720 - handle->rect().center().x()) << "the pointer offset keeps the divider under the pointer";
  // A later click on a pane reaches the pane.
  QTest::mouseClick(panes[0], Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(panes[0]->presses, 1);
}

// Deleting the splitter also deletes its handles, so no event can be sent to them and motion is
// called directly. The overlay must outlive the splitter, as it is still read afterwards, and no
// release may be reported for a divider that is gone.
TEST_F(SashDragTest, APanedWindowDestroyedDuringADragEndsItAtTheNextMotion) {
  send_mouse(paned->handle(1), QEvent::MouseButtonPress, handle_centre(0), Qt::LeftButton);
  ASSERT_TRUE(drag->active());
  delete paned;
  drag->motion(QPoint(100, 100));
  EXPECT_FALSE(drag->active());
  EXPECT_FALSE(drag->overlay()->isVisible());
  EXPECT_TRUE(released.empty());
}

TEST_F(WindowTest, AMainDividerDragMovesOnceAndMarksTheLayoutAsTheUsers) {
  auto& w = make_window();
  advance_to(800);  // revealed, dividers placed
  ASSERT_NE(w.sash_drag(), nullptr);
  // Wide enough for the first divider to move (250 + 400 + 250 and two
  // dividers is 908).
  w.showNormal();
  w.resize(1600, 900);
  // Handles the pending layout requests at once, so that the width and the positions read below
  // belong to the new window size.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  PanedSplitter* paned = w.main_paned;
  ASSERT_GE(paned->width(), 1000);
  QWidget* handle = paned->handle(1);
  const int before = paned->sash_positions_now()[0];
  // Used for both drags: the cancelled one leaves the divider in place, so this point still lies
  // on the handle.
  const QPoint start = handle->mapToGlobal(handle->rect().center());

  // Escape first: nothing changes.
  send_mouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
  send_mouse(handle, QEvent::MouseMove, start + QPoint(40, 0), Qt::LeftButton);
  press_escape(w.editor_text);
  send_mouse(handle, QEvent::MouseButtonRelease, start + QPoint(40, 0), Qt::NoButton);
  EXPECT_EQ(paned->sash_positions_now()[0], before);
  EXPECT_FALSE(w.divider_positions_user_modified());

  send_mouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
  send_mouse(handle, QEvent::MouseMove, start + QPoint(40, 0), Qt::LeftButton);
  // Until the release only the overlay has moved, which is why the position is read once before it
  // and once after.
  EXPECT_EQ(paned->sash_positions_now()[0], before);
  EXPECT_EQ(w.sash_drag()->overlay()->parentWidget(), w.main_container);
  send_mouse(handle, QEvent::MouseButtonRelease, start + QPoint(40, 0), Qt::NoButton);
  EXPECT_EQ(paned->sash_positions_now()[0], before + 40);
  EXPECT_TRUE(w.divider_positions_user_modified());
}

}  // namespace
}  // namespace zelo::test::window
