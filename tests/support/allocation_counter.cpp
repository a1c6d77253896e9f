/*
 * Replaces every global operator new and delete in the program it is linked into. Memory comes
 * from malloc, or from aligned_alloc for over-aligned requests, and every delete form passes the
 * pointer to free. Each request is counted on the calling thread before a budget shared by all
 * threads is checked. Once the budget is spent, the throwing forms throw std::bad_alloc and the
 * nothrow forms return null. The allocation_counter functions read the count and set the budget.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Bumped before the budget check, so a request that fails is still counted.
thread_local uint64_t t_allocations = 0;

// Allocations left before they fail; negative: no limit.
std::atomic<long> g_allocations_left{-1};

// Takes one from the budget with a compare-and-swap loop, so two threads racing for the last
// allocation cannot both get it. At 1, one thread swaps it to 0 and succeeds, while the other
// reloads 0 and fails. A negative budget passes without being touched.
bool withinBudget() {
  long left = g_allocations_left.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (g_allocations_left.compare_exchange_weak(left, left - 1)) break;
  }
  return true;
}

void* allocate(std::size_t size, std::size_t alignment) {
  ++t_allocations;
  if (!withinBudget()) return nullptr;
  // malloc(0) may return null, which would be read here as a failed allocation.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes at alignment 64
  // become 128.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace allocation_counter {
uint64_t allocationsOnThisThread() { return t_allocations; }
void failAfter(long allocations) { g_allocations_left = allocations < 0 ? -1 : allocations; }
}  // namespace allocation_counter

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
