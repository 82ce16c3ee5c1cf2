// What the page holds and shows, as its bridge message says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavin {

// What the grid shows: the selected table ("" for none), the search text
// exactly as typed and the display limit.
struct PageView {
  std::string table;
  std::string search;
  std::uint64_t limit = 50;

  bool operator==(const PageView&) const = default;
};

// The page's bridge puts these beside the command and its arguments, so
// that every command that answers a snapshot answers with the page's view
// (commands/page_snapshot.h); a caller that says nothing gets the snapshot
// in its whole-text form.
struct PageCopy {
  // The generation of the workspace the page holds the asked view of
  // (0: none).
  std::optional<std::uint64_t> generation;
  // The view the page asks for.
  std::optional<PageView> view;

  bool page_form() const { return generation.has_value() || view.has_value(); }
};

}  // namespace tavin
