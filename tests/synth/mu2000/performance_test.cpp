// Performance mode: the performance channel, received performance records
// and the recall of a stored performance into parts 1-4.
#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/engine/native_engine.h"
#include "tests/support/mu2000_roms.h"

namespace {

using zar2000::native_engine;
using Bytes = std::vector<uint8_t>;

constexpr int kRecord = 244;
constexpr int kOnByte = 17;  // bit 6: the part plays

// A performance whose every byte is `fill`, with parts 1-4 on as `on_mask`.
Bytes performance(uint8_t fill, int on_mask) {
  Bytes record(kRecord, fill);
  for (int p = 0; p < 4; ++p) record[36 * p + kOnByte] = ((on_mask >> p) & 1) ? 0x40 : 0x00;
  return record;
}

std::unique_ptr<native_engine> loaded_engine() {
  mu2000_roms::Program program;
  program.performance(0, 3, performance(0xA3, 0xF)).performance(1, 3, performance(0xB3, 0x5));
  program.performance(0, 99, performance(0xA9, 0xF)).performance(0, 0, performance(0xA0, 0xF));
  mu2000::Roms roms = mu2000_roms::rom_set(std::move(program));
  auto engine = std::make_unique<native_engine>();
  const std::vector<uint8_t>* waves[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
  EXPECT_TRUE(engine->load(std::move(roms.program), waves));
  return engine;
}

TEST(PerformanceBulk, StoresItsListedBlocksAndIgnoresTheRest) {
  auto engine = loaded_engine();
  struct Case {
    int hh, mm, count, number;
    int stored_at;  // -1: ignored
  };
  const Case cases[] = {
      {0x30, 0x00, 34, 7, 0},   {0x33, 0x00, 34, 7, 108}, {0x31, 0x30, 2, 7, 70},   {0x40, 0x00, 24, 7, 144},
      {0x40, 0x20, 40, 7, 168}, {0x40, 0x70, 6, 7, 208},  {0x50, 0x00, 15, 7, 214}, {0x51, 0x00, 15, 7, 229},
      {0x30, 0x00, 33, 8, -1},  {0x34, 0x00, 34, 8, -1},  {0x40, 0x10, 24, 8, -1},  {0x52, 0x00, 15, 8, -1},
      {0x30, 0x00, 34, 100, -1},
  };
  for (const Case& c : cases) {
    const Bytes before = engine->performance_bank;
    const Bytes data(size_t(c.count), uint8_t(0xC0 + c.count));
    engine->performance_bulk(c.hh, c.mm, c.number, data.data(), c.count);
    Bytes expected = before;
    if (c.stored_at >= 0) {
      std::copy(data.begin(), data.end(), expected.begin() + c.number * kRecord + c.stored_at);
    }
    EXPECT_EQ(engine->performance_bank, expected) << std::hex << c.hh << " " << c.mm << std::dec << " x" << c.count;
  }

  native_engine unloaded;  // no bank copy yet: nothing to store into or recall from
  const Bytes data(34, 1);
  unloaded.performance_bulk(0x30, 0x00, 0, data.data(), 34);
  EXPECT_TRUE(unloaded.performance_bank.empty());
  unloaded.recall_performance(1, 0);
  EXPECT_EQ(unloaded.performance_change_count, 0);
}

TEST(PerformanceRecall, LoadsFromItsBankAndMutesThePartsThatAreOff) {
  auto engine = loaded_engine();
  struct Case {
    int bank, number;
    uint8_t first_byte;
    uint64_t mute;
  };
  const Case cases[] = {
      {0, 3, 0xA3, 0x0},    // the preset block
      {1, 3, 0xB3, 0xA},    // the user store (parts 2 and 4 off)
      {7, 3, 0xB3, 0xA},    // any other bank: the ROM's user block
      {0, 150, 0xA9, 0x0},  // numbers are clamped
      {0, -4, 0xA0, 0x0},
  };
  int changes = 0;
  for (const Case& c : cases) {
    const uint32_t seed = engine->grid_seed;
    engine->recall_performance(c.bank, c.number);
    EXPECT_EQ(engine->performance_record[0], c.first_byte) << c.bank << "/" << c.number;
    EXPECT_EQ(engine->part_mute, c.mute) << c.bank << "/" << c.number;
    EXPECT_EQ(engine->performance_bank_selected, c.bank);
    EXPECT_EQ(engine->performance_change_count, ++changes);
    EXPECT_EQ(engine->grid_seed, (seed + 441) % 1764);  // one quarter step
    EXPECT_EQ(engine->performance_hold, 0);
  }

  // The user store answers bank 1 once a bulk dump changed it; the ROM's
  // user block stays behind other banks.
  const Bytes part(34, 0x77);
  engine->performance_bulk(0x30, 0x00, 3, part.data(), 34);
  engine->recall_performance(1, 3);
  EXPECT_EQ(engine->performance_record[0], 0x77);
  engine->recall_performance(2, 3);
  EXPECT_EQ(engine->performance_record[0], 0xB3);
}

TEST(PerformanceRecall, AnEditedRecordIsKeptForCompare) {
  auto engine = loaded_engine();
  engine->recall_performance(0, 3);
  EXPECT_EQ(engine->compare_held, 0);
  engine->set_performance_part_silence(0x6);
  EXPECT_EQ(engine->performance_edited, 1);
  EXPECT_EQ(engine->performance_record[kOnByte] & 0x40, 0x40);
  EXPECT_EQ(engine->performance_record[36 + kOnByte] & 0x40, 0);
  EXPECT_EQ(engine->performance_record[72 + kOnByte] & 0x40, 0);
  engine->recall_performance(0, 99);
  EXPECT_EQ(engine->compare_held, 1);
  EXPECT_EQ(engine->compare_number, 3);
  EXPECT_EQ(engine->performance_compare[0], 0xA3);
  EXPECT_EQ(engine->performance_compare[36 + kOnByte] & 0x40, 0);
  EXPECT_EQ(engine->performance_edited, 0);
}

TEST(PerformanceChannel, TakesOnlyItsEventsInPerformanceMode) {
  auto engine = loaded_engine();
  engine->set_performance_channel(0x02);
  EXPECT_EQ(engine->performance_channel, 2);
  using event = native_engine::event;
  const event program_change{0, 3, 0x02, {3, 0}, 0, 0};
  EXPECT_FALSE(engine->performance_event(program_change));  // not in performance mode

  engine->performance_mode = 1;
  struct Case {
    event e;
    bool taken;
  };
  const Case cases[] = {
      {{0, 2, 0x02, {0, 2}, 0, 0}, true},   // bank select: user bank
      {program_change, true},
      {{0, 2, 0x02, {7, 90}, 0, 0}, true},  // performance volume
      {{0, 2, 0x02, {10, 30}, 0, 0}, true}, // performance pan
      {{0, 2, 0x02, {74, 70}, 0, 0}, true}, // cutoff offset of all four parts
      {{0, 2, 0x02, {1, 70}, 0, 0}, false}, // modulation goes to the parts
      {{0, 2, 0x02, {0, 3}, 0, 0}, false},
      {{0, 3, 0x03, {3, 0}, 0, 0}, false},  // another channel
      {{0, 1, 0x02, {60, 100}, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine->performance_event(c.e), c.taken) << int(c.e.kind) << " " << int(c.e.data[0]);
  }
  EXPECT_EQ(engine->performance_bank_selected, 1);
  EXPECT_EQ(engine->performance_record[0], 0xB3);  // program 3 of the user bank
  EXPECT_EQ(engine->performance_volume, 90);
  EXPECT_EQ(engine->performance_pan, 30);
}

TEST(PerformanceFields, PartParametersHaveTheirBytes) {
  native_engine engine;
  struct Case {
    int group, address, byte;
  };
  const Case cases[] = {{0x08, 0x08, 4}, {0x08, 0x0E, 7}, {0x08, 0x1C, 22}, {0x08, 0x77, 32},
                        {0x0A, 0x20, 33}, {0x08, 0x0B, -1}, {0x08, 0x20, -1}, {0x0A, 0x08, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(engine.performance_part_offset(c.group, c.address), c.byte) << std::hex << c.group << " " << c.address;
  }
}

}  // namespace
