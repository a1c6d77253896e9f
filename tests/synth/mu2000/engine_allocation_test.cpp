// After `load`, nothing the MU2000 engine does with MIDI allocates: bytes,
// queued events, system exclusive of every kind, resets and rendering.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/allocation_counter.h"
#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;

// The wave, the element and the voice are planted so that note-ons reach the driver's slots, and
// voice work is counted along with message parsing.
TEST(EngineAllocation, MidiSysexAndResetsAllocateNothing) {
  mu2000_roms::Program program;
  mu2000_roms::simple_wave(program, 5);
  program.melodic_voice(0x210000, 0x01, 127, {mu2000_roms::simple_element(5)});
  // The voice offset is given in words from 0x200EE0: (0x210000 - 0x200EE0) / 2 = 0xF120 / 2 =
  // 0x7890.
  program.voice(0, 0, (0x210000 - 0x200EE0) / 2, {});
  Bench bench(std::move(program));
  ASSERT_TRUE(bench.loaded);
  // The long body is built before the counting scope opens, so its own allocation is not counted.
  const std::vector<uint8_t> long_body(1024, 0x10);
  zar2000::native_engine& e = *bench.engine;
  // The planted voice plays, so note-ons below reach the driver's slots.
  bench.send({0x90, 60, 100});
  bench.deliver();
  int sounding = 0;
  for (const auto& slot : e.driver.slots) sounding += slot.sounding;
  ASSERT_EQ(sounding, 1);

  // Allocations are counted from here until the check at the end, across all three rounds.
  allocation_counter::Scope scope;
  for (int round = 0; round < 3; ++round) {
    // note & 3 spreads the notes over channels 0-3, so several parts are played and stolen.
    for (int note = 40; note < 80; ++note) bench.send({uint8_t(0x90 | (note & 3)), uint8_t(note), 100});
    bench.send({0xB0, 7, 90, 0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 5, 0xC1, 3, 0xE0, 0, 70, 0xD0, 4, 0xA0, 60, 9});
    bench.send_sysex({0x43, 0x10, 0x4C, 0x08, 0x00, 0x07, 0x01, 0x02});
    bench.send_sysex({0x43, 0x00, 0x4C, 0x00, 0x02, 0x08, 0x01, 0x0B, 0x50, 0x51, 0x00});
    bench.send_sysex({0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00});
    bench.send_sysex({0x43, 0x10, 0x4C, 0x03, 0x01, 0x00, 0x47, 0x01});
    // Three messages with manufacturer byte 0x41, which gs_reset suggests are GS-form, parsed
    // alongside the XG ones.
    bench.send_sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
    bench.send_sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x03, 0x00});
    bench.send_sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x00});
    bench.send_sysex({0x7E, 0x7F, 0x09, 0x03});
    bench.send_sysex({0x43, 0x20, 0x4C, 0x08, 0x00, 0x0B});
    // An unrecognised 1024-byte body still has to be taken in and dropped without allocating.
    bench.send_sysex(long_body);
    bench.send_sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});
    for (int note = 40; note < 80; ++note) bench.send({uint8_t(0x80 | (note & 3)), uint8_t(note), 0});
    bench.deliver();
    // Resets and part mutes are called directly, after deliver has applied the round's messages.
    e.xg_reset(false);
    e.gs_reset();
    e.set_part_mute(0xF0F0, 1);
    e.set_part_mute(0, 0);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
