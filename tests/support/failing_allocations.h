// Allocations that fail as running out of memory does: this header replaces
// the global allocation functions of the test program that includes it (in
// exactly one of its source files), so that any single allocation from a
// threshold on throws std::bad_alloc. The threshold normally lies far above
// what a test needs, so that a file too large to hold fails alike on every
// machine, whatever its memory; a test lowers it for a while with
// FailingAllocations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tavin::testing {

inline constexpr std::size_t kMoreThanAnyTestNeeds = std::size_t{4} << 30;

inline std::atomic<std::size_t> g_fail_allocations_from{kMoreThanAnyTestNeeds};

// How many allocations are to pass before the one that fails; below zero,
// none is counted.
inline std::atomic<long long> g_allocations_before_failure{-1};
inline std::atomic<bool> g_counted_failure_made{false};

inline void* allocate_or_throw(std::size_t size) {
  if (size >= g_fail_allocations_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (g_allocations_before_failure.load(std::memory_order_relaxed) >= 0 &&
      g_allocations_before_failure.fetch_sub(1) == 0) {
    g_counted_failure_made = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

inline void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate_or_throw(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// While in scope, every allocation of `from` bytes or more fails; from 1 on,
// every allocation does.
class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t from) : previous_(g_fail_allocations_from.exchange(from)) {}
  ~FailingAllocations() { g_fail_allocations_from = previous_; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

 private:
  std::size_t previous_;
};

// While in scope, the allocation numbered `passing` from now on (0: the
// next one) fails, once; every other allocation is served. Stepping
// `passing` from 0 until failed() stays false makes each allocation of a
// piece of work fail in turn.
class FailingAllocationAt {
 public:
  explicit FailingAllocationAt(long long passing) {
    g_counted_failure_made = false;
    g_allocations_before_failure = passing;
  }
  ~FailingAllocationAt() { g_allocations_before_failure = -1; }
  FailingAllocationAt(const FailingAllocationAt&) = delete;
  FailingAllocationAt& operator=(const FailingAllocationAt&) = delete;

  // Whether the allocation failed yet.
  bool failed() const { return g_counted_failure_made; }
};

}  // namespace tavin::testing

// The aligned forms stay the library's; they pair only with each other.
void* operator new(std::size_t size) { return tavin::testing::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return tavin::testing::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return tavin::testing::allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return tavin::testing::allocate_or_null(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
