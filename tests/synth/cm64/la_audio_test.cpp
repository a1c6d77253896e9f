// The LA audio side: timed writes land at the block boundary after their
// time and keep each slot's order; deferred writes hide their slot's
// events; stale ramp events are dropped; the output level glides; the rings
// keep the newest frames; nothing allocates while running.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>

#include "support/allocation_counter.h"
#include "synth/cm64/la/la_audio.h"

namespace {

using namespace cm64sim;

std::unique_ptr<LaAudio> freshAudio() {
  auto audio = std::make_unique<LaAudio>();
  audio->reset();
  return audio;
}

TEST(LaAudio, AWriteLandsAtTheBoundaryAfterItsBlock) {
  struct Case {
    uint64_t time;       // control time, 4000 units per block
    int blocksBefore;    // blocks rendered before posting
    int blocksUntilSeen; // renderBlock calls after posting until applied
  };
  const Case cases[] = {
      {0, 0, 1}, {3999, 0, 1}, {4000, 0, 2}, {8100, 0, 3}, {0, 3, 1}, {12000, 3, 1}, {12000, 2, 2},
  };
  for (const Case& c : cases) {
    auto audio = freshAudio();
    for (int b = 0; b < c.blocksBefore; ++b) audio->renderBlock();
    audio->post(c.time, Pitch{7, 0x4321});
    int blocks = 0;
    while (audio->chips[0].pitch[7] != 0x4321 && blocks < 10) {
      audio->renderBlock();
      ++blocks;
    }
    EXPECT_EQ(blocks, c.blocksUntilSeen) << "time " << c.time << " after " << c.blocksBefore;
  }
}

TEST(LaAudio, OneSlotsWritesKeepTheirOrder) {
  auto audio = freshAudio();
  audio->post(8000, Pitch{40, 0x1111});  // second chip, slot 8
  audio->post(100, Pitch{40, 0x2222});   // earlier time, still applied after
  audio->post(100, Pitch{41, 0x3333});   // another slot is not held back
  audio->renderBlock();
  EXPECT_EQ(audio->chips[1].pitch[9], 0x3333);
  EXPECT_EQ(audio->chips[1].pitch[8], 0xFFFF);
  audio->renderBlock();
  audio->renderBlock();
  EXPECT_EQ(audio->chips[1].pitch[8], 0x2222);
}

TEST(LaAudio, ChipWritesReachTheRightChip) {
  auto audio = freshAudio();
  audio->apply(GroupWord{5, 0, 0x1234});
  audio->apply(ControlByte{3, 0x50});
  audio->apply(ReverbParams{2, 6, 5});
  audio->apply(PwmDuty{51});
  EXPECT_EQ(audio->chips[1].groups[1].target[0], 0x1234);
  EXPECT_EQ(audio->chips[0].groups[1].target[0], 0);
  EXPECT_EQ(audio->chips[0].idleLevel, 5);
  EXPECT_EQ(audio->chips[1].idleLevel, 5);
  EXPECT_EQ(audio->reverb.selector, uint64_t(2 << 6 | 5 << 3 | 6));
  EXPECT_EQ(audio->gainTarget, 51.0f / -255.0f + 1.0f);
  EXPECT_EQ(LaAudio::slotOf(RampB{0x7F, 0}), 0x3F);
  EXPECT_EQ(LaAudio::slotOf(GroupWord{}), -1);
}

// A ramp that is already at its target reports its end every block.
void endEveryBlock(LaAudio& audio, int slot) { audio.apply(RampA{uint8_t(slot), rampSeg(0, false, 127)}); }

bool reports(const LaAudio::DoneList& list, int slot) {
  for (int i = 0; i < list.count; ++i)
    if (list.events[i].slot == slot) return true;
  return false;
}

TEST(LaAudio, QueueNextWaitsBehindQueuedWritesAndHidesItsSlotsEvents) {
  auto audio = freshAudio();
  endEveryBlock(*audio, 3);
  endEveryBlock(*audio, 4);
  // Nothing pending: at once.
  audio->queueNext(0, Pitch{3, 0x1000});
  EXPECT_EQ(audio->chips[0].pitch[3], 0x1000);
  audio->postHolding(0, Pitch{3, 0x2000});
  audio->queueNext(0, Pitch{3, 0x3000});
  EXPECT_EQ(audio->chips[0].pitch[3], 0x1000);
  LaAudio::DoneList first = audio->renderBlock();
  EXPECT_FALSE(reports(first, 3));
  EXPECT_TRUE(reports(first, 4));
  EXPECT_EQ(audio->chips[0].pitch[3], 0x2000);
  LaAudio::DoneList second = audio->renderBlock();  // the deferred write lands after this block
  EXPECT_FALSE(reports(second, 3));
  EXPECT_EQ(audio->chips[0].pitch[3], 0x3000);
  EXPECT_TRUE(reports(audio->renderBlock(), 3));
}

TEST(LaAudio, EventsComeSortedAndStaleRampEventsAreDropped) {
  struct Case {
    uint64_t writeTime;
    bool reported;
  };
  // Block 1 starts at sample 32: slot 0's event key is 32 x 32 = 1024, and
  // 1024 x 125 = 4000 x 32.
  const Case cases[] = {{4000, true}, {4001, false}};
  for (const Case& c : cases) {
    auto audio = freshAudio();
    endEveryBlock(*audio, 0);
    endEveryBlock(*audio, 1);
    audio->renderBlock();
    audio->post(c.writeTime, RampA{0, rampSeg(0, false, 127)});
    LaAudio::DoneList list = audio->renderBlock();
    EXPECT_EQ(reports(list, 0), c.reported) << c.writeTime;
    ASSERT_TRUE(reports(list, 1));
    for (int i = 1; i < list.count; ++i) EXPECT_LE(list.events[i - 1].time, list.events[i].time);
  }
}

TEST(LaAudio, AFullQueueDropsAndCounts) {
  auto audio = freshAudio();
  for (int i = 0; i < 4097; ++i) audio->post(uint64_t(i), ControlByte{1, 0});
  EXPECT_EQ(audio->queued, 4096u);
  EXPECT_EQ(audio->droppedWrites, 1u);
  audio->queueNext(0, ControlByte{1, 0});  // no slot: applied at once, not queued
  EXPECT_EQ(audio->droppedWrites, 1u);
}

TEST(LaAudio, DacWiring) {
  const uint16_t cases[][2] = {{0x7FFF, 0x7FFF}, {0x4000, 0x0001}, {0x0001, 0x0002}, {0x8000, 0x8000}, {0xC000, 0x8001}};
  for (const auto& c : cases) EXPECT_EQ(la_audio::dacWiring(c[0]), c[1]) << std::hex << c[0];
}

TEST(LaAudio, BusFramesInVectorLanesEqualTheScalarLoop) {
  // Random words and the words at the wiring's and the clamp's edges, on
  // the lanes the bus takes and on those it ignores.
  const int16_t edges[] = {0, 1, -1, 0x3FFF, 0x4000, 0x7FFF, -0x8000, -0x4000, -0x4001, 0x2000, -0x2000};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int trial = 0; trial < 400; ++trial) {
    La32Frame frames[2][32] = {};
    const int n = trial < 32 ? trial + 1 : 32;
    const bool silentLanes = trial % 5 == 0;
    for (auto& chip : frames) {
      for (La32Frame& f : chip) {
        for (int ch = 0; ch < 8; ++ch) {
          const bool busLane = ch == 2 || ch == 3 || ch == 6 || ch == 7;
          f.channel[ch] = silentLanes && busLane ? 0
                          : next() % 2        ? int16_t(next())
                                              : edges[next() % std::size(edges)];
        }
      }
    }
    LaBusFrame scalar[32] = {}, wide[32] = {};
    const uint32_t anyScalar = la_audio::busFrames(frames[0], frames[1], n, scalar, false);
    const uint32_t anyWide = la_audio::busFrames(frames[0], frames[1], n, wide, true);
    ASSERT_EQ(anyWide, anyScalar) << "trial " << trial;
    EXPECT_EQ(anyScalar == 0, silentLanes) << "trial " << trial;
    for (int k = 0; k < 32; ++k) {
      for (int lane = 0; lane < 4; ++lane) {
        ASSERT_EQ(wide[k].lane[lane], scalar[k].lane[lane]) << "trial " << trial << " frame " << k << " lane " << lane;
      }
    }
  }
  // Known answers: wired 0x7FFF twice clamps high, 0x8000 twice clamps low,
  // and bit 14 moves to bit 0.
  La32Frame a[1] = {}, b[1] = {};
  a[0].channel[2] = b[0].channel[2] = 0x7FFF;
  a[0].channel[6] = b[0].channel[6] = -0x8000;
  a[0].channel[3] = 0x4000;
  LaBusFrame bus[1];
  for (bool wideForm : {false, true}) {
    la_audio::busFrames(a, b, 1, bus, wideForm);
    EXPECT_EQ(bus[0].lane[0], 32767);
    EXPECT_EQ(bus[0].lane[1], -32768);
    EXPECT_EQ(bus[0].lane[2], 1);
    EXPECT_EQ(bus[0].lane[3], 0);
  }
}

