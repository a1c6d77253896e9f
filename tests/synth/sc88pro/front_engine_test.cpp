// The SC-88Pro front with its engine: creation over the synthetic ROM set, a
// fixed ten-second MIDI script whose output is pinned by hash, and no
// allocation while it plays, in one story.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "synth/sc88pro/sc88.h"
#include "synth/sc88pro/sc88_module.h"
#include "synth/sc88pro/synth.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/sc88pro_rom.h"

namespace {

struct Event {
  int atMs;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> gs(uint32_t address, std::vector<uint8_t> data) {
  return gs88::gsDataSetMessage(address, data, 0x10);
}

// Melodic and drum programs, notes, controllers, bend, an NRPN, a user tone,
// a combination that changes tone, then the double-module mode with module
// B's part 1 moved to port A.
std::vector<Event> script() {
  return {
      {0, gs(0x40007F, {0})},
      {10, {0xC0, 1}},
      {10, {0xC1, 3}},
      {10, {0xB0, 7, 100}},
      {10, {0xB0, 10, 30}},
      {10, {0xC9, 8}},
      {50, {0x90, 60, 100}},
      {50, {0x90, 67, 80}},
      {50, {0x99, 36, 127}},
      {400, {0xE0, 0x00, 0x50}},
      {400, {0xB0, 1, 64}},
      {600, {0xB0, 99, 0x01}},
      {600, {0xB0, 98, 0x20}},
      {600, {0xB0, 6, 30}},
      {800, {0x80, 60, 0}},
      {800, {0x80, 67, 0}},
      {800, {0x89, 36, 0}},
      {1000, gs(0x200205, {0})},
      {1000, {0xB2, 0, 64}},
      {1000, {0xC2, 5}},
      {1000, {0x92, 72, 100}},
      {1500, {0x91, 64, 100}},
      {2800, {0x91, 67, 100}},
      {3000, {0x81, 64, 0}},
      {3000, {0x81, 67, 0}},
      {3000, {0x82, 72, 0}},
      {3500, gs(0x00007F, {1})},
      {3600, gs(0x000111, {0})},
      {3700, {0x90, 60, 100}},
      {3700, {0x99, 38, 100}},
      {4500, {0xE0, 0x7F, 0x7F}},
      {6000, {0xB0, 123, 0}},
      {6000, {0xB9, 123, 0}},
  };
}

uint64_t fnv1a(const std::vector<int16_t>& samples) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int16_t s : samples) {
    for (int shift : {0, 8}) {
      hash ^= uint8_t(uint16_t(s) >> shift);
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

// Each test leaves no engine behind, so the tests run in any order and any
// number of times in one process.
class Sc88FrontEngine : public ::testing::Test {
 protected:
  void TearDown() override { sc88::default_module().destroy(); }
};

TEST_F(Sc88FrontEngine, CreatesPlaysAFixedScriptAndAllocatesNothing) {
  EXPECT_FALSE(sc88::ready());
  const char* error = "";
  ASSERT_TRUE(sc88::create(sc88pro_rom::synthRoms(), error)) << error;
  EXPECT_TRUE(sc88::ready());
  EXPECT_EQ(sc88::voice_count(), 64);
  EXPECT_EQ(sc88::voices_in_use(), 0);

  // 100 frames: 96 + 3 from the engine, the last one silence; 2 frames:
  // silence and no engine frame.
  const uint8_t note[] = {0x90, 60, 100}, off[] = {0x80, 60, 0};
  sc88::midi(note, 3);
  EXPECT_GT(sc88::voices_in_use(), 0);
  std::vector<int16_t> out(2 * 100 + 2, int16_t(77));
  sc88::render(out.data(), 100);
  bool heard = false;
  for (int i = 0; i < 2 * 99; ++i) heard = heard || out[size_t(i)] != 0;
  EXPECT_TRUE(heard);
  EXPECT_EQ(out[198], 0);
  EXPECT_EQ(out[199], 0);
  EXPECT_EQ(out[200], 77);
  sc88::render(out.data(), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[size_t(i)], 0);
  sc88::midi(off, 3);

  // Ten seconds at 48 kHz in the host's steps of 96 frames.
  const std::vector<Event> events = script();
  std::vector<int16_t> all(2 * 480000);
  size_t next = 0;
  allocation_counter::Scope scope;
  for (int frame = 0; frame < 480000; frame += 96) {
    while (next < events.size() && events[next].atMs * 48 <= frame) {
      sc88::midi(events[next].bytes.data(), unsigned(events[next].bytes.size()));
      ++next;
    }
    sc88::render(all.data() + 2 * frame, 96);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(sc88::ready());
  bool sounded = false;
  for (int16_t s : all) sounded = sounded || s != 0;
  EXPECT_TRUE(sounded);
  EXPECT_EQ(fnv1a(all), 0x02947B5B8B09B884ull);
}

}  // namespace
