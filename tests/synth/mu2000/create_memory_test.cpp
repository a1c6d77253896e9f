// Running out of memory anywhere while the front builds the module: the
// front says so, keeps nothing half-built, and a later attempt succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "synth/mu2000/mu2000.h"
#include "tests/support/mu2000_roms.h"

namespace {

// Allocations left before operator new throws; negative: no limit.
std::atomic<long> allocations_left{-1};

void* allocate(std::size_t size, std::size_t alignment) {
  long left = allocations_left.load();
  while (left >= 0) {
    if (left == 0) throw std::bad_alloc();
    if (allocations_left.compare_exchange_weak(left, left - 1)) break;
  }
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// Every allocation of `create` in turn is the one that fails, until the
// budget is large enough for the whole module.
TEST(Mu2000CreateMemory, EachFailedAllocationGivesTheMemoryTextAndBuildsNothing) {
  int failures = 0;
  for (long budget = 0; budget < 100000; ++budget) {
    mu2000::Roms roms = mu2000_roms::rom_set();
    const char* error = "";
    allocations_left = budget;
    const bool built = mu2000::create(std::move(roms), error);
    allocations_left = -1;
    if (built) break;
    ++failures;
    ASSERT_EQ(std::string(error), "not enough memory for the mu2000 engine") << "budget " << budget;
    ASSERT_FALSE(mu2000::ready()) << "budget " << budget;
    mu2000::Lcd lcd;
    ASSERT_FALSE(mu2000::lcd(lcd));
  }
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(mu2000::ready());
  std::vector<int16_t> out(2 * 64);
  mu2000::render(out.data(), 64);
}

}  // namespace
