// Running out of memory anywhere while the front builds the module: the
// front says so, keeps nothing half-built, and a later attempt succeeds.
#include <gtest/gtest.h>

#include <string>

#include "synth/mu2000/mu2000.h"
#include "synth/mu2000/mu2000_module.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/mu2000_roms.h"

namespace {

// Every allocation of `create` in turn is the one that fails, until the
// budget is large enough for the whole module.
// Each test leaves no module behind, so the tests run in any order and any
// number of times in one process.
class Mu2000CreateMemory : public ::testing::Test {
 protected:
  void TearDown() override { mu2000::default_module().destroy(); }
};

TEST_F(Mu2000CreateMemory, EachFailedAllocationGivesTheMemoryTextAndBuildsNothing) {
  int failures = 0;
  for (long budget = 0; budget < 100000; ++budget) {
    mu2000::Roms roms = mu2000_roms::rom_set();
    const char* error = "";
    allocation_counter::failAfter(budget);
    const bool built = mu2000::create(std::move(roms), error);
    allocation_counter::failAfter(-1);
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
