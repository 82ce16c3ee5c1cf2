// The frameless window's resize band: which side or corner a pointer is on,
// and the pointer shown there. The window has no frame of its own, so the
// host treats a thin band along its border as one.
#pragma once

#include <string_view>

namespace tavin::host {

// The side or corner of the frame that a pointer grabs.
enum class WindowEdge {
  kNone,
  kNorthWest,
  kNorth,
  kNorthEast,
  kWest,
  kEast,
  kSouthWest,
  kSouth,
  kSouthEast,
};

// How far in from the border a press resizes the window: `border` pixels
// along every side, and the corner zones reach `corner` pixels along each
// side so that corners are easier to hit. Only a thin band: the page's own
// controls sit right at the border (the close button in the top right
// corner).
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 12;

// Which edge the point (x, y) of a window `width` by `height` pixels large
// lies on, in window coordinates; kNone inside the band and outside the
// window. On a window thinner than two bands the nearer side wins.
WindowEdge window_edge_at(double x, double y, int width, int height, int border = kResizeBorder,
                          int corner = kResizeCorner);

// The pointer's name for resizing at `edge` ("e-resize", "se-resize", ...);
// empty for kNone.
std::string_view resize_cursor_name(WindowEdge edge);

}  // namespace tavin::host