float h(float v) {
  float offset = std::bit_cast<float>(0xBC57E21Fu), scale = std::bit_cast<float>(0x3F81B588u);
  float x = (v + offset) * scale;
  return x < 0 ? 0 : x > 1 ? 1 : x;
}

TEST(LaAudio, OutputLevelFromTheDuty) {
  auto audio = freshAudio();
  for (int duty : {0, 251, 252, 255}) {
    audio->apply(PwmDuty{uint8_t(duty)});
    float g = la_audio::gainCurve(audio->gainTarget);
    if (duty == 0) {
      EXPECT_EQ(g, 1.0f);
    } else if (duty == 251) {
      EXPECT_GT(g, 0.0f);
    } else {
      EXPECT_EQ(g, 0.0f) << duty;
    }
  }
}

TEST(LaAudio, TheLevelGlidesAsAnFmaRecurrenceAndSnaps) {
  auto audio = freshAudio();
  audio->apply(PwmDuty{128});
  float current = 1.0f, target = audio->gainTarget;
  const float k = std::bit_cast<float>(0x3B7947E2u);
  bool snapped = false;
  for (int block = 0; block < 400; ++block) {
    audio->renderBlock();
    for (int i = 0; i < 32; ++i) {
      if (std::fabs(target - current) < 0x1p-16f) {
        current = target;
        snapped = true;
      } else {
        current = std::fma(target - current, k, current);
      }
    }
    ASSERT_EQ(audio->gainCurrent, current) << block;
  }
  EXPECT_TRUE(snapped);
  EXPECT_EQ(audio->gainCurrent, audio->gainTarget);
  // Frames of full-scale bus values pass the wiring, saturate and take the
  // gain.
  for (auto& chipFrames : audio->frames)
    for (auto& f : chipFrames) {
      f = La32Frame{};
      f.channel[2] = 0x3FFF;
      f.channel[7] = int16_t(0xC000);
    }
  audio->ringRead = audio->ringFill = 0;
  audio->finishBlock();
  EXPECT_EQ(audio->ringLeft[5], h(target) * 32767.0f);
  EXPECT_EQ(audio->ringRight[5], h(target) * -32768.0f);  // 2 x 8001h saturates
}

