#include "host/window_edges.h"

namespace tavin::host {

WindowEdge window_edge_at(double x, double y, int width, int height, int border, int corner) {
  if (border <= 0 || width <= 0 || height <= 0) return WindowEdge::kNone;
  if (!(x >= 0 && y >= 0 && x < width && y < height)) return WindowEdge::kNone;  // also NaN
  // -1, 0 or 1: before, between or after the zones of `size` at either end;
  // where both ends' zones overlap, the nearer end.
  const auto side = [](double at, int length, int size) {
    const bool low = at < size;
    const bool high = at >= length - size;
    if (low && high) return at < length / 2.0 ? -1 : 1;
    return low ? -1 : high ? 1 : 0;
  };
  int horizontal = side(x, width, border);
  int vertical = side(y, height, border);
  if (horizontal == 0 && vertical == 0) return WindowEdge::kNone;
  // On a side's band the corners reach further along it.
  if (vertical != 0 && horizontal == 0) horizontal = side(x, width, corner);
  if (horizontal != 0 && vertical == 0) vertical = side(y, height, corner);
  static constexpr WindowEdge kEdges[3][3] = {
      {WindowEdge::kNorthWest, WindowEdge::kNorth, WindowEdge::kNorthEast},
      {WindowEdge::kWest, WindowEdge::kNone, WindowEdge::kEast},
      {WindowEdge::kSouthWest, WindowEdge::kSouth, WindowEdge::kSouthEast},
  };
  return kEdges[vertical + 1][horizontal + 1];
}

std::string_view resize_cursor_name(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kNorthWest: return "nw-resize";
    case WindowEdge::kNorth: return "n-resize";
    case WindowEdge::kNorthEast: return "ne-resize";
    case WindowEdge::kWest: return "w-resize";
    case WindowEdge::kEast: return "e-resize";
    case WindowEdge::kSouthWest: return "sw-resize";
    case WindowEdge::kSouth: return "s-resize";
    case WindowEdge::kSouthEast: return "se-resize";
    case WindowEdge::kNone: break;
  }
  return {};
}

}  // namespace tavin::host
