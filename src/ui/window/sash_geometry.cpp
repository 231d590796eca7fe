/*
 * Turns pane sizes into divider positions and back, with the limits each divider must respect.
 * Sums are kept in 64 bits and narrowed by to_int at the end, so large sizes saturate instead of
 * overflowing. Negative sizes and minimums count as 0 and a handle counts as at least 1 pixel
 * throughout, which keeps the functions consistent with each other.
 */
#include "ui/window/sash_geometry.h"

#include <algorithm>
#include <cstdint>

namespace zelo::ui::window {
namespace {

int handle_of(const PanedGeometry& g) { return std::max(1, g.handle_width); }
int64_t minimum_of(const PanedGeometry& g, size_t i) { return std::max(0, g.minimums[i]); }

int to_int(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int effective_span(const PanedGeometry& geometry) {
  if (geometry.span > 1) return geometry.span;
  const int fallback = std::max(geometry.requested_span, geometry.screen_span);
  return fallback > 1 ? fallback : geometry.span;
}

std::pair<int, int> sash_bounds(const PanedGeometry& geometry, int index) {
  const auto n = static_cast<int64_t>(geometry.minimums.size());
  if (n == 0 || index < 0 || index >= n - 1) return {0, 0};
  const int64_t w = handle_of(geometry);
  int64_t lowest = static_cast<int64_t>(index) * w;
  for (int64_t k = 0; k <= index; ++k) lowest += minimum_of(geometry, static_cast<size_t>(k));
  int64_t trailing = (n - index - 1) * w;
  for (int64_t k = index + 1; k < n; ++k) trailing += minimum_of(geometry, static_cast<size_t>(k));
  // Minimums 100, 200 and 150 with handle 4 and span 800 give divider 1 the bounds 304 and 646. At
  // span 400 the upper one would be 246, so it is raised to 304; std::clamp needs low not above
  // high.
  const int64_t highest = std::max(lowest, static_cast<int64_t>(effective_span(geometry)) - trailing);
  return {to_int(lowest), to_int(highest)};
}

int clamp_sash_position(const PanedGeometry& geometry, int index, int position) {
  const auto [low, high] = sash_bounds(geometry, index);
  return std::clamp(position, low, high);
}

std::vector<int> sash_positions(const std::vector<int>& sizes, int handle_width) {
  std::vector<int> positions;
  int64_t at = 0;
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    at += std::max(0, sizes[i]);
    // Sizes 200, 300 and 100 with handle 4 give 200 and 504; the last pane has no divider after
    // it.
    positions.push_back(to_int(at + static_cast<int64_t>(i) * std::max(1, handle_width)));
  }
  return positions;
}

std::vector<int> fit_sizes_to_span(std::vector<int> sizes, int handle_width, int span) {
  if (sizes.empty()) return sizes;
  const auto n = static_cast<int64_t>(sizes.size());
  const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(span) - (n - 1) * std::max(1, handle_width));
  int64_t total = 0;
  for (int& s : sizes) {
    s = std::max(0, s);
    total += s;
  }
  if (total == room) return sizes;
  int64_t used = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t share = total > 0 ? sizes[i] * room / total : room / n;
    // Shares round down, so the last pane gets the rest: sizes 1, 1 and 1 in a room of 100 become
    // 33, 33 and 34.
    sizes[i] = to_int(i + 1 < n ? share : room - used);
    used += share;
  }
  return sizes;
}

std::vector<int> sizes_with_sash_at(std::vector<int> sizes, int handle_width, int index, int position) {
  const auto n = static_cast<int>(sizes.size());
  if (index < 0 || index >= n - 1) return sizes;
  for (int& s : sizes) s = std::max(0, s);
  const int64_t w = std::max(1, handle_width);
  int64_t before = static_cast<int64_t>(index) * w;
  for (int k = 0; k < index; ++k) before += sizes[k];
  const int64_t pair = static_cast<int64_t>(sizes[index]) + sizes[index + 1];
  // The two neighbours share a fixed sum, so the total never changes. With sizes 200, 300 and 100,
  // handle 4 and divider 1 moved to 454, the pane starts at 204 and the pair holds 400, which
  // gives 200, 250 and 150.
  const int64_t first = std::clamp<int64_t>(static_cast<int64_t>(position) - before, 0, pair);
  sizes[index] = to_int(first);
  sizes[index + 1] = to_int(pair - first);
  return sizes;
}

}  // namespace zelo::ui::window
