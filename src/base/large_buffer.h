// Room for large texts. Past the allocator's reuse ceiling (32 MiB) every
// buffer is mapped anew and its pages are faulted in one 4 KiB page at a
// time, which costs more than writing them; a buffer that large asks for
// 2 MiB pages instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace tavin {

// Makes room for `capacity` bytes in `text`, keeping what it holds.
void reserve_large(std::string& text, std::size_t capacity);

// Makes room for `more` bytes past what `text` holds, doubling as append
// would, so that a text grown a piece at a time stays linear.
inline void reserve_more(std::string& text, std::size_t more) {
  const std::size_t needed = text.size() + more;
  if (needed > text.capacity()) reserve_large(text, std::max(needed, 2 * text.capacity()));
}

// Hands the allocator's free pages back to the system. A command that
// builds and drops a whole workspace's worth of blocks below the reuse
// ceiling (an import, another workspace opened) leaves them free in the
// allocator's heaps, where nothing smaller reuses them all: without this,
// a 1 000 000-row dump imported into a second workspace kept 440 MB where
// the first held 278 MB. Costs up to some tens of milliseconds.
void release_free_memory();

}  // namespace tavin