TEST(LaAudio, TheRingsKeepTheNewestFrames) {
  auto audio = freshAudio();
  for (int b = 0; b < 300; ++b) audio->renderBlock();
  EXPECT_EQ(audio->ringFill, 8192u);
  EXPECT_EQ(audio->ringRead, (300u * 32 - 8192) & 8191);
  EXPECT_EQ(audio->clock, 300u * 32);
}

TEST(LaAudio, IdleOnlyOnceEverythingIsProvenSilentAndStopVoicesGetsThere) {
  auto audio = freshAudio();
  // Power-on: the first chip's slots are on and not yet proven silent.
  EXPECT_FALSE(audio->idle());
  for (int b = 0; b < 40; ++b) audio->renderBlock();
  audio->post(audio->clock * 125, Pitch{3, 0x5000});
  audio->post(audio->clock * 125, ControlByte{1, 0});
  audio->stopVoices();
  EXPECT_EQ(audio->queued, 1u);  // only the write without a slot stays
  EXPECT_EQ(audio->chips[0].activeMask, 0u);
  EXPECT_EQ(audio->chips[1].activeMask, 0u);
  EXPECT_FALSE(audio->idle());  // a write is still queued
  audio->renderBlock();
  for (int b = 0; b < 40 && !audio->idle(); ++b) audio->renderBlock();
  EXPECT_TRUE(audio->idle());
  // A level glide in progress is not idle.
  audio->apply(PwmDuty{100});
  EXPECT_FALSE(audio->idle());
}

TEST(LaAudio, RunningAllocatesNothing) {
  auto audio = freshAudio();
  allocation_counter::Scope scope;
  for (int b = 0; b < 50; ++b) {
    audio->post(uint64_t(b) * 4000, Pitch{uint8_t(b & 63), uint16_t(0x4000 + b)});
    audio->post(uint64_t(b) * 4000, RampB{uint8_t(b & 63), rampSeg(255, false, 100)});
    audio->apply(SynthShape{uint8_t(b & 31), 200, 30});
    audio->renderBlock();
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
