#include "base/large_buffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace tavin {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the allocator reuses freed memory, already faulted in.
constexpr std::size_t kLarge = std::size_t{32} << 20;

}  // namespace

void reserve_large(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  if (capacity < kLarge) {
    text.reserve(capacity);
    return;
  }
  // A new block, advised before anything is copied into it: the copy is
  // what faults its pages in.
  std::string grown;
  grown.reserve(capacity);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(grown.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + grown.capacity()) & ~(kHugePage - 1);
  // Only a hint: where the kernel has no huge page to give, 4 KiB pages
  // serve as before.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  grown.append(text);
  text.swap(grown);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tavin
