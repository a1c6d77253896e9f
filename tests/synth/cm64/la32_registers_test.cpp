// The LA32's register writes and lazy time: the closed forms that bring
// ramps, phases, stream ends and group lines up to date equal stepping every
// sample, over seeded random write sequences and the cases that matter.
#include <gtest/gtest.h>

#include <random>

#include "support/la32_reference.h"
#include "synth/cm64/la/la32.h"

namespace {

using cm64sim::La32;
using cm64sim::La32Frame;
using cm64sim::rampSeg;
using cm64sim::SlotMode;

// Drives a La32 and the reference stepper with the same writes, so any difference in state after
// check comes from how the chip catches up in time and not from what it was told.
struct Pair {
  La32 chip;
  la32_reference::Stepper stepper;
  La32Frame frames[32];

  void pitch(int slot, uint16_t p) {
    chip.writePitch(slot, p);
    stepper.writePitch(slot, p);
  }
  void ramp(int which, int slot, cm64sim::RampSeg seg) {
    chip.writeRamp(which, slot, seg);
    stepper.writeRamp(which, slot, seg);
  }
  void mode(int slot, const SlotMode& m, uint8_t param) {
    chip.writeR4(slot, m, param);
    // The chip takes the SlotMode fields while the stepper takes the byte packMode makes of them,
    // so both must describe one mode for the comparison to mean anything.
    stepper.writeMode(slot, cm64sim::packMode(m), param);
  }
  void control(int reg, uint8_t v) {
    chip.setControlByte(reg, v);
    stepper.writeControl(reg, v);
  }
  void group(int bank, int index, uint16_t v) {
    chip.apply(cm64sim::GroupWord{uint8_t(bank), uint8_t(index), v});
    stepper.writeGroup(bank, index, v);
  }
  // Splits the advance into blocks of at most 32 samples because frames holds 32: 70 samples run
  // as 32, 32 and 6, and the stepper ticks once for each of those samples.
  void advance(int samples) {
    while (samples > 0) {
      int n = std::min(samples, 32);
      chip.block(n, frames);
      for (int i = 0; i < n; ++i) stepper.tick();
      samples -= n;
    }
  }
  // Brings a copy of the chip up to date and compares it with the stepper.
  void check(const std::string& where) {
    // The catching up runs on a copy, so the chip under test keeps its lazy state and the next
    // advance still has to bring it forward over the whole span.
    La32 copy = chip;
    for (int s = 0; s < 32; ++s) copy.bringSlot(s);
    for (int b = 0; b < 4; ++b) copy.bringGroup(b);
    // Both sides must agree on the current sample before slot and group values can be compared.
    ASSERT_EQ(copy.now, stepper.now) << where;
    for (int s = 0; s < 32; ++s) {
      ASSERT_EQ(copy.active(s), stepper.active(s)) << where << " slot " << s;
      ASSERT_EQ(copy.rampA[s].value, stepper.rampValue(0, s)) << where << " ramp A slot " << s;
      ASSERT_EQ(copy.rampB[s].value, stepper.rampValue(1, s)) << where << " ramp B slot " << s;
      ASSERT_EQ(copy.phase[s], stepper.phaseOf(s)) << where << " phase slot " << s;
      ASSERT_EQ(bool(copy.streamEndedA[s]), stepper.endedA(s)) << where << " end A slot " << s;
      ASSERT_EQ(bool(copy.streamEndedB[s]), stepper.endedB(s)) << where << " end B slot " << s;
    }
    // Four banks, each with three smoothed lines.
    for (int b = 0; b < 4; ++b)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(copy.groups[b].smooth[k], stepper.smooth(b, k)) << where << " group " << b << " line " << k;
  }
};

// Twelve seeds of 300 steps; each step makes at most one random write, advances a random time and
// compares the whole state.
TEST(La32Registers, ClosedFormsEqualStepping) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto pair = std::make_unique<Pair>();
    for (int step = 0; step < 300; ++step) {
      int slot = any(0, 31);
      switch (any(0, 9)) {
        case 0:
        case 1: {
          // Leaders switched off and on at the F000h edge, and high pitches
          // that wrap the phase and run streams off their windows.
          const uint16_t edges[] = {0xF000, 0xEFFF, 0xFFFF, 0x0000};
          // A third of pitch writes take one of the edge values, the rest a pitch below F000h.
          uint16_t p = any(0, 2) == 0 ? edges[any(0, 3)] : uint16_t(any(0x4000, 0xEFFF));
          pair->pitch(slot, p);
          break;
        }
        case 2:
        case 3:
        case 4: {
          // A quarter of ramp writes use rate 0, which holds the ramp, so held and moving ramps
          // are both covered.
          int rate = any(0, 3) == 0 ? 0 : any(1, 127);
          pair->ramp(any(0, 1), slot, rampSeg(uint8_t(any(0, 255)), any(0, 1), uint8_t(rate)));
          break;
        }
        case 5: {
          SlotMode m{uint8_t(any(0, 1)), uint8_t(any(0, 1)), uint8_t(any(0, 1)), uint8_t(any(0, 3)),
                     uint8_t(any(0, 7))};
          pair->mode(slot, m, uint8_t(any(0, 255)));
          break;
        }
        case 6:
          // Only one in four of these cases writes a control byte, to register 0 or 3.
          if (any(0, 3) == 0) pair->control(any(0, 1) ? 0 : 3, uint8_t(any(0, 255)));
          break;
        case 7:
          pair->group(any(0, 3), any(0, 7), uint16_t(any(0, 0xFFFF)));
          break;
        // Cases 8 and 9 write nothing, so the step only advances time.
        default:
          break;
      }
      // One advance in three runs 200 to 3000 samples, across many blocks; the rest stay short.
      pair->advance(any(0, 2) == 0 ? any(200, 3000) : any(1, 40));
      pair->check("seed " + std::to_string(seed) + " step " + std::to_string(step));
      // An ASSERT failing inside check returns only from check, so the test stops here at the
      // first mismatch.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(La32Registers, RampsMoveByTheirStepAndSnapToTheTarget) {
  struct Case {
    const char* what;
    uint32_t start;  // value before the write
    uint8_t target;
    bool down;
    uint8_t rate;
    int after;        // samples later
    uint32_t expected;
  };
  // The target byte sits from bit 18 of the ramp value, so g is where target 100 lands; the cases
  // show rate 8 moving 16 per sample up (0 to 160 in ten samples) and 17 down.
  const uint32_t g = 100u << 18;
  const Case cases[] = {
      {"up by step", 0, 100, false, 8, 10, 160},
      {"down by step + 1", g + 1000, 100, true, 8, 10, g + 1000 - 170},
      {"up already past target snaps", g + 5, 100, false, 8, 1, g},
      {"down already below target snaps", g - 5, 100, true, 8, 1, g},
      {"rate 0 holds", 12345, 200, false, 0, 1000, 12345},
      {"reaches and stays", g - 20, 100, false, 8, 50, g},
      // 186 = 10 x 17 + 16: ten full steps of 17 still leave it above.
      {"down at its last moving sample", g + 186, 100, true, 8, 10, g + 16},
      {"down one sample later", g + 186, 100, true, 8, 11, g},
      {"up at its last moving sample", g - 161, 100, false, 8, 10, g - 1},
      {"up one sample later", g - 161, 100, false, 8, 11, g},
  };
  for (const Case& c : cases) {
    La32 chip;
    // The start value is planted in ramp B of slot 3 before writing its segment, since which 1
    // selects ramp B.
    chip.rampB[3].value = c.start;
    chip.writeRamp(1, 3, rampSeg(c.target, c.down, c.rate));
    La32Frame frames[32];
    // Runs c.after samples in blocks of at most 32: an after of 50 runs as 32 and then 18.
    for (int left = c.after; left > 0; left -= std::min(left, 32)) chip.block(std::min(left, 32), frames);
    // The ramp moves lazily, so its value is read only after bringing the slot up to now.
    chip.bringSlot(3);
    EXPECT_EQ(chip.rampB[3].value, c.expected) << c.what;
  }
}

// First sample j >= 0 whose phase (phase + (j + 1) step) mod 2^26 meets the
// condition, found by walking.
template <typename Condition>
uint64_t walk(uint32_t phase, uint32_t step, Condition off) {
  // The product wraps at 32 bits and the mask keeps 26, which together give the phase mod 2^26.
  for (uint64_t j = 0;; ++j)
    if (off((phase + uint32_t(j + 1) * step) & 0x3FFFFFF)) return j;
}

TEST(La32Registers, StreamEndsAreTheFirstSampleOffTheWindow) {
  struct Case {
    const char* what;
    uint32_t phase;
    uint16_t pitch;
    uint8_t param;  // window A << 4 | window B, loops in bits 7 and 3
    bool interp;
  };
  const Case cases[] = {
      {"two streams, small windows", 0, 0x5000, 0x01, false},
      {"two streams from mid-window", 0x7F000, 0x6800, 0x32, false},
      {"already past both ends", 0x3FFFF00, 0x5000, 0x00, false},
      {"interpolating partner leaves at the last word", 0, 0x5000, 0x20, true},
      {"interpolating from the top wraps round", 0x3FFFF10, 0x4000, 0x10, true},
      {"interpolating already on the last word", 0x7FF00, 0x2000, 0x00, true},
      {"interpolating just below the top of the address space", 0x3FFFE00, 0x4000, 0x10, true},
      {"fast pitch", 0x1234, 0xE000, 0x66, false},
  };
  for (const Case& c : cases) {
    La32 chip;
    chip.phase[5] = c.phase;
    chip.writePitch(5, c.pitch);
    chip.writeR4(5, SlotMode{1, uint8_t(c.interp), 0, 0, 0}, c.param);
    uint32_t step = chip.phaseStep[5];
    // Each window code is three bits of param; bits 7 and 3, the loop flags, are left out.
    uint32_t sizeA = (c.param >> 4) & 7, sizeB = c.param & 7;
    // Stream A ends at the first phase at or past 0x80000 shifted by its code: code 0 ends at
    // 0x80000, code 1 at 0x100000.
    uint64_t endA = walk(c.phase, step, [&](uint32_t q) { return q >= (0x80000u << sizeA); });
    // With an interpolating partner, stream B ends at the last word of window A instead: for code
    // 0 that is 2047 << 8 = 0x7FF00, and phases from 0x3FFFF00 up do not count as past it.
    uint64_t endB = c.interp ? walk(c.phase, step, [&](uint32_t q) {
      return q >= ((2048u << sizeA) - 1) << 8 && q < 0x3FFFFu << 8;
    })
                             : walk(c.phase, step, [&](uint32_t q) { return q >= (0x80000u << sizeB); });
    EXPECT_EQ(chip.streamEndA[5], endA) << c.what;
    EXPECT_EQ(chip.streamEndB[5], endB) << c.what;
  }
  // Loops and window code 7 never end.
  La32 chip;
  // Param 87h sets the loop bit of window A and code 7 for window B, so neither stream gets an
  // end.
  chip.writeR4(5, SlotMode{1, 0, 0, 0, 0}, 0x87);
  EXPECT_EQ(chip.streamEndA[5], La32::kNone);
  EXPECT_EQ(chip.streamEndB[5], La32::kNone);
}

TEST(La32Registers, SwitchingALeaderOffAndOnRestartsItsGroup) {
  La32 chip;
  chip.setControlByte(0, 2 << 2);  // bank 1 in groups of four
  La32Frame frames[32];
  chip.writePitch(9, 0x6000);
  chip.block(10, frames);
  // Slot 9 has run ten samples at 6000h; switching the leader off must silence all four slots of
  // its group and clear slot 9's pending event.
  chip.writePitch(8, 0xF000);  // leader of slots 8-11
  EXPECT_EQ((chip.activeMask >> 8) & 0xF, 0u);
  EXPECT_EQ(chip.slotEvent(9).key, La32::kNone);
  chip.writePitch(9, 0x7000);  // not a leader: no change of activity
  EXPECT_EQ((chip.activeMask >> 8) & 0xF, 0u);
  chip.block(5, frames);
  // A pitch below F000h switches the leader back on, the whole group turns active, and slot 9's
  // phase starts again from zero.
  chip.writePitch(8, 0x1000);
  EXPECT_EQ((chip.activeMask >> 8) & 0xF, 0xFu);
  chip.bringSlot(9);
  EXPECT_EQ(chip.phase[9], 0u);
}

TEST(La32Registers, WaveMemoryLoadsOnlyPowersOfTwo) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
  };
  const Case cases[] = {
      {{}, {0x7FFF}},
      {{1, 2, 3}, {0x7FFF}},
      // byte0 bit 7 -> sign, byte0 bits 0-6 -> bits 6-12, byte1 bit 6 -> bit 13.
      {{0x80, 0x00, 0x7F, 0x3F, 0x00, 0x40, 0x01, 0x80}, {0x4000, 0x1FFF, 0x2000, 0x0040}},
  };
  // Eight bytes give four words and a mask of 3; an empty or three-byte image falls back to the
  // single word 7FFFh with a mask of 0.
  for (const Case& c : cases) {
    La32 chip;
    chip.setPcm(c.bytes);
    EXPECT_EQ(chip.pcm, c.words);
    EXPECT_EQ(chip.pcmMask, uint32_t(c.words.size() - 1));
  }
}

// Writing 9234h on bank 1 reads back as 1234h, while the bank 0 write leaves its smoothed line at
// 0; the low sixteen bits of silentMask are cleared and the high sixteen kept.
TEST(La32Registers, GroupWordsOfBankZeroCannotJumpTheSmoothedValue) {
  La32 chip;
  chip.silentMask = ~0u;
  chip.apply(cm64sim::GroupWord{0, 5, 0x1234});
  chip.apply(cm64sim::GroupWord{1, 6, 0x9234});
  EXPECT_EQ(chip.groups[0].smooth[0], 0);
  EXPECT_EQ(chip.groups[1].smooth[1], 0x1234);
  EXPECT_EQ(chip.silentMask, 0xFFFF0000u);
}

}  // namespace
