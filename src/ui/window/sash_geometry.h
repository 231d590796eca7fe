#pragma once
// Where a divider (sash) of a paned layout may go, and how a divider
// position becomes pane sizes. Pure functions, shared by the default
// placement, the restore of saved positions and the divider drag.
//
// Positions are whole pixels along the paned window's axis, measured from
// its leading edge to the leading edge of the divider. Pane i is followed by
// divider i, so with sizes s0..s(n-1) and handle width w divider i sits at
// s0 + ... + si + i*w.
#include <utility>
#include <vector>

namespace zelo::ui::window {

struct PanedGeometry {
  int span = 0;            // the paned window's width (horizontal) or height (vertical) now
  int requested_span = 0;  // its size hint along the axis
  int screen_span = 0;     // the screen's size along the axis
  int handle_width = 4;    // divider width; below 1 counts as 1
  std::vector<int> minimums;  // each pane's minimum size along the axis; below 0 counts as 0
};

// The span the bounds use: the current span, or, before the paned window is
// laid out (span 1 or less), the larger of its requested size and the
// screen's when that is more than 1.
int effective_span(const PanedGeometry& geometry);

// (lowest, highest) position of divider `index`: lowest keeps every pane
// before it at its minimum, highest every pane after it (never below
// lowest). No panes, or an index that names no divider, give (0, 0).
std::pair<int, int> sash_bounds(const PanedGeometry& geometry, int index);

// `position` clamped into the divider's bounds.
int clamp_sash_position(const PanedGeometry& geometry, int index, int position);

// Divider positions of pane sizes.
std::vector<int> sash_positions(const std::vector<int>& sizes, int handle_width);

// Sizes that fill `span` with the dividers between them: kept when they do
// already, scaled in proportion when they hold any size, else split evenly
// (the last pane takes what rounding leaves).
std::vector<int> fit_sizes_to_span(std::vector<int> sizes, int handle_width, int span);

// Pane sizes after moving divider `index` to `position`: the panes on each
// side of it take up the difference; the others keep their sizes. Sizes never
// go below 0. An index that names no divider leaves the sizes unchanged.
std::vector<int> sizes_with_sash_at(std::vector<int> sizes, int handle_width, int index, int position);

}  // namespace zelo::ui::window
