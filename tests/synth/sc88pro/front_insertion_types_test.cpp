// Every insertion type through the SC-88Pro front, as a sequencer reaches
// them: a GS reset, the system reverb, chorus and delay macros, then each of
// the 65 types chosen by its GS message with part 1 assigned, two of its
// parameters set and a short chord played on it. The 48 kHz output is pinned
// by hash (portable, so AArch64 must agree bit for bit), and every type's
// stretch must sound.
//
// YANTU_SC88PRO_TYPES_WAV names a file to write the output to as a WAV, for
// listening when the hash has to be set again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth/sc88pro/sc88.h"
#include "synth/sc88pro/sc88_module.h"
#include "synth/sc88pro/synth.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/fnv1a.h"
#include "tests/support/sc88pro_rom.h"
#include "tests/support/wav_file.h"

namespace {

struct TypeCode {
  uint8_t msb, lsb;
};

// GS order.
constexpr TypeCode kTypes[] = {
    {0x00, 0x00}, {0x01, 0x00}, {0x01, 0x01}, {0x01, 0x02}, {0x01, 0x03}, {0x01, 0x10}, {0x01, 0x11},
    {0x01, 0x20}, {0x01, 0x21}, {0x01, 0x22}, {0x01, 0x23}, {0x01, 0x24}, {0x01, 0x25}, {0x01, 0x26},
    {0x01, 0x30}, {0x01, 0x31}, {0x01, 0x40}, {0x01, 0x41}, {0x01, 0x42}, {0x01, 0x43}, {0x01, 0x44},
    {0x01, 0x50}, {0x01, 0x51}, {0x01, 0x52}, {0x01, 0x53}, {0x01, 0x54}, {0x01, 0x55}, {0x01, 0x56},
    {0x01, 0x57}, {0x01, 0x60}, {0x01, 0x61}, {0x01, 0x70}, {0x01, 0x71}, {0x01, 0x72}, {0x01, 0x73},
    {0x02, 0x00}, {0x02, 0x01}, {0x02, 0x02}, {0x02, 0x03}, {0x02, 0x04}, {0x02, 0x05}, {0x02, 0x06},
    {0x02, 0x07}, {0x02, 0x08}, {0x02, 0x09}, {0x02, 0x0A}, {0x02, 0x0B}, {0x03, 0x00}, {0x04, 0x00},
    {0x04, 0x01}, {0x04, 0x02}, {0x04, 0x03}, {0x04, 0x04}, {0x04, 0x05}, {0x04, 0x06}, {0x05, 0x00},
    {0x11, 0x00}, {0x11, 0x01}, {0x11, 0x02}, {0x11, 0x03}, {0x11, 0x04}, {0x11, 0x05}, {0x11, 0x06},
    {0x11, 0x07}, {0x11, 0x08},
};
constexpr int kTypeCount = int(sizeof kTypes / sizeof kTypes[0]);

constexpr int kRate = 48000;
constexpr int kBlock = 96;      // the synth host's block
constexpr int kSetUpMs = 300;   // reset and macros
constexpr int kPerTypeMs = 200;  // type change, parameters, chord, release

std::vector<uint8_t> gs(uint32_t address, std::vector<uint8_t> data) {
  return gs88::gsDataSetMessage(address, data, 0x10);
}

struct Event {
  int atMs;
  std::vector<uint8_t> bytes;
};

std::vector<Event> script() {
  std::vector<Event> events = {
      {0, gs(0x40007F, {0x00})},   // GS reset
      {20, gs(0x400130, {0x04})},  // reverb macro: hall 2
      {20, gs(0x400138, {0x02})},  // chorus macro: chorus 3
      {20, gs(0x400150, {0x01})},  // delay macro: delay 2
      {20, {0xB0, 91, 40, 0xB0, 93, 40}},
      {20, {0xB0, 94, 40}},        // delay send
      {20, gs(0x404122, {0x01})},  // part 1 goes through the insertion effect
  };
  for (int i = 0; i < kTypeCount; ++i) {
    const int at = kSetUpMs + i * kPerTypeMs;
    events.push_back({at, gs(0x400300, {kTypes[i].msb, kTypes[i].lsb})});
    // Parameters 1 and 3, set after the type change has settled.
    events.push_back({at + 30, gs(0x400303, {uint8_t(20 + i % 90)})});
    events.push_back({at + 30, gs(0x400305, {uint8_t(100 - i % 60)})});
    events.push_back({at + 40, {0x90, 60, 100, 0x90, 64, 90, 0x90, 67, 80}});
    events.push_back({at + 150, {0x80, 60, 0, 0x80, 64, 0, 0x80, 67, 0}});
  }
  return events;
}

// Each test leaves no engine behind, so the tests run in any order and any
// number of times in one process.
class Sc88FrontInsertionTypes : public ::testing::Test {
 protected:
  void TearDown() override { sc88::default_module().destroy(); }
};

TEST_F(Sc88FrontInsertionTypes, EveryTypeSoundsThroughTheFrontAndTheOutputIsPinned) {
  sc88pro_rom::ControlRom rom = sc88pro_rom::synthControlRom();
  sc88pro_rom::plantInsertionTables(rom);
  sc88::Roms roms = sc88pro_rom::synthRoms();
  roms.control = std::move(rom.bytes());
  const char* error = "";
  ASSERT_TRUE(sc88::create(std::move(roms), error)) << error;

  const std::vector<Event> events = script();
  const int frames = (kSetUpMs + kTypeCount * kPerTypeMs) * kRate / 1000;
  std::vector<int16_t> all(2 * size_t(frames));
  size_t next = 0;
  allocation_counter::Scope scope;
  for (int frame = 0; frame < frames; frame += kBlock) {
    while (next < events.size() && events[next].atMs * (kRate / 1000) <= frame) {
      sc88::midi(events[next].bytes.data(), unsigned(events[next].bytes.size()));
      ++next;
    }
    sc88::render(all.data() + 2 * size_t(frame), std::min(kBlock, frames - frame));
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(sc88::ready());
  if (const char* wav = std::getenv("YANTU_SC88PRO_TYPES_WAV")) wav_file::write_stereo16(wav, all, kRate);

  // Each type's chord is heard (its stretch from the note-on to the next
  // type change).
  for (int i = 0; i < kTypeCount; ++i) {
    const size_t from = size_t(kSetUpMs + i * kPerTypeMs + 40) * (kRate / 1000) * 2;
    const size_t to = size_t(kSetUpMs + (i + 1) * kPerTypeMs) * (kRate / 1000) * 2;
    int peak = 0;
    for (size_t s = from; s < to; ++s) peak = std::max(peak, std::abs(int(all[s])));
    EXPECT_GT(peak, 64) << "type " << std::hex << int(kTypes[i].msb) << " " << int(kTypes[i].lsb);
  }
  const uint64_t hash = fnv1a::of_samples(all);
  EXPECT_EQ(hash, 0x152DD5409FA415FCull) << std::hex << hash;
}

}  // namespace
