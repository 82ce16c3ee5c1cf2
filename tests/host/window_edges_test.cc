/*
 * Tests the mapping from a pointer position to a resize edge and its cursor name. window_edge_at
 * takes x, y, width and height (and, in one call, two more values) and returns a WindowEdge.
 * resize_cursor_name turns that edge into a cursor name, which is empty for kNone. The cases fix
 * the band width, how far the corners reach, the open right and bottom bounds, and how a small
 * window is split between its sides.
 */
#include "host/window_edges.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavin::host {
namespace {

TEST(WindowEdgesTest, ResizeEdgesAreAThinBandWithLongerCorners) {
  struct Case {
    double x, y;
    WindowEdge edge;
    const char* cursor;
  };
  // A 1000 by 700 window, a 5 px band, corners 12 px along each side.
  const Case cases[] = {
      {500, 350, WindowEdge::kNone, ""},
      {0, 350, WindowEdge::kWest, "w-resize"},
      {4.9, 350, WindowEdge::kWest, "w-resize"},
      {5, 350, WindowEdge::kNone, ""},
      {994.9, 350, WindowEdge::kNone, ""},
      {995, 350, WindowEdge::kEast, "e-resize"},
      {999.5, 350, WindowEdge::kEast, "e-resize"},
      {500, 0, WindowEdge::kNorth, "n-resize"},
      {500, 5, WindowEdge::kNone, ""},
      {500, 695, WindowEdge::kSouth, "s-resize"},
      {500, 694, WindowEdge::kNone, ""},
      {0, 0, WindowEdge::kNorthWest, "nw-resize"},
      {11, 2, WindowEdge::kNorthWest, "nw-resize"},
      {12, 2, WindowEdge::kNorth, "n-resize"},
      {2, 11, WindowEdge::kNorthWest, "nw-resize"},
      {2, 12, WindowEdge::kWest, "w-resize"},
      {999, 0, WindowEdge::kNorthEast, "ne-resize"},
      {988, 4, WindowEdge::kNorthEast, "ne-resize"},
      {987, 4, WindowEdge::kNorth, "n-resize"},
      {996, 11, WindowEdge::kNorthEast, "ne-resize"},
      {996, 12, WindowEdge::kEast, "e-resize"},
      {0, 699, WindowEdge::kSouthWest, "sw-resize"},
      {11, 697, WindowEdge::kSouthWest, "sw-resize"},
      {999, 699, WindowEdge::kSouthEast, "se-resize"},
      {988, 697, WindowEdge::kSouthEast, "se-resize"},
      {997, 688, WindowEdge::kSouthEast, "se-resize"},
      {997, 687, WindowEdge::kEast, "e-resize"},
      // Outside the window, or no point at all.
      {-1, 350, WindowEdge::kNone, ""},
      {1000, 350, WindowEdge::kNone, ""},
      {500, 700, WindowEdge::kNone, ""},
      {500, -0.5, WindowEdge::kNone, ""},
      {std::nan(""), 350, WindowEdge::kNone, ""},
  };
  for (const Case& c : cases) {
    // The bands are half-open. x in [0, 5) is west and [995, 1000) is east; y = 695 is already
    // south while 694 is not. Corners reach 12 px along each side, so (11, 2) is north-west and
    // (12, 2) is north.
    const WindowEdge edge = window_edge_at(c.x, c.y, 1000, 700);
    EXPECT_EQ(edge, c.edge) << c.x << "," << c.y;
    // A NaN coordinate, or any point outside [0, width) by [0, height), gives kNone and an empty
    // cursor name.
    EXPECT_EQ(resize_cursor_name(edge), c.cursor) << c.x << "," << c.y;
  }
}

TEST(WindowEdgesTest, ResizeBandLeavesTheCloseButtonToThePage) {
  // The page's close button: 46 by 32 px in the top right corner. Only the
  // band along the window's own border resizes.
  int taken = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 1000 - 46; x < 1000; ++x) {
      // Testing at pixel centres checks each pixel of the 46 by 32 area once.
      const WindowEdge edge = window_edge_at(x + 0.5, y + 0.5, 1000, 700);
      if (edge != WindowEdge::kNone) ++taken;
      // Away from both the right and the top border, no point in the button's area may resize.
      if (x < 1000 - kResizeBorder && y >= kResizeBorder) {
        EXPECT_EQ(edge, WindowEdge::kNone) << x << "," << y;
      }
    }
  }
  // The count is the top strip across 46 columns plus the right strip down 32 rows, less the
  // square where they overlap. For a 5 px band that is 230 + 160 - 25 = 365.
  EXPECT_EQ(taken, 46 * kResizeBorder + 32 * kResizeBorder - kResizeBorder * kResizeBorder);
}

TEST(WindowEdgesTest, ResizeEdgesOfATinyWindowGoToTheNearerSide) {
  // In an 8 by 8 window the bands and corner zones overlap, and each point goes to the corner of
  // its two nearer sides.
  EXPECT_EQ(window_edge_at(1, 1, 8, 8), WindowEdge::kNorthWest);
  EXPECT_EQ(window_edge_at(6, 1, 8, 8), WindowEdge::kNorthEast);
  EXPECT_EQ(window_edge_at(6, 6, 8, 8), WindowEdge::kSouthEast);
  EXPECT_EQ(window_edge_at(1, 6, 8, 8), WindowEdge::kSouthWest);
  // Wide but flat: every point is on the top or bottom band.
  EXPECT_EQ(window_edge_at(500, 2, 1000, 6), WindowEdge::kNorth);
  // In a window 6 px tall, y = 2 is nearer the top and y = 4 nearer the bottom.
  EXPECT_EQ(window_edge_at(500, 4, 1000, 6), WindowEdge::kSouth);
  // An empty window has no edges, and neither does a call whose last two arguments are zero.
  EXPECT_EQ(window_edge_at(0, 0, 0, 0), WindowEdge::kNone);
  EXPECT_EQ(window_edge_at(0, 0, 1000, 700, 0, 0), WindowEdge::kNone);
}

}  // namespace
}  // namespace tavin::host
