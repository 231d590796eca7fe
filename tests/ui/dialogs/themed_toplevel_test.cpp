/*
 * Checks the size limits, title, content frame and placement of ThemedToplevel. Most tests read
 * geometry from a dialog that was never shown; only the last one calls show_modal(), which places
 * the dialog as well as showing it.
 */
#include "ui/dialogs/themed_toplevel.h"

#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using zelo::ui::dialogs::ThemedToplevel;

TEST(ThemedToplevel, MinimumSizeIsCappedAt360By220) {
  // Each axis is capped on its own, as the smaller of the requested size and 360 or 220. For 400
  // by 180 that gives 360 by 180.
  const struct {
    int w, h;
    QSize minimum;
  } cases[] = {
      {300, 150, {300, 150}},
      {800, 600, {360, 220}},
      {400, 180, {360, 180}},  // narrow axes keep their own size
  };
  for (const auto& c : cases) {
    ThemedToplevel dialog(nullptr, "t", c.w, c.h);
    EXPECT_EQ(dialog.minimumSize(), c.minimum) << c.w << "x" << c.h;
    EXPECT_EQ(dialog.size(), QSize(c.w, c.h));
  }
  // With both flags false the minimum and maximum equal the requested size, so the cap of 360 by
  // 220 does not apply.
  ThemedToplevel fixed(nullptr, "t", 420, 180, {}, {false, false});
  EXPECT_EQ(fixed.minimumSize(), QSize(420, 180));
  EXPECT_EQ(fixed.maximumSize(), QSize(420, 180));
}

TEST(ThemedToplevel, TitleAndContentFrame) {
  ThemedToplevel dialog(nullptr, "First", 500, 300);
  EXPECT_EQ(dialog.title(), "First");
  dialog.title("Second");
  EXPECT_EQ(dialog.title(), "Second");
  EXPECT_EQ(dialog.windowTitle(), "Second");
  ASSERT_NE(dialog.content_frame, nullptr);
  EXPECT_EQ(dialog.content_frame->parentWidget(), &dialog);
  EXPECT_FALSE(dialog.windowIcon().isNull());
  EXPECT_FALSE(dialog.isVisible());  // built hidden
}

TEST(ThemedToplevel, CentringClampsToTheParentsTopLeft) {
  QWidget parent;
  parent.setGeometry(100, 80, 600, 400);
  ThemedToplevel small(&parent, "s", 400, 200);
  small.center_on_parent();
  // The offset is half the spare room on each axis: (600 - 400) / 2 and (400 - 200) / 2, both 100.
  EXPECT_EQ(small.pos(), parent.frameGeometry().topLeft() + QPoint(100, 100));
  // Wider and taller than the parent: at its left and top edges.
  ThemedToplevel large(&parent, "l", 900, 700);
  // Plain centring would give offsets of -150 on both axes; they are clamped to 0.
  large.center_on_parent();
  EXPECT_EQ(large.pos(), parent.frameGeometry().topLeft());
  // Another target than the parent.
  QWidget other;
  other.setGeometry(300, 300, 800, 600);
  small.center_on_parent(&other);
  // The spare room is 400 on both axes, which gives an offset of 200 from the target's corner, not
  // the parent's.
  EXPECT_EQ(small.pos(), QPoint(300 + 200, 300 + 200));
}

TEST(ThemedToplevel, WithoutAParentItOpensAtTheScreenCentre) {
  ThemedToplevel dialog(nullptr, "d", 400, 200);
  dialog.show_modal();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(dialog.pos(), QPoint(area.x() + (area.width() - 400) / 2, area.y() + (area.height() - 200) / 2));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());  // no grab: callers that block set it themselves
}

}  // namespace
