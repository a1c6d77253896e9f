// The LA32's shared tables, pitch and rate steps by their known answers, and
// fingerprints of every table and of a fixed write script's output that
// x86-64 and AArch64 builds must share.
#include <gtest/gtest.h>

#include <random>

#include "support/fnv1a.h"
#include "synth/cm64/la/la_audio.h"

namespace {

using namespace cm64sim;

// The table ends and the step conversions are checked against fixed values. Pitch 5000h and 6000h
// show that 1000h of pitch doubles the step, and rates 0 and 1 share the smallest step, 8.
TEST(La32Tables, KnownAnswers) {
  const la32::Tables& t = la32::tables();
  struct Entry {
    const char* what;
    uint32_t value, expected;
  };
  const Entry cases[] = {
      {"exp2Steps[0]", t.exp2Steps[0], 4096},
      {"exp2Steps[512]", t.exp2Steps[512], 8192},
      {"quarterLogSine[0] clipped", t.quarterLogSine[0], 8191},
      {"quarterLogSine[511]", t.quarterLogSine[511], 0},
      {"halfLogSine[1023]", t.halfLogSine[1023], 8191},
      {"expFull[2047]", t.expFull[2047], 0},
      {"expFull[2048]", t.expFull[2048], 1},
      {"expFull[8192]", t.expFull[8192], 64},
      {"expFull[16383]", t.expFull[16383], 16372},
      {"expHalf[3071]", t.expHalf[3071], 0},
      {"expHalf[16383]", t.expHalf[16383], 8186},
      {"slopeTable[0]", t.slopeTable[0], 2048},
      {"slopeTable[7167]", t.slopeTable[7167], 261952},
      {"thresholdTable[0]", t.thresholdTable[0], 32760},
      {"thresholdTable[4095]", t.thresholdTable[4095], 2049},
      {"pitch 0", la32::pitchToStep(t, 0), 8},
      {"pitch 5000h", la32::pitchToStep(t, 0x5000), 256},
      {"pitch 6000h", la32::pitchToStep(t, 0x6000), 512},
      {"pitch EFFFh", la32::pitchToStep(t, 0xEFFF), 262080},
      {"rate 0", la32::rateToStep(t, 0), 8},
      {"rate 1", la32::rateToStep(t, 1), 8},
      {"rate 8", la32::rateToStep(t, 8), 16},
      {"rate 127", la32::rateToStep(t, 127), 480768},
  };
  for (const Entry& e : cases) EXPECT_EQ(e.value, e.expected) << e.what;
  // expFull is zero for every input below 2048, and entry 2048 (checked above) is the first to
  // give 1.
  for (int x = 0; x < 2048; ++x) ASSERT_EQ(t.expFull[x], 0) << x;
}

// The tables are folded in a fixed order, each entry at its own width: 2 bytes for the 16-bit
// tables and 4 bytes for slopeTable.
uint64_t tablesHash() {
  const la32::Tables& t = la32::tables();
  uint64_t hash = fnv1a::kOffsetBasis;
  for (uint16_t v : t.exp2Steps) fnv1a::add(hash, v, 2);
  for (uint16_t v : t.quarterLogSine) fnv1a::add(hash, v, 2);
  for (uint16_t v : t.halfLogSine) fnv1a::add(hash, v, 2);
  for (uint16_t v : t.expFull) fnv1a::add(hash, v, 2);
  for (uint16_t v : t.expHalf) fnv1a::add(hash, v, 2);
  for (uint32_t v : t.slopeTable) fnv1a::add(hash, v, 4);
  for (uint16_t v : t.thresholdTable) fnv1a::add(hash, v, 2);
  return hash;
}

// A fixed, seeded script of timed writes over both chips, with wave memory,
// level glides and events; the hash covers the output rings and the events.
uint64_t scriptHash(int& soundingFrames, int& events) {
  auto audio = std::make_unique<LaAudio>();
  std::mt19937 rng(2026);
  // Both chips get the same 32768 random bytes of wave memory before the reset.
  std::vector<uint8_t> wave(1 << 15);
  for (auto& b : wave) b = uint8_t(rng());
  for (La32& chip : audio->chips) chip.setPcm(wave);
  audio->reset();
  // Plain modulo, not a library distribution, so every platform draws alike.
  auto any = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  uint64_t hash = fnv1a::kOffsetBasis;
  for (int block = 0; block < 600; ++block) {
    // A block spans 4000 units of control time.
    uint64_t base = uint64_t(block) * 4000;
    // The first four blocks take 64 writes each, and later blocks take 0 to 5.
    int writes = block < 4 ? 64 : any(0, 5);
    for (int i = 0; i < writes; ++i) {
      // Slots 0 to 63 cover both chips.
      uint8_t slot = uint8_t(any(0, 63));
      uint64_t time = base + uint64_t(any(0, 3999));
      // There are nine write kinds, and the last one defers a Pitch write with queueNext.
      switch (any(0, 8)) {
        case 0: audio->post(time, Pitch{slot, uint16_t(any(0x3000, 0xC000))}); break;
        // Draws go into locals first: argument order is not fixed across
        // compilers, braced lists are.
        case 1: {
          uint8_t target = uint8_t(any(150, 255));
          bool down = any(0, 3) == 0;
          uint8_t rate = uint8_t(any(1, 127));
          audio->post(time, RampB{slot, rampSeg(target, down, rate)});
          break;
        }
        case 2: {
          uint8_t target = uint8_t(any(0, 255));
          bool down = any(0, 1);
          uint8_t rate = uint8_t(any(0, 127));
          audio->post(time, RampA{slot, rampSeg(target, down, rate)});
          break;
        }
        case 3: audio->post(time, SynthShape{slot, uint8_t(any(0, 255)), uint8_t(any(0, 255))}); break;
        case 4:
          audio->post(time, SynthMode{slot, SlotMode{0, uint8_t(any(0, 1)), uint8_t(any(0, 3) == 0), uint8_t(any(2, 3)), uint8_t(any(0, 7))},
                                      uint8_t(any(0, 31)), uint8_t(any(0, 7))});
          break;
        case 5:
          audio->post(time, PcmMode{slot, SlotMode{1, uint8_t(any(0, 1)), 0, uint8_t(any(2, 3)), uint8_t(any(0, 7))},
                                    uint8_t(any(0, 15)), uint8_t(any(0, 15))});
          break;
        case 6: audio->post(time, GroupWord{uint8_t(any(0, 7)), uint8_t(any(0, 2)), uint16_t(any(0, 0xFFFF))}); break;
        case 7: audio->post(time, PwmDuty{uint8_t(any(0, 3) ? 0 : any(0, 255))}); break;
        default: audio->queueNext(time, Pitch{slot, 0xFFFF}); break;
      }
    }
    // Each reported event adds its 8-byte time, its event byte and its slot byte to the hash.
    LaAudio::DoneList done = audio->renderBlock();
    events += done.count;
    for (int i = 0; i < done.count; ++i) {
      fnv1a::add(hash, done.events[i].time, 8);
      fnv1a::add(hash, done.events[i].event, 1);
      fnv1a::add(hash, done.events[i].slot, 1);
    }
    for (uint64_t k = 0; k < 32; ++k) {
      // The rings hold 8192 frames, and reading from 32 frames back from ringRead + ringFill picks
      // out exactly the frames this block produced.
      uint64_t at = (audio->ringRead + audio->ringFill - 32 + k) & 8191;
      fnv1a::add_float(hash, audio->ringLeft[at]);
      fnv1a::add_float(hash, audio->ringRight[at]);
      // A frame counts as sounding when either channel is nonzero.
      soundingFrames += audio->ringLeft[at] != 0.0f || audio->ringRight[at] != 0.0f;
    }
  }
  return hash;
}

TEST(La32Tables, FingerprintsAreTheSameOnEveryPlatform) {
  // These fingerprints are fixed constants, so both table contents and the script's output must
  // match them exactly.
  EXPECT_EQ(tablesHash(), 3203063323692799196ull);
  int soundingFrames = 0, events = 0;
  EXPECT_EQ(scriptHash(soundingFrames, events), 16996437344065184676ull);
  // The script must reach what it fingerprints.
  EXPECT_GT(soundingFrames, 10000);
  EXPECT_GT(events, 1000);
}

}  // namespace
