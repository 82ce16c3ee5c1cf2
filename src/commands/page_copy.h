// What the page holds of the open workspace, as its bridge message says.
#pragma once

#include <cstdint>
#include <optional>

namespace tavin {

// The generation of the workspace that the page's copy is of (0: none yet).
// The page's bridge puts it beside the command and its arguments, so that
// every command that answers a snapshot can answer in the page's own form
// (commands/page_snapshot.h); a caller that says nothing gets the snapshot
// in its whole-text form.
struct PageCopy {
  std::optional<std::uint64_t> generation;
};

}  // namespace tavin
