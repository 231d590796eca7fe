// Where a divider may go: the clamping bounds shared by the default
// placement, the restore of saved positions and the drag.
#include <gtest/gtest.h>

#include "ui/window/sash_geometry.h"

namespace zelo::ui::window {
namespace {

// The fields are the laid-out span, the requested size, the screen size, the divider width and the
// panes' minimums. The two zeros leave `span` as the size that counts.
PanedGeometry columns(int span) { return PanedGeometry{span, 0, 0, 4, {250, 400, 250}}; }

// The lower bound is the sum of the minimums and dividers before the divider; the upper bound is
// the span less the divider itself and all that must fit after it. For divider 0 at 1000 pixels
// that is 1000 - (4 + 400 + 4 + 250) = 342. At 800 the same sum gives 142, below the minimum of
// 250, so the upper bound is raised to the lower one.
TEST(SashGeometry, BoundsTable) {
  struct Row {
    const char* why;
    PanedGeometry g;
    int index;
    std::pair<int, int> bounds;
  };
  const std::vector<Row> rows = {
      {"divider 1 at 1000 px keeps 250 for the chat and 400 for the editor", columns(1000), 1, {654, 746}},
      {"divider 0 at 1000 px: 250 up to S - 658", columns(1000), 0, {250, 342}},
      {"too narrow for every minimum: the divider stays at its lowest", columns(800), 0, {250, 250}},
      {"no panes", PanedGeometry{1000, 0, 0, 4, {}}, 0, {0, 0}},
      {"an index that names no divider", columns(1000), 2, {0, 0}},
      {"a negative index", columns(1000), -1, {0, 0}},
      {"before layout the screen size counts", PanedGeometry{1, 300, 1920, 4, {250, 400, 250}}, 1, {654, 1666}},
      {"before layout the requested size counts when larger", PanedGeometry{0, 2000, 1920, 4, {250, 400, 250}}, 1,
       {654, 1746}},
      {"negative minimums count as 0, a handle below 1 as 1", PanedGeometry{100, 0, 0, 0, {-5, 10}}, 0, {0, 89}},
      {"stacked panes: explorer over terminal", PanedGeometry{900, 0, 0, 4, {150, 150}}, 0, {150, 746}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(sash_bounds(row.g, row.index), row.bounds);
  }
}

TEST(SashGeometry, DefaultsOnA1000PixelRowLandAt306And746) {
  const PanedGeometry g = columns(1000);
  // Three zero sizes share 1000 - 8 = 992 pixels as 330, 330 and 332.
  std::vector<int> sizes = fit_sizes_to_span({0, 0, 0}, 4, effective_span(g));
  sizes = sizes_with_sash_at(sizes, 4, 0, clamp_sash_position(g, 0, 306));
  // 1387 is clamped to 746, so the middle pane gets 746 - 306 - 4 = 436 and the last one the
  // remaining 250.
  sizes = sizes_with_sash_at(sizes, 4, 1, clamp_sash_position(g, 1, 1387));
  EXPECT_EQ(sash_positions(sizes, 4), (std::vector<int>{306, 746}));
  EXPECT_EQ(sizes, (std::vector<int>{306, 436, 250}));
}

TEST(SashGeometry, OutlandishPositionsClampWithoutOverflow) {
  const PanedGeometry g = columns(1000);
  for (int position : {-1000000, -1, 0, 5000, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(position);
    const int clamped = clamp_sash_position(g, 1, position);
    EXPECT_GE(clamped, 654);
    EXPECT_LE(clamped, 746);
    // The raw position is passed on purpose: this function must keep the sizes from going negative
    // without the clamp above.
    const auto sizes = sizes_with_sash_at({330, 330, 332}, 4, 1, position);
    for (int s : sizes) EXPECT_GE(s, 0);
    EXPECT_EQ(sizes[1] + sizes[2], 662) << "only the two panes beside the divider change";
  }
  // Adding any two of these values overflows a 32-bit int, so the bounds need wider arithmetic;
  // only their order is checked.
  const PanedGeometry huge{INT32_MAX, 0, 0, INT32_MAX, {INT32_MAX, INT32_MAX}};
  const auto [low, high] = sash_bounds(huge, 0);
  EXPECT_LE(low, high);
}

TEST(SashGeometry, SizesFitTheSpan) {
  EXPECT_EQ(fit_sizes_to_span({306, 436, 250}, 4, 1000), (std::vector<int>{306, 436, 250})) << "already fitting";
  EXPECT_EQ(fit_sizes_to_span({100, 100}, 4, 404), (std::vector<int>{200, 200})) << "scaled";
  // 100 less two dividers leaves 92, which is 30 for each pane and 2 over.
  EXPECT_EQ(fit_sizes_to_span({0, 0, 0}, 4, 100), (std::vector<int>{30, 30, 32})) << "even, remainder last";
  EXPECT_EQ(fit_sizes_to_span({}, 4, 100), std::vector<int>{});
  EXPECT_EQ(sizes_with_sash_at({10, 10}, 4, 5, 3), (std::vector<int>{10, 10})) << "no such divider";
}

}  // namespace
}  // namespace zelo::ui::window
